/*
 * Turns bytes in either accepted format into a validated EMF with a size in pixels, and writes it
 * out again. The format is told by signature: an EMF goes through LoadFromEmf, a placeable WMF is
 * converted first, and both reach adopt_emf, the one place that sets m_emf and m_records together.
 * The records are views into m_emf, so those bytes may be edited in place, but new bytes must be
 * split again.
 */
#include "platform/metafile.h"

#include "platform/errors.h"
#include "platform/file_stream.h"
#include "platform/font.h"
#include "platform/emfplus_convert.h"
#include "platform/wmf_convert.h"

#include <fmt/format.h>

namespace glyphmill {

namespace {

constexpr std::uint32_t placeable_key = 0x9AC6CDD7;

[[noreturn]] void not_valid() { throw Error(ErrorCategory::InvalidGraphic, "Metafile is not valid"); }

} // namespace

std::optional<PlaceableHeader> read_placeable_header(std::span<const std::uint8_t> bytes)
{
    // [MS-WMF] 2.3.2.3: Key (4), HWmf (2), BoundingBox (4 x 2), Inch (2), Reserved (4),
    // Checksum (2): the XOR of the ten 16-bit words before it.
    ByteReader r(bytes);
    if (r.u32() != placeable_key)
        return std::nullopt;
    // A second reader starts again at byte 0 because the checksum covers the key too; r stays just
    // past the key for the fields.
    ByteReader words(bytes);
    std::uint16_t checksum = 0;
    for (int i = 0; i < 10; ++i)
        checksum ^= words.u16();
    std::uint16_t stored = words.u16();
    // By now all 22 bytes have been read through words, so this one test also covers the shorter
    // reads r makes below.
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
        // The frame counts hundredths of a millimetre, hence the 100. A frame 21000 wide on a
        // device of 1920 pixels over 508 mm gives 40320000 / 50800 = 793, remainder 35600; twice
        // that passes the denominator, so the result is 794.
        std::int64_t denominator = static_cast<std::int64_t>(millimeters) * 100;
        std::int64_t product = frame * device;
        std::int64_t q = product / denominator;
        std::int64_t rem = product % denominator;
        if (2 * (rem < 0 ? -rem : rem) >= denominator)
            q += product < 0 ? -1 : 1;
        // A size that does not fit becomes 0, like a missing device size. ReplaceFrame refuses a
        // 0; LoadFromEmf stores it.
        if (q > INT32_MAX || q < INT32_MIN)
            return 0;
        return static_cast<std::int32_t>(q);
    };
    width = scale(frame_w, header.device_cx, header.millimeters_cx);
    height = scale(frame_h, header.device_cy, header.millimeters_cy);
}

void TMetafile::LoadFromFile(const std::string& file_name)
{
    LoadFromBytes(ReadWholeFile(file_name));
}

void TMetafile::LoadFromBytes(std::vector<std::uint8_t> bytes)
{
    m_enhanced = true;
    if (bytes.size() >= 44 && EmfRecord(bytes).u32(0) == static_cast<std::uint32_t>(RecordType::EMR_HEADER)
        && bytes[40] == ' ' && bytes[41] == 'E' && bytes[42] == 'M' && bytes[43] == 'F') {
        LoadFromEmf(std::move(bytes));
        return;
    }
    if (auto placeable = read_placeable_header(bytes)) {
        // With an inch of 0, MulDiv would return -1 for both sizes, so 96 takes its place.
        std::int32_t inch = placeable->inch == 0 ? 96 : placeable->inch;
        std::int32_t width = MulDiv(placeable->right - placeable->left, ScreenPixelsPerInch, inch);
        std::int32_t height = MulDiv(placeable->bottom - placeable->top, ScreenPixelsPerInch, inch);
        adopt_emf(ConvertWmfToEmf(bytes, *placeable));
        m_emfplus = {};
        m_from_wmf = true;
        m_width = width;
        m_height = height;
        return;
    }
    not_valid();
}

void TMetafile::LoadFromEmf(std::vector<std::uint8_t> emf)
{
    // Header() reads the first of m_records, so the bytes must be adopted before the size is
    // taken.
    adopt_emf(std::move(emf));
    m_from_wmf = false;
    emf_pixel_size(Header(), m_width, m_height);
    // The converted half keeps the header's frame and device, so the size stays.
    if (auto converted = ConvertEmfPlusHalf(*this, m_emfplus))
        adopt_emf(std::move(*converted));
}

void TMetafile::adopt_emf(std::vector<std::uint8_t> emf)
{
    // Checked before either member changes, so a rejected EMF leaves the picture held until now in
    // place.
    if (!validate_emf(emf))
        not_valid();
    m_emf = std::move(emf);
    m_records = split_emf_records(m_emf);
}

bool TMetafile::ReplaceFrame(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom)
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
    // [MS-EMF] 2.2.9 Header: rclFrame at byte 24. The records are views into these
    // bytes, which stay where they are.
    std::int32_t fields[] = { left, top, right, bottom };
    for (std::size_t i = 0; i < 4; ++i) {
        // Written low byte first: a frame edge of 21000 (0x5208) is stored as 08 52 00 00.
        auto v = static_cast<std::uint32_t>(fields[i]);
        for (std::size_t b = 0; b < 4; ++b)
            m_emf[24 + 4 * i + b] = static_cast<std::uint8_t>(v >> (8 * b));
    }
    m_width = width;
    m_height = height;
    return true;
}

EmfHeaderInfo TMetafile::Header() const
{
    if (m_records.empty())
        return {};
    return read_emf_header(m_records.front());
}

void TMetafile::SaveToFile(const std::string& file_name) const
{
    if (m_enhanced) {
        TFileStream stream(file_name, TFileStream::Mode::Create);
        stream.Write(m_emf);
        return;
    }
    // Converted before the file is created, so a conversion that throws leaves an existing file
    // untouched.
    auto wmf = ConvertEmfToWmf(*this);
    TFileStream stream(file_name, TFileStream::Mode::Create);
    stream.Write(wmf);
}

} // namespace glyphmill
