#!/usr/bin/env bash
# Fetches Debian packages whose files the tests read (real pictures, meshes and modules made by
# other people) and unpacks them under DEST/PACKAGE without installing them.
#   scripts/fetch-debian-data.sh DEST PACKAGE...
# A package already unpacked is kept. A package that cannot be fetched is reported and skipped;
# the tests that need it say so.
set -u
dest=$1; shift
mkdir -p "$dest"
status=0
for pkg in "$@"; do
  if [ -e "$dest/$pkg/.unpacked" ]; then continue; fi
  work=$(mktemp -d)
  if (cd "$work" && apt-get download "$pkg" >/dev/null 2>&1); then
    rm -rf "${dest:?}/$pkg"; mkdir -p "$dest/$pkg"
    for deb in "$work"/*.deb; do dpkg-deb -x "$deb" "$dest/$pkg"; done
    touch "$dest/$pkg/.unpacked"
  else
    echo "fetch-debian-data: could not download $pkg (tests that read it will be skipped)" >&2
    status=1
  fi
  rm -rf "$work"
done
exit $status
