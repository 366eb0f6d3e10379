#!/usr/bin/env bash
# Writes tests/golden/corpus_outputs.sha256 again from the program in BUILD (default
# build/): run it only when a change of outputs is meant, and say in the commit which
# outputs change and why. The corpus is the one integration.golden_outputs reads
# (GLYPHMILL_CORPUS, or ../shared/corpus beside the source tree).
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$source_dir/build}
cmake --build "$build" --target glyphmill
GLYPHMILL_GOLDEN_WRITE=$source_dir/tests/golden/corpus_outputs.sha256 \
    bash "$source_dir/tests/integration/golden_outputs.sh" "$build/glyphmill" "$source_dir"
git -C "$source_dir" diff --stat -- tests/golden/corpus_outputs.sha256
