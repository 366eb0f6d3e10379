#include "platform/format/metafile_container.h"

#include "platform/io/errors.h"
#include "platform/io/file_stream.h"

namespace glyphmill {

namespace {

constexpr std::uint32_t placeable_key = 0x9AC6CDD7;

// Mapped files up to this size stay resident from the check to the conversion.
constexpr std::size_t KeepCheckedBytes = std::size_t { 32 } << 20;

void put_u32_at(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The header and the whole records the walk kept before the first broken one, closed
// by an EMR_EOF ([MS-EMF] 2.3.4.1: nPalEntries 0, offPalEntries 16, SizeLast 20), with
// the header's nBytes and nRecords ([MS-EMF] 2.2.9) made to agree; nothing when the
// header record itself is broken.
std::optional<std::vector<std::uint8_t>> salvage_emf(std::span<const std::uint8_t> emf, const EmfRecordChain& chain)
{
    if (chain.records.empty())
        return std::nullopt;
    const EmfRecord& last = chain.records.back();
    std::size_t end = last.file_offset() + last.size();
    std::vector<std::uint8_t> out(emf.begin(), emf.begin() + static_cast<std::ptrdiff_t>(end));
    for (std::uint32_t v : { static_cast<std::uint32_t>(RecordType::EMR_EOF), 20u, 0u, 16u, 20u }) {
        out.resize(out.size() + 4);
        put_u32_at(out, out.size() - 4, v);
    }
    put_u32_at(out, 48, static_cast<std::uint32_t>(out.size()));               // nBytes
    put_u32_at(out, 52, static_cast<std::uint32_t>(chain.records.size() + 1)); // nRecords
    return out;
}

// With salvage on: the salvaged copy of a chain that breaks, and where it broke;
// nothing for a whole chain or a broken header.
std::optional<std::vector<std::uint8_t>> salvaged_copy(std::span<const std::uint8_t> emf, std::size_t& broken_at)
{
    EmfRecordChain chain = walk_emf_records(emf);
    if (!chain.fault)
        return std::nullopt;
    broken_at = chain.fault->offset;
    return salvage_emf(emf, chain);
}

} // namespace

std::optional<PlaceableHeader> read_placeable_header(std::span<const std::uint8_t> bytes)
{
    // [MS-WMF] 2.3.2.3: Key (4), HWmf (2), BoundingBox (4 x 2), Inch (2), Reserved (4),
    // Checksum (2): the XOR of the ten 16-bit words before it.
    ByteReader r(bytes);
    if (r.u32() != placeable_key)
        return std::nullopt;
    ByteReader words(bytes);
    std::uint16_t checksum = 0;
    for (int i = 0; i < 10; ++i)
        checksum ^= words.u16();
    std::uint16_t stored = words.u16();
    if (!words.ok() || checksum != stored)
        return std::nullopt;
    PlaceableHeader header;
    (void)r.u16(); // HWmf
    header.left = r.i16();
    header.top = r.i16();
    header.right = r.i16();
    header.bottom = r.i16();
    header.inch = r.u16();
    return header;
}

void emf_pixel_size(const EmfHeaderInfo& header, std::int32_t& width, std::int32_t& height)
{
    // The frame is in 0.01 mm; the reference device gives pixels per millimetre as
    // device size over millimetre size.
    std::int64_t frame_w = static_cast<std::int64_t>(header.frame_right) - header.frame_left;
    std::int64_t frame_h = static_cast<std::int64_t>(header.frame_bottom) - header.frame_top;
    auto scale = [](std::int64_t frame, std::int32_t device, std::int32_t millimeters) -> std::int32_t {
        if (millimeters <= 0 || device <= 0)
            return 0;
        std::int64_t denominator = static_cast<std::int64_t>(millimeters) * 100;
        std::int64_t product = frame * device;
        std::int64_t q = product / denominator;
        std::int64_t rem = product % denominator;
        if (2 * (rem < 0 ? -rem : rem) >= denominator)
            q += product < 0 ? -1 : 1;
        if (q > INT32_MAX || q < INT32_MIN)
            return 0;
        return static_cast<std::int32_t>(q);
    };
    width = scale(frame_w, header.device_cx, header.millimeters_cx);
    height = scale(frame_h, header.device_cy, header.millimeters_cy);
}

void MetafileContainer::LoadFromEmf(std::vector<std::uint8_t> emf)
{
    adopt_emf(std::move(emf));
    m_from_wmf = false;
    m_emfplus = {};
    emf_pixel_size(Header(), m_width, m_height);
}

void MetafileContainer::AdoptEmfPlusHalf(const EmfPlusInfo& info, std::optional<std::vector<std::uint8_t>> emf)
{
    if (emf)
        adopt_emf(std::move(*emf));
    m_emfplus = info;
}

bool MetafileContainer::ReplaceFrame(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom)
{
    if (m_emf.size() < 40 || right <= left || bottom <= top)
        return false;
    EmfHeaderInfo header = Header();
    header.frame_left = left;
    header.frame_top = top;
    header.frame_right = right;
    header.frame_bottom = bottom;
    std::int32_t width = 0, height = 0;
    emf_pixel_size(header, width, height);
    if (width <= 0 || height <= 0)
        return false;
    // [MS-EMF] 2.2.9 Header: rclFrame at byte 24. A mapped file is read-only: the
    // bytes are copied (only a picture this check moves pays for it).
    std::vector<std::uint8_t> bytes(m_emf.begin(), m_emf.end());
    std::int32_t fields[] = { left, top, right, bottom };
    for (std::size_t i = 0; i < 4; ++i) {
        auto v = static_cast<std::uint32_t>(fields[i]);
        for (std::size_t b = 0; b < 4; ++b)
            bytes[24 + 4 * i + b] = static_cast<std::uint8_t>(v >> (8 * b));
    }
    adopt_emf(std::move(bytes));
    m_width = width;
    m_height = height;
    return true;
}

void MetafileContainer::LoadFromEmf(std::shared_ptr<const TFileBytes> file)
{
    if (m_salvage) {
        // What is kept of a broken chain is a copy with its own EMR_EOF.
        std::size_t at = 0;
        if (auto kept = salvaged_copy(file->Bytes(), at)) {
            LoadFromEmf(std::move(*kept));
            m_salvaged_at = at;
            return;
        }
    }
    m_salvaged_at.reset();
    adopt_span(file->Bytes(), file.get());
    keep_file(std::move(file));
}

void MetafileContainer::keep_file(std::shared_ptr<const TFileBytes> file)
{
    m_owned.clear();
    m_owned.shrink_to_fit();
    m_file = std::move(file);
    m_from_wmf = false;
    m_emfplus = {};
    emf_pixel_size(Header(), m_width, m_height);
}

void MetafileContainer::adopt_recording(std::shared_ptr<const TFileBytes> file, std::size_t record_count)
{
    // [MS-EMF] 2.3.4.2 header: nSize at 4, nBytes at 48, nRecords at 52; the chain
    // ends in a 20-byte EMR_EOF.
    const std::span<const std::uint8_t> emf = file->Bytes();
    auto u32_at = [&emf](std::size_t at) { return EmfRecord::load_le32(emf.data() + at); };
    const bool whole = emf.size() >= 128 && emf.size() % 4 == 0 && record_count >= 2
        && u32_at(0) == static_cast<std::uint32_t>(RecordType::EMR_HEADER) && u32_at(4) >= 88
        && u32_at(4) <= emf.size() - 20 && u32_at(4) % 4 == 0 && u32_at(48) == emf.size()
        && u32_at(52) == record_count && u32_at(emf.size() - 20) == static_cast<std::uint32_t>(RecordType::EMR_EOF)
        && u32_at(emf.size() - 16) == 20;
    if (!whole) {
        LoadFromEmf(std::move(file));
        return;
    }
    m_salvaged_at.reset();
    set_chain(emf, record_count, true);
    keep_file(std::move(file));
}

void MetafileContainer::AdoptConvertedWmf(std::vector<std::uint8_t> emf, std::int32_t width, std::int32_t height)
{
    adopt_emf(std::move(emf));
    m_from_wmf = true;
    m_emfplus = {};
    m_width = width;
    m_height = height;
}

void MetafileContainer::AdoptMappedEmf(std::shared_ptr<const TFileBytes> file) { LoadFromEmf(std::move(file)); }

void MetafileContainer::adopt_emf(std::vector<std::uint8_t> emf)
{
    std::optional<std::size_t> broken_at;
    if (m_salvage) {
        std::size_t at = 0;
        if (auto kept = salvaged_copy(emf, at)) {
            emf = std::move(*kept);
            broken_at = at;
        }
    }
    adopt_span(emf);
    m_owned = std::move(emf); // a moved vector keeps its buffer, which m_emf views
    m_file.reset();
    m_salvaged_at = broken_at;
}

namespace {

// Whether the record after the header is a comment, which is where EMF+ begins: the
// EMF+ half is chosen at load from records that must then have been checked.
bool second_record_is_comment(std::span<const std::uint8_t> emf)
{
    const std::size_t second = EmfRecord::load_le32(emf.data() + 4);
    return second > emf.size() - 8
        || EmfRecord::load_le32(emf.data() + second) == static_cast<std::uint32_t>(RecordType::EMR_GDICOMMENT);
}

} // namespace

void MetafileContainer::adopt_span(std::span<const std::uint8_t> emf, const TFileBytes* file)
{
    if (file && m_check_in_walk && !m_salvage) {
        std::optional<RecordChainFault> fault = emf_header_fault(emf);
        if (fault)
            ThrowNotValid(fault->Describe());
        if (!second_record_is_comment(emf)) {
            set_chain(emf, 0, false);
            return;
        }
    }
    // Checked in one walk that keeps nothing: the index is made when asked for. A
    // large mapped file gives its pages back behind the check; a smaller one keeps
    // them for the conversion's walk that follows, which would read them again.
    std::function<void(std::size_t)> behind;
    const bool release = file && emf.size() > KeepCheckedBytes;
    if (release)
        behind = [file](std::size_t walked) { file->Release(0, walked); };
    EmfRecordChain chain = walk_emf_records(emf, KeepRecords::No, behind);
    if (release && !chain.fault)
        file->Release(0, emf.size());
    if (chain.fault)
        ThrowNotValid(chain.fault->Describe());
    set_chain(emf, chain.count, true);
}

void MetafileContainer::set_chain(std::span<const std::uint8_t> emf, std::size_t record_count, bool checked)
{
    // The index of the chain before is let go; this one's is made when asked for.
    std::lock_guard lock(m_index_mutex);
    m_records.clear();
    m_records.shrink_to_fit();
    m_indexed = false;
    m_record_count = record_count;
    m_chain_checked = checked;
    m_emf = emf;
}

const std::vector<EmfRecord>& MetafileContainer::Records() const
{
    std::lock_guard lock(m_index_mutex);
    if (!m_indexed) {
        m_records = split_emf_records(m_emf);
        m_indexed = true;
    }
    return m_records;
}

void MetafileContainer::ReleaseBytes(std::size_t begin, std::size_t end) const
{
    if (m_file)
        m_file->Release(begin, end);
}

EmfHeaderInfo MetafileContainer::Header() const
{
    auto first = RecordRange().begin();
    if (first == RecordRange().end())
        return {};
    return read_emf_header(*first);
}

} // namespace glyphmill
