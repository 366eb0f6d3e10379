// TIFF 6.0 baseline, uncompressed, little-endian, one strip: palette-colour images
// (section 5), RGB full-colour images (section 6) and bilevel images (section 3).
#include "export/tiff_writer.h"

#include "export/vex_pictures.h"
#include "platform/io/errors.h"
#include "platform/io/file_stream.h"

#include <fmt/format.h>

#include <array>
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

void check_dimensions(std::int32_t w, std::int32_t h)
{
    if (w > MaxTiffDimension || h > MaxTiffDimension)
        throw Error(ErrorCategory::Limit,
            fmt::format("The picture is {} x {} pixels; a TIFF image holds at most {} in either direction", w, h,
                MaxTiffDimension));
}

std::uint32_t header_u32(const std::vector<std::uint8_t>& h, std::size_t at)
{
    return static_cast<std::uint32_t>(h[at]) | (static_cast<std::uint32_t>(h[at + 1]) << 8)
        | (static_cast<std::uint32_t>(h[at + 2]) << 16) | (static_cast<std::uint32_t>(h[at + 3]) << 24);
}

} // namespace

void WriteTIFF(ByteSink& Stream, const TBitmap& Bitmap)
{
    if (Bitmap.Empty())
        return;
    check_dimensions(Bitmap.Width(), Bitmap.Height());
    std::vector<std::uint8_t> dib_header = Bitmap.DIBHeader();
    if (dib_header.size() < 40)
        return;
    auto w = static_cast<std::uint32_t>(header_u32(dib_header, 4));
    auto h = static_cast<std::uint32_t>(header_u32(dib_header, 8));
    std::uint32_t depth = static_cast<std::uint32_t>(dib_header[14]) | (static_cast<std::uint32_t>(dib_header[15]) << 8);
    if (h == 0 || w == 0)
        return;
    // A 24- or 32-bit DIB holds the pixels as they are: its rows are read from the
    // bitmap one at a time instead of building the whole DIB beside the picture.
    std::vector<std::uint8_t> bits;
    if (depth != 24 && depth != 32)
        bits = Bitmap.DIBBits();
    std::size_t stride = bits.empty() ? 0 : bits.size() / h;
    ByteSink& out = Stream;
    auto row_of = [&](std::uint32_t picture_row) { return bits.data() + static_cast<std::size_t>(h - 1 - picture_row) * stride; };

    if (depth == 4 || depth == 8) {
        // Palette image. A 4-bit row keeps every pixel: ceil(W / 2) bytes.
        std::uint32_t n = 1u << depth;
        std::uint32_t row_bytes = depth == 8 ? w : (w + 1) / 2;
        write_header(out);
        std::uint32_t color_map = checked_u32(out.Position(), "colour map offset");
        std::uint32_t used = header_u32(dib_header, 32);
        std::uint32_t entries = used == 0 || used > n ? n : used;
        for (int component = 2; component >= 0; --component) { // red, green, blue; RGBQUAD is blue, green, red
            for (std::uint32_t i = 0; i < n; ++i) {
                std::size_t at = 40 + 4 * static_cast<std::size_t>(i) + static_cast<std::size_t>(component);
                std::uint16_t v = i < entries && at < dib_header.size() ? static_cast<std::uint16_t>(dib_header[at] << 8) : 0;
                out.WriteU16(v);
            }
        }
        std::uint32_t x_res = checked_u32(out.Position(), "offset");
        write_resolution(out);
        std::uint32_t y_res = checked_u32(out.Position(), "offset");
        write_resolution(out);
        std::uint32_t software_at = checked_u32(out.Position(), "offset");
        out.Write(std::string_view(software, software_length));
        std::uint32_t strip = checked_u32(out.Position(), "strip offset");
        for (std::uint32_t y = 0; y < h; ++y)
            out.Write(std::span<const std::uint8_t>(row_of(y), row_bytes));
        std::uint32_t strip_bytes = checked_u32(static_cast<std::uint64_t>(h) * row_bytes, "strip size");
        write_ifd(out, {
            { 254, TIFF_LONG, 1, 0 },                 // NewSubfileType
            { 256, TIFF_SHORT, 1, w },                // ImageWidth
            { 257, TIFF_SHORT, 1, h },                // ImageLength
            { 258, TIFF_SHORT, 1, depth },            // BitsPerSample
            { 259, TIFF_SHORT, 1, 1 },                // Compression: none
            { 262, TIFF_SHORT, 1, 3 },                // PhotometricInterpretation: palette
            { 273, TIFF_LONG, 1, strip },             // StripOffsets
            { 277, TIFF_SHORT, 1, 1 },                // SamplesPerPixel
            { 278, TIFF_LONG, 1, h },                 // RowsPerStrip
            { 279, TIFF_LONG, 1, strip_bytes },       // StripByteCounts
            { 282, TIFF_RATIONAL, 1, x_res },         // XResolution
            { 283, TIFF_RATIONAL, 1, y_res },         // YResolution
            { 296, TIFF_SHORT, 1, 2 },                // ResolutionUnit: inch
            { 305, TIFF_ASCII, software_length, software_at }, // Software
            { 320, TIFF_SHORT, 3 * n, color_map },    // ColorMap
        });
        return;
    }

    if (depth == 1) {
        // Bilevel image: the DIB's first palette entry says which value is black.
        bool zero_is_white = dib_header.size() >= 44 && dib_header[40] == 0xFF && dib_header[41] == 0xFF && dib_header[42] == 0xFF;
        std::uint32_t row_bytes = (w + 7) / 8;
        write_header(out);
        std::uint32_t x_res = checked_u32(out.Position(), "offset");
        write_resolution(out);
        std::uint32_t y_res = checked_u32(out.Position(), "offset");
        write_resolution(out);
        std::uint32_t software_at = checked_u32(out.Position(), "offset");
        out.Write(std::string_view(software, software_length));
        std::uint32_t strip = checked_u32(out.Position(), "strip offset");
        for (std::uint32_t y = 0; y < h; ++y)
            out.Write(std::span<const std::uint8_t>(row_of(y), row_bytes));
        std::uint32_t strip_bytes = checked_u32(static_cast<std::uint64_t>(h) * row_bytes, "strip size");
        write_ifd(out, {
            { 254, TIFF_LONG, 1, 0 },                          // NewSubfileType
            { 256, TIFF_SHORT, 1, w },                         // ImageWidth
            { 257, TIFF_SHORT, 1, h },                         // ImageLength
            { 258, TIFF_SHORT, 1, 1 },                         // BitsPerSample
            { 259, TIFF_SHORT, 1, 1 },                         // Compression: none
            { 262, TIFF_SHORT, 1, zero_is_white ? 0u : 1u },   // PhotometricInterpretation
            { 273, TIFF_LONG, 1, strip },                      // StripOffsets
            { 277, TIFF_SHORT, 1, 1 },                         // SamplesPerPixel
            { 278, TIFF_LONG, 1, h },                          // RowsPerStrip
            { 279, TIFF_LONG, 1, strip_bytes },                // StripByteCounts
            { 282, TIFF_RATIONAL, 1, x_res },                  // XResolution
            { 283, TIFF_RATIONAL, 1, y_res },                  // YResolution
            { 296, TIFF_SHORT, 1, 2 },                         // ResolutionUnit: inch
            { 305, TIFF_ASCII, software_length, software_at }, // Software
        });
        return;
    }

    // RGB image, 8 bits a sample: the rows top first, red, green, blue (a 32-bit DIB's
    // fourth byte dropped); 16-bit pixels are widened through the decoder.
    std::optional<DecodedDib> decoded;
    if (depth != 24 && depth != 32) {
        decoded = DecodeDib(dib_header, bits);
        if (!decoded || decoded->Width != static_cast<std::int32_t>(w) || decoded->Height != static_cast<std::int32_t>(h))
            return;
        bits.clear();
    }
    write_header(out);
    std::uint32_t x_res = checked_u32(out.Position(), "offset");
    write_resolution(out);
    std::uint32_t y_res = checked_u32(out.Position(), "offset");
    write_resolution(out);
    std::uint32_t bits_per_sample = checked_u32(out.Position(), "offset");
    out.WriteU16(8);
    out.WriteU16(8);
    out.WriteU16(8);
    std::uint32_t software_at = checked_u32(out.Position(), "offset");
    out.Write(std::string_view(software, software_length));
    std::uint32_t strip = checked_u32(out.Position(), "strip offset");
    std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * 3);
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint32_t* pixels = decoded ? decoded->Pixels.data() + static_cast<std::size_t>(y) * w
                                              : Bitmap.Row(static_cast<std::int32_t>(y)).data();
        for (std::uint32_t x = 0; x < w; ++x) {
            row[3 * x] = static_cast<std::uint8_t>(pixels[x] >> 16);
            row[3 * x + 1] = static_cast<std::uint8_t>(pixels[x] >> 8);
            row[3 * x + 2] = static_cast<std::uint8_t>(pixels[x]);
        }
        out.Write(row);
    }
    std::uint32_t strip_bytes = checked_u32(static_cast<std::uint64_t>(w) * h * 3, "strip size");
    write_ifd(out, {
        { 254, TIFF_LONG, 1, 0 },                          // NewSubfileType
        { 256, TIFF_SHORT, 1, w },                         // ImageWidth
        { 257, TIFF_SHORT, 1, h },                         // ImageLength
        { 258, TIFF_SHORT, 3, bits_per_sample },           // BitsPerSample
        { 259, TIFF_SHORT, 1, 1 },                         // Compression: none
        { 262, TIFF_SHORT, 1, 2 },                         // PhotometricInterpretation: RGB
        { 273, TIFF_LONG, 1, strip },                      // StripOffsets
        { 277, TIFF_SHORT, 1, 3 },                         // SamplesPerPixel
        { 278, TIFF_LONG, 1, h },                          // RowsPerStrip
        { 279, TIFF_LONG, 1, strip_bytes },                // StripByteCounts
        { 282, TIFF_RATIONAL, 1, x_res },                  // XResolution
        { 283, TIFF_RATIONAL, 1, y_res },                  // YResolution
        { 284, TIFF_SHORT, 1, 1 },                         // PlanarConfiguration: chunky
        { 296, TIFF_SHORT, 1, 2 },                         // ResolutionUnit: inch
        { 305, TIFF_ASCII, software_length, software_at }, // Software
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
    if (Bitmap)
        SaveTIFF(FileName, *Bitmap);
    TVexExportToBMP::SaveToFile(FileName);
}

} // namespace glyphmill
