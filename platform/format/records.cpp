/*
 * Checks that EMF bytes form a chain of whole records, tells where and why a chain breaks, and
 * reads the header and embedded bitmaps. walk_emf_records has emf_header_fault check the header,
 * then steps by each record's size until EMR_EOF; if it stops short, record_fault examines that
 * same position to name the broken rule. CheckedRecordWalk::Fault gets its answer from
 * record_fault too. Records and bitmap parts are views, so the bytes must outlive them.
 */
#include "platform/format/records.h"

#include <fmt/format.h>

#include <cstdint>

namespace glyphmill {

namespace {

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return EmfRecord(bytes).u32(offset);
}

} // namespace

std::string record_type_name(std::uint32_t type)
{
    switch (static_cast<RecordType>(type)) {
// Each entry of the .def file becomes a case that returns the enumerator's own spelling; a type
// without an entry falls through to EMR_UNKNOWN with its number.
#define EMF_RECORD(name, number) \
    case RecordType::name: return #name;
#include "platform/format/emf_record_types.def"
#undef EMF_RECORD
    }
    return fmt::format("EMR_UNKNOWN({})", type);
}

EmfHeaderInfo read_emf_header(const EmfRecord& header)
{
    // [MS-EMF] 2.2.9 Header object: Bounds at 8, Frame at 24, Signature at 40,
    // Version 44, Bytes 48, Records 52, Handles 56, ..., Device 72, Millimeters 80.
    EmfHeaderInfo info;
    info.bounds_left = header.i32(8);
    info.bounds_top = header.i32(12);
    info.bounds_right = header.i32(16);
    info.bounds_bottom = header.i32(20);
    info.frame_left = header.i32(24);
    info.frame_top = header.i32(28);
    info.frame_right = header.i32(32);
    info.frame_bottom = header.i32(36);
    info.bytes = header.u32(48);
    info.records = header.u32(52);
    // Handles is 16 bits wide and followed by a reserved word, so a 32-bit read would mix the two.
    info.handles = header.u16(56);
    info.device_cx = header.i32(72);
    info.device_cy = header.i32(76);
    info.millimeters_cx = header.i32(80);
    info.millimeters_cy = header.i32(84);
    return info;
}

// `fields_at` is where four consecutive 32-bit fields start: offset and size of the bitmap header,
// then offset and size of the bits, both offsets counted from the record's start.
std::optional<DibSpans> EmfRecord::dib(std::size_t fields_at) const
{
    std::uint32_t off_bmi = u32(fields_at), cb_bmi = u32(fields_at + 4);
    std::uint32_t off_bits = u32(fields_at + 8), cb_bits = u32(fields_at + 12);
    constexpr std::uint32_t smallest_header = 12; // BITMAPCOREHEADER ([MS-WMF] 2.2.2.2)
    if (cb_bmi < smallest_header || !has(off_bmi, cb_bmi) || !has(off_bits, cb_bits))
        return std::nullopt;
    // Read only after the range check above. The size the header claims must fit the space given
    // to it: with cb_bmi 40, a header_size of 124 is refused.
    std::uint32_t header_size = u32(off_bmi);
    if (header_size < smallest_header || header_size > cb_bmi)
        return std::nullopt;
    return DibSpans { bytes().subspan(off_bmi, cb_bmi), bytes().subspan(off_bits, cb_bits) };
}

std::string RecordChainFault::Describe() const
{
    // Gives, for example, "offset 0x6C (108), EMR_GDICOMMENT: its size 6 is below 8"; the name is
    // left out when no type could be read.
    std::string where = fmt::format("offset 0x{:X} ({})", offset, offset);
    if (type)
        where += ", " + record_type_name(*type);
    return where + ": " + rule;
}

namespace {

// The rule broken at `pos`, where the record walk stopped short of EMR_EOF.
RecordChainFault record_fault(std::span<const std::uint8_t> emf, std::size_t pos)
{
    // Call this only where a walk stopped. The tests exclude the other causes one by one, so the
    // last return would report even a sound record as running past the end.
    const std::size_t end = emf.size();
    if (pos >= end)
        return { pos, std::nullopt, "the records end without EMR_EOF" };
    if (end - pos < 8)
        return { pos, std::nullopt, fmt::format("{} bytes are left, too few for a record's type and size", end - pos) };
    const std::uint32_t type = EmfRecord::load_le32(emf.data() + pos);
    const std::uint32_t size = EmfRecord::load_le32(emf.data() + pos + 4);
    if (size < 8)
        return { pos, type, fmt::format("its size {} is below 8", size) };
    if (size % 4 != 0)
        return { pos, type, fmt::format("its size {} is not a multiple of 4", size) };
    return { pos, type, fmt::format("its size {} runs past the end ({} bytes left)", size, end - pos) };
}

} // namespace

