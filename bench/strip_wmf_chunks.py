#!/usr/bin/env python3
"""Copies a placeable WMF without its embedded-EMF comment chunks, so that a loader
must play its 16-bit records. Usage: strip_wmf_chunks.py IN.wmf OUT.wmf"""
import struct
import sys

data = open(sys.argv[1], "rb").read()
out = bytearray(data[:40])
pos = 40
while pos + 6 <= len(data):
    words, function = struct.unpack_from("<IH", data, pos)
    if words < 3:
        break
    record = data[pos:pos + words * 2]
    is_chunk = function == 0x0626 and record[6:8] == b"\x0f\x00" and record[10:14] == b"WMFC"
    if not is_chunk:
        out += record
    pos += words * 2
    if function == 0:
        break
struct.pack_into("<I", out, 22 + 6, (len(out) - 22) // 2)  # META_HEADER Size, words
open(sys.argv[2], "wb").write(out)
