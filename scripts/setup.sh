#!/usr/bin/env bash
# Installs what the build needs, from Debian's packages; with "test", also the
# readers and tools the tests use. Works as root and through sudo; installs only
# what is missing, so a second run is quick.
#   scripts/setup.sh        building and the demo (make demo)
#   scripts/setup.sh test   that and the test suite's tools (make test)
set -euo pipefail

BUILD_PACKAGES=(
    g++ cmake ninja-build make pkg-config
    libgtest-dev libgmock-dev libbenchmark-dev libfmt-dev
    libcairo2-dev libfreetype-dev libfontconfig-dev fonts-liberation libxlsxwriter-dev
    libpng-dev libjpeg62-turbo-dev libgif-dev libtiff-dev
    zlib1g-dev libbrotli-dev
    libfltk1.3-dev fluid
)
# Readers that nobody here wrote, used by the integration tests.
TEST_PACKAGES=(
    clang-14 libclang-rt-14-dev
    python3 xvfb xauth xdotool x11-apps x11-utils imagemagick
    qpdf poppler-utils libxml2-utils libtiff-tools
    python3-xlrd python3-html5lib gnumeric unrtf libwmf-bin libwps-tools
    libmagickcore-6.q16-6-extra libreoffice-draw-nogui libreoffice-writer-nogui libreoffice-calc-nogui
    python3-openpyxl librsvg2-bin pngcheck
    shared-mime-info groff-base man-db dpkg-dev file desktop-file-utils gtk-update-icon-cache
    debhelper lintian fakeroot strace
)
wanted=("${BUILD_PACKAGES[@]}")
if [ "${1:-}" = test ]; then
    wanted+=("${TEST_PACKAGES[@]}")
fi

missing=()
for package in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
    SUDO=()
elif command -v sudo >/dev/null 2>&1; then
    SUDO=(sudo)
else
    echo "setup: these packages are missing and neither root nor sudo is available: ${missing[*]}" >&2
    exit 1
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 update -qq
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
