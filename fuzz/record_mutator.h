// A structure-aware mutator for the metafile targets. Byte flips rarely produce a
// record whose size still frames it and whose fields disagree in the one way that
// matters (a cbBmi below the header it names, an offset just past the record, a count
// of 2^30); this one parses the record chain and mutates whole fields: sizes, offsets,
// counts, indexes and coordinates, set to the values that break arithmetic, or nudged
// by a little, or copied from another field; records are also duplicated, dropped and
// swapped. A third of the time it leaves the work to libFuzzer's own byte mutations.
//
// Included by a target after its LLVMFuzzerTestOneInput, with the target's layout:
// GLYPHMILL_RECORD_MUTATOR(EmfLayout), (EmfPlusLayout) or (WmfLayout). Only fuzzing-engine builds
// (GLYPHMILL_FUZZING_ENGINE) define the hook; the standalone corpus runner has no
// LLVMFuzzerMutate to call.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace glyphmill::fuzz {

/// Where records begin and how they are framed.
struct RecordLayout {
    std::size_t first;       // offset of the first record
    std::size_t size_at;     // offset of the record's 32-bit size field
    std::size_t size_unit;   // bytes per unit of that size (EMF bytes 1, WMF words 2)
    std::size_t fields_at;   // offset of the first field after type and size
    std::size_t field_width; // 4 for EMF's 32-bit fields, 2 for WMF's 16-bit ones
    bool emf_types = false;  // the records are EMF's, whose DIB records are known
};

// [MS-EMF] 2.3: Type, Size in bytes, then 32-bit fields; the header is record 0.
inline constexpr RecordLayout EmfLayout { 0, 4, 1, 8, 4, true };
// [MS-EMFPLUS] 2.3: Type and Flags (16 bits each), Size in bytes, DataSize, then the
// record's data, read here as 32-bit fields; a stream of them, no header.
inline constexpr RecordLayout EmfPlusLayout { 0, 4, 1, 12, 4, false };
// [MS-WMF] 2.3: after the 18-byte META_HEADER, RecordSize in 16-bit words, RecordFunction,
// then 16-bit parameters.
inline constexpr RecordLayout WmfLayout { 18, 0, 2, 6, 2, false };

struct Span {
    std::size_t at, size;
};

inline std::uint32_t load(const std::uint8_t* p, std::size_t width)
{
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < width; ++i)
        v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    return v;
}

