#!/usr/bin/env bash
# Installs what is missing, builds, makes the data set and runs the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
exec build/retrace --data build/data "$@"
