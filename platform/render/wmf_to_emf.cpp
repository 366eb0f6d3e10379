/*
 * Converts the records of a Windows metafile into an enhanced metafile by playing them, in order,
 * against a modelled device context. `TranslateWmfToEmf` builds a `Translator`, which sends each
 * record through `play` to a handler, and the handler writes the matching EMF record to the
 * `EmfWriter`. Mapping changes are both written and applied to the `DcMapping` base, because later
 * bounds, clip regions and font sizes are worked out in device units. Objects live in a table with
 * the WMF's own slot numbers, so creations and deletions have to be followed exactly. What EMF has
 * no record for, such as extra character spacing, is kept in `TextState` and worked into each
 * text. Text is measured through a function given by the caller, and `MeasureWithFontResolver` is
 * one that can be used.
 */
#include "platform/render/wmf_to_emf.h"

#include "platform/format/emf_writer.h"
#include "platform/format/gdi_constants.h"
#include "platform/gdi/bitmap.h"
#include "platform/gdi/dc_mapping.h"
#include "platform/gdi/font.h"
#include "platform/gdi/font_resolver.h"
#include "platform/io/errors.h"
#include "platform/io/saturate.h"
#include "platform/runtime/codepage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <set>

namespace glyphmill {

// Measures a text with a resolved font and returns one advance per UTF-16 unit, so that `text_out`
// can index the advances and the text alike. An `Error` from the resolver does not leave this
// function: the result is then an estimate from the font height.
WmfTextMetrics MeasureWithFontResolver(const WmfTextFont& font, std::u16string_view text)
{
    FontRequest request;
    request.Face = font.Face;
    request.Height = font.Height;
    request.Width = font.Width;
    request.Weight = font.Weight;
    request.Italic = font.Italic;
    request.Underline = font.Underline;
    request.StrikeOut = font.StrikeOut;
    request.Charset = font.Charset;
    request.Escapement = font.Escapement;
    WmfTextMetrics result;
    result.Advances.reserve(text.size());
    // The block covers the metrics and the advances as well as the lookup, so an `Error` halfway
    // through the text also ends in the estimate below.
    try {
        auto resolved = ResolveFont(request);
        FontMetricsInfo m = resolved->Metrics();
        result.Ascent = m.Ascent;
        result.Descent = m.Descent;
        for (std::size_t i = 0; i < text.size(); ++i) {
            char32_t c = text[i];
            // A high surrogate counts as a pair only when a low one follows within the text; a
            // lone one is measured as it stands. For D83D DE00 the sum is 0x10000 + (0x3D << 10) +
            // 0x200 = 0x1F600.
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                result.Advances.push_back(resolved->Advance(c));
                // The low half gets a zero advance. Without it every later advance would belong to
                // the wrong unit.
                result.Advances.push_back(0);
                ++i;
                continue;
            }
            result.Advances.push_back(resolved->Advance(c));
        }
    } catch (const Error&) {
        // No face installed at all: a plain estimate keeps the text's place.
        double em = font.Height < 0 ? -font.Height : font.Height > 0 ? font.Height * 0.85 : 13;
        // A height of -20 gives an em of 20, so ascent 18, descent 4 and 10 for each unit. A
        // height of 20 is a cell height and gives an em of 17; a height of 0 gives 13.
        result.Ascent = em * 0.9;
        result.Descent = em * 0.2;
        // `assign` also throws away advances measured before the error, so the count still equals
        // the length of the text.
        result.Advances.assign(text.size(), em * 0.5);
    }
    return result;
}

