// TIFF 6.0 baseline, uncompressed, little-endian, one strip: palette-colour images
// (section 5), RGB full-colour images (section 6) and bilevel images (section 3).
#include "export/tiff_writer.h"

#include "export/vex_pictures.h"
#include "platform/io/errors.h"
#include "platform/io/file_stream.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <limits>

namespace glyphmill {

namespace {

constexpr std::uint16_t TIFF_ASCII = 2, TIFF_SHORT = 3, TIFF_LONG = 4, TIFF_RATIONAL = 5;
constexpr char software[] = "Quillarbex";
constexpr std::uint32_t software_length = sizeof software - 1;

struct IfdEntry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    std::uint32_t value; // a SHORT stands in the low two bytes
};

// A file offset or byte count as the LONG field it goes into.
std::uint32_t checked_u32(std::uint64_t v, const char* field)
{
    if (v > std::numeric_limits<std::uint32_t>::max())
        throw Error(ErrorCategory::Limit, fmt::format("The TIFF {} does not fit in 32 bits", field));
    return static_cast<std::uint32_t>(v);
}

void write_header(ByteSink& out)
{
    out.WriteU8(0x49); // "II": little-endian
    out.WriteU8(0x49);
    out.WriteU16(42);
    out.WriteU32(8); // IFD offset, set when the IFD is written
}

void write_resolution(ByteSink& out)
{
    // 87.7 pixels per inch.
    out.WriteU32(877);
    out.WriteU32(10);
}

void write_ifd(ByteSink& out, const std::vector<IfdEntry>& entries)
{
    std::uint32_t ifd = checked_u32(out.Position(), "IFD offset");
    out.WriteU16(static_cast<std::uint16_t>(entries.size()));
    for (const IfdEntry& e : entries) {
        out.WriteU16(e.tag);
        out.WriteU16(e.type);
        out.WriteU32(e.count);
        out.WriteU32(e.value);
    }
    out.WriteU32(0); // no next IFD
    out.Seek(4);
    out.WriteU32(ifd);
}

// What differs between the depths: the tags' values, the colour map of a palette
// image and the samples of an RGB one. The strip and the directory around it are
// the same for all, and written once, by write_strip_image.
struct TiffLayout {
    std::uint16_t photometric = 2;        // PhotometricInterpretation
    std::vector<std::uint16_t> bits { 8 }; // BitsPerSample, one value per sample
    std::vector<std::uint16_t> color_map; // ColorMap (palette images): red, green, blue
    bool planar = false;                  // write PlanarConfiguration (chunky)
    std::uint32_t row_bytes = 0;
};

// Header, colour map, resolutions, samples, software, the strip (rows top first, as
// `write_row` gives them), then the directory in tag order.
void write_strip_image(ByteSink& out, std::uint32_t w, std::uint32_t h, const TiffLayout& layout,
    const std::function<void(std::uint32_t, ByteSink&)>& write_row)
{
    write_header(out);
    std::uint32_t color_map = 0;
    if (!layout.color_map.empty()) {
        color_map = checked_u32(out.Position(), "colour map offset");
        for (std::uint16_t v : layout.color_map)
            out.WriteU16(v);
    }
    std::uint32_t x_res = checked_u32(out.Position(), "offset");
    write_resolution(out);
    std::uint32_t y_res = checked_u32(out.Position(), "offset");
    write_resolution(out);
    // One sample's BitsPerSample stands in the entry; several are an array.
    std::uint32_t bits_per_sample = layout.bits.front();
    if (layout.bits.size() > 1) {
        bits_per_sample = checked_u32(out.Position(), "offset");
        for (std::uint16_t b : layout.bits)
            out.WriteU16(b);
    }
    std::uint32_t software_at = checked_u32(out.Position(), "offset");
    out.Write(std::string_view(software, software_length));
    std::uint32_t strip = checked_u32(out.Position(), "strip offset");
    for (std::uint32_t y = 0; y < h; ++y)
        write_row(y, out);
    std::uint32_t strip_bytes = checked_u32(static_cast<std::uint64_t>(h) * layout.row_bytes, "strip size");
    auto samples = static_cast<std::uint32_t>(layout.bits.size());
    std::vector<IfdEntry> entries {
        { 254, TIFF_LONG, 1, 0 },                    // NewSubfileType
        { 256, TIFF_SHORT, 1, w },                   // ImageWidth
        { 257, TIFF_SHORT, 1, h },                   // ImageLength
        { 258, TIFF_SHORT, samples, bits_per_sample }, // BitsPerSample
        { 259, TIFF_SHORT, 1, 1 },                   // Compression: none
        { 262, TIFF_SHORT, 1, layout.photometric },  // PhotometricInterpretation
        { 273, TIFF_LONG, 1, strip },                // StripOffsets
        { 277, TIFF_SHORT, 1, samples },             // SamplesPerPixel
        { 278, TIFF_LONG, 1, h },                    // RowsPerStrip
        { 279, TIFF_LONG, 1, strip_bytes },          // StripByteCounts
        { 282, TIFF_RATIONAL, 1, x_res },            // XResolution
        { 283, TIFF_RATIONAL, 1, y_res },            // YResolution
    };
    if (layout.planar)
        entries.push_back({ 284, TIFF_SHORT, 1, 1 }); // PlanarConfiguration: chunky
    entries.push_back({ 296, TIFF_SHORT, 1, 2 });     // ResolutionUnit: inch
    entries.push_back({ 305, TIFF_ASCII, software_length, software_at }); // Software
    if (!layout.color_map.empty())
        entries.push_back({ 320, TIFF_SHORT, static_cast<std::uint32_t>(layout.color_map.size()), color_map }); // ColorMap
    write_ifd(out, entries);
}

void check_dimensions(std::int32_t w, std::int32_t h)
{
    if (w > MaxTiffDimension || h > MaxTiffDimension)
        throw Error(ErrorCategory::Limit,
            fmt::format("The picture is {} x {} pixels, too large for a TIFF image (at most {} in either direction)",
                w, h, MaxTiffDimension));
}

std::uint32_t header_u32(const std::vector<std::uint8_t>& h, std::size_t at)
{
    return static_cast<std::uint32_t>(h[at]) | (static_cast<std::uint32_t>(h[at + 1]) << 8)
        | (static_cast<std::uint32_t>(h[at + 2]) << 16) | (static_cast<std::uint32_t>(h[at + 3]) << 24);
}

} // namespace

