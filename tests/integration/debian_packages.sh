#!/usr/bin/env bash
# The Debian packages, built the Debian way (debian/, dpkg-buildpackage -b through
# scripts/build-deb.sh): glyphmill, libglyphmill0 and libglyphmill-dev, libraries in
# the multiarch directory, a DEP-5 copyright file, lintian without errors. As root
# they are installed, used (a conversion, a program built with pkg-config against
# the installed headers) and purged, leaving nothing behind. Skipped when not root,
# when the tools are missing, or when a glyphmill is already installed (nothing of
# it is overwritten or removed).
set -uo pipefail
program=$1
source_dir=$2
[ "$(id -u)" -eq 0 ] || { echo "skipped: building and installing the packages needs root"; exit 77; }
for tool in dpkg-buildpackage dh lintian git g++ pkg-config; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
git -C "$source_dir" rev-parse >/dev/null 2>&1 || { echo "skipped: $source_dir is no git checkout"; exit 77; }
if dpkg-query -W -f='${Status}' glyphmill libglyphmill0 libglyphmill-dev 2>/dev/null | grep -q "install ok"; then
    echo "skipped: glyphmill packages are already installed"
    exit 77
fi
work=$(mktemp -d)
installed=0
cleanup() {
    [ $installed -eq 1 ] && dpkg --purge glyphmill libglyphmill-dev libglyphmill0 >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

# Two compile jobs: the suite runs other tests beside this one.
JOBS=2 bash "$source_dir/scripts/build-deb.sh" "$work/deb" >/dev/null || { echo "FAIL: the packages do not build"; exit 1; }
version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -q DEB_HOST_MULTIARCH)
debs=()
for name in glyphmill libglyphmill0 libglyphmill-dev; do
    deb="$work/deb/${name}_${version}_${arch}.deb"
    [ -f "$deb" ] || { fail "$name was not built"; continue; }
    debs+=("$deb")
    # (Whole outputs compared, never piped into grep -q: with pipefail, grep leaving
    # early fails the pipe.)
    [[ "$(dpkg-deb -c "$deb")" == *"./usr/share/doc/$name/copyright"* ]] || fail "$name has no copyright file"
done
[ ${#debs[@]} -eq 3 ] || exit 1
contents_of() { dpkg-deb -c "$work/deb/${1}_${version}_${arch}.deb"; }
[[ "$(contents_of libglyphmill0)" == *"./usr/lib/$multiarch/libglyphmill.so.0"* ]] || fail "libglyphmill.so.0 is not in the multiarch directory"
[[ "$(contents_of libglyphmill-dev)" == *"./usr/include/glyphmill/convert.h"* ]] || fail "libglyphmill-dev lacks glyphmill/convert.h"
[[ "$(contents_of libglyphmill-dev)" == *"./usr/lib/$multiarch/pkgconfig/glyphmill.pc"* ]] || fail "libglyphmill-dev lacks the .pc file"
[[ "$(contents_of glyphmill)" == *"./usr/lib/$multiarch/glyphmill/glyphmill-window.so"* ]] || fail "glyphmill lacks the window's module"
head -1 "$work/deb/src/debian/copyright" | grep -q 'copyright-format/1.0' || fail "the copyright file is not DEP-5"
if lintian --fail-on error "${debs[@]}" >"$work/lintian.log" 2>&1; then
    echo "ok: lintian reports no errors ($(grep -c '^[WIP]:' "$work/lintian.log") warnings and notes)"
else
    cat "$work/lintian.log"
    fail "lintian reports errors"
fi

if ! dpkg -i "${debs[@]}" >"$work/install.log" 2>&1; then
    cat "$work/install.log"
    installed=1
    fail "dpkg -i"
    exit 1
fi
installed=1
/usr/bin/glyphmill --version | grep -q "^glyphmill " || fail "the installed program does not run"
[[ "$(ldd /usr/bin/glyphmill)" != *libfltk* ]] || fail "the installed program links the window's toolkit"
"$(dirname "$program")/glyphmill_make_sample" "$work/sample.emf" >/dev/null || exit 1
/usr/bin/glyphmill --batch "$work/sample.emf" CSV "$work/installed.csv" || fail "the installed program does not convert"
"$program" --batch "$work/sample.emf" CSV "$work/built.csv" || exit 1
cmp -s "$work/installed.csv" "$work/built.csv" && echo "ok: the installed program converts as the built one" \
    || fail "the installed program converts otherwise"
cat >"$work/consumer.cpp" <<'CPP'
#include <glyphmill/convert.h>
#include <cstdio>
int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    try {
        glyphmill::convert(argv[1], argv[2], "CSV");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
CPP
# The plain command the issue names: no -std flag of our own, pkg-config brings it.
if g++ "$work/consumer.cpp" -o "$work/consumer" $(pkg-config --cflags --libs glyphmill) 2>"$work/consumer.log"; then
    "$work/consumer" "$work/sample.emf" "$work/facade.csv" || fail "the facade program does not convert"
    cmp -s "$work/facade.csv" "$work/built.csv" && echo "ok: a pkg-config program converts through the facade" \
        || fail "the facade converts otherwise than the program"
    [[ "$(ldd "$work/consumer")" == *"/lib/$multiarch/libglyphmill.so.0 "* ]] || fail "the consumer does not use libglyphmill0"
else
    cat "$work/consumer.log"
    fail "g++ \$(pkg-config --cflags --libs glyphmill) does not build a facade program"
fi

dpkg --purge glyphmill libglyphmill-dev libglyphmill0 >"$work/purge.log" 2>&1 || fail "dpkg --purge"
installed=0
[ ! -e /usr/bin/glyphmill ] && [ ! -e "/usr/lib/$multiarch/libglyphmill.so.0" ] && [ ! -e /usr/include/glyphmill ] \
    && [ ! -e "/usr/lib/$multiarch/glyphmill" ] && echo "ok: purged without a trace" || fail "files were left after purging"
exit $status