namespace {

// Dispatch is on the low byte of RecordFunction, which identifies a record; the high
// byte only repeats a parameter count ([MS-WMF] 2.1.1.1).
constexpr WmfRecordType known_types[] = {
    WmfRecordType::META_EOF, WmfRecordType::META_REALIZEPALETTE, WmfRecordType::META_SETPALENTRIES,
    WmfRecordType::META_SETBKMODE, WmfRecordType::META_SETMAPMODE, WmfRecordType::META_SETROP2,
    WmfRecordType::META_SETRELABS, WmfRecordType::META_SETPOLYFILLMODE, WmfRecordType::META_SETSTRETCHBLTMODE,
    WmfRecordType::META_SETTEXTCHAREXTRA, WmfRecordType::META_RESTOREDC, WmfRecordType::META_RESIZEPALETTE,
    WmfRecordType::META_DIBCREATEPATTERNBRUSH, WmfRecordType::META_SETLAYOUT, WmfRecordType::META_SETBKCOLOR,
    WmfRecordType::META_SETTEXTCOLOR, WmfRecordType::META_OFFSETVIEWPORTORG, WmfRecordType::META_LINETO,
    WmfRecordType::META_MOVETO, WmfRecordType::META_OFFSETCLIPRGN, WmfRecordType::META_FILLREGION,
    WmfRecordType::META_SETMAPPERFLAGS, WmfRecordType::META_SELECTPALETTE, WmfRecordType::META_POLYGON,
    WmfRecordType::META_POLYLINE, WmfRecordType::META_SETTEXTJUSTIFICATION, WmfRecordType::META_SETWINDOWORG,
    WmfRecordType::META_SETWINDOWEXT, WmfRecordType::META_SETVIEWPORTORG, WmfRecordType::META_SETVIEWPORTEXT,
    WmfRecordType::META_OFFSETWINDOWORG, WmfRecordType::META_SCALEWINDOWEXT, WmfRecordType::META_SCALEVIEWPORTEXT,
    WmfRecordType::META_EXCLUDECLIPRECT, WmfRecordType::META_INTERSECTCLIPRECT, WmfRecordType::META_ELLIPSE,
    WmfRecordType::META_FLOODFILL, WmfRecordType::META_FRAMEREGION, WmfRecordType::META_ANIMATEPALETTE,
    WmfRecordType::META_TEXTOUT, WmfRecordType::META_POLYPOLYGON, WmfRecordType::META_EXTFLOODFILL,
    WmfRecordType::META_RECTANGLE, WmfRecordType::META_SETPIXEL, WmfRecordType::META_ROUNDRECT,
    WmfRecordType::META_PATBLT, WmfRecordType::META_SAVEDC, WmfRecordType::META_PIE, WmfRecordType::META_STRETCHBLT,
    WmfRecordType::META_ESCAPE, WmfRecordType::META_INVERTREGION, WmfRecordType::META_PAINTREGION,
    WmfRecordType::META_SELECTCLIPREGION, WmfRecordType::META_SELECTOBJECT, WmfRecordType::META_SETTEXTALIGN,
    WmfRecordType::META_ARC, WmfRecordType::META_CHORD, WmfRecordType::META_BITBLT, WmfRecordType::META_EXTTEXTOUT,
    WmfRecordType::META_SETDIBTODEV, WmfRecordType::META_DIBBITBLT, WmfRecordType::META_DIBSTRETCHBLT,
    WmfRecordType::META_STRETCHDIB, WmfRecordType::META_DELETEOBJECT, WmfRecordType::META_CREATEPALETTE,
    WmfRecordType::META_CREATEPATTERNBRUSH, WmfRecordType::META_CREATEPENINDIRECT,
    WmfRecordType::META_CREATEFONTINDIRECT, WmfRecordType::META_CREATEBRUSHINDIRECT, WmfRecordType::META_CREATEREGION,
};

// Gives the lookup from low byte to record type, built once on the first call. A byte that no
// listed type uses stays empty, which `play` takes as a record to skip. A type added to
// `known_types` must have a low byte of its own, since a later entry would overwrite an earlier
// one.
const std::array<std::optional<WmfRecordType>, 256>& type_by_low_byte()
{
    static const auto table = [] {
        std::array<std::optional<WmfRecordType>, 256> t {};
        for (WmfRecordType type : known_types)
            t[static_cast<std::uint16_t>(type) & 0xFF] = type;
        return t;
    }();
    return table;
}

// Hundredths of a millimetre per pixel of the 96 dpi reference device.
constexpr double HundredthMmPerPixel = 2540.0 / 96.0;

// A font as the WMF record holds it, in logical units, with the face name already converted to
// UTF-16. `text_out` fills one by position for the case of no selected font, so the order of the
// fields matters.
struct LogFont {
    std::int16_t height = 0, width = 0, escapement = 0, orientation = 0, weight = 400;
    std::uint8_t italic = 0, underline = 0, strike_out = 0, charset = 0;
    std::uint8_t out_precision = 0, clip_precision = 0, quality = 0, pitch_and_family = 0;
    std::u16string face;
};

// A region as a list of rectangles. The list may be empty, which is still a region and differs
// from a slot that holds none.
struct Region {
    // These are mapped to device units when the region is selected for clipping, under the mapping
    // in force at that moment, and stay logical when the region is drawn.
    std::vector<RectL> rects; // logical units
    RectL bound;
};

// `Empty` marks a free slot, `Unusable` a slot taken by a record that could not be converted. The
// two must stay apart: an unusable object still holds its index and can be deleted, while an empty
// slot is given to the next creation.
enum class ObjectKind { Empty, Unusable, Pen, Brush, Font, Palette, Region };

// One slot of the WMF object table. `kind` tells which of the other fields count: `font` for
// fonts, `palette` for palettes, `region` for regions.
struct WmfObject {
    ObjectKind kind = ObjectKind::Empty;
    // Zero means that the EMF has no object for this slot, as with regions and unusable records.
    // `delete_object` and `add_object` test for it before they write a deletion.
    std::uint32_t emf_handle = 0; // pens, brushes, fonts and palettes
    LogFont font;
    // Four bytes per entry, with red, green and blue first, so entry 5 starts at byte 20. This
    // copy is what `rgb` reads, and the palette records have to keep it up to date.
    std::vector<std::uint8_t> palette; // PALETTEENTRY bytes
    std::shared_ptr<const Region> region;
};

// The parts of a device context that the converter needs beyond the mapping: what
// text measuring and palette colours depend on. SaveDC and RestoreDC push and pop it
// with the mapping.
struct TextState {
    // A copy of the selected font, not its slot, so text can still be measured after the object
    // has been deleted. It is empty until a font is selected, and `text_out` then uses the system
    // font.
    std::optional<LogFont> font;
    // The alignment as the WMF set it, with TA_UPDATECP still in it; `emitted_align` holds the
    // value without that bit.
    std::uint16_t align = 0;
    std::int16_t char_extra = 0;
    // `break_extra` is the whole extra width for a text, which `text_out` shares out among the
    // spaces.
    std::int16_t break_extra = 0, break_count = 0;
    // Followed through MoveTo, LineTo and texts that update it. It is needed for the bounds of a
    // line and as the reference point of text drawn with TA_UPDATECP.
    PointD position; // current position, logical
    // A saved copy of this state may still name a slot whose palette has since been deleted or
    // replaced, so users of the index look up the slot and check its kind again.
    std::optional<std::size_t> palette; // object slot of the selected palette
    // The alignment the EMF's own device context has: a restore brings back the
    // saved one there too.
    std::uint32_t emitted_align = 0;
};

// Grows to hold the points added to it. The `empty` flag is needed because zero is a valid
// coordinate: a box that simply started at 0 would pull the origin into every result.
struct DeviceBox {
    double left = 0, top = 0, right = 0, bottom = 0;
    bool empty = true;
    void add(PointD p)
    {
        // A NaN as the first point would stay in the box for good, since comparisons with it are
        // false, so points that are not finite are left out.
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            return;
        if (empty) {
            left = right = p.x;
            top = bottom = p.y;
            empty = false;
            return;
        }
        left = std::min(left, p.x);
        right = std::max(right, p.x);
        top = std::min(top, p.y);
        bottom = std::max(bottom, p.y);
    }
};

// Saturates because a plain cast of a double outside the 32-bit range is undefined in C++, and
// scaled coordinates can get there.
std::int32_t clamp32(double v)
{
    return saturate_cast(v);
}

// Turns a box of real edges into the inclusive integer rectangle that EMF bounds use. Edges 10 and
// 20 become 10 and 19; edges 0.4 and 9.2 become 0 and 9.
RectL to_bounds(const DeviceBox& box)
{
    // An empty box gives right below left. `text_out` tests for that to tell that there is nothing
    // to include.
    if (box.empty)
        return { 0, 0, -1, -1 };
    RectL r { clamp32(std::floor(box.left)), clamp32(std::floor(box.top)), clamp32(std::ceil(box.right) - 1),
        clamp32(std::ceil(box.bottom) - 1) };
    // A box without width or height still covers one pixel. A vertical line at x = 5 has left 5
    // and ceil(5) - 1 = 4 as its right edge, which is raised to 5.
    r.right = std::max(r.right, r.left);
    r.bottom = std::max(r.bottom, r.top);
    return r;
}

// The header and colour table of a packed DIB, and its bits, inside `dib`; empty when
// the header, its colour table or (for uncompressed pixels) the rows do not fit.
struct DibParts {
    // Both are views into the caller's bytes. The buffer behind them has to live until the EMF
    // record has been written.
    std::span<const std::uint8_t> header, bits;
};

// Splits a packed DIB by working out the size of its colour table and, for uncompressed pixels, of
// its rows. `usage` matters because a table of palette indexes has 2 bytes per entry and not 3 or
// 4.
std::optional<DibParts> split_dib(std::span<const std::uint8_t> dib, std::uint32_t usage)
{
    EmfRecord view(dib);
    std::uint32_t header_size = view.u32(0);
    // The header size is held against the span first, since the subtraction from `dib.size()`
    // further down would wrap around for a header longer than the data.
    if (header_size < 12 || header_size > dib.size())
        return std::nullopt;
    std::uint64_t width, height, bit_count, compression = 0, colors;
    std::size_t entry = usage == DIB_PAL_COLORS ? 2 : 4;
    // Of the sizes below 40, 12 is the one accepted; the field offsets of the two branches fit no
    // header in between.
    if (header_size < 40) {
        // BITMAPCOREHEADER: 16-bit sizes, RGBTRIPLE colours.
        if (header_size != 12)
            return std::nullopt;
        width = view.u16(4);
        height = view.u16(6);
        bit_count = view.u16(10);
        // One entry for each possible pixel value: 16 for 4 bits, 256 for 8. Deeper pixels hold
        // their colour directly and have no table.
        colors = bit_count <= 8 ? (1ull << bit_count) : 0;
        if (usage != DIB_PAL_COLORS)
            entry = 3;
    } else {
        // A negative height marks a top-down DIB, and here just the magnitude counts. It is taken
        // in 64 bits, so -2147483648 becomes 2147483648 and is refused by the size check below.
        width = static_cast<std::uint64_t>(std::llabs(view.i32(4)));
        height = static_cast<std::uint64_t>(std::llabs(view.i32(8)));
        bit_count = view.u16(14);
        compression = view.u32(16);
        std::uint64_t used = view.u32(32);
        // An explicit count wins over the depth, even above 8 bits, where a table may still be
        // present. Zero means the full table for the depth.
        colors = used != 0 ? used : bit_count <= 8 ? (1ull << bit_count) : 0;
    }
    // With a 40-byte header the colour masks follow as separate values, 12 bytes for three or 16
    // for four. Longer headers have the masks inside, and counting them again would move the start
    // of the pixels.
    std::uint64_t masks = (header_size == 40 && (compression == 3 || compression == 6)) ? (compression == 6 ? 16 : 12) : 0;
    std::uint64_t table = colors * entry + masks;
    // For an 8-bit DIB with 4-byte entries the table is 256 * 4 = 1024 bytes, so a 40-byte header
    // puts the pixels at 1064. The test comes before the narrowing to `size_t` and before
    // `subspan`, which needs an offset inside the data.
    if (table > dib.size() - header_size)
        return std::nullopt;
    std::size_t head = header_size + static_cast<std::size_t>(table);
    auto bits = dib.subspan(head);
    if (width > 0x7FFFFFFF || height > 0x7FFFFFFF)
        return std::nullopt;
    if (compression == 0 || compression == 3 || compression == 6) {
        // DIB rows are padded to 32 bits: 10 pixels of 24 bits are 240 bits, and (240 + 31) / 32 *
        // 4 gives 32 bytes.
        std::uint64_t stride = ((width * bit_count + 31) / 32) * 4;
        std::uint64_t needed = stride * height;
        if (needed > bits.size())
            return std::nullopt;
        // Bytes after the last row, such as the padding of a record, are cut off here and so are
        // not copied into the EMF.
        bits = bits.first(static_cast<std::size_t>(needed));
    } else if (width * height > (std::uint64_t { 1 } << 20) + 256 * static_cast<std::uint64_t>(bits.size())) {
        // Run-length pixels cost about a byte per 127 pixels, skips and line ends less:
        // a picture far larger than its data could ever fill is refused, so a small
        // record cannot make a reader take a gigabyte.
        return std::nullopt;
    }
    return DibParts { dib.first(head), bits };
}

// A device-dependent Bitmap16 ([MS-WMF] 2.2.2.1) as a packed bottom-up DIB; empty for
// several planes, an unusual depth or bits that do not fit.
std::optional<std::vector<std::uint8_t>> bitmap16_to_dib(
    std::int16_t width, std::int16_t height, std::int16_t width_bytes, std::uint8_t planes, std::uint8_t bits_pixel,
    std::span<const std::uint8_t> bits)
{
    // The sizes are signed 16-bit values, so zero and negative ones have to go before the casts to
    // `size_t` below, which would turn a negative one into a huge number.
    if (planes != 1 || width <= 0 || height <= 0 || width_bytes <= 0)
        return std::nullopt;
    if (bits_pixel != 1 && bits_pixel != 4 && bits_pixel != 8 && bits_pixel != 16 && bits_pixel != 24 && bits_pixel != 32)
        return std::nullopt;
    std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    // `row` is the distance between source rows and may be larger than `needed_row`, the bytes
    // that hold pixels. With `row` at least `needed_row` and `row * h` inside `bits`, every
    // `subspan` in the copy loop stays in range.
    std::size_t row = static_cast<std::size_t>(width_bytes);
    std::size_t needed_row = (w * bits_pixel + 7) / 8;
    if (row < needed_row || row * h > bits.size())
        return std::nullopt;
    // The target row is padded to 4 bytes, so rows are copied one by one. Ten pixels of 1 bit need
    // 2 bytes, have a stride of 4 and get 2 bytes of padding.
    std::size_t stride = ((w * bits_pixel + 31) / 32) * 4;
    std::span<const std::uint32_t> palette;
    if (bits_pixel <= 8)
        palette = DIBPalette(bits_pixel);
    MemorySink out; // BITMAPINFOHEADER and colour table
    out.WriteU32(40);                                        // biSize
    out.WriteU32(static_cast<std::uint32_t>(w));             // biWidth
    out.WriteU32(static_cast<std::uint32_t>(h));             // biHeight: bottom-up
    out.WriteU16(1);                                         // biPlanes
    out.WriteU16(bits_pixel);                                // biBitCount
    out.WriteU32(BI_RGB);                                    // biCompression
    out.WriteU32(static_cast<std::uint32_t>(stride * h));    // biSizeImage
    out.WriteU32(0);                                         // biXPelsPerMeter
    out.WriteU32(0);                                         // biYPelsPerMeter
    // This has to equal the number of entries written below, because `split_dib` finds the pixels
    // of the result from it. Above 8 bits both are zero.
    out.WriteU32(static_cast<std::uint32_t>(palette.size())); // biClrUsed
    out.WriteU32(0);                                         // biClrImportant
    for (std::uint32_t rgb : palette) {
        out.WriteU8(static_cast<std::uint8_t>(rgb));       // blue
        out.WriteU8(static_cast<std::uint8_t>(rgb >> 8));  // green
        out.WriteU8(static_cast<std::uint8_t>(rgb >> 16)); // red
        out.WriteU8(0);
    }
    // Bitmap16 rows run top-down; a DIB with a positive height runs bottom-up.
    for (std::size_t y = h; y-- > 0;) {
        // Just the bytes with pixels are taken, from the last source row to the first; the
        // source's own padding is replaced by the DIB's.
        auto src = bits.subspan(y * row, needed_row);
        static constexpr std::uint8_t padding[4] = {};
        out.Write(src);
        // The difference between stride and `needed_row` is 0 to 3 bytes, so the array of four is
        // long enough.
        out.Write(std::span<const std::uint8_t>(padding, stride - needed_row));
    }
    return out.Take();
}

// Plays one metafile into one EMF. It is itself the model of the device context, through
// `DcMapping`, so the handlers read the current mapping from the base and write to `m_out`. Each
// change of mapping has to go to both, or the computed bounds no longer match what a reader of the
// EMF draws.
class Translator final : public DcMapping {
public:
    // Sets up the frame and the starting mapping from the placeable header, before the first
    // record is played. The setup is itself written as EMF records, so a reader starts from the
    // same mapping.
    Translator(const PlaceableHeader& header, const WmfTextMeasure& measure)
        : DcMapping(EmfWriter::Screen96.pixels_cx, EmfWriter::Screen96.pixels_cy, EmfWriter::Screen96.millimeters_cx,
            EmfWriter::Screen96.millimeters_cy)
        , m_measure(measure)
    {
        // The corners may come in either order, so the origin is the smaller coordinate and the
        // extent a magnitude.
        std::int32_t left = std::min(header.left, header.right), top = std::min(header.top, header.bottom);
        std::int32_t width = std::abs(header.right - header.left), height = std::abs(header.bottom - header.top);
        std::int32_t inch = header.inch == 0 ? 96 : header.inch;
        // The frame is in hundredths of a millimetre, 2540 to the inch. A box of 1440 by 720 units
        // at 1440 per inch gives 2540 by 1270, and a viewport of one inch by half an inch.
        m_frame = { 0, 0, MulDiv(width, 2540, inch), MulDiv(height, 2540, inch) };
        // The platform plays a placeable WMF in MM_ANISOTROPIC, the window on the
        // bounding box and the viewport on the picture's pixels; the metafile's own
        // records may change either.
        map_mode(MM_ANISOTROPIC);
        // The extents follow the mapping mode because a device context honours them only in the
        // isotropic and anisotropic modes.
        window_org(left, top);
        // A box without area sets no extents and keeps those of the mapping mode. A zero extent
        // would leave the scale undefined.
        if (width > 0 && height > 0) {
            window_ext(width, height);
            viewport_ext(MulDiv(width, ScreenPixelsPerInch, inch), MulDiv(height, ScreenPixelsPerInch, inch));
        }
    }

    // Plays the records strictly in file order. Slot numbers, saved states, the current position
    // and the mapping all depend on the records before.
    void Play(const WmfRecords& records)
    {
        for (const WmfRecord& record : records.records)
            play(record);
    }

