#!/usr/bin/env python3
"""Seeds for the metafile fuzz targets from real files: for every record type that a
folder of metafiles uses, a small metafile made of the file's header, that record
(the first few of its kind, from different files) and an end-of-file record.

    fuzz/record_seeds.py FOLDER...

writes into fuzz/corpus/fuzz_render and fuzz_export (EMF, the export seeds ending in
the byte that picks their exporter), fuzz/corpus/fuzz_dib (the bitmaps of the DIB
records) and fuzz/corpus/fuzz_wmf (WMF bodies). Names are
rec_TYPE_HASH, so a second run over the same files adds nothing.
"""
import hashlib
import os
import struct
import sys

PER_TYPE = 3            # records of one type kept, each from another file
MAX_RECORD = 64 * 1024  # larger records make slow seeds and add little
EXPORTERS = 13          # the export target picks FormatTable()[last byte % 13]
HERE = os.path.dirname(os.path.abspath(__file__))


def emf_records(data):
    pos = 0
    while pos + 8 <= len(data):
        rtype, size = struct.unpack_from("<II", data, pos)
        if size < 8 or size % 4 or pos + size > len(data):
            return
        yield rtype, data[pos:pos + size]
        pos += size
        if rtype == 14:
            return


def emf_seed(header, record):
    eof = struct.pack("<IIIII", 14, 20, 0, 16, 20)
    body = bytearray(header + record + eof)
    struct.pack_into("<II", body, 48, len(body), 3)  # nBytes, nRecords
    return bytes(body)


# Where the DIB-carrying records ([MS-EMF] 2.3.1, 2.3.7) keep offBmi, cbBmi, offBits, cbBits.
DIB_FIELDS = {76: 84, 77: 84, 78: 84, 79: 96, 80: 48, 81: 48, 114: 84, 116: 84, 93: 16, 94: 16}


def dib_seed(record, rtype):
    """The DIB target's input for a record's bitmap: a control byte (the usage), the
    header's length in 16 bits, the header, the bits."""
    at = DIB_FIELDS.get(rtype)
    if at is None or len(record) < at + 16:
        return None
    off_bmi, cb_bmi, off_bits, cb_bits = struct.unpack_from("<IIII", record, at)
    if cb_bmi < 12 or cb_bmi > 0xFFFF or off_bmi + cb_bmi > len(record) or off_bits + cb_bits > len(record):
        return None
    usage = struct.unpack_from("<I", record, at + 16 if rtype in (80, 81) else at - 4)[0] & 1
    return bytes([usage]) + struct.pack("<H", cb_bmi) + record[off_bmi:off_bmi + cb_bmi] + record[off_bits:off_bits + cb_bits]


def wmf_body(data):
    """The META_HEADER and records of a placeable WMF, without the placeable header."""
    if len(data) < 22 + 18 or struct.unpack_from("<I", data, 0)[0] != 0x9AC6CDD7:
        return None
    return data[22:]


def wmf_records(body):
    pos = 18
    while pos + 6 <= len(body):
        words, function = struct.unpack_from("<IH", body, pos)
        if words < 3 or pos + 2 * words > len(body):
            return
        yield function, body[pos:pos + 2 * words]
        pos += 2 * words
        if function == 0:
            return


def wmf_seed(header, record):
    eof = struct.pack("<IH", 3, 0)
    body = bytearray(header + record + eof)
    struct.pack_into("<I", body, 6, len(body) // 2)                    # Size, in words
    struct.pack_into("<I", body, 12, max(3, len(record) // 2))         # MaxRecord
    return bytes(body)


def write(folder, name, data):
    path = os.path.join(HERE, "corpus", folder, name)
    if not os.path.exists(path):
        with open(path, "wb") as out:
            out.write(data)
        return 1
    return 0


def main(folders):
    files = []
    for folder in folders:
        for root, _, names in os.walk(folder):
            files += [os.path.join(root, n) for n in sorted(names) if n.lower().endswith((".emf", ".wmf"))]
    kept = {}
    written = 0
    for path in sorted(files):
        with open(path, "rb") as f:
            data = f.read()
        if path.lower().endswith(".emf"):
            records = list(emf_records(data))
            if not records or records[0][0] != 1:
                continue
            kind, header, records, last, make = "emf", records[0][1], records[1:], 14, emf_seed
        else:
            body = wmf_body(data)
            if body is None:
                continue
            kind, header, records, last, make = "wmf", body[:18], list(wmf_records(body)), 0, wmf_seed
        for rtype, record in records:
            users = kept.setdefault((kind, rtype), [])
            if rtype == last or len(record) > MAX_RECORD or path in users or len(users) >= PER_TYPE:
                continue
            users.append(path)
            seed = make(header, record)
            digest = hashlib.sha1(seed).hexdigest()[:12]
            if kind == "emf":
                written += write("fuzz_render", f"rec_{rtype}_{digest}", seed)
                written += write("fuzz_export", f"rec_{rtype}_{digest}", seed + bytes([rtype % EXPORTERS]))
                dib = dib_seed(record, rtype)
                if dib:
                    written += write("fuzz_dib", f"rec_{rtype}_{hashlib.sha1(dib).hexdigest()[:12]}", dib)
            else:
                written += write("fuzz_wmf", f"rec_{rtype:04x}_{digest}", seed)
    types = sum(1 for k in kept if kept[k])
    print(f"{types} record types, {written} new seeds")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    main(sys.argv[1:])
