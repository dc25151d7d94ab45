#!/usr/bin/env bash
# Rewrites the option list in README.md from `retrace --help` (the rows of the options table);
# tests/cli checks that the two agree.
#   scripts/readme-options.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rows=$("$build/retrace" --help | awk '/^  (-|    -)/{on=1} on&&/^$/{exit} on')
python3 - "$rows" <<'PY'
import sys
rows = sys.argv[1] + "\n"
marker = "<!-- the option rows of retrace --help -->\n```text\n"
text = open("README.md").read()
start = text.index(marker) + len(marker)
end = text.index("```\n", start)
open("README.md", "w").write(text[:start] + rows + text[end:])
PY