    // Completes the EMF with the frame taken from the header. It belongs after `Play`, when the
    // records and their bounds have been collected.
    std::vector<std::uint8_t> Finish() { return m_out.Finish(m_frame); }

protected:
    // Saves a full copy, so that the font, alignment, spacing, position and palette slot come back
    // together.
    void OnSave() override { m_saved.push_back(m_text); }
    // Goes back several levels in one step. With three saved states and `levels` 2, the state at
    // index 1 becomes current and just the first stays on the stack.
    void OnRestore(std::size_t levels) override
    {
        // The clamp keeps the index below from wrapping around if more levels are asked for than
        // were saved.
        if (levels > m_saved.size())
            levels = m_saved.size();
        if (levels == 0)
            return;
        m_text = m_saved[m_saved.size() - levels];
        m_saved.resize(m_saved.size() - levels);
    }

private:
    // ---- mapping --------------------------------------------------------------
    void map_mode(std::int32_t mode)
    {
        // This helper and the four after it write the record and then make the same change in
        // `DcMapping`. Handlers should use them and not write mapping records on their own.
        m_out.Record(RecordType::EMR_SETMAPMODE, { mode });
        SetMapMode(mode);
    }
    void window_org(std::int32_t x, std::int32_t y)
    {
        m_out.Record(RecordType::EMR_SETWINDOWORGEX, { x, y });
        SetWindowOrg(x, y);
    }
    void window_ext(std::int32_t x, std::int32_t y)
    {
        if (x == 0 || y == 0)
            return; // refused by the device context, and a division by zero for readers
        m_out.Record(RecordType::EMR_SETWINDOWEXTEX, { x, y });
        SetWindowExt(x, y);
    }
    void viewport_org(std::int32_t x, std::int32_t y)
    {
        m_out.Record(RecordType::EMR_SETVIEWPORTORGEX, { x, y });
        SetViewportOrg(x, y);
    }
    void viewport_ext(std::int32_t x, std::int32_t y)
    {
        // As in `window_ext`, a zero extent is neither written nor applied, so the EMF and the
        // model both keep the old one.
        if (x == 0 || y == 0)
            return;
        m_out.Record(RecordType::EMR_SETVIEWPORTEXTEX, { x, y });
        SetViewportExt(x, y);
    }

    PointD device(double x, double y) const { return LogicalToDevice(x, y); }

    // Maps a logical rectangle to inclusive device bounds. All four corners are added because an
    // extent can be negative: in a mapping with y pointing up, the logical top has the larger
    // device coordinate.
    RectL device_rect(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) const
    {
        DeviceBox box;
        box.add(device(l, t));
        box.add(device(r, t));
        box.add(device(l, b));
        box.add(device(r, b));
        return to_bounds(box);
    }

    // Device units per logical unit along each axis (their magnitudes).
    double scale_x() const
    {
        XForm x = LogicalToDeviceTransform();
        // The length of the mapped unit vector, so a mirrored axis still gives a positive scale: a
        // factor of -0.5 is reported as 0.5. Font sizes and text widths need this; positions go
        // through `device`.
        return std::hypot(x.eM11, x.eM12);
    }
    double scale_y() const
    {
        XForm x = LogicalToDeviceTransform();
        return std::hypot(x.eM21, x.eM22);
    }

    // ---- objects ----------------------------------------------------------------
    // [MS-WMF] 3.1.4.1: a new object takes the lowest free slot of the object table.
    // The header's object count is only a hint; the table grows up to the 16-bit
    // indexes that records can name.
    std::optional<std::size_t> new_slot()
    {
        // The set is ordered, so its first element is the lowest free slot. After slots 2 and 0
        // have been deleted, the next two objects get 0 and then 2.
        if (!m_free_slots.empty()) {
            std::size_t slot = *m_free_slots.begin();
            m_free_slots.erase(m_free_slots.begin());
            return slot;
        }
        if (m_objects.size() >= 0x10000)
            return std::nullopt; // no slot left: the creation fails, as it would on a device context
        m_objects.emplace_back();
        return m_objects.size() - 1;
    }

    // Finds an object, or null for an index out of range or a free slot. An unusable object is
    // returned too, so callers check `kind`. The pointer goes into a vector and must not be kept
    // across `add_object`, which may make the vector grow.
    WmfObject* object_at(std::size_t index)
    {
        if (index >= m_objects.size() || m_objects[index].kind == ObjectKind::Empty)
            return nullptr;
        return &m_objects[index];
    }

    // Puts an object into its WMF slot. The creators have already written the EMF creation record
    // by then, so this step decides whether that object is kept.
    void add_object(WmfObject object)
    {
        auto slot = new_slot();
        // With no slot left, no WMF record could name the object. It is deleted in the EMF again
        // and its handle is given back.
        if (!slot) {
            if (object.emf_handle != 0) {
                m_out.Record(RecordType::EMR_DELETEOBJECT, { static_cast<std::int32_t>(object.emf_handle) });
                m_out.FreeHandle(object.emf_handle);
            }
            return;
        }
        m_objects[*slot] = std::move(object);
    }

    // An object record that could not be understood still takes its slot, so the
    // indexes of the objects after it stay right.
    void add_unusable() { add_object(WmfObject { ObjectKind::Unusable }); }

    // Deletes the EMF object if there is one, then frees the slot for the next creation. An index
    // without an object changes nothing, so a second deletion does not free a slot twice.
    void delete_object(std::size_t index)
    {
        WmfObject* object = object_at(index);
        if (!object)
            return;
        if (object->emf_handle != 0) {
            m_out.Record(RecordType::EMR_DELETEOBJECT, { static_cast<std::int32_t>(object->emf_handle) });
            m_out.FreeHandle(object->emf_handle);
        }
        // The palette is held by slot, so the selection has to go with it; otherwise the next
        // object in this slot would be looked up as the palette. The font is held as a copy and
        // needs no such step.
        if (m_text.palette == index)
            m_text.palette.reset();
        *object = WmfObject {};
        // The slot is returned after the object has been reset, so that a free slot is always
        // `Empty`.
        m_free_slots.insert(index);
    }

    // ---- colours --------------------------------------------------------------
    // Palettes are accepted, drawing is in RGB: an index into the selected palette
    // ([MS-WMF] 2.2.2.8 ColorRef, high byte 1) becomes that entry's colour, a
    // palette-relative RGB (high byte 2) its RGB part.
    std::uint32_t rgb(std::uint32_t colorref)
    {
        // For example 0x01000002 is entry 2 and reads bytes 8 to 10 of the palette, while
        // 0x02112233 becomes 0x112233. Without a selected palette, or with an index beyond its
        // end, the colour is black.
        if ((colorref >> 24) == 1) {
            std::size_t index = colorref & 0xFFFF;
            if (m_text.palette) {
                if (WmfObject* palette = object_at(*m_text.palette); palette && palette->kind == ObjectKind::Palette) {
                    const auto& entries = palette->palette;
                    // The test asks for the fourth byte of the entry as well, so only complete
                    // entries are read.
                    if (index * 4 + 3 < entries.size())
                        return entries[index * 4] | (entries[index * 4 + 1] << 8) | (entries[index * 4 + 2] << 16);
                }
            }
            return 0;
        }
        return colorref & 0x00FFFFFF;
    }

