#!/usr/bin/env bash
# Installs what the benchmarks compare against: Inkscape (bench/render_bench.sh, it
# reads EMF), emf2svg-conv and hyperfine (bench/startup_bench.sh). Only for the
# benchmarks: CI does not need them, and Inkscape is too large to install on every run.
set -euo pipefail
missing=()
for package in inkscape emf2svg hyperfine; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
    SUDO=()
elif command -v sudo >/dev/null 2>&1; then
    SUDO=(sudo)
else
    echo "setup-bench: ${missing[*]} missing and neither root nor sudo is available" >&2
    exit 1
fi
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 update -qq
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
