#!/usr/bin/env bash
# Installs the peers the benchmarks compare against: Inkscape, which reads EMF
# (bench/render_bench.sh, bench/speed_bench.sh), and emf2svg-conv (Debian package
# emf2svg, bench/speed_bench.sh). Only for the benchmark: CI does not need it, and it is
# too large to install on every run.
set -euo pipefail
if command -v inkscape >/dev/null 2>&1 && command -v emf2svg-conv >/dev/null 2>&1; then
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
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends inkscape emf2svg