    // ---- dispatch -------------------------------------------------------------
    void play(const WmfRecord& record)
    {
        const auto& table = type_by_low_byte();
        // The high byte is ignored here: function 0x0521 is looked up as 0x21. `bit_blt` does read
        // the high byte later, to tell whether a bitmap is present.
        auto type = table[record.function() & 0xFF];
        if (!type)
            return; // an unknown record is skipped by its size
        const WmfRecord& r = record;
        // Offsets into `r` count bytes from the first parameter. WMF stores parameters in the
        // reverse order of the GDI call, so y comes before x and bottom before left, and the cases
        // below turn them round for EMF.
        switch (*type) {
        case WmfRecordType::META_EOF:
            return;
        // ---- state ----------------------------------------------------------
        case WmfRecordType::META_SETBKMODE:
            m_out.Record(RecordType::EMR_SETBKMODE, { r.u16(0) });
            return;
        case WmfRecordType::META_SETMAPMODE:
            map_mode(r.i16(0));
            return;
        case WmfRecordType::META_SETROP2:
            m_out.Record(RecordType::EMR_SETROP2, { r.u16(0) });
            return;
        case WmfRecordType::META_SETRELABS:
            return; // [MS-WMF] 2.3.5.21: reserved, no effect on playback
        case WmfRecordType::META_SETPOLYFILLMODE:
            m_out.Record(RecordType::EMR_SETPOLYFILLMODE, { r.u16(0) });
            return;
        case WmfRecordType::META_SETSTRETCHBLTMODE:
            m_out.Record(RecordType::EMR_SETSTRETCHBLTMODE, { r.u16(0) });
            return;
        case WmfRecordType::META_SETTEXTCHAREXTRA:
            // EMF has no such record: the extra space goes into each text's spacing array.
            m_text.char_extra = r.i16(0);
            return;
        case WmfRecordType::META_SETTEXTJUSTIFICATION:
            // Likewise baked into the spacing arrays: BreakCount, then BreakExtra.
            m_text.break_count = r.i16(2);
            m_text.break_extra = r.i16(0);
            return;
        case WmfRecordType::META_SETBKCOLOR:
            // Colours are resolved at this point with the palette selected now. A later change to
            // the palette does not alter a colour that has already been written.
            m_out.Record(RecordType::EMR_SETBKCOLOR, { static_cast<std::int32_t>(rgb(r.u32(0))) });
            return;
        case WmfRecordType::META_SETTEXTCOLOR:
            m_out.Record(RecordType::EMR_SETTEXTCOLOR, { static_cast<std::int32_t>(rgb(r.u32(0))) });
            return;
        case WmfRecordType::META_SETTEXTALIGN:
            // The full value is kept first, because `text_out` needs the TA_UPDATECP bit that
            // `emit_text_align` leaves out.
            m_text.align = r.u16(0);
            emit_text_align();
            return;
        case WmfRecordType::META_SETMAPPERFLAGS:
            m_out.Record(RecordType::EMR_SETMAPPERFLAGS, { static_cast<std::int32_t>(r.u32(0)) });
            return;
        case WmfRecordType::META_SETLAYOUT:
            m_out.Record(RecordType::EMR_SETLAYOUT, { r.u16(0) });
            return;
        // ---- mapping (parameters y first) ---------------------------------------
        case WmfRecordType::META_SETWINDOWORG:
            window_org(r.i16(2), r.i16(0));
            return;
        case WmfRecordType::META_SETWINDOWEXT:
            window_ext(r.i16(2), r.i16(0));
            return;
        case WmfRecordType::META_SETVIEWPORTORG:
            viewport_org(r.i16(2), r.i16(0));
            return;
        case WmfRecordType::META_SETVIEWPORTEXT:
            viewport_ext(r.i16(2), r.i16(0));
            return;
        case WmfRecordType::META_OFFSETWINDOWORG: // EMF only sets origins
            // The new origin is computed from the modelled mapping: an origin of (100, 50) moved
            // by (10, -5) is written as (110, 45). This works only while the model follows each
            // mapping record.
            window_org(Mapping().WindowOrgX + r.i16(2), Mapping().WindowOrgY + r.i16(0));
            return;
        case WmfRecordType::META_OFFSETVIEWPORTORG:
            viewport_org(Mapping().ViewportOrgX + r.i16(2), Mapping().ViewportOrgY + r.i16(0));
            return;
        case WmfRecordType::META_SCALEWINDOWEXT:
        case WmfRecordType::META_SCALEVIEWPORTEXT: {
            // yDenom, yNum, xDenom, xNum.
            std::int32_t y_denom = r.i16(0), y_num = r.i16(2), x_denom = r.i16(4), x_num = r.i16(6);
            // A zero denominator has no result, so the record is dropped before anything is
            // written or applied.
            if (x_denom == 0 || y_denom == 0)
                return;
            bool window = *type == WmfRecordType::META_SCALEWINDOWEXT;
            // EMF wants numerator before denominator and x before y, the reverse of the order read
            // above.
            m_out.Record(window ? RecordType::EMR_SCALEWINDOWEXTEX : RecordType::EMR_SCALEVIEWPORTEXTEX,
                { x_num, x_denom, y_num, y_denom });
            if (window)
                ScaleWindowExt(x_num, x_denom, y_num, y_denom);
            else
                ScaleViewportExt(x_num, x_denom, y_num, y_denom);
            return;
        }
        case WmfRecordType::META_SAVEDC:
            m_out.Record(RecordType::EMR_SAVEDC, {});
            // Saving in the base also calls `OnSave`, so the mapping and the text state are
            // stacked together.
            SaveDC();
            return;
        case WmfRecordType::META_RESTOREDC: {
            // A positive number names a saved state; EMF wants it relative.
            std::int32_t n = r.i16(0);
            auto depth = static_cast<std::int32_t>(SaveDepth());
            // With three saved states, 1 becomes -3 and goes back to the first, 3 becomes -1, and
            // -1 stays as it is. A value of 0 becomes -4 and 4 becomes 0; both are refused by the
            // next test.
            std::int32_t relative = n < 0 ? n : n - depth - 1;
            if (relative >= 0 || -relative > depth)
                return; // out of range: nothing to restore
            m_out.Record(RecordType::EMR_RESTOREDC, { relative });
            RestoreDC(relative);
            return;
        }
        // ---- clipping ---------------------------------------------------------
        case WmfRecordType::META_EXCLUDECLIPRECT:
        // Clip rectangles are passed on in logical units and mapped by the reader of the EMF,
        // unlike regions, which `select_clip_region` has to map itself.
        case WmfRecordType::META_INTERSECTCLIPRECT:
            // Bottom, Right, Top, Left.
            m_out.Record(*type == WmfRecordType::META_EXCLUDECLIPRECT ? RecordType::EMR_EXCLUDECLIPRECT
                                                                       : RecordType::EMR_INTERSECTCLIPRECT,
                { r.i16(6), r.i16(4), r.i16(2), r.i16(0) });
            return;
        case WmfRecordType::META_OFFSETCLIPRGN:
            m_out.Record(RecordType::EMR_OFFSETCLIPRGN, { r.i16(2), r.i16(0) });
            return;
        case WmfRecordType::META_SELECTCLIPREGION:
            select_clip_region(r.u16(0));
            return;
        // ---- objects ------------------------------------------------------------
        case WmfRecordType::META_CREATEPENINDIRECT:
            create_pen(r);
            return;
        case WmfRecordType::META_CREATEBRUSHINDIRECT:
            create_brush(r);
            return;
        case WmfRecordType::META_CREATEFONTINDIRECT:
            create_font(r);
            return;
        case WmfRecordType::META_CREATEPALETTE:
            create_palette(r);
            return;
        case WmfRecordType::META_CREATEREGION:
            create_region(r);
            return;
        case WmfRecordType::META_DIBCREATEPATTERNBRUSH:
            create_dib_pattern_brush(r);
            return;
        case WmfRecordType::META_CREATEPATTERNBRUSH:
            create_pattern_brush(r);
            return;
        case WmfRecordType::META_SELECTOBJECT:
            select_object(r.u16(0));
            return;
        case WmfRecordType::META_DELETEOBJECT:
            delete_object(r.u16(0));
            return;
        case WmfRecordType::META_SELECTPALETTE:
            select_palette(r.u16(0));
            return;
        case WmfRecordType::META_REALIZEPALETTE:
            m_out.Record(RecordType::EMR_REALIZEPALETTE, {});
            return;
        case WmfRecordType::META_SETPALENTRIES:
        case WmfRecordType::META_ANIMATEPALETTE:
            set_palette_entries(r); // animating a palette changes its entries alike
            return;
        case WmfRecordType::META_RESIZEPALETTE:
            resize_palette(r.u16(0));
            return;
        // ---- drawing ----------------------------------------------------------
        case WmfRecordType::META_MOVETO:
            m_out.Record(RecordType::EMR_MOVETOEX, { r.i16(2), r.i16(0) });
            // The position is followed here as well as in the EMF, because the next line's bounds
            // and text with TA_UPDATECP start from it.
            m_text.position = { static_cast<double>(r.i16(2)), static_cast<double>(r.i16(0)) };
            return;
        case WmfRecordType::META_LINETO: {
            std::int32_t x = r.i16(2), y = r.i16(0);
            m_out.Record(RecordType::EMR_LINETO, { x, y });
            // The bounds run from the old position to the new one, so this has to come before the
            // position is updated.
            include(m_text.position.x, m_text.position.y, x, y);
            m_text.position = { static_cast<double>(x), static_cast<double>(y) };
            return;
        }
        case WmfRecordType::META_RECTANGLE:
        case WmfRecordType::META_ELLIPSE: {
            std::int32_t b = r.i16(0), rt = r.i16(2), t = r.i16(4), l = r.i16(6);
            m_out.Record(*type == WmfRecordType::META_RECTANGLE ? RecordType::EMR_RECTANGLE : RecordType::EMR_ELLIPSE,
                { l, t, rt, b });
            include(l, t, rt, b);
            return;
        }
        case WmfRecordType::META_ROUNDRECT: {
            // Height, Width, Bottom, Right, Top, Left.
            std::int32_t h = r.i16(0), w = r.i16(2), b = r.i16(4), rt = r.i16(6), t = r.i16(8), l = r.i16(10);
            m_out.Record(RecordType::EMR_ROUNDRECT, { l, t, rt, b, w, h });
            include(l, t, rt, b);
            return;
        }
        case WmfRecordType::META_ARC:
        case WmfRecordType::META_CHORD:
        case WmfRecordType::META_PIE: {
            // YEnd, XEnd, YStart, XStart, Bottom, Right, Top, Left.
            std::int32_t ye = r.i16(0), xe = r.i16(2), ys = r.i16(4), xs = r.i16(6);
            std::int32_t b = r.i16(8), rt = r.i16(10), t = r.i16(12), l = r.i16(14);
            RecordType emf = *type == WmfRecordType::META_ARC ? RecordType::EMR_ARC
                : *type == WmfRecordType::META_CHORD          ? RecordType::EMR_CHORD
                                                              : RecordType::EMR_PIE;
            m_out.Record(emf, { l, t, rt, b, xs, ys, xe, ye });
            // The whole ellipse box is counted, of which the arc itself may cover just a part. The
            // bounds can be larger than the drawing, but not for that reason smaller.
            include(l, t, rt, b);
            return;
        }
        case WmfRecordType::META_POLYGON:
        case WmfRecordType::META_POLYLINE:
            poly(r, *type == WmfRecordType::META_POLYGON ? RecordType::EMR_POLYGON16 : RecordType::EMR_POLYLINE16);
            return;
        case WmfRecordType::META_POLYPOLYGON:
            poly_polygon(r);
            return;
        case WmfRecordType::META_SETPIXEL: {
            // ColorRef, Y, X.
            std::int32_t y = r.i16(4), x = r.i16(6);
            m_out.Record(RecordType::EMR_SETPIXELV, { x, y, static_cast<std::int32_t>(rgb(r.u32(0))) });
            // A rectangle without size is enough, since `to_bounds` widens it to one device pixel.
            include(x, y, x, y);
            return;
        }
        case WmfRecordType::META_FLOODFILL:
            // ColorRef, YStart, XStart; a border fill.
            m_out.Record(RecordType::EMR_EXTFLOODFILL,
                { r.i16(6), r.i16(4), static_cast<std::int32_t>(rgb(r.u32(0))), 0 });
            return;
        // Neither flood fill adds to the picture's bounds: how far it spreads depends on the
        // pixels already drawn, which are not modelled here.
        case WmfRecordType::META_EXTFLOODFILL:
            // Mode, ColorRef, Y, X.
            m_out.Record(RecordType::EMR_EXTFLOODFILL,
                { r.i16(8), r.i16(6), static_cast<std::int32_t>(rgb(r.u32(2))), r.u16(0) });
            return;
        case WmfRecordType::META_FILLREGION:
        case WmfRecordType::META_FRAMEREGION:
        case WmfRecordType::META_INVERTREGION:
        case WmfRecordType::META_PAINTREGION:
            region_drawing(r, *type);
            return;
        // ---- bitmaps ------------------------------------------------------------
        case WmfRecordType::META_PATBLT: {
            // ROP, Height, Width, YLeft, XLeft.
            std::uint32_t rop = r.u32(0);
            std::int32_t h = r.i16(4), w = r.i16(6), y = r.i16(8), x = r.i16(10);
            blit(x, y, w, h, rop, 0, 0, 0, 0, {}, false);
            return;
        }
        case WmfRecordType::META_BITBLT:
        case WmfRecordType::META_DIBBITBLT:
        case WmfRecordType::META_STRETCHBLT:
        case WmfRecordType::META_DIBSTRETCHBLT:
            bit_blt(r, *type);
            return;
        case WmfRecordType::META_STRETCHDIB:
            stretch_dib(r);
            return;
        case WmfRecordType::META_SETDIBTODEV:
            set_dib_to_dev(r);
            return;
        // ---- text ---------------------------------------------------------------
        case WmfRecordType::META_TEXTOUT: {
            // StringLength, String (padded to a word), YStart, XStart.
            std::int16_t length = r.i16(0);
            if (length < 0)
                return;
            // The string is padded to an even length. For 5 bytes `padded` is 6, so y is at offset
            // 8 and x at 10, and the test below asks for 6 + 4 bytes after the length.
            std::size_t padded = (static_cast<std::size_t>(length) + 1) & ~std::size_t { 1 };
            if (!r.has(2, padded + 4))
                return; // a count past the record
            text_out(r.i16(2 + padded + 2), r.i16(2 + padded), r.span(2, static_cast<std::size_t>(length)), 0,
                std::nullopt, {});
            return;
        }
        case WmfRecordType::META_EXTTEXTOUT:
            ext_text_out(r);
            return;
        case WmfRecordType::META_ESCAPE:
            // Playback ignores escapes; an embedded EMF has been looked for before.
            return;
        }
    }

    void include(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b)
    {
        m_out.IncludeBounds(device_rect(l, t, r, b));
    }

    // ---- object records ---------------------------------------------------------
    // [MS-WMF] 2.3.4.5 META_CREATEPENINDIRECT: PenStyle, Width (PointS), ColorRef.
    void create_pen(const WmfRecord& r)
    {
        // Ten bytes are the style, the two halves of the width point and the colour. A shorter
        // record still takes a slot through `add_unusable`.
        if (!r.has(0, 10))
            return add_unusable();
        // The handle is requested after the size check, so a record that cannot be used takes
        // none.
        WmfObject pen { ObjectKind::Pen, m_out.NewHandle() };
        m_out.Begin(RecordType::EMR_CREATEPEN)
            .U32(pen.emf_handle)
            .U32(r.u16(0))      // PenStyle
            .I32(r.i16(2))      // Width.x
            .I32(0)             // Width.y
            .U32(rgb(r.u32(6))) // ColorRef
            .End();
        add_object(std::move(pen));
    }

