#!/usr/bin/env bash
# cmake --install into a temporary prefix gives the program, the library (static
# and shared), its headers, the CMake package, the pkg-config file, the manual, the
# desktop entry and the icon; a fresh CMake project (examples/) finds the package,
# builds against the installed headers and converts as the program does; the
# pkg-config file works from a prefix that was moved after installation.
set -uo pipefail
program=$1
source_dir=$2
build_dir=$(dirname "$program")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
status=0
fail() { echo "FAIL: $*"; status=1; }

cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; echo "FAIL: cmake --install"; exit 1; }
libdir=$(cd "$prefix" && ls -d lib*/ | head -1)
libdir=${libdir%/}
for file in bin/glyphmill "$libdir/libglyphmill.a" "$libdir/libglyphmill.so" "$libdir/libglyphmill.so.0" \
    include/glyphmill/glyphmill.h include/glyphmill/export/vex_export.h include/glyphmill/platform/runtime/class_registry.h \
    "$libdir/cmake/glyphmill/glyphmill-config.cmake" "$libdir/cmake/glyphmill/glyphmill-config-version.cmake" \
    "$libdir/pkgconfig/glyphmill.pc" share/man/man1/glyphmill.1 share/applications/glyphmill.desktop \
    share/icons/hicolor/scalable/apps/glyphmill.svg share/icons/hicolor/48x48/apps/glyphmill.png \
    share/doc/glyphmill/README.md share/doc/glyphmill/examples/convert.cpp share/doc/glyphmill/examples/facade.cpp \
    include/glyphmill/convert.h "$libdir/glyphmill/glyphmill-window.so"; do
    [ -e "$prefix/$file" ] || fail "$file is not installed"
done
# Nothing of the build tree or of the tests is installed.
if [ -n "$(find "$prefix" -name '*_test*' -o -name 'glyphmill_tests' -o -name 'emf_builder*')" ]; then
    fail "test files were installed"
fi
if grep -rqF "$build_dir" "$prefix/$libdir/cmake" "$prefix/$libdir/pkgconfig" 2>/dev/null; then
    fail "the package files name the build tree"
fi
# Installed headers include each other under glyphmill/ only.
if grep -rnE '#[ \t]*include[ \t]+"(export|platform)/' "$prefix/include/glyphmill"; then
    fail "an installed header includes a path outside glyphmill/"
fi
[ $status -eq 0 ] && echo "ok: the files are installed"

installed_list=$("$prefix/bin/glyphmill" --list-formats) || fail "the installed program does not run"
[ "$installed_list" = "$("$program" --list-formats)" ] && echo "ok: the installed program lists the formats" \
    || fail "the installed program lists other formats"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$prefix/share/applications/glyphmill.desktop" && echo "ok: desktop-file-validate" \
        || fail "desktop-file-validate"
fi

"$build_dir/glyphmill_make_sample" "$work/sample.emf" || exit 1
"$program" --batch "$work/sample.emf" CSV "$work/program.csv" || exit 1
same_as_program() {
    local label=$1 binary=$2
    if ! "$binary" "$work/sample.emf" CSV "$work/out.csv"; then fail "$label does not convert"
    elif cmp -s "$work/program.csv" "$work/out.csv"; then echo "ok: $label converts as the program does"
    else fail "$label converts otherwise than the program"; fi
}

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
# A library built with the sanitizers needs their runtime in the program that loads it.
sanitize_flags=()
if grep -q '^GLYPHMILL_SANITIZE:BOOL=ON' "$build_dir/CMakeCache.txt" 2>/dev/null; then
    sanitize_flags=(-fsanitize=address,undefined)
fi
if cmake -S "$source_dir/examples" -B "$work/consumer" "${generator[@]}" -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS="${sanitize_flags[*]}" \
        -DCMAKE_EXE_LINKER_FLAGS="${sanitize_flags[*]}" >"$work/consumer.log" 2>&1 \
    && cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1; then
    echo "ok: find_package(glyphmill) in a fresh project builds the example"
    same_as_program "find_package, shared" "$work/consumer/glyphmill_convert"
    same_as_program "the facade, shared" "$work/consumer/glyphmill_facade"
    # (Whole outputs compared, never piped into grep -q: with pipefail, grep leaving
    # early fails the pipe.)
    if [[ "$(ldd "$work/consumer/glyphmill_convert")" == *"$prefix/$libdir/libglyphmill.so.0"* ]]; then
        echo "ok: it runs on the installed libglyphmill.so.0"
    else
        fail "the shared example does not use the installed library"
    fi
    if [ -x "$work/consumer/glyphmill_convert_static" ]; then
        same_as_program "find_package, static" "$work/consumer/glyphmill_convert_static"
    else
        fail "glyphmill::glyphmill_static was not found"
    fi
else
    cat "$work/consumer.log"
    fail "the fresh project does not build against the installed package"
fi

# The pkg-config file locates its prefix from where it lies.
if command -v pkg-config >/dev/null; then
    mv "$prefix" "$work/moved"
    moved=$work/moved
    export PKG_CONFIG_PATH=$moved/$libdir/pkgconfig
    flags=$(pkg-config --cflags --libs glyphmill)
    include_dir=$(pkg-config --variable=includedir glyphmill)
    if [ "$(realpath -m "$include_dir")" = "$moved/include" ] \
        && c++ -std=c++20 "${sanitize_flags[@]}" "$source_dir/examples/convert.cpp" -o "$work/pc_convert" $flags \
            -Wl,-rpath,"$moved/$libdir"; then
        same_as_program "pkg-config from a moved prefix" "$work/pc_convert"
    else
        fail "pkg-config --cflags --libs glyphmill gave '${flags:-}'"
    fi
    # The plain command, with no -std flag of the user's own: the .pc file brings it.
    if c++ "${sanitize_flags[@]}" "$source_dir/examples/facade.cpp" -o "$work/pc_facade" $flags \
            -Wl,-rpath,"$moved/$libdir" 2>"$work/pc_facade.log"; then
        same_as_program "a facade program built by c++ \$(pkg-config --cflags --libs glyphmill)" "$work/pc_facade"
    else
        cat "$work/pc_facade.log"
        fail "c++ facade.cpp \$(pkg-config --cflags --libs glyphmill) does not build"
    fi
fi
exit $status