// The length test comes first because the later reads need those bytes. Whether the header's size
// is a multiple of 4 and fits the data is left to the record walk, which starts at offset 0.
std::optional<RecordChainFault> emf_header_fault(std::span<const std::uint8_t> emf)
{
    if (emf.size() < 88)
        return RecordChainFault { 0, std::nullopt,
            fmt::format("{} bytes are fewer than the 88 of the smallest EMF header", emf.size()) };
    std::uint32_t first = read_u32(emf, 0);
    if (first != static_cast<std::uint32_t>(RecordType::EMR_HEADER))
        return RecordChainFault { 0, first, "the first record is not EMR_HEADER" };
    if (!(emf[40] == ' ' && emf[41] == 'E' && emf[42] == 'M' && emf[43] == 'F'))
        return RecordChainFault { 40, first, "the header's signature is not \" EMF\"" };
    // [MS-EMF] 2.3.4.2: the smallest header holds the fields up to Millimeters.
    if (std::uint32_t size = read_u32(emf, 4); size < 88)
        return RecordChainFault { 0, first, fmt::format("the header's size {} is below 88", size) };
    return std::nullopt;
}

std::optional<RecordChainFault> CheckedRecordWalk::Fault() const
{
    // An empty result before the walk is done does not mean that the chain is sound.
    if (m_whole || !m_done)
        return std::nullopt;
    return record_fault(m_emf, m_pos);
}

EmfRecordChain walk_emf_records(
    std::span<const std::uint8_t> emf, KeepRecords keep, const std::function<void(std::size_t)>& behind)
{
    EmfRecordChain chain;
    if (auto fault = emf_header_fault(emf)) {
        chain.fault = std::move(fault);
        return chain;
    }
    std::size_t pos = 0;
    constexpr std::size_t tell_every = std::size_t { 8 } << 20;
    // Without a listener the next stop to tell is never reached.
    std::size_t tell_at = behind ? tell_every : SIZE_MAX;
    const std::uint8_t* data = emf.data();
    const std::size_t end = emf.size();
    const bool keep_records = keep == KeepRecords::Yes;
    while (pos < end) {
        // `pos` is the start of a record not yet read, so the listener may let go of everything
        // before it. The stretch after the last call is never reported.
        if (pos >= tell_at) {
            behind(pos);
            tell_at = pos + tell_every;
        }
        if (end - pos < 8)
            break;
        // Both fields lie inside the data (checked above).
        const std::uint32_t type = EmfRecord::load_le32(data + pos);
        const std::uint32_t size = EmfRecord::load_le32(data + pos + 4);
        // The minimum of 8 also keeps the loop moving, as a size of 0 would never advance.
        // Comparing with what is left avoids overflow: at pos 180 of 200, a size of 24 exceeds 20
        // and stops the walk.
        if (size < 8 || size % 4 != 0 || size > end - pos) [[unlikely]]
            break;
        if (keep_records)
            chain.records.emplace_back(emf.subspan(pos, size), pos);
        ++chain.count;
        pos += size;
        if (type == static_cast<std::uint32_t>(RecordType::EMR_EOF))
            return chain; // trailing bytes after EMR_EOF are not part of the picture
    }
    // `pos` still points at the broken record, and the records and count gathered before it stay
    // in the chain.
    chain.fault = record_fault(emf, pos);
    return chain;
}

std::vector<EmfRecord> split_emf_records(std::span<const std::uint8_t> emf)
{
    // Counted first, so that the index is allocated once at its size rather than grown
    // by doubling (which touches up to three times its memory for a million records).
    const EmfRecordRange range(emf);
    std::vector<EmfRecord> records;
    std::size_t count = 0;
    for (auto it = range.begin(); it != range.end(); ++it)
        ++count;
    records.reserve(count);
    for (const EmfRecord& record : range)
        records.push_back(record);
    return records;
}

bool validate_emf(std::span<const std::uint8_t> emf) { return !walk_emf_records(emf, KeepRecords::No).fault; }

} // namespace glyphmill