    // [MS-WMF] 2.3.4.1 META_CREATEBRUSHINDIRECT: BrushStyle, ColorRef, BrushHatch.
    void create_brush(const WmfRecord& r)
    {
        if (!r.has(0, 8))
            return add_unusable();
        std::uint32_t style = r.u16(0);
        // A pattern brush needs a bitmap, which this record cannot carry: solid.
        if (style != 0 && style != 1 && style != 2)
            style = 0;
        WmfObject brush { ObjectKind::Brush, m_out.NewHandle() };
        m_out.Begin(RecordType::EMR_CREATEBRUSHINDIRECT).U32(brush.emf_handle).U32(style).U32(rgb(r.u32(2))).U32(r.u16(6)).End();
        add_object(std::move(brush));
    }

    // [MS-WMF] 2.3.4.2 META_CREATEFONTINDIRECT with a Font object (2.2.1.2).
    void create_font(const WmfRecord& r)
    {
        // The fixed part of the font is 18 bytes. The check also keeps `param_size() - 18` below
        // from wrapping around.
        if (!r.has(0, 18))
            return add_unusable();
        LogFont f;
        f.height = r.i16(0);
        f.width = r.i16(2);
        f.escapement = r.i16(4);
        f.orientation = r.i16(6);
        f.weight = r.i16(8);
        f.italic = r.u8(10);
        f.underline = r.u8(11);
        f.strike_out = r.u8(12);
        f.charset = r.u8(13);
        f.out_precision = r.u8(14);
        f.clip_precision = r.u8(15);
        f.quality = r.u8(16);
        f.pitch_and_family = r.u8(17);
        // The name may be shorter than its 32 bytes, as writers can end the record after it. It
        // ends at the first zero byte or at the end of the data.
        std::size_t face_bytes = std::min<std::size_t>(32, r.param_size() - 18);
        auto face = r.span(18, face_bytes);
        std::size_t end = 0;
        while (end < face.size() && face[end] != 0)
            ++end;
        // Face names are in the code page of their character set, except that a
        // symbol font's name is plain text.
        int code_page = f.charset == SYMBOL_CHARSET ? AnsiCodePage() : CharsetCodePage(f.charset);
        f.face = CodePageBytesToUtf16(face.first(end), code_page);
        // The EMF field has 32 units, and 31 of them leave room for the closing zero that the loop
        // below writes.
        if (f.face.size() > 31)
            f.face.resize(31);

        WmfObject font { ObjectKind::Font, m_out.NewHandle() };
        // The slot keeps the logical font as well as the EMF handle: `select_object` hands it to
        // the text state, which needs it to measure.
        font.font = f;
        // [MS-EMF] 2.3.7.8 EMR_EXTCREATEFONTINDIRECTW with a LogFont (2.2.13).
        m_out.Begin(RecordType::EMR_EXTCREATEFONTINDIRECTW)
            .U32(font.emf_handle)
            .I32(f.height)
            .I32(f.width)
            .I32(f.escapement)
            .I32(f.orientation)
            .I32(f.weight)
            .U8(f.italic)
            .U8(f.underline)
            .U8(f.strike_out)
            .U8(f.charset)
            .U8(f.out_precision)
            .U8(f.clip_precision)
            .U8(f.quality)
            .U8(f.pitch_and_family);
        for (std::size_t i = 0; i < 32; ++i)
            m_out.U16(i < f.face.size() ? f.face[i] : 0);
        m_out.End();
        add_object(std::move(font));
    }

    // [MS-WMF] 2.3.4.3 META_CREATEPALETTE with a Palette object: Start, count, entries.
    void create_palette(const WmfRecord& r)
    {
        std::size_t count = r.u16(2);
        // The count comes from the record, so it is held against the data before the entries are
        // read. Each entry takes 4 bytes.
        if (!r.has(4, count * 4))
            return add_unusable();
        WmfObject palette { ObjectKind::Palette, m_out.NewHandle() };
        auto entries = r.span(4, count * 4);
        // The entries are copied, since `rgb` turns palette indexes into colours and later records
        // can change them.
        palette.palette.assign(entries.begin(), entries.end());
        m_out.Begin(RecordType::EMR_CREATEPALETTE)
            .U32(palette.emf_handle)
            .U16(0x0300)
            .U16(static_cast<std::uint16_t>(count))
            .Bytes(entries)
            .End();
        add_object(std::move(palette));
    }

    // [MS-WMF] 2.3.4.6 META_CREATEREGION with a Region object (2.2.1.5): a header,
    // then scans of y ranges, each with its x intervals.
    void create_region(const WmfRecord& r)
    {
        ByteReader in = r.reader();
        (void)in.u16(); // nextInChain
        (void)in.i16(); // ObjectType
        (void)in.u32(); // ObjectCount
        (void)in.i16(); // RegionSize
        std::uint16_t scans = in.u16();
        (void)in.i16(); // maxScan
        auto region = std::make_shared<Region>();
        region->bound = { in.i16(), in.i16(), in.i16(), in.i16() };
        // The header is checked once after its reads. A scan count from a record that is too short
        // is not used.
        if (!in.ok())
            return add_unusable();
        for (std::uint16_t s = 0; s < scans && in.ok(); ++s) {
            std::uint16_t count = in.u16();
            std::int32_t top = in.i16(), bottom = in.i16();
            // `count` is the number of x values, not of intervals: a count of 4 gives two pairs of
            // left and right. The values of one scan share its top and bottom.
            for (std::uint16_t i = 0; i + 1 < count && in.ok(); i += 2) {
                std::int32_t left = in.i16(), right = in.i16();
                // Empty and reversed intervals are left out, so each stored rectangle has a width
                // and a height.
                if (in.ok() && left < right && top < bottom)
                    region->rects.push_back({ left, top, right, bottom });
            }
            (void)in.u16(); // Count2
        }
        // A region that breaks off in the middle is refused as a whole; clipping to half of it
        // would hide parts of the picture.
        if (!in.ok())
            return add_unusable();
        // EMF has no region objects and carries the rectangles in each record that uses them. The
        // handle stays 0, and deleting the slot writes nothing.
        WmfObject object { ObjectKind::Region };
        object.region = std::move(region);
        add_object(std::move(object));
    }

    // [MS-WMF] 2.3.4.8 META_DIBCREATEPATTERNBRUSH: Style, ColorUsage, a DIB.
    void create_dib_pattern_brush(const WmfRecord& r)
    {
        // Values other than DIB_PAL_COLORS are read as RGB. The choice sets the entry size in
        // `split_dib`, so it decides where the pixels start.
        std::uint32_t usage = r.u16(2) == DIB_PAL_COLORS ? DIB_PAL_COLORS : DIB_RGB_COLORS;
        if (r.u16(0) == 3) // BS_PATTERN: the colours are RGB whatever the field says
            usage = DIB_RGB_COLORS;
        // The `min` keeps the length from wrapping around when the record is shorter than the four
        // bytes before the DIB.
        auto parts = split_dib(r.span(4, r.param_size() - std::min<std::size_t>(4, r.param_size())), usage);
        if (!parts)
            return add_unusable();
        pattern_brush(*parts, usage);
    }

    // [MS-WMF] 2.3.4.4 META_CREATEPATTERNBRUSH: a partial Bitmap16 (14 bytes), 18
    // reserved bytes, then the pattern's bits.
    void create_pattern_brush(const WmfRecord& r)
    {
        // The bits start at 14 + 18 = 32. As above, the `min` guards the subtraction for a short
        // record.
        auto dib = bitmap16_to_dib(r.i16(2), r.i16(4), r.i16(6), r.u8(8), r.u8(9),
            r.span(32, r.param_size() - std::min<std::size_t>(32, r.param_size())));
        if (!dib)
            return add_unusable();
        // The DIB built above is split again to get the views that `pattern_brush` wants. They
        // point into `dib`, which stays in scope until the record is written.
        auto parts = split_dib(*dib, DIB_RGB_COLORS);
        if (!parts)
            return add_unusable();
        pattern_brush(*parts, DIB_RGB_COLORS);
    }

    // [MS-EMF] 2.3.7.4 EMR_CREATEDIBPATTERNBRUSHPT.
    void pattern_brush(const DibParts& dib, std::uint32_t usage)
    {
        WmfObject brush { ObjectKind::Brush, m_out.NewHandle() };
        const std::uint32_t off_bmi = 32;
        // The fixed part is 32 bytes: 8 for type and size and six 4-byte fields. A 1-bit pattern
        // of 8 by 8 pixels has a header of 40 + 8 bytes, so its 32 bytes of pixels start at offset
        // 80.
        const auto off_bits = static_cast<std::uint32_t>(off_bmi + dib.header.size());
        m_out.Begin(RecordType::EMR_CREATEDIBPATTERNBRUSHPT)
            .U32(brush.emf_handle)
            .U32(usage)
            .U32(off_bmi)
            .U32(static_cast<std::uint32_t>(dib.header.size()))
            .U32(off_bits)
            .U32(static_cast<std::uint32_t>(dib.bits.size()))
            .Bytes(dib.header)
            .Bytes(dib.bits)
            .End();
        add_object(std::move(brush));
    }

    void select_object(std::size_t index)
    {
        WmfObject* object = object_at(index);
        if (!object)
            return; // out of range or deleted: skipped
        switch (object->kind) {
        case ObjectKind::Pen:
        case ObjectKind::Brush:
            m_out.Record(RecordType::EMR_SELECTOBJECT, { static_cast<std::int32_t>(object->emf_handle) });
            return;
        case ObjectKind::Font:
            m_out.Record(RecordType::EMR_SELECTOBJECT, { static_cast<std::int32_t>(object->emf_handle) });
            // The font is copied at selection; `text_out` does not go back to the slot.
            m_text.font = object->font;
            return;
        case ObjectKind::Region: // selecting a region selects it as the clip region
            select_clip_region(index);
            return;
        default: // a palette is selected with META_SELECTPALETTE; unusable objects do nothing
            return;
        }
    }

    void select_palette(std::size_t index)
    {
        WmfObject* object = object_at(index);
        if (!object || object->kind != ObjectKind::Palette)
            return;
        m_out.Record(RecordType::EMR_SELECTPALETTE, { static_cast<std::int32_t>(object->emf_handle) });
        // The slot is stored, not the entries, so that changes to the palette made while it is
        // selected are seen by `rgb`.
        m_text.palette = index;
    }

    // Gives the selected palette, or null. The kind is checked again because a restored state can
    // name a slot that has been freed or reused since it was saved.
    WmfObject* selected_palette()
    {
        if (!m_text.palette)
            return nullptr;
        WmfObject* object = object_at(*m_text.palette);
        return object && object->kind == ObjectKind::Palette ? object : nullptr;
    }

