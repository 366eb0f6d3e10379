#!/usr/bin/env bash
# The build refuses an upward include: each probe of cmake/layers.cmake is one
# source compiled with the include root of one layer. A probe of an allowed include
# must build (so a broken root cannot pass for a strict one); a probe of a header of
# a higher layer must fail, and fail because that header is not found.
# Arguments: the build folder, then TARGET:EXPECTED:LAYER:HEADER for each probe.
set -uo pipefail
build=$1
shift
failures=0
for probe in "$@"; do
    IFS=: read -r target expected layer header <<<"$probe"
    output=$(cmake --build "$build" --target "$target" 2>&1)
    status=$?
    case $expected in
    allowed)
        if [ "$status" -ne 0 ]; then
            echo "upward_include: FAIL $layer cannot include $header, which it may:"
            echo "$output" | tail -n 5
            failures=$((failures + 1))
        fi
        ;;
    upward)
        if [ "$status" -eq 0 ]; then
            echo "upward_include: FAIL $layer includes $header, and the build accepts it"
            failures=$((failures + 1))
        # gcc says "HEADER: No such file or directory", clang "'HEADER' file not found".
        elif ! grep -qF -e "$header: No such file" -e "'$header' file not found" <<<"$output"; then
            echo "upward_include: FAIL $layer including $header fails for another reason:"
            echo "$output" | tail -n 5
            failures=$((failures + 1))
        fi
        ;;
    esac
done
echo "upward_include: $# probes, $failures failures"
[ "$failures" -eq 0 ]