void WriteTIFF(ByteSink& Stream, const TBitmap& Bitmap)
{
    WriteTIFF(Stream, TBitmapBands { Bitmap.Width(), Bitmap.Height(), std::max(Bitmap.Height(), 1),
                          [&Bitmap](std::int32_t) -> const TBitmap& { return Bitmap; } });
}

void WriteTIFF(ByteSink& Stream, const TBitmapBands& Bands)
{
    if (Bands.Width <= 0 || Bands.Height <= 0 || Bands.BandRows <= 0)
        return;
    check_dimensions(Bands.Width, Bands.Height);
    const TBitmap* band = &Bands.Band(0);
    std::vector<std::uint8_t> dib_header = band->DIBHeader();
    if (dib_header.size() < 40)
        return;
    auto w = static_cast<std::uint32_t>(header_u32(dib_header, 4));
    auto h = static_cast<std::uint32_t>(Bands.Height);
    std::uint32_t depth = static_cast<std::uint32_t>(dib_header[14]) | (static_cast<std::uint32_t>(dib_header[15]) << 8);
    if (h == 0 || w == 0 || w != static_cast<std::uint32_t>(Bands.Width))
        return;
    // A 24- or 32-bit DIB holds the pixels as they are: its rows are read from the
    // bitmap one at a time instead of building the whole DIB beside the picture. Other
    // depths are encoded a band at a time; 16-bit pixels are widened through the decoder.
    const auto band_rows = static_cast<std::uint32_t>(Bands.BandRows);
    std::uint32_t band_top = 0;
    std::vector<std::uint8_t> bits;
    std::optional<DecodedDib> decoded;
    auto encode_band = [&] {
        bits.clear();
        decoded.reset();
        if (depth == 24 || depth == 32)
            return true;
        bits = band->DIBBits();
        if (depth == 1 || depth == 4 || depth == 8)
            return true;
        decoded = DecodeDib(band->DIBHeader(), bits);
        bits.clear();
        return decoded && decoded->Width == static_cast<std::int32_t>(w) && decoded->Height == band->Height();
    };
    if (!encode_band())
        return;
    // Moves to the band holding `picture_row`, which is row `picture_row - band_top`
    // of it.
    auto select = [&](std::uint32_t picture_row) {
        const std::uint32_t top = picture_row / band_rows * band_rows;
        if (top == band_top)
            return;
        band = &Bands.Band(static_cast<std::int32_t>(top));
        band_top = top;
        if (!encode_band())
            throw Error(ErrorCategory::General, "A band of the picture does not match the picture");
    };
    auto row_of = [&](std::uint32_t picture_row) {
        select(picture_row);
        const auto rows = static_cast<std::size_t>(band->Height());
        const std::size_t stride = bits.size() / rows;
        return bits.data() + (rows - 1 - (picture_row - band_top)) * stride;
    };
    ByteSink& out = Stream;

    if (depth == 4 || depth == 8) {
        // Palette image. A 4-bit row keeps every pixel: ceil(W / 2) bytes.
        std::uint32_t n = 1u << depth;
        TiffLayout layout;
        layout.photometric = 3;
        layout.bits = { static_cast<std::uint16_t>(depth) };
        layout.row_bytes = depth == 8 ? w : (w + 1) / 2;
        std::uint32_t used = header_u32(dib_header, 32);
        std::uint32_t entries = used == 0 || used > n ? n : used;
        for (int component = 2; component >= 0; --component) { // red, green, blue; RGBQUAD is blue, green, red
            for (std::uint32_t i = 0; i < n; ++i) {
                std::size_t at = 40 + 4 * static_cast<std::size_t>(i) + static_cast<std::size_t>(component);
                layout.color_map.push_back(
                    i < entries && at < dib_header.size() ? static_cast<std::uint16_t>(dib_header[at] << 8) : 0);
            }
        }
        write_strip_image(out, w, h, layout,
            [&](std::uint32_t y, ByteSink& sink) { sink.Write(std::span<const std::uint8_t>(row_of(y), layout.row_bytes)); });
        return;
    }

    if (depth == 1) {
        // Bilevel image: the DIB's first palette entry says which value is black.
        bool zero_is_white = dib_header.size() >= 44 && dib_header[40] == 0xFF && dib_header[41] == 0xFF && dib_header[42] == 0xFF;
        TiffLayout layout;
        layout.photometric = zero_is_white ? 0 : 1;
        layout.bits = { 1 };
        layout.row_bytes = (w + 7) / 8;
        write_strip_image(out, w, h, layout,
            [&](std::uint32_t y, ByteSink& sink) { sink.Write(std::span<const std::uint8_t>(row_of(y), layout.row_bytes)); });
        return;
    }

    // RGB image, 8 bits a sample: the rows top first, red, green, blue (a 32-bit DIB's
    // fourth byte dropped); 16-bit pixels are widened through the decoder.
    TiffLayout layout;
    layout.photometric = 2;
    layout.bits = { 8, 8, 8 };
    layout.planar = true;
    layout.row_bytes = 3 * w;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * 3);
    write_strip_image(out, w, h, layout, [&](std::uint32_t y, ByteSink& sink) {
        select(y);
        const std::uint32_t in_band = y - band_top;
        const std::uint32_t* pixels = decoded ? decoded->Pixels.data() + static_cast<std::size_t>(in_band) * w
                                              : band->Row(static_cast<std::int32_t>(in_band)).data();
        for (std::uint32_t x = 0; x < w; ++x) {
            row[3 * x] = static_cast<std::uint8_t>(pixels[x] >> 16);
            row[3 * x + 1] = static_cast<std::uint8_t>(pixels[x] >> 8);
            row[3 * x + 2] = static_cast<std::uint8_t>(pixels[x]);
        }
        sink.Write(row);
    });
}

void SaveTIFF(const std::string& FileName, const TBitmap& Bitmap)
{
    check_dimensions(Bitmap.Width(), Bitmap.Height());
    TFileStream stream(FileName, TFileStream::Mode::Create);
    WriteTIFF(stream, Bitmap);
    stream.Close();
}

GLYPHMILL_DEFINE_CLASS(TVexExportToTIFF, TVexExportToBMP)

TVexExportToTIFF::TVexExportToTIFF() { SaveBitmap = false; }

void TVexExportToTIFF::SaveToFile(const std::string& FileName)
{
    if (Bitmap && m_strips) {
        check_dimensions(m_strips->Width, m_strips->Height);
        TFileStream stream(FileName, TFileStream::Mode::Create);
        WriteTIFF(stream, TBitmapBands { m_strips->Width, m_strips->Height, m_strips->Rows,
                              [this](std::int32_t top) -> const TBitmap& { return DrawStrip(top); } });
        stream.Close();
    } else if (Bitmap) {
        SaveTIFF(FileName, *Bitmap);
    }
    TVexExportToBMP::SaveToFile(FileName);
}

} // namespace glyphmill