    // [MS-WMF] 2.3.5.19 META_SETPALENTRIES and 2.3.3.1 META_ANIMATEPALETTE: Start,
    // NumberOfEntries, entries; both act on the selected palette.
    void set_palette_entries(const WmfRecord& r)
    {
        WmfObject* palette = selected_palette();
        std::size_t start = r.u16(0), count = r.u16(2);
        if (!palette || !r.has(4, count * 4))
            return;
        auto entries = r.span(4, count * 4);
        // Only a range that lies wholly inside the palette is copied, since writing past the end
        // of the vector would be undefined. Three entries from index 2 fill bytes 8 to 19, which
        // needs a palette of at least five.
        if ((start + count) * 4 <= palette->palette.size())
            std::copy(entries.begin(), entries.end(), palette->palette.begin() + static_cast<std::ptrdiff_t>(start * 4));
        m_out.Begin(RecordType::EMR_SETPALETTEENTRIES)
            .U32(palette->emf_handle)
            .U32(static_cast<std::uint32_t>(start))
            .U32(static_cast<std::uint32_t>(count))
            .Bytes(entries)
            .End();
    }

    void resize_palette(std::size_t count)
    {
        WmfObject* palette = selected_palette();
        if (!palette)
            return;
        // New entries are zero and so black. After shrinking, an index beyond the end gives black
        // in `rgb` as well.
        palette->palette.resize(count * 4, 0);
        m_out.Record(RecordType::EMR_RESIZEPALETTE,
            { static_cast<std::int32_t>(palette->emf_handle), static_cast<std::int32_t>(count) });
    }

    // ---- regions --------------------------------------------------------------
    // RegionData ([MS-EMF] 2.2.24): a 32-byte header of rectangles, then the rectangles.
    static std::vector<std::uint8_t> region_data(const std::vector<RectL>& rects)
    {
        // The bounds start from the first rectangle and not from zero, which would pull in the
        // origin. An empty list keeps zero bounds.
        RectL bound { 0, 0, 0, 0 };
        if (!rects.empty()) {
            bound = rects.front();
            for (const RectL& r : rects) {
                bound.left = std::min(bound.left, r.left);
                bound.top = std::min(bound.top, r.top);
                bound.right = std::max(bound.right, r.right);
                bound.bottom = std::max(bound.bottom, r.bottom);
            }
        }
        MemorySink out; // RGNDATA
        out.WriteI32(32);                                           // dwSize
        out.WriteI32(1);                                            // iType: RDH_RECTANGLES
        out.WriteI32(static_cast<std::int32_t>(rects.size()));      // nCount
        // Four 32-bit values per rectangle: two rectangles take 32 bytes here and 64 with the
        // header.
        out.WriteI32(static_cast<std::int32_t>(rects.size() * 16)); // nRgnSize
        out.WriteI32(bound.left); // rclBounds
        out.WriteI32(bound.top);
        out.WriteI32(bound.right);
        out.WriteI32(bound.bottom);
        for (const RectL& r : rects) {
            out.WriteI32(r.left);
            out.WriteI32(r.top);
            out.WriteI32(r.right);
            out.WriteI32(r.bottom);
        }
        return out.Take();
    }

    // Returns the region in a slot, or null if the slot is free or holds something else. The
    // region belongs to the slot, so the pointer is for use within the current record.
    const Region* region_at(std::size_t index)
    {
        WmfObject* object = object_at(index);
        return object && object->kind == ObjectKind::Region ? object->region.get() : nullptr;
    }

    // [MS-EMF] 2.3.2.2 EMR_EXTSELECTCLIPRGN: the region in device units. An index that
    // holds no region selects the default clip region (no clipping), which is how
    // writers record SelectClipRgn with a null region.
    void select_clip_region(std::size_t index)
    {
        const Region* region = region_at(index);
        if (!region) {
            m_out.Begin(RecordType::EMR_EXTSELECTCLIPRGN).U32(0).U32(RGN_COPY).End();
            return;
        }
        std::vector<RectL> rects;
        rects.reserve(region->rects.size());
        for (const RectL& r : region->rects) {
            RectL d = device_rect(r.left, r.top, r.right, r.bottom);
            // `device_rect` gives inclusive edges, while the rectangles of a region exclude right
            // and bottom, so one is added back. Logical 0 to 10 at two pixels per unit gives 0 and
            // 19, and is written as 0 and 20.
            rects.push_back({ d.left, d.top, d.right + 1, d.bottom + 1 });
        }
        auto data = region_data(rects);
        m_out.Begin(RecordType::EMR_EXTSELECTCLIPRGN).U32(static_cast<std::uint32_t>(data.size())).U32(RGN_COPY).Bytes(data).End();
    }

    // [MS-EMF] 2.3.5.10 EMR_FILLRGN, 2.3.5.11 EMR_FRAMERGN, 2.3.5.12 EMR_INVERTRGN,
    // 2.3.5.14 EMR_PAINTRGN: the bounds and the region in logical units.
    void region_drawing(const WmfRecord& r, WmfRecordType type)
    {
        const Region* region = region_at(r.u16(0));
        if (!region)
            return;
        // Zero stands for no brush, as inverting and painting name none. The test further down
        // then leaves the field out.
        std::uint32_t brush = 0;
        if (type == WmfRecordType::META_FILLREGION || type == WmfRecordType::META_FRAMEREGION) {
            WmfObject* object = object_at(r.u16(2));
            if (!object || object->kind != ObjectKind::Brush)
                return;
            brush = object->emf_handle;
        }
        auto data = region_data(region->rects);
        EmfRecord header(data); // the RegionData header holds the bounding rectangle
        // The offsets follow the header that `region_data` writes, with the bounds after four
        // 32-bit fields. The two have to change together.
        RectL bound { header.i32(16), header.i32(20), header.i32(24), header.i32(28) };
        RecordType emf = type == WmfRecordType::META_FILLREGION ? RecordType::EMR_FILLRGN
            : type == WmfRecordType::META_FRAMEREGION           ? RecordType::EMR_FRAMERGN
            : type == WmfRecordType::META_INVERTREGION          ? RecordType::EMR_INVERTRGN
                                                                : RecordType::EMR_PAINTRGN;
        // The optional fields stand between the data size and the data: the brush for filling and
        // framing, then the frame's width and height. A reader finds the region by this order.
        m_out.Begin(emf).Rect(bound).U32(static_cast<std::uint32_t>(data.size()));
        if (brush != 0)
            m_out.U32(brush);
        if (type == WmfRecordType::META_FRAMEREGION)
            m_out.I32(r.i16(6)).I32(r.i16(4)); // Width, then Height; the record holds Height first
        m_out.Bytes(data).End();
        // An empty region draws nothing, and its zero bounds would add the origin to the picture's
        // bounds.
        if (!region->rects.empty())
            include(bound.left, bound.top, bound.right, bound.bottom);
    }

    // ---- lines and shapes ---------------------------------------------------------
    // [MS-EMF] 2.3.5.35 EMR_POLYGON16 / 2.3.5.37 EMR_POLYLINE16: bounds, count, points.
    void poly(const WmfRecord& r, RecordType type)
    {
        // The count is signed, so a negative one is refused before the cast to `size_t`, where it
        // would become enormous.
        std::int16_t count = r.i16(0);
        if (count < 0 || !r.has(2, static_cast<std::size_t>(count) * 4))
            return; // a count past the record
        // WMF and the 16-bit EMF records store points alike, x then y in two bytes each, so the
        // bytes are copied as they are. Only the bounds are mapped.
        auto points = r.span(2, static_cast<std::size_t>(count) * 4);
        DeviceBox box;
        for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i)
            box.add(device(r.i16(2 + i * 4), r.i16(4 + i * 4)));
        RectL bounds = to_bounds(box);
        m_out.Begin(type).Rect(bounds).U32(static_cast<std::uint32_t>(count)).Bytes(points).End();
        // Without points the bounds are the empty rectangle, which must not widen the picture's
        // bounds.
        if (count > 0)
            m_out.IncludeBounds(bounds);
    }

    // [MS-WMF] 2.3.3.16 META_POLYPOLYGON: NumberOfPolygons, their point counts, then
    // all points. [MS-EMF] 2.3.5.33 EMR_POLYPOLYGON16.
    void poly_polygon(const WmfRecord& r)
    {
        std::size_t polygons = r.u16(0);
        if (!r.has(2, polygons * 2))
            return;
        std::size_t total = 0;
        for (std::size_t i = 0; i < polygons; ++i)
            total += r.u16(2 + i * 2); // at most 65535 × 65535: no overflow in size_t
        // Two polygons of 3 and 4 points have their counts at offsets 2 and 4 and their points
        // from 6 on, 7 * 4 = 28 bytes in all.
        std::size_t points_at = 2 + polygons * 2;
        if (!r.has(points_at, total * 4))
            return; // the counts promise more points than the record holds
        DeviceBox box;
        for (std::size_t i = 0; i < total; ++i)
            box.add(device(r.i16(points_at + i * 4), r.i16(points_at + i * 4 + 2)));
        RectL bounds = to_bounds(box);
        // The point counts are widened here from 16 to 32 bits each; the points keep their 16-bit
        // form.
        m_out.Begin(RecordType::EMR_POLYPOLYGON16).Rect(bounds).U32(static_cast<std::uint32_t>(polygons)).U32(static_cast<std::uint32_t>(total));
        for (std::size_t i = 0; i < polygons; ++i)
            m_out.U32(r.u16(2 + i * 2));
        m_out.Bytes(r.span(points_at, total * 4)).End();
        if (total > 0)
            m_out.IncludeBounds(bounds);
    }

    // ---- bitmaps ------------------------------------------------------------------
    // [MS-EMF] 2.3.1.2 EMR_BITBLT and 2.3.1.6 EMR_STRETCHBLT: a blit with a source DIB
    // (BitBlt's source y counts from the top) or without one.
    void blit(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::uint32_t rop, std::int32_t sx,
        std::int32_t sy, std::int32_t sw, std::int32_t sh, std::optional<DibParts> dib, bool stretch,
        std::uint32_t usage = DIB_RGB_COLORS)
    {
        // A negative width or height mirrors the picture. `device_rect` sorts the corners, so the
        // bounds are right for that too.
        RectL bounds = device_rect(x, y, x + w, y + h);
        // The bytes before the DIB, with type and size. The stretching record has two fields more
        // for the source size, hence 108 and not 100. The header offset is this value and the
        // offset of the pixels is counted from it, so a new field has to change it.
        const std::uint32_t fixed = stretch ? 108 : 100;
        m_out.Begin(stretch ? RecordType::EMR_STRETCHBLT : RecordType::EMR_BITBLT)
            .Rect(bounds)
            .I32(x)
            .I32(y)
            .I32(w)
            .I32(h)
            .U32(rop)
            .I32(sx)
            .I32(sy)
            .F32(1)
            .F32(0)
            .F32(0)
            .F32(1)
            .F32(0)
            .F32(0) // XformSrc: identity
            .U32(0) // BkColorSrc
            .U32(usage);
        if (dib) {
            m_out.U32(fixed)
                .U32(static_cast<std::uint32_t>(dib->header.size()))
                .U32(static_cast<std::uint32_t>(fixed + dib->header.size()))
                .U32(static_cast<std::uint32_t>(dib->bits.size()));
        } else {
            // Four zeros in place of offsets and sizes mean that there is no source bitmap, as for
            // PatBlt.
            m_out.U32(0).U32(0).U32(0).U32(0);
        }
        // The source size is part of the fixed fields and so comes before the DIB; `fixed` already
        // counts it.
        if (stretch)
            m_out.I32(sw).I32(sh);
        if (dib)
            m_out.Bytes(dib->header).Bytes(dib->bits);
        m_out.End();
        m_out.IncludeBounds(bounds);
    }

