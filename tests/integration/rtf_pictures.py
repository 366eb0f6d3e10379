"""Writes each "\\pict\\dibitmap" group of an RTF file as a BMP file (a file header
in front of the packed DIB), so that an image reader can decode it.

usage: rtf_pictures.py RTF PREFIX  (writes PREFIX-1.bmp, PREFIX-2.bmp, ...)
"""
import re, struct, sys
data = open(sys.argv[1], "rb").read()
for n, m in enumerate(re.finditer(rb"\{\\pict\\dibitmap ([0-9A-F]*) \}", data)):
    dib = bytes.fromhex(m.group(1).decode())
    header_size = struct.unpack_from("<I", dib)[0]
    head = b"BM" + struct.pack("<IHHI", 14 + len(dib), 0, 0, 14 + header_size)
    open("%s-%d.bmp" % (sys.argv[2], n + 1), "wb").write(head + dib)
