#!/usr/bin/env bash
# cpack -G DEB builds a package whose dependencies dpkg-shlibdeps computed, holding
# the program, the library, its headers and package files, the manual, the desktop
# entry and the icon. Run as root, the package is installed with dpkg -i, run, and
# removed again with dpkg -r (and purged), leaving nothing behind. The install step
# is skipped when a glyphmill is already on the system, so that nothing of it is
# overwritten or removed. Builds into a temporary directory of its own, so it can
# run beside the other tests.
set -uo pipefail
program=$1
build_dir=$(dirname "$program")
for tool in cpack dpkg-deb dpkg-shlibdeps; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
[ -f "$build_dir/CPackConfig.cmake" ] || { echo "skipped: no CPackConfig.cmake in $build_dir"; exit 77; }
work=$(mktemp -d)
installed=0
cleanup() {
    if [ $installed -eq 1 ]; then
        dpkg --purge glyphmill >/dev/null 2>&1
    fi
    rm -rf "$work"
}
trap cleanup EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

if ! cpack --config "$build_dir/CPackConfig.cmake" -G DEB -B "$work/package" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "FAIL: cpack -G DEB"
    exit 1
fi
deb=$(ls "$work/package"/glyphmill_*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || { echo "FAIL: cpack made no .deb"; exit 1; }
echo "ok: $(basename "$deb"), $(stat -c %s "$deb") bytes"

info=$(dpkg-deb --info "$deb")
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = glyphmill ] || fail "Package is '$(field Package)'"
[ -n "$(field Version)" ] || fail "no Version"
depends=$(field Depends)
echo "Depends: $depends"
# Computed from what the files link: the C library, the C++ runtime and the
# libraries the program is built on, each with the version its symbols need.
depends_names=$(tr ',' '\n' <<<"$depends" | awk '{print $1}')
for package in libc6 libstdc++6 libcairo2 libfmt9 libfontconfig1 libfreetype6 libxlsxwriter4; do
    grep -qxF "$package" <<<"$depends_names" || fail "Depends lacks $package"
done
grep -q 'shlibs' <<<"$info" || fail "no shlibs control file for libglyphmill"

contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
for file in ./usr/bin/glyphmill 'libglyphmill\.so\.0' 'libglyphmill\.a' ./usr/include/glyphmill/glyphmill.h \
    'cmake/glyphmill/glyphmill-config\.cmake' 'pkgconfig/glyphmill\.pc' ./usr/share/man/man1/glyphmill.1.gz \
    ./usr/share/applications/glyphmill.desktop ./usr/share/icons/hicolor/scalable/apps/glyphmill.svg; do
    grep -q -- "$file" <<<"$contents" || fail "the package lacks $file"
done
grep -qE '_test|emf_builder|/build/' <<<"$contents" && fail "the package holds files of the tests or the build tree"
[ $status -eq 0 ] && echo "ok: dpkg-deb --info and --contents"

if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: installing the package needs root"
    [ $status -eq 0 ] && exit 77
    exit $status
fi
command -v dpkg >/dev/null || { echo "skipped: no dpkg"; exit 77; }

# One package test at a time on this machine, whichever checkout runs it.
exec 9>/tmp/glyphmill-deb-test.lock
flock -w 600 9 || { echo "FAIL: another package test holds the lock"; exit 1; }
# Any state but "not installed" means a glyphmill package of someone else's.
package_state() { dpkg-query -W -f='${db:Status-Status}' glyphmill 2>/dev/null; }
state=$(package_state)
if [ -n "$state" ] && [ "$state" != not-installed ]; then
    echo "skipped: a glyphmill package is on the system already ($state); it is left alone"
    exit 77
fi
while read -r path; do
    path=${path#.}
    if [ -n "$path" ] && [ ! -d "$path" ] && [ -e "$path" -o -L "$path" ]; then
        echo "skipped: $path exists outside any package; installing would overwrite it"
        exit 77
    fi
done <<<"$contents"

# dpkg waits for no one: retry while apt or another dpkg holds its lock.
dpkg_retrying() {
    local attempt
    for attempt in $(seq 1 60); do
        if "$@" >"$work/dpkg.log" 2>&1; then return 0; fi
        grep -q "lock" "$work/dpkg.log" || { cat "$work/dpkg.log"; return 1; }
        sleep 5
    done
    cat "$work/dpkg.log"
    return 1
}
installed=1
if ! dpkg_retrying dpkg -i "$deb"; then
    fail "dpkg -i"
    exit 1
fi
echo "ok: dpkg -i"
version=$(/usr/bin/glyphmill --version) && [ "$version" = "glyphmill $(field Version)" ] && echo "ok: $version" \
    || fail "/usr/bin/glyphmill --version gave '$version'"
[ "$(/usr/bin/glyphmill --list-formats)" = "$("$program" --list-formats)" ] && echo "ok: --list-formats" \
    || fail "/usr/bin/glyphmill --list-formats differs from the build's"
if command -v man >/dev/null; then
    man -w glyphmill >/dev/null 2>&1 && echo "ok: man finds the page" || fail "man -w glyphmill"
fi
dpkg --verify glyphmill && echo "ok: dpkg --verify" || fail "dpkg --verify"

dpkg_retrying dpkg -r glyphmill || fail "dpkg -r"
dpkg_retrying dpkg --purge glyphmill || fail "dpkg --purge"
installed=0
left=""
while read -r path; do
    path=${path#.}
    [ -n "$path" ] && [ ! -d "$path" ] && [ -e "$path" -o -L "$path" ] && left+=" $path"
done <<<"$contents"
[ -z "$left" ] && echo "ok: dpkg -r removed every file" || fail "left behind:$left"
state=$(package_state)
[ -z "$state" ] || [ "$state" = not-installed ] || fail "dpkg still lists glyphmill ($state)"
exit $status