    // META_BITBLT / META_STRETCHBLT carry a Bitmap16, META_DIBBITBLT /
    // META_DIBSTRETCHBLT a DIB; each also comes without a bitmap, with a reserved word
    // after XSrc, when its size is the high byte of its function plus 3 words.
    void bit_blt(const WmfRecord& r, WmfRecordType type)
    {
        bool stretch = type == WmfRecordType::META_STRETCHBLT || type == WmfRecordType::META_DIBSTRETCHBLT;
        bool dib_source = type == WmfRecordType::META_DIBBITBLT || type == WmfRecordType::META_DIBSTRETCHBLT;
        // DIBBITBLT is 0x0940, so without a bitmap it has 9 + 3 = 12 words: three for size and
        // function, nine for parameters including the reserved word. The test decides where the
        // destination fields start.
        bool without = r.bytes().size() / 2 == static_cast<std::size_t>((r.function() >> 8) + 3);
        std::size_t at = 0;
        std::uint32_t rop = r.u32(at);
        at += 4;
        std::int32_t sw = 0, sh = 0;
        if (stretch) {
            sh = r.i16(at);
            sw = r.i16(at + 2);
            at += 4;
        }
        std::int32_t sy = r.i16(at), sx = r.i16(at + 2);
        at += 4;
        if (without)
            at += 2; // Reserved
        std::int32_t h = r.i16(at), w = r.i16(at + 2), y = r.i16(at + 4), x = r.i16(at + 6);
        at += 8;
        // `at` is now the length of the fixed fields, so this one check covers the reads above.
        // Nothing has been written to the EMF yet, so the record can still be dropped.
        if (!r.has(0, at))
            return;
        if (!stretch) {
            sw = w;
            sh = h;
        }
        if (without)
            return blit(x, y, w, h, rop, sx, sy, sw, sh, std::nullopt, stretch);
        auto rest = r.span(at, r.param_size() - at);
        if (dib_source) {
            // These records have no field for the colour usage, so the colour table is taken as
            // RGB.
            auto parts = split_dib(rest, DIB_RGB_COLORS);
            if (!parts)
                return; // a DIB that overruns its record
            return blit(x, y, w, h, rop, sx, sy, sw, sh, parts, stretch);
        }
        // Bitmap16: Type, Width, Height, WidthBytes, Planes, BitsPixel, then the bits.
        EmfRecord bm(rest);
        // The Bitmap16 header is four 16-bit fields and two bytes, 10 in all. With less than that
        // the pixels are passed as an empty span, since `subspan` must not start beyond the end.
        auto dib = bitmap16_to_dib(bm.i16(2), bm.i16(4), bm.i16(6), bm.u8(8), bm.u8(9),
            rest.size() >= 10 ? rest.subspan(10) : std::span<const std::uint8_t> {});
        if (!dib)
            return;
        auto parts = split_dib(*dib, DIB_RGB_COLORS);
        if (parts)
            blit(x, y, w, h, rop, sx, sy, sw, sh, parts, stretch);
    }

    // [MS-WMF] 2.3.1.6 META_STRETCHDIB: ROP, ColorUsage, SrcHeight, SrcWidth, YSrc,
    // XSrc, DestHeight, DestWidth, yDst, xDst, DIB. [MS-EMF] 2.3.1.7 EMR_STRETCHDIBITS.
    void stretch_dib(const WmfRecord& r)
    {
        // The operation takes 4 bytes and the nine words after it 18, so the DIB starts at 22.
        if (!r.has(0, 22))
            return;
        std::uint32_t rop = r.u32(0);
        std::uint32_t usage = r.u16(4) == DIB_PAL_COLORS ? DIB_PAL_COLORS : DIB_RGB_COLORS;
        std::int32_t sh = r.i16(6), sw = r.i16(8), sy = r.i16(10), sx = r.i16(12);
        std::int32_t h = r.i16(14), w = r.i16(16), y = r.i16(18), x = r.i16(20);
        auto parts = split_dib(r.span(22, r.param_size() - 22), usage);
        if (!parts)
            return;
        stretch_dibits(x, y, w, h, sx, sy, sw, sh, *parts, usage, rop);
    }

    // Writes one EMR_STRETCHDIBITS. `stretch_dib` and `set_dib_to_dev` both end here, the latter
    // with equal source and destination sizes. The source rectangle is passed on unchanged.
    void stretch_dibits(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::int32_t sx, std::int32_t sy,
        std::int32_t sw, std::int32_t sh, const DibParts& dib, std::uint32_t usage, std::uint32_t rop)
    {
        RectL bounds = device_rect(x, y, x + w, y + h);
        // 8 bytes of type and size, 16 of bounds and fourteen 4-byte fields make 80, where the DIB
        // header starts.
        const std::uint32_t fixed = 80;
        m_out.Begin(RecordType::EMR_STRETCHDIBITS)
            .Rect(bounds)
            .I32(x)
            .I32(y)
            .I32(sx)
            .I32(sy)
            .I32(sw)
            .I32(sh)
            .U32(fixed)
            .U32(static_cast<std::uint32_t>(dib.header.size()))
            .U32(static_cast<std::uint32_t>(fixed + dib.header.size()))
            .U32(static_cast<std::uint32_t>(dib.bits.size()))
            .U32(usage)
            .U32(rop)
            .I32(w)
            .I32(h)
            .Bytes(dib.header)
            .Bytes(dib.bits)
            .End();
        m_out.IncludeBounds(bounds);
    }

    // [MS-WMF] 2.3.1.4 META_SETDIBTODEV: ColorUsage, ScanCount, StartScan, yDib, xDib,
    // Height, Width, yDest, xDest, DIB. A whole DIB becomes EMR_STRETCHDIBITS at one
    // to one, which every reader of pictures knows; a band of scan lines stays
    // EMR_SETDIBITSTODEVICE ([MS-EMF] 2.3.1.5).
    void set_dib_to_dev(const WmfRecord& r)
    {
        if (!r.has(0, 18))
            return;
        std::uint32_t usage = r.u16(0) == DIB_PAL_COLORS ? DIB_PAL_COLORS : DIB_RGB_COLORS;
        std::uint32_t scans = r.u16(2), start = r.u16(4);
        std::int32_t sy = r.i16(6), sx = r.i16(8), h = r.i16(10), w = r.i16(12), y = r.i16(14), x = r.i16(16);
        auto parts = split_dib(r.span(18, r.param_size() - 18), usage);
        if (!parts)
            return;
        // The height is 16 bits at offset 6 in the 12-byte header and signed 32 bits at offset 8
        // in the longer ones. The magnitude is used, so a top-down DIB compares correctly.
        std::int64_t dib_height = std::llabs(EmfRecord(parts->header).u32(0) == 12 ? EmfRecord(parts->header).u16(6)
                                                                                    : EmfRecord(parts->header).i32(8));
        // Of a DIB with 64 rows, a start of 0 and 64 scans is the whole; 16 scans are a band and
        // go to the record below.
        if (start == 0 && scans >= dib_height)
            return stretch_dibits(x, y, w, h, sx, sy, w, h, *parts, usage, SRCCOPY);
        RectL bounds = device_rect(x, y, x + w, y + h);
        // Four bytes less than in `stretch_dibits`: first scan and scan count stand in place of
        // the operation, width and height.
        const std::uint32_t fixed = 76;
        m_out.Begin(RecordType::EMR_SETDIBITSTODEVICE)
            .Rect(bounds)
            .I32(x)
            .I32(y)
            .I32(sx)
            .I32(sy)
            .I32(w)
            .I32(h)
            .U32(fixed)
            .U32(static_cast<std::uint32_t>(parts->header.size()))
            .U32(static_cast<std::uint32_t>(fixed + parts->header.size()))
            .U32(static_cast<std::uint32_t>(parts->bits.size()))
            .U32(usage)
            .U32(start)
            .U32(scans)
            .Bytes(parts->header)
            .Bytes(parts->bits)
            .End();
        m_out.IncludeBounds(bounds);
    }

    // ---- text ---------------------------------------------------------------------
    void emit_text_align()
    {
        // The EMF gets the alignment without TA_UPDATECP: the converter places each
        // text itself and moves the current position after it.
        std::uint32_t align = m_text.align & ~TA_UPDATECP;
        // A repeated value writes no record. TA_BASELINE with and without TA_UPDATECP comes to the
        // same alignment here, so switching between them adds nothing to the EMF.
        if (align == m_text.emitted_align)
            return;
        m_out.Record(RecordType::EMR_SETTEXTALIGN, { static_cast<std::int32_t>(align) });
        m_text.emitted_align = align;
    }

    // [MS-WMF] 2.3.3.5 META_EXTTEXTOUT: Y, X, StringLength, fwOpts, an optional
    // rectangle (with ETO_OPAQUE or ETO_CLIPPED), the string padded to a word, and an
    // optional spacing array of one 16-bit value per byte.
    void ext_text_out(const WmfRecord& r)
    {
        if (!r.has(0, 8))
            return;
        std::int32_t y = r.i16(0), x = r.i16(2);
        std::int16_t length = r.i16(4);
        std::uint16_t options = r.u16(6);
        if (length < 0)
            return;
        std::size_t at = 8;
        std::optional<RectL> rect;
        // The rectangle is present only with one of these flags. Reading it without them would
        // take the first 8 bytes of the string for coordinates.
        if (options & (ETO_OPAQUE | ETO_CLIPPED)) {
            if (!r.has(at, 8))
                return;
            rect = RectL { r.i16(at), r.i16(at + 2), r.i16(at + 4), r.i16(at + 6) };
            at += 8;
        }
        auto n = static_cast<std::size_t>(length);
        if (!r.has(at, n))
            return; // a count past the record
        auto bytes = r.span(at, n);
        // An odd string is followed by a padding byte. Without a rectangle, 5 characters start at
        // 8 and the spacing at 8 + 6 = 14.
        at += (n + 1) & ~std::size_t { 1 };
        std::vector<std::int32_t> dx;
        // With ETO_PDY each character has a pair of x and y spacing. The x values alone are kept,
        // so the flag is taken out of the options passed to `text_out`.
        std::size_t per_byte = (options & ETO_PDY) ? 2 : 1;
        // The array is optional and is used only when it is complete. Otherwise `dx` stays empty,
        // and `text_out` takes the spacing from the font.
        if (n > 0 && r.has(at, n * 2 * per_byte)) {
            dx.reserve(n);
            for (std::size_t i = 0; i < n; ++i)
                dx.push_back(r.i16(at + i * 2 * per_byte));
        }
        text_out(x, y, bytes, static_cast<std::uint16_t>(options & ~ETO_PDY), rect, dx);
    }

    // Scales a logical font to device pixels for measuring. The EMF font object keeps its logical
    // size; this result goes just to the measuring function.
    WmfTextFont text_font(const LogFont& f) const
    {
        WmfTextFont font;
        font.Face = f.face;
        double sy = scale_y(), sx = scale_x();
        font.Height = clamp32(std::lround(f.height * sy));
        // A height of 0 asks for a default size, so a tiny font must not round to it. A height of
        // 3 at 0.1 pixels per unit rounds to 0 and is set to 1, and a negative one to -1, which
        // keeps its meaning.
        if (f.height != 0 && font.Height == 0)
            font.Height = f.height < 0 ? -1 : 1;
        // The sign of the width is dropped before scaling; a width of 0 stays 0 and leaves the
        // choice to the font.
        font.Width = clamp32(std::lround(std::abs(f.width) * sx));
        font.Weight = f.weight;
        font.Italic = f.italic != 0;
        font.Underline = f.underline != 0;
        font.StrikeOut = f.strike_out != 0;
        font.Charset = f.charset;
        font.Escapement = f.escapement;
        return font;
    }

