#!/usr/bin/env bash
# Installs the reference renderers that bench/render_bench.sh and bench/svg_bench.sh
# compare against (Inkscape, which reads EMF, and emf2svg-conv, from Debian's emf2svg).
# Only for the benchmarks: CI does not need them, and Inkscape is too large to install
# on every run.
set -euo pipefail
if command -v inkscape >/dev/null 2>&1 && command -v emf2svg-conv >/dev/null 2>&1; then
    exit 0
fi
if [ "$(id -u)" -eq 0 ]; then
    SUDO=()
elif command -v sudo >/dev/null 2>&1; then
    SUDO=(sudo)
else
    echo "setup-bench: inkscape or emf2svg-conv is missing and neither root nor sudo is available" >&2
    exit 1
fi
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends inkscape emf2svg librsvg2-bin imagemagick
