#!/usr/bin/env bash
# Runs every fuzz target for MINUTES minutes on JOBS cores, all at once, and reports
# each one's executions, coverage and finds, then the totals.
#
#   fuzz/run_all.sh [MINUTES [JOBS]]        (default 10 minutes, 4 cores)
#
# The targets are built with clang into build-fuzz/ (GLYPHMILL_FUZZ=ON) unless
# FUZZ_BUILD names another build. Each target starts from its seeds in
# fuzz/corpus/NAME/ and grows a working corpus in out/fuzz/NAME/corpus, kept
# between runs; finds (crashes, leaks, timeouts, out-of-memory inputs) go to
# out/fuzz/NAME/finds/. Copy a find that matters into fuzz/corpus/NAME/ once it
# is fixed, with a regression test, so CI replays it. FUZZ_TARGETS names a subset
# ("fuzz_dib fuzz_wmf"), so that two runs side by side can share the cores
# unevenly; FUZZ_TMPDIR names the scratch folder (default: one in /dev/shm).
# The results of the runs so far are in bench/results/fuzzing.md.
set -euo pipefail
cd "$(dirname "$0")/.."

minutes=${1:-10}
jobs=${2:-4}
build=${FUZZ_BUILD:-build-fuzz}
targets=${FUZZ_TARGETS:-$(cd fuzz && ls fuzz_*.cpp | sed 's/\.cpp$//')}

if [ ! -x "$build/fuzz/fuzz_render" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
        -DGLYPHMILL_FUZZ=ON -DGLYPHMILL_TESTS=OFF -DGLYPHMILL_BENCH=OFF -DGLYPHMILL_GUI=OFF \
        -DGLYPHMILL_EXAMPLES=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
# The build takes at most 4 cores, as every build on a shared machine does.
cmake --build "$build" -j "$((jobs < 4 ? jobs : 4))" >/dev/null

# Leaks inside fontconfig's and FreeType's caches are theirs, not the input's.
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The targets' scratch files (the recorders' spools, the exporters' outputs) in
# memory where the system has a folder for that: each input writes a few.
if [ -z "${FUZZ_TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
    FUZZ_TMPDIR=$(mktemp -d /dev/shm/glyphmill-fuzz.XXXXXX)
    trap 'rm -rf "$FUZZ_TMPDIR"' EXIT
fi
[ -z "${FUZZ_TMPDIR:-}" ] || export TMPDIR="$FUZZ_TMPDIR"

# What libFuzzer keeps as a find: crashes, leaks, timeouts and out-of-memory inputs
# (its slow-unit-* files are only slow, and often only on a busy machine).
finds() { find "$1/finds" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l; }

# All targets at once, the cores shared out among them (the first ones get the
# remainder), each in libFuzzer's fork mode: a find is kept and the run goes on.
set -- $targets
count=$#
i=0
parents=()
for target in $targets; do
    work="out/fuzz/$target"
    mkdir -p "$work/corpus" "$work/finds"
    share=$((jobs / count + (i < jobs % count ? 1 : 0)))
    [ "$share" -ge 1 ] || share=1
    finds "$work" >"$work/finds_before"
    "$build/fuzz/$target" "$work/corpus" "fuzz/corpus/$target" \
        -fork="$share" -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1 \
        -max_total_time=$((minutes * 60)) -timeout=60 -rss_limit_mb=2048 -max_len=262144 \
        -artifact_prefix="$work/finds/" -print_final_stats=1 >"$work/last.log" 2>&1 &
    parents+=($!)
    i=$((i + 1))
done

# A job whose timeout alarm fires inside the allocator (a busy machine can hold an
# input there for the whole timeout) deadlocks in libFuzzer's report and holds its
# core until the run ends: a job still alive well past its own time is ended.
watchdog() {
    while sleep 30; do
        for parent in "${parents[@]}"; do
            for job in $(pgrep -P "$parent" -x sh 2>/dev/null); do
                for child in $(pgrep -P "$job" 2>/dev/null); do
                    limit=$({ tr '\0' ' ' <"/proc/$child/cmdline"; } 2>/dev/null | grep -oE -- '-max_total_time=[0-9]+' | tail -n 1 | cut -d= -f2)
                    age=$(ps -o etimes= -p "$child" 2>/dev/null | tr -d ' ')
                    [ -n "$limit" ] && [ -n "$age" ] && [ "$age" -gt $((limit + 120)) ] && kill "$child" 2>/dev/null
                done
            done
        done
    done
}
watchdog &
watcher=$!
for parent in "${parents[@]}"; do
    wait "$parent" || true
done
kill "$watcher" 2>/dev/null || true

total_execs=0
total_finds=0
printf '%-12s %14s %8s %8s %8s %6s\n' target executions exec/s cov corpus finds
for target in $targets; do
    work="out/fuzz/$target"
    # The last status line: "#EXECS: cov: C ft: F corp: N exec/s E oom/timeout/crash: O/T/X time: ..."
    status=$(grep -E '^#[0-9]+: cov:' "$work/last.log" | tail -n 1 || true)
    execs=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$status")
    cov=$(sed -E 's/.* cov: ([0-9]+).*/\1/' <<<"$status")
    corp=$(sed -E 's/.* corp: ([0-9]+).*/\1/' <<<"$status")
    rate=$(( ${execs:-0} / (minutes * 60) )) # over the whole run: the last line's rate is the last job's
    finds=$(( $(finds "$work") - $(cat "$work/finds_before") ))
    printf '%-12s %14s %8s %8s %8s %6s\n' "$target" "${execs:-0}" "${rate:-0}" "${cov:-0}" "${corp:-0}" "$finds"
    total_execs=$((total_execs + ${execs:-0}))
    total_finds=$((total_finds + finds))
done
printf '%-12s %14s %35s\n' total "$total_execs" "$total_finds"
echo "finds: out/fuzz/*/finds/ (reports in out/fuzz/*/last.log); a timeout on a busy machine may be"
echo "only the machine: replay it alone (build-fuzz/fuzz/TARGET FILE) before taking it for a hang"