    // [MS-EMF] 2.3.5.8 EMR_EXTTEXTOUTW with its EmrText (2.2.5). The reference point
    // and spacing are logical; the bounds are the text's box from the font's metrics,
    // placed by the alignment and mapped to device units, as a recording device
    // context computes them.
    void text_out(std::int32_t x, std::int32_t y, std::span<const std::uint8_t> bytes, std::uint16_t options,
        std::optional<RectL> rect, const std::vector<std::int32_t>& byte_dx)
    {
        // The font used when none has been selected, by the order of the fields in `LogFont`.
        const LogFont system_font { 16, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, u"System" };
        bool default_font = !m_text.font;
        const LogFont& f = default_font ? system_font : *m_text.font;
        std::u16string text;
        std::vector<std::size_t> starts;
        // Glyph indexes are not characters, so each byte is taken over as one unit and the code
        // page is left out. `starts` then runs 0, 1, 2 and the spacing code below works for both
        // cases.
        if (options & ETO_GLYPH_INDEX) {
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                text += static_cast<char16_t>(bytes[i]);
                starts.push_back(i);
            }
        } else {
            // `starts` tells for each UTF-16 unit the byte it came from. It is what ties the
            // per-byte spacing of the WMF to the per-unit spacing of the EMF.
            text = CodePageBytesToUtf16(bytes, CharsetCodePage(f.charset), &starts);
        }
        WmfTextFont font = text_font(f);
        if (default_font)
            font.Height = 16; // the stock font's cell height in device pixels, unmapped
        WmfTextMetrics metrics = m_measure(font, text);
        double sx = scale_x();
        // Written as a negation so that a NaN is caught as well as zero. The advances are divided
        // by this value below.
        if (!(sx > 0))
            sx = 1;

        // Spacing in logical units, one per UTF-16 unit: the record's own per byte
        // (the bytes of a character added up), else the font's advances with the
        // character extra and the justification's break extra.
        std::vector<std::int32_t> dx(text.size(), 0);
        // A character of two bytes with spacings 8 and 8 gets 16. The last unit takes the bytes up
        // to the end of the string.
        if (!byte_dx.empty()) {
            for (std::size_t k = 0; k < text.size(); ++k) {
                std::size_t end = k + 1 < starts.size() ? starts[k + 1] : bytes.size();
                std::int64_t sum = 0;
                for (std::size_t b = starts[k]; b < end && b < byte_dx.size(); ++b)
                    sum += byte_dx[b];
                // The sum is held in 64 bits and clamped, so that adding up spacings cannot
                // overflow.
                dx[k] = static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, INT32_MIN, INT32_MAX));
            }
        } else {
            // The spaces are counted first, because each one's share of the extra width depends on
            // how many are still to come.
            std::int32_t breaks = 0;
            for (char16_t c : text)
                breaks += c == u' ' ? 1 : 0;
            std::int32_t extra_left = breaks > 0 ? m_text.break_extra : 0;
            for (std::size_t k = 0; k < text.size(); ++k) {
                double advance = k < metrics.Advances.size() ? metrics.Advances[k] : 0;
                std::int32_t value = clamp32(std::lround(advance / sx));
                // The character extra is added once per character: the high half of a surrogate
                // pair is passed over and the low half gets it.
                if (!(k + 1 < text.size() && text[k] >= 0xD800 && text[k] <= 0xDBFF))
                    value += m_text.char_extra;
                if (text[k] == u' ' && breaks > 0) {
                    // Dividing what is left by the spaces left loses nothing to rounding. An extra
                    // of 10 over three spaces gives 3, then 7 / 2 = 3, then 4.
                    std::int32_t share = extra_left / breaks;
                    value += share;
                    extra_left -= share;
                    --breaks;
                }
                dx[k] = value;
            }
        }
        std::int64_t width_logical = 0;
        for (std::int32_t v : dx)
            width_logical += v;

        bool update_cp = (m_text.align & TA_UPDATECP) != 0;
        // With TA_UPDATECP the text starts at the current position and the coordinates in the
        // record are ignored.
        PointD reference = update_cp ? m_text.position : PointD { static_cast<double>(x), static_cast<double>(y) };
        PointD origin = device(reference.x, reference.y);
        double width = static_cast<double>(width_logical) * sx;
        double ascent = metrics.Ascent, descent = metrics.Descent;
        // TA_CENTER is 6 and contains the bit of TA_RIGHT, which is 2. The masked value is
        // therefore compared as a whole; testing the bit alone would take centred text for
        // right-aligned. TA_BASELINE and TA_BOTTOM are related in the same way.
        double u0 = (m_text.align & TA_CENTER) == TA_CENTER ? -width / 2 : (m_text.align & TA_CENTER) == TA_RIGHT ? -width : 0;
        double v0 = (m_text.align & TA_BASELINE) == TA_BASELINE ? -ascent
            : (m_text.align & TA_BASELINE) == TA_BOTTOM         ? -(ascent + descent)
                                                                : 0;
        // The escapement is in tenths of a degree: 900 is a quarter turn.
        double angle = f.escapement / 10.0 * 3.14159265358979323846 / 180.0;
        double c = std::cos(angle), s = std::sin(angle);
        // Turns a point of the text's own frame, `u` along the baseline and `v` down across it,
        // into device units. Device y grows downwards, hence the minus sign: at 90 degrees (10, 0)
        // lands ten pixels above the origin.
        auto corner = [&](double u, double v) { return PointD { origin.x + u * c + v * s, origin.y - u * s + v * c }; };
        DeviceBox box;
        // Without characters the box stays empty, and a rectangle filled by ETO_OPAQUE is then the
        // only thing that can give bounds.
        if (!text.empty()) {
            box.add(corner(u0, v0));
            box.add(corner(u0 + width, v0));
            box.add(corner(u0, v0 + ascent + descent));
            box.add(corner(u0 + width, v0 + ascent + descent));
        }
        RectL bounds = to_bounds(box);
        if (rect) {
            RectL clip = device_rect(rect->left, rect->top, rect->right, rect->bottom);
            // Clipping comes before the opaque rectangle. With both flags the text is first cut to
            // the rectangle and then joined with it, which gives the rectangle itself, as its
            // background is filled completely.
            if (options & ETO_CLIPPED) {
                bounds = box.empty ? RectL { 0, 0, -1, -1 }
                                   : RectL { std::max(bounds.left, clip.left), std::max(bounds.top, clip.top),
                                         std::min(bounds.right, clip.right), std::min(bounds.bottom, clip.bottom) };
                if (bounds.right < bounds.left || bounds.bottom < bounds.top)
                    bounds = { 0, 0, -1, -1 };
            }
            if (options & ETO_OPAQUE) {
                if (bounds.right < bounds.left)
                    bounds = clip;
                else
                    bounds = { std::min(bounds.left, clip.left), std::min(bounds.top, clip.top),
                        std::max(bounds.right, clip.right), std::max(bounds.bottom, clip.bottom) };
            }
        }

        emit_text_align();
        const std::uint32_t off_string = 76;
        // The string is padded to 4 bytes so that the 32-bit spacing after it is aligned. Three
        // characters take 6 bytes, are padded to 8, and the spacing starts at 76 + 8 = 84.
        const std::size_t string_bytes = (text.size() * 2 + 3) & ~std::size_t { 3 };
        const auto off_dx = static_cast<std::uint32_t>(off_string + string_bytes);
        // In GM_COMPATIBLE the record tells the size of a logical unit in hundredths of a
        // millimetre. At one pixel per unit that is 2540 / 96, about 26.46.
        double ex = scale_x() * HundredthMmPerPixel, ey = scale_y() * HundredthMmPerPixel;
        RectL r = rect.value_or(RectL { 0, 0, -1, -1 });
        m_out.Begin(RecordType::EMR_EXTTEXTOUTW)
            .Rect(bounds)
            .U32(GM_COMPATIBLE)
            .F32(static_cast<float>(ex)) // exScale
            .F32(static_cast<float>(ey)) // eyScale
            .I32(clamp32(std::lround(reference.x)))
            .I32(clamp32(std::lround(reference.y)))
            .U32(static_cast<std::uint32_t>(text.size()))
            .U32(off_string)
            .U32(options)
            .Rect(r)
            .U32(off_dx);
        for (char16_t unit : text)
            m_out.U16(unit);
        m_out.Zeros(string_bytes - text.size() * 2);
        for (std::int32_t v : dx)
            m_out.I32(v);
        m_out.End();
        // Empty bounds have right below left and are kept out of the picture's bounds.
        if (bounds.right >= bounds.left)
            m_out.IncludeBounds(bounds);

        if (update_cp) {
            // The position moves along the baseline by the text's advance.
            // Left-aligned text moves it to its right end, right-aligned text to its
            // left end; centred text leaves it.
            std::uint16_t horizontal = m_text.align & TA_CENTER;
            // The end point is worked out in device units with the same rotation as the box, so a
            // slanted text moves the position along its slant.
            PointD end = corner(horizontal == TA_CENTER ? 0 : horizontal == TA_RIGHT ? -width : width, 0);
            XForm page = LogicalToDeviceTransform();
            double det = page.Determinant();
            // The position is logical, so the page transform has to be inverted. Without a usable
            // determinant there is no inverse, and the old position stays.
            if (det != 0 && std::isfinite(det)) {
                double dx0 = end.x - page.eDx, dy0 = end.y - page.eDy;
                // The inverse of the 2 by 2 part, after the offset has been taken off. With a
                // scale of 2 on both axes the determinant is 4, and the device point (30, 10)
                // gives 30 * 2 / 4 = 15 and 10 * 2 / 4 = 5.
                m_text.position = { (dx0 * page.eM22 - dy0 * page.eM21) / det, (dy0 * page.eM11 - dx0 * page.eM12) / det };
                // The record holds whole numbers, while `m_text.position` keeps the fraction, so
                // rounding does not add up over a row of texts. The record is needed so that a
                // following LineTo in the EMF starts from the same place.
                m_out.Record(RecordType::EMR_MOVETOEX,
                    { clamp32(std::lround(m_text.position.x)), clamp32(std::lround(m_text.position.y)) });
            }
        }
    }

    // Held by reference: the function given to the constructor has to outlive the translator.
    const WmfTextMeasure& m_measure;
    EmfWriter m_out;
    RectL m_frame;
    // Indexed by the WMF's slot number. The table does not shrink, since records name objects by
    // their place in it.
    std::vector<WmfObject> m_objects;
    // Slots below `m_objects.size()` that are `Empty`; the ordering of the set is what gives the
    // lowest one first.
    std::set<std::size_t> m_free_slots;
    TextState m_text;
    // Grows and shrinks through `OnSave` and `OnRestore`, one entry for each saved state.
    std::vector<TextState> m_saved;
};

} // namespace

// The entry point: plays the records once through a translator of its own, so calls share no
// translator state. `measure` has to stay valid just for the length of the call, and an exception
// it throws passes through to the caller.
std::vector<std::uint8_t> TranslateWmfToEmf(const WmfRecords& records, const PlaceableHeader& header, const WmfTextMeasure& measure)
{
    Translator translator(header, measure);
    translator.Play(records);
    return translator.Finish();
}

} // namespace glyphmill
