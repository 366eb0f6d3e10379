// Builds small EMF+ metafiles in code: an EMF header, EMR_COMMENT records that carry
// the EMF+ records, and EMR_EOF; one call per EMF+ record or object.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace glyphmill::test {

class EmfPlusBuilder {
public:
    /// A picture of `width` x `height` pixels on a 96-dpi reference device, with an
    /// EmfPlusHeader (dual when `dual`) of 96 dpi.
    EmfPlusBuilder(std::int32_t width, std::int32_t height, bool dual = false);

    /// Any EMF+ record: type, flags and data (DataSize computed).
    EmfPlusBuilder& record(std::uint16_t type, std::uint16_t flags, const std::vector<std::uint8_t>& data);
    /// A GDI record placed after the EMF+ records written so far.
    EmfPlusBuilder& gdi(std::uint32_t type, std::initializer_list<std::int32_t> fields);

    // Objects ([MS-EMFPLUS] 2.2.1), each with its graphics version.
    EmfPlusBuilder& solid_brush(std::uint8_t id, std::uint32_t argb);
    EmfPlusBuilder& pen(std::uint8_t id, float width, std::uint32_t argb);
    /// A path of points with one type byte each (0 start, 1 line, 3 Bézier, | 0x80 close).
    EmfPlusBuilder& path(std::uint8_t id, const std::vector<std::pair<float, float>>& points,
        const std::vector<std::uint8_t>& types);
    EmfPlusBuilder& font(std::uint8_t id, float em, std::uint32_t unit, std::int32_t style, std::string_view family);
    EmfPlusBuilder& string_format(std::uint8_t id, std::uint32_t align, std::uint32_t line_align, std::uint32_t flags = 0);
    /// A 32-bit ARGB bitmap, rows top first.
    EmfPlusBuilder& image(std::uint8_t id, std::int32_t width, std::int32_t height, const std::vector<std::uint32_t>& argb);
    /// A bitmap of compressed pixels: a whole PNG, JPEG, GIF, TIFF or BMP file.
    EmfPlusBuilder& compressed_image(std::uint8_t id, const std::vector<std::uint8_t>& file);
    /// An embedded metafile of MetafileDataType `type` (1 WMF, 2 placeable WMF, 3 EMF, 4-5 EMF+).
    EmfPlusBuilder& metafile_image(std::uint8_t id, std::uint32_t type, const std::vector<std::uint8_t>& file);
    /// A region object from its node tree's bytes (RegionNodeCount is not read).
    EmfPlusBuilder& region(std::uint8_t id, const std::vector<std::uint8_t>& nodes);
    /// Any object as several continued records of at most `piece` bytes.
    EmfPlusBuilder& continued_object(std::uint8_t id, std::uint8_t kind, const std::vector<std::uint8_t>& body,
        std::size_t piece);

    // Drawing records, float coordinates; a brush given by colour (flag S).
    EmfPlusBuilder& fill_rects(std::uint32_t argb, const std::vector<std::array<float, 4>>& rects);
    /// EmfPlusDrawImage of the whole source rectangle `src` (pixels) onto `dest`.
    EmfPlusBuilder& draw_image(std::uint8_t id, std::array<float, 4> src, std::array<float, 4> dest);
    EmfPlusBuilder& string(std::uint8_t font, std::uint32_t argb, std::uint32_t format, std::string_view ascii,
        std::array<float, 4> layout);

    [[nodiscard]] std::vector<std::uint8_t> bytes() const;
    /// The EMF+ records added since the last GDI record (for the fuzzer's seeds).
    [[nodiscard]] const std::vector<std::uint8_t>& pending_records() const { return m_pending; }

    static void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v);
    static void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v);
    static void put_f32(std::vector<std::uint8_t>& out, float v);
    static void put_floats(std::vector<std::uint8_t>& out, std::initializer_list<float> values);

private:
    void flush();

    std::vector<std::uint8_t> m_emf;     // the EMF records so far
    std::vector<std::uint8_t> m_pending; // EMF+ records not yet in a comment
    std::uint32_t m_records = 0;
};

/// A pixel of a drawing and its colour, 0x00RRGGBB, within `tolerance` per channel.
struct EmfPlusProbe {
    std::int32_t x = 0, y = 0;
    std::uint32_t rgb = 0;
    std::int32_t tolerance = 0;
};

/// One small EMF+ file per record family, with a pixel that it paints and the text it
/// holds: the tests draw and read each, and the fuzzer starts from them.
struct EmfPlusFamily {
    std::string name;
    std::vector<std::uint8_t> emf;
    std::vector<std::uint8_t> records; // the EMF+ records alone
    std::int32_t x = 0, y = 0;         // a pixel of the 100 x 100 picture ...
    std::uint32_t rgb = 0;             // ... and its colour, 0x00RRGGBB
    std::int32_t blank_x = -1, blank_y = -1; // a pixel left white, if any
    std::string text;                  // words the text formats hold
    std::uint32_t tolerance = 0;       // how far each colour channel may be off (JPEG)
    bool gdi_half = false;             // a dual file whose GDI half is the picture
    std::vector<EmfPlusProbe> probes;  // more pixels, for shades
    std::int32_t darkest = -1;         // the text's darkest channel, when it is not black
};
[[nodiscard]] std::vector<EmfPlusFamily> EmfPlusFamilies();

/// A PNG of `argb` (0xAARRGGBB, top row first) as libpng writes it.
[[nodiscard]] std::vector<std::uint8_t> PngPicture(std::uint32_t width, std::uint32_t height, const std::vector<std::uint32_t>& argb);
/// A JPEG as libjpeg writes it, every row `rgb_row` (3 bytes a pixel); `quality` 0 is
/// the library's default.
[[nodiscard]] std::vector<std::uint8_t> JpegPicture(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgb_row, int quality = 0);

/// The graphics version that objects carry ([MS-EMFPLUS] 2.2.2.19).
constexpr std::uint32_t GraphicsVersion = 0xDBC01002;

} // namespace glyphmill::test
