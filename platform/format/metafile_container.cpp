#include "platform/format/metafile_container.h"

#include "platform/io/errors.h"
#include "platform/io/file_stream.h"

namespace glyphmill {

namespace {

constexpr std::uint32_t placeable_key = 0x9AC6CDD7;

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
    emf_pixel_size(Header(), m_width, m_height);
}

void MetafileContainer::LoadFromEmf(std::shared_ptr<const TFileBytes> file)
{
    adopt_span(file->Bytes(), file.get());
    m_owned.clear();
    m_owned.shrink_to_fit();
    m_file = std::move(file);
    m_from_wmf = false;
    emf_pixel_size(Header(), m_width, m_height);
}

void MetafileContainer::AdoptConvertedWmf(std::vector<std::uint8_t> emf, std::int32_t width, std::int32_t height)
{
    adopt_emf(std::move(emf));
    m_from_wmf = true;
    m_width = width;
    m_height = height;
}

void MetafileContainer::AdoptMappedEmf(std::shared_ptr<const TFileBytes> file) { LoadFromEmf(std::move(file)); }

void MetafileContainer::adopt_emf(std::vector<std::uint8_t> emf)
{
    adopt_span(emf);
    m_owned = std::move(emf); // a moved vector keeps its buffer, which m_emf views
    m_file.reset();
}

void MetafileContainer::adopt_span(std::span<const std::uint8_t> emf, const TFileBytes* file)
{
    // Checked in one walk that keeps nothing: the index is made when asked for.
    std::function<void(std::size_t)> behind;
    if (file)
        behind = [file](std::size_t walked) { file->Release(0, walked); };
    EmfRecordChain chain = walk_emf_records(emf, KeepRecords::No, behind);
    if (file && !chain.fault)
        file->Release(0, emf.size());
    if (chain.fault)
        ThrowNotValid(chain.fault->Describe());
    std::lock_guard lock(m_index_mutex);
    m_records.clear();
    m_records.shrink_to_fit();
    m_indexed = false;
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
