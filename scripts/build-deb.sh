#!/usr/bin/env bash
# Builds the Debian packages from a copy of the tree in OUT/src, so that the
# packages (which dpkg-buildpackage writes beside the source) land in OUT.
#   scripts/build-deb.sh OUT
set -euo pipefail
out=${1:?usage: build-deb.sh OUT}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -rf "$out/src"
mkdir "$out/src"
# The tracked files only: no build tree, no outputs of earlier runs.
(cd "$source_dir" && git ls-files -z --cached --others --exclude-standard | tar --null --no-recursion -T - -cf -) \
    | tar -C "$out/src" -xf -
(cd "$out/src" && dpkg-buildpackage -b -us -uc -j"${JOBS:-$(nproc)}") >"$out/build.log" 2>&1 \
    || { tail -40 "$out/build.log" >&2; exit 1; }
ls "$out"/*.deb
