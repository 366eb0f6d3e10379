#!/usr/bin/env bash
# Writes bench/results/pdf_corpus.md: for each corpus metafile, how many of its texts
# the PDF writer places on the pages and how many pdftotext gives back.
# usage: bench/pdf_corpus.sh [GLYPHMILL [CORPUS_DIR]]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "${1:-$here/../build/glyphmill}")
corpus=$(realpath "${2:-$here/../../shared/corpus}")
mkdir -p "$here/results"
/usr/bin/python3 "$here/pdf_corpus.py" "$program" "$corpus" "$here/results/pdf_corpus.md"
echo "wrote $here/results/pdf_corpus.md"
