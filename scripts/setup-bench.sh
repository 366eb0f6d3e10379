#!/usr/bin/env bash
# Installs the reference renderer that bench/render_bench.sh compares against
# (Inkscape, which reads EMF). Only for the benchmark: CI does not need it, and it is
# too large to install on every run.
set -euo pipefail
if command -v inkscape >/dev/null 2>&1; then
    exit 0
fi
if [ "$(id -u)" -eq 0 ]; then
    SUDO=()
elif command -v sudo >/dev/null 2>&1; then
    SUDO=(sudo)
else
    echo "setup-bench: inkscape is missing and neither root nor sudo is available" >&2
    exit 1
fi
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends inkscape
