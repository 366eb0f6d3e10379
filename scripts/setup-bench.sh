#!/usr/bin/env bash
# Installs what the benchmarks need beyond the build: the peers that bench/speed_bench.sh
# bench/startup_bench.sh and bench/svg_bench.sh compare against (emf2svg-conv, Debian
# package emf2svg, hyperfine to time them, rsvg-convert and ImageMagick for the SVG
# comparison), the reference renderer that
# bench/render_bench.sh compares against (Inkscape, which reads EMF), and the writers
# that bench/make_table_corpus.py makes the table truth corpus with (LibreOffice,
# Inkscape, gnuplot, fig2dev, pstoedit with Ghostscript and poppler, groff, Java with
# FreeHEP's EMF driver, and Xvfb, which that driver needs for a screen size). Only for
# the benchmarks: CI does not need them (the committed corpus files are tested without
# any writer), and they are too large to install on every run.
set -euo pipefail
packages=(inkscape librsvg2-bin imagemagick libreoffice-calc-nogui libreoffice-writer-nogui libreoffice-draw-nogui
    libreoffice-impress-nogui gnuplot-nox fig2dev pstoedit ghostscript poppler-utils groff
    default-jdk-headless libfreehep-graphicsio-emf-java libfreehep-graphicsio-java
    libfreehep-graphics2d-java libfreehep-graphicsbase-java libfreehep-io-java libfreehep-util-java xvfb
    emf2svg hyperfine)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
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
