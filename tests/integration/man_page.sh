#!/usr/bin/env bash
# The manual page renders without a warning, and names every option of --help and
# every format keyword.
set -uo pipefail
program=$1
source_dir=$2
page=$source_dir/man/glyphmill.1
command -v groff >/dev/null || { echo "skipped: groff is not installed"; exit 77; }
status=0
warnings=$(groff -man -ww -z "$page" 2>&1)
if [ -z "$warnings" ]; then echo "ok: groff -man -ww -z is silent"; else echo "FAIL: groff: $warnings"; status=1; fi
if command -v man >/dev/null; then
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    if [ -z "$warnings" ]; then echo "ok: man -l renders it"; else echo "FAIL: man -l: $warnings"; status=1; fi
fi
text=$(MANWIDTH=200 man -l "$page" 2>/dev/null || groff -man -Tutf8 "$page")
for option in $("$program" --help | grep -oE '^  --?[a-z][a-z-]*|, -[a-z]\b' | tr -d ' ,'); do
    grep -qe "$option" <<<"$text" || { echo "FAIL: the page does not document $option"; status=1; }
done
for keyword in TXT CSV EMF WMF BMP HTML XML XLS WK1 WQ1 RTF PDF TIFF; do
    grep -qE "^ +$keyword\b" <<<"$text" || { echo "FAIL: the page has no entry for $keyword"; status=1; }
done
for message in "Source file is not exists" "Target file is not specified" "Metafile is not valid" "Cannot create file" \
    "File not found" "Invalid filename" "Too many open files" "File access denied" "Disk full" "I/O error"; do
    grep -qF "$message" <<<"$text" || { echo "FAIL: the page does not explain \"$message\""; status=1; }
done
[ $status -eq 0 ] && echo "ok: options, formats and messages are documented"
exit $status