inline void store(std::uint8_t* p, std::size_t width, std::uint32_t v)
{
    for (std::size_t i = 0; i < width; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

/// The records that frame cleanly, in order; stops at the first that does not.
inline std::vector<Span> split(const std::uint8_t* data, std::size_t size, const RecordLayout& L)
{
    std::vector<Span> out;
    std::size_t pos = L.first;
    while (pos + L.fields_at <= size && out.size() < 100000) {
        std::uint64_t bytes = static_cast<std::uint64_t>(load(data + pos + L.size_at, 4)) * L.size_unit;
        if (bytes < L.fields_at || bytes > size - pos)
            break;
        out.push_back({ pos, static_cast<std::size_t>(bytes) });
        pos += static_cast<std::size_t>(bytes);
    }
    return out;
}

/// A value that breaks arithmetic on a field of the record `r`: the edges of the
/// signed and unsigned ranges, values near the record's own size (where an offset or
/// a size just fits or just does not), small counts and powers of two.
inline std::uint32_t interesting(std::mt19937& rng, const Span& r, std::uint32_t old, std::size_t width)
{
    const std::uint32_t size = static_cast<std::uint32_t>(r.size);
    const std::uint32_t table[] = { 0, 1, 2, 3, 4, 8, 12, 16, 40, 0xFF, 0x7F, 0x80, 0x7FFF, 0x8000, 0xFFFF,
        0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 0x40000000, 0xC0000000u, 0x3FFFFFFF, 0x10000, 1000000000,
        static_cast<std::uint32_t>(-1000000000) };
    std::uint32_t v;
    switch (rng() % 6) {
    case 0:
        v = table[rng() % std::size(table)];
        break;
    case 1: // near the record's end: offsets and sizes that just fit or just do not
        v = size - 8 + static_cast<std::uint32_t>(rng() % 17);
        break;
    case 2: // a nudge
        v = old + static_cast<std::uint32_t>(static_cast<std::int32_t>(rng() % 33) - 16);
        break;
    case 3:
        v = 1u << (rng() % 32);
        break;
    case 4:
        v = -(1u << (rng() % 32));
        break;
    default:
        v = static_cast<std::uint32_t>(rng());
        break;
    }
    if (width == 2)
        v &= 0xFFFF;
    return v;
}

/// Where an EMF record keeps its DIB fields (offBmi, cbBmi, offBits, cbBits), by
/// record type ([MS-EMF] 2.3.1, 2.3.7); 0 for a record without a DIB.
inline std::size_t emf_dib_fields(std::uint32_t type)
{
    switch (type) {
    case 76: case 77: case 78: case 114: case 116: return 84; // the BitBlt family
    case 79: return 96;                                        // PLGBLT
    case 80: case 81: return 48;                               // SETDIBITSTODEVICE, STRETCHDIBITS
    case 93: case 94: return 16;                               // the DIB brushes
    default: return 0;
    }
}

/// The record types that keep their DIB fields where `type` does, so that one can
/// stand for another: the BitBlt family, the two DIB-bits records, the two brushes.
inline std::uint32_t dib_sibling(std::mt19937& rng, std::uint32_t type)
{
    static constexpr std::uint32_t blts[] = { 76, 77, 78, 114, 116 }, bits[] = { 80, 81 }, brushes[] = { 93, 94 };
    switch (emf_dib_fields(type)) {
    case 84: return blts[rng() % std::size(blts)];
    case 48: return bits[rng() % std::size(bits)];
    case 16: return brushes[rng() % std::size(brushes)];
    default: return type;
    }
}

/// A DIB record's declared sizes made to disagree, the way readers trip over: a cbBmi
/// below the header it names or one of the other fields' values, bits that stop short
/// of or run past the record, offsets swapped. The header at offBmi stays intact, so
/// a reader that trusts it rather than cbBmi is caught. The record may also become a
/// sibling of the same layout, and SETDIBITSTODEVICE gets a first scan line and a
/// scan count within the picture, its patching path.
inline bool mutate_dib(std::mt19937& rng, std::uint8_t* record, std::size_t size)
{
    std::uint32_t type = load(record, 4);
    const std::size_t at = emf_dib_fields(type);
    if (at == 0 || at + 16 > size)
        return false;
    if (rng() % 4 == 0) {
        type = dib_sibling(rng, type);
        store(record, 4, type);
    }
    std::uint32_t f[4];
    for (int i = 0; i < 4; ++i)
        f[i] = load(record + at + 4 * i, 4);
    const std::uint32_t header = f[0] <= size - 4 ? load(record + f[0], 4) : 40;
    const std::uint32_t record_size = static_cast<std::uint32_t>(size);
    for (int n = 1 + static_cast<int>(rng() % 2); n > 0; --n) {
        // cbBmi most often: the header's size is where readers disagree most.
        const int field = rng() % 2 ? 1 : static_cast<int>(rng() % 4);
        std::uint32_t& v = f[field];
        switch (rng() % 5) {
        case 0:
        case 1: { // small: below, at and just past the header sizes
            const std::uint32_t small[] = { 0, 1, 2, 3, 4, 8, 11, 12, 16, 20, 39, 40, 41, 52, 56, 108, 124 };
            v = small[rng() % std::size(small)];
            break;
        }
        case 2: // the header's own size, a little off, or another DIB field's value
            v = rng() % 2 ? header + static_cast<std::uint32_t>(static_cast<std::int32_t>(rng() % 9) - 4) : f[rng() % 4];
            break;
        case 3: // a range that ends just inside or just past the record
            v = field % 2 ? record_size - f[field - 1] + static_cast<std::uint32_t>(static_cast<std::int32_t>(rng() % 9) - 4)
                          : record_size - static_cast<std::uint32_t>(rng() % 48);
            break;
        default: // a little off
            v += static_cast<std::uint32_t>(static_cast<std::int32_t>(rng() % 9) - 4);
            break;
        }
    }
    for (int i = 0; i < 4; ++i)
        store(record + at + 4 * i, 4, f[i]);
    if (type == 80 && size >= 76 && rng() % 2) {
        // iStartScan and cScans, below the DIB's height
        const std::uint32_t lines = f[0] <= size - 12 ? load(record + f[0] + 8, 4) & 0xFF : 4;
        store(record + 68, 4, rng() % (lines + 1));
        store(record + 72, 4, 1 + rng() % (lines + 1));
    }
    return true;
}

/// One structure-aware mutation of `data` (of `size` bytes, room for `max_size`);
/// returns the new size, or 0 when the input has no records to work on.
inline std::size_t mutate_records(
    std::uint8_t* data, std::size_t size, std::size_t max_size, unsigned seed, const RecordLayout& L)
{
    std::mt19937 rng(seed);
    std::vector<Span> records = split(data, size, L);
    if (records.empty())
        return 0;
    const Span r = records[rng() % records.size()];
    if (L.emf_types && rng() % 2 == 0) {
        // Most files have a DIB record or two among hundreds: pick one of them.
        std::vector<Span> dibs;
        for (const Span& d : records)
            if (emf_dib_fields(load(data + d.at, 4)) != 0)
                dibs.push_back(d);
        if (!dibs.empty()) {
            const Span d = dibs[rng() % dibs.size()];
            if (mutate_dib(rng, data + d.at, d.size))
                return size;
        }
    }
    switch (rng() % 8) {
    case 0: { // the record's own size
        std::uint32_t units = load(data + r.at + L.size_at, 4);
        std::uint32_t v = rng() % 2 ? units + static_cast<std::uint32_t>(static_cast<std::int32_t>(rng() % 9) - 4)
                                    : interesting(rng, r, units, 4);
        store(data + r.at + L.size_at, 4, v);
        return size;
    }
    case 1: { // one field copied from another of the same record: a size into an offset
        std::size_t fields = (r.size - L.fields_at) / L.field_width;
        if (fields < 2)
            return 0;
        std::size_t a = L.fields_at + (rng() % fields) * L.field_width;
        std::size_t b = L.fields_at + (rng() % fields) * L.field_width;
        std::memmove(data + r.at + a, data + r.at + b, L.field_width);
        return size;
    }
    case 2: { // a record duplicated in place
        if (size + r.size > max_size)
            return 0;
        std::memmove(data + r.at + r.size, data + r.at, size - r.at);
        return size + r.size;
    }
    case 3: { // a record dropped (never the first, which holds the header)
        if (records.size() < 2 || r.at == records.front().at)
            return 0;
        std::memmove(data + r.at, data + r.at + r.size, size - r.at - r.size);
        return size - r.size;
    }
    case 4: { // two neighbours swapped
        std::size_t i = rng() % records.size();
        if (i == 0 || i + 1 >= records.size())
            return 0;
        const Span a = records[i], b = records[i + 1];
        std::vector<std::uint8_t> first(data + a.at, data + a.at + a.size);
        std::memmove(data + a.at, data + b.at, b.size);
        std::memcpy(data + a.at + b.size, first.data(), first.size());
        return size;
    }
    default: { // several fields set to breaking values
        std::size_t fields = (r.size - L.fields_at) / L.field_width;
        if (fields == 0)
            return 0;
        int n = 1 + static_cast<int>(rng() % 3);
        for (int k = 0; k < n; ++k) {
            std::size_t at = r.at + L.fields_at + (rng() % fields) * L.field_width;
            store(data + at, L.field_width, interesting(rng, r, load(data + at, L.field_width), L.field_width));
        }
        return size;
    }
    }
}

} // namespace glyphmill::fuzz

#if defined(GLYPHMILL_FUZZING_ENGINE)
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

#define GLYPHMILL_RECORD_MUTATOR(layout)                                                                            \
    extern "C" std::size_t LLVMFuzzerCustomMutator(                                                                  \
        std::uint8_t* data, std::size_t size, std::size_t max_size, unsigned int seed)                                \
    {                                                                                                                 \
        if (seed % 3 != 0) {                                                                                          \
            std::size_t mutated = glyphmill::fuzz::mutate_records(data, size, max_size, seed / 3, (layout));          \
            if (mutated != 0)                                                                                         \
                return mutated;                                                                                       \
        }                                                                                                             \
        return LLVMFuzzerMutate(data, size, max_size);                                                                \
    }
#else
#define GLYPHMILL_RECORD_MUTATOR(layout)
#endif
