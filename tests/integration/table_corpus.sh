#!/usr/bin/env bash
# The table layout on the committed truth corpus (tests/table_corpus, made by
# bench/make_table_corpus.py with the writers' Debian packages): every file, EMF and
# WMF twin, keeps at least 85 % of its truth cells at their row and column, and all
# of them together at least 98 %. No writer is needed here.
set -uo pipefail
program=$(realpath "$1")
source_dir=$2
python=/usr/bin/python3
[ -x "$python" ] || { echo "skipped: /usr/bin/python3 is missing"; exit 77; }
exec "$python" "$source_dir/bench/corpus_truth.py" --check 85 98 "$program" "$source_dir/tests/table_corpus"
