#!/usr/bin/env bash
# A real full disk: a 64 KiB tmpfs holds an old target of every format; converting a
# metafile whose outputs do not fit must fail with "Disk full", leave each old target
# as it was and leave no other file, and a link planted at the target must not lead
# the write elsewhere. Needs root (to mount); skips otherwise.
set -uo pipefail
program=$1
build_dir=$(dirname "$program")
[ "$(id -u)" -eq 0 ] || { echo "skipped: mounting a small file system needs root"; exit 77; }
work=$(mktemp -d)
disk=$work/disk
mkdir -p "$disk"
if ! mount -t tmpfs -o size=64k tmpfs "$disk" 2>/dev/null; then
    rmdir "$disk"; rm -rf "$work"
    echo "skipped: cannot mount a tmpfs here"; exit 77
fi
trap 'umount "$disk"; rm -rf "$work"' EXIT
"$build_dir/glyphmill_make_sample" "$work/sample.emf" || exit 1
status=0

# A source whose outputs all pass 64 KiB: the sample drawn 400 times larger is not
# needed; 3000 lines of text are.
python3 - "$work/big.emf" <<'EOF'
import struct, sys
records = []
def rec(t, body):
    body += b"\0" * (-len(body) % 4)
    records.append(struct.pack("<II", t, 8 + len(body)) + body)
for i in range(3000):
    text = f"line {i} of a page that fills a small disk".encode("utf-16-le")
    chars = len(text) // 2
    body = struct.pack("<4iIff2iIII4iI", 1, 16 * i, 300, 16 * i + 12, 1, 0, 0, 1, 16 * i, chars, 76, 0, 0, 0, -1, -1, 0)
    rec(84, body + text)
rec(14, struct.pack("<III", 0, 16, 20))
body = b"".join(records)
header = struct.pack("<4i4i4sIIIHHIIIiiii", 0, 0, 300, 48000, 0, 0, 30000, 4800000, b" EMF", 0x10000,
                     0, len(records) + 1, 1, 0, 0, 0, 0, 300, 48000, 300, 48000)
header += struct.pack("<III", 0, 0, 0) + struct.pack("<ii", 300000, 48000000)
header = struct.pack("<II", 1, 8 + len(header)) + header
data = bytearray(header + body)
struct.pack_into("<I", data, 48, len(data))
open(sys.argv[1], "wb").write(data)
EOF

for format in TXT CSV HTML XML XLS WK1 WQ1 RTF PDF EMF WMF BMP TIFF; do
    target=$disk/out.$format
    printf 'old' >"$target"
    err=$("$program" --batch "$work/big.emf" "$format" "$target" 2>&1 >/dev/null)
    code=$?
    if [ $code -ne 1 ] || [ "$err" != "glyphmill: Disk full." ]; then
        echo "FAIL: $format: exit $code, '$err' (expected 1, 'glyphmill: Disk full.')"; status=1
    elif [ "$(cat "$target")" != old ]; then
        echo "FAIL: $format: the old target was changed"; status=1
    else
        echo "ok: $format: Disk full, the old target kept"
    fi
    rm -f "$target"
    left=$(ls -A "$disk")
    if [ -n "$left" ]; then echo "FAIL: $format left $left"; status=1; rm -f "$disk"/* "$disk"/.[!.]*; fi
done

# A link at the target's name pointing at a file elsewhere: the file stays as it was,
# and the small sample, which fits, replaces the link.
printf 'keep' >"$work/victim"
ln -s "$work/victim" "$disk/out.txt"
if "$program" --batch "$work/sample.emf" TXT "$disk/out.txt" && [ "$(cat "$work/victim")" = keep ] \
    && [ ! -L "$disk/out.txt" ] && [ -s "$disk/out.txt" ]; then
    echo "ok: a planted link is replaced, its file untouched"
else
    echo "FAIL: the planted link was followed or the conversion failed"; status=1
fi
exit $status
