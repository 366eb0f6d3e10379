/*
 * Assembles small EMF, EMF+ and placeable WMF files byte by byte, each well formed except for one
 * kind of lie or extreme value. The EMF builders mostly start from a shared 100 x 100 header,
 * append records whose bodies are laid out by hand, and return the finished bytes. Offsets are
 * written as record offsets, as the format tables give them, and turned into body offsets in one
 * helper. The DIB cases are driven by a table of record layouts crossed with a list of lies. At
 * the end the whole set is gathered under names that serve as file names.
 */
#include "tests/hostile_inputs.h"

#include "tests/emf_builder.h"
#include "tests/emfplus_builder.h"
#include "tests/wmf_builder.h"

#include <climits>
#include <cstring>

namespace glyphmill::test {

namespace {

using B = EmfBuilder;

constexpr std::uint32_t SRCCOPY = 0x00CC0020;
// The high bit marks a stock object, so the handle can be selected with no create record before
// it.
constexpr std::int32_t NullPen = static_cast<std::int32_t>(0x80000008u);

// Holds just the header: the caller appends its records and calls eof() itself, unless a missing
// end is part of the case.
EmfBuilder picture()
{
    EmfBuilder b;
    b.header(10000, 10000, 100, 100, 100, 100); // 100 x 100 pixels, device units = pixels
    return b;
}

// Overwrites four bytes in little-endian order and never grows the body, so the body must already
// reach record_offset - 4 and the offset must be at least 8. Record offset 76 lands on body[68] to
// body[71].
void put_at(std::vector<std::uint8_t>& body, std::size_t record_offset, std::uint32_t v)
{
    // Offsets count from the record's start; the body starts after type and size.
    std::size_t at = record_offset - 8;
    for (int i = 0; i < 4; ++i)
        body[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Copies the bit pattern rather than converting the value: 1.0f is stored as 0x3F800000, not as
// the integer 1.
void put_f32_at(std::vector<std::uint8_t>& body, std::size_t record_offset, float f)
{
    std::uint32_t v;
    std::memcpy(&v, &f, sizeof v);
    put_at(body, record_offset, v);
}

// A 4 x 4, 24-bit BITMAPINFOHEADER and its 48 bytes of bits.
std::vector<std::uint8_t> dib_header()
{
    std::vector<std::uint8_t> h;
    B::put_u32(h, 40); // biSize
    B::put_i32(h, 4);  // biWidth
    B::put_i32(h, 4);  // biHeight
    B::put_u16(h, 1);  // biPlanes
    B::put_u16(h, 24); // biBitCount
    // Six zero fields, from biCompression (0, uncompressed) to biClrImportant, bring the 16 bytes
    // so far to the 40 that biSize declares.
    for (int i = 0; i < 6; ++i)
        B::put_u32(h, 0);
    return h;
}
// A row is 4 pixels x 3 bytes = 12, already a multiple of 4 and so without padding; 4 rows make
// 48.
constexpr std::uint32_t DibBitsSize = 48;

// EmrText ([MS-EMF] 2.2.5) with its own chars, offString and offDx, whatever the
// string and spacing array actually hold.
std::vector<std::uint8_t> text_body(std::uint32_t chars, std::uint32_t off_string, std::uint32_t off_dx,
    const std::vector<std::uint8_t>& tail, std::int32_t x, std::int32_t y)
{
    std::vector<std::uint8_t> body;
    for (std::int32_t v : { x, y, x + 40, y + 12 }) // Bounds
        B::put_i32(body, v);
    B::put_u32(body, 1); // GM_COMPATIBLE
    B::put_f32(body, 0);
    B::put_f32(body, 0);
    B::put_i32(body, x); // Reference
    B::put_i32(body, y);
    B::put_u32(body, chars);
    B::put_u32(body, off_string);
    B::put_u32(body, 0); // Options
    for (std::int32_t v : { 0, 0, -1, -1 })
        B::put_i32(body, v);
    // This field ends the fixed part at 68 body bytes, so with type and size the tail starts at
    // record offset 76. An honest off_string is therefore 76.
    B::put_u32(body, off_dx);
    body.insert(body.end(), tail.begin(), tail.end());
    return body;
}

} // namespace

// The table is built once and lives until the program ends, so the reference stays valid. A row
// needs fixed_size of at least fields_at + 16, since four fields are written there: for BITBLT, 84
// + 16 = 100.
const std::vector<DibRecordShape>& DibRecordShapes()
{
    // [MS-EMF] 2.3.1 and 2.3.7: where each record's DIB fields lie, and its fixed size.
    static const std::vector<DibRecordShape> shapes = {
        { "BITBLT", 76, 84, 100 },
        { "STRETCHBLT", 77, 84, 108 },
        { "MASKBLT", 78, 84, 128 },
        { "PLGBLT", 79, 96, 140 },
        { "SETDIBITSTODEVICE", 80, 48, 76 },
        { "STRETCHDIBITS", 81, 48, 80 },
        { "ALPHABLEND", 114, 84, 108 },
        { "TRANSPARENTBLT", 116, 84, 108 },
        { "CREATEMONOBRUSH", 93, 16, 32 },
        { "CREATEDIBPATTERNBRUSHPT", 94, 16, 32 },
    };
    return shapes;
}

const char* DibLieName(DibLie lie)
{
    // There is no default label, so a compiler that warns about unhandled enumerators points here
    // when one is added.
    switch (lie) {
    case DibLie::TinyBmi: return "tiny_bmi";
    case DibLie::HeaderPastBmi: return "header_past_bmi";
    case DibLie::BitsPastRecord: return "bits_past_record";
    case DibLie::HeaderPastRecord: return "header_past_record";
    }
    return "?";
}

// Lays the record out honestly first, then bends one size or offset, then fills in a destination.
// The destination matters: without an extent the record would draw nothing anyway, and a blank
// picture would prove nothing about the sizes.
std::vector<std::uint8_t> EmfWithLyingDib(const DibRecordShape& shape, DibLie lie)
{
    const std::uint32_t fixed = shape.fixed_size;
    // Fields not set below stay 0, among them the mask fields of MASKBLT and PLGBLT.
    std::vector<std::uint8_t> body(fixed - 8, 0);
    auto header = dib_header();
    body.insert(body.end(), header.begin(), header.end());
    body.resize(body.size() + DibBitsSize, 0x55);
    const auto record_size = static_cast<std::uint32_t>(body.size() + 8);

    // The honest values, matching the order in which header and bits were appended. Each lie
    // changes one of them and leaves the bytes themselves alone, which is why a test can undo
    // TinyBmi by writing 40 back.
    std::uint32_t off_bmi = fixed, cb_bmi = 40, off_bits = fixed + 40, cb_bits = DibBitsSize;
    switch (lie) {
    case DibLie::TinyBmi: cb_bmi = 2; break;
    case DibLie::HeaderPastBmi: cb_bmi = 20; break;
    // For BITBLT the record is 100 + 40 + 48 = 188 bytes, while bits at 140 with this size would
    // end at 4940.
    case DibLie::BitsPastRecord: cb_bits = 4800; break;
    // For BITBLT this is 180, so a 40-byte header would end at 220, past 188. The 8 bytes that do
    // lie there are 0x55 filler, not a header.
    case DibLie::HeaderPastRecord: off_bmi = record_size - 8; break;
    }
    put_at(body, shape.fields_at, off_bmi);
    put_at(body, shape.fields_at + 4, cb_bmi);
    put_at(body, shape.fields_at + 8, off_bits);
    put_at(body, shape.fields_at + 12, cb_bits);

    switch (shape.type) {
    case 76: case 77: case 78: case 114: case 116: // the BitBlt family
        for (auto [at, v] : { std::pair { 24u, 10u }, { 28u, 10u }, { 32u, 20u }, { 36u, 20u } })
            put_at(body, at, v);
        put_at(body, 40, shape.type == 114 ? 0x01FF0000u : SRCCOPY); // ALPHABLEND: AC_SRC_ALPHA, 255
        // The other matrix entries stay 0, so both diagonal entries are needed for an identity
        // transform; with either left at 0 the source would collapse.
        put_f32_at(body, 52, 1);                                      // XformSrc eM11
        put_f32_at(body, 64, 1);                                      // eM22
        // BITBLT and MASKBLT have no source extent. In BITBLT offset 100 is already the DIB
        // header, so writing here would replace its biSize of 40 with 4.
        if (shape.type != 76 && shape.type != 78) {
            put_at(body, 100, 4); // cxSrc
            put_at(body, 104, 4); // cySrc
        }
        break;
    case 79: // PLGBLT: three corners, the source rectangle and transform
        // The corners (10,10), (30,10) and (10,30) imply (30,30), the same square the other
        // stretched blits cover.
        for (auto [at, v] : { std::pair { 24u, 10u }, { 28u, 10u }, { 32u, 30u }, { 36u, 10u }, { 40u, 10u },
                 { 44u, 30u }, { 56u, 4u }, { 60u, 4u } })
            put_at(body, at, v);
        put_f32_at(body, 64, 1);
        put_f32_at(body, 76, 1);
        break;
    case 80: // SETDIBITSTODEVICE: 2 of 4 scan lines, the path that patches the header
        for (auto [at, v] : { std::pair { 24u, 10u }, { 28u, 10u }, { 40u, 4u }, { 44u, 4u }, { 72u, 2u } })
            put_at(body, at, v);
        break;
    case 81: // STRETCHDIBITS
        // Here the destination extent comes after the DIB fields, at 72 and 76; 40 and 44 are the
        // source extent.
        for (auto [at, v] : { std::pair { 24u, 10u }, { 28u, 10u }, { 40u, 4u }, { 44u, 4u }, { 68u, SRCCOPY },
                 { 72u, 20u }, { 76u, 20u } })
            put_at(body, at, v);
        break;
    default: // the brushes: ihBrush 1
        put_at(body, 8, 1);
        break;
    }

    EmfBuilder b = picture();
    // With the default black pen the rectangle below would leave an outline whether or not its
    // brush could be made, and the count of non-white pixels would not be 0.
    b.select_object(static_cast<std::uint32_t>(NullPen));
    b.raw(shape.type, body);
    // Creating a brush paints nothing, so it has to be selected and used for its DIB to matter.
    if (shape.type == 93 || shape.type == 94)
        b.select_object(1).rectangle(10, 10, 30, 30);
    b.eof();
    return b.bytes();
}

std::vector<std::uint8_t> WmfWithShortDib(std::uint16_t function)
{
    // The fixed parameters of each record ([MS-WMF] 2.3.1), then a DIB whose header
    // says 40 bytes where 20 follow.
    std::vector<std::uint8_t> params;
    auto w = [&](std::int16_t v) { EmfBuilder::put_u16(params, static_cast<std::uint16_t>(v)); };
    switch (function) {
    case 0x0F43: // META_STRETCHDIB: rop, usage, source and destination rectangles
        EmfBuilder::put_u32(params, SRCCOPY);
        // WMF parameters run backwards compared with the GDI call: height before width and y
        // before x, with the destination last.
        for (std::int16_t v : { 0, 4, 4, 0, 0, 20, 20, 10, 10 })
            w(v);
        break;
    case 0x0B41: // META_DIBSTRETCHBLT
        EmfBuilder::put_u32(params, SRCCOPY);
        for (std::int16_t v : { 4, 4, 0, 0, 20, 20, 10, 10 })
            w(v);
        break;
    case 0x0D33: // META_SETDIBTODEV: usage, scans, start, source, extent, destination
        for (std::int16_t v : { 0, 2, 0, 0, 0, 4, 4, 10, 10 })
            w(v);
        break;
    case 0x0940: // META_DIBBITBLT
        EmfBuilder::put_u32(params, SRCCOPY);
        for (std::int16_t v : { 0, 0, 20, 20, 10, 10 })
            w(v);
        break;
    default: // META_DIBCREATEPATTERNBRUSH: style BS_DIBPATTERNPT, usage
        w(6);
        w(0);
        break;
    }
    auto header = dib_header();
    // The cut falls after biCompression, so size and depth can be read but the rest of the header
    // and all pixels are absent.
    params.insert(params.end(), header.begin(), header.begin() + 20);
    WmfBuilder b;
    b.placeable(0, 0, 100, 100, 96);
    b.raw(function, params);
    // WMF objects are numbered from 0 in order of creation, unlike the EMF brush above, which has
    // handle 1.
    if (function == 0x0142)
        b.select_object(0).rectangle(10, 10, 30, 30);
    return b.bytes();
}

std::vector<std::uint8_t> EmfWithHugeSpacing()
{
    EmfBuilder b = picture();
    // Two advances of 2^30 already sum to 2^31, one more than a 32-bit int holds; the next text
    // does the same on the negative side.
    b.text_w(10, 10, 60, 22, "abcde", 10, 20, 0, { 1 << 30, 1 << 30, 1 << 30, 1 << 30, 1 << 30 });
    b.text_w(10, 30, 60, 42, "abcde", 10, 40, 0, { -(1 << 30), -(1 << 30), -(1 << 30), -(1 << 30), -(1 << 30) });
    // Each pair sums to -1, so the total stays small while neighbouring glyphs lie about 2^31
    // apart.
    b.text_w(10, 50, 60, 62, "abcd", 10, 60, 0, { INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN });
    b.eof();
    return b.bytes();
}

std::vector<std::uint8_t> EmfWithFarPixels()
{
    EmfBuilder b = picture();
    b.viewport_org(INT32_MIN, INT32_MIN);
    b.record(15, { 5, 5, 0 }); // EMR_SETPIXELV x, y, black
    // Puts the origin back so that the next pixels are far off through the transform alone: 5 x
    // 10^30 on both axes.
    b.viewport_org(0, 0);
    b.world_transform(1e30f, 0, 0, 1e30f, 0, 0);
    b.record(15, { 5, 5, 0 });
    // Covers the negative side: x is -5e30 - 1e30 = -6e30 and y is -5e30 + 1e30 = -4e30.
    b.world_transform(1e30f, 0, 0, -1e30f, -1e30f, 1e30f);
    b.record(15, { -5, 5, 0 });
    b.eof();
    return b.bytes();
}

std::vector<std::uint8_t> EmfWithHugeFont()
{
    // EMR_EXTCREATEFONTINDIRECTW: ihFont, LOGFONTW (lfHeight, lfWidth, ...).
    std::vector<std::uint8_t> body;
    B::put_u32(body, 1);
    B::put_i32(body, -1000000000); // lfHeight
    B::put_i32(body, -1000000000); // lfWidth
    for (int i = 0; i < 3; ++i)
        B::put_i32(body, 0); // escapement, orientation, weight
    // The eight one-byte LOGFONTW fields, from lfItalic to lfPitchAndFamily.
    body.resize(body.size() + 8, 0);
    auto face = utf16le("Arial");
    // lfFaceName is a fixed 32 UTF-16 units; the zero padding also ends the name.
    face.resize(64, 0);
    body.insert(body.end(), face.begin(), face.end());
    EmfBuilder b = picture();
    b.raw(82, body).select_object(1);
    b.text_w(10, 10, 60, 22, "big", 10, 20);
    b.text_w(10, 30, 60, 42, "bigger", 10, 40, 0, { 3, 3, 3, 3, 3, 3 });
    b.eof();
    return b.bytes();
}

std::vector<std::uint8_t> EmfWithBrokenTexts()
{
    EmfBuilder b = picture();
    b.text_w(10, 10, 50, 22, "fine", 10, 10);
    // 100000 characters claimed at offset 76, in a record of a few dozen bytes.
    b.raw(84, text_body(100000, 76, 0, utf16le("lost"), 10, 30));
    // Four characters that fit, with a spacing array far past the record.
    b.raw(84, text_body(4, 76, 4096, utf16le("tilt"), 10, 50));
    b.eof();
    return b.bytes();
}

std::vector<std::uint8_t> EmfOfZeroPixels(ZeroPicture how)
{
    EmfBuilder b;
    switch (how) {
    case ZeroPicture::Frame0: b.header(0, 0, 100, 100, 100, 100); break;
    case ZeroPicture::Inverted: b.header(-10000, -10000, 100, 100, 100, 100); break;
    // The frame is valid, but dividing by -2^31 millimeters leaves a size that rounds to 0 pixels.
    case ZeroPicture::MillimetersMin: b.header(10000, 10000, 100, 100, INT32_MIN, INT32_MIN); break;
    }
    b.rectangle(1, 1, 5, 5);
    b.eof();
    return b.bytes();
}

std::vector<std::uint8_t> WmfOfZeroPixels()
{
    WmfBuilder b;
    b.placeable(0, 0, 0, 100, 96);
    b.rectangle(1, 1, 5, 5);
    return b.bytes();
}

std::vector<std::uint8_t> EmfBrokenAfterThreeTexts()
{
    EmfBuilder b = picture();
    b.text_w(10, 10, 50, 22, "one", 10, 10);
    b.text_w(10, 30, 50, 42, "two", 10, 30);
    b.text_w(10, 50, 50, 62, "three", 10, 50);
    // The stray record is appended to finished bytes, so it starts exactly 16 bytes before the
    // end; the salvage test finds the break by that distance.
    auto bytes = b.bytes();
    // EMR_MOVETOEX claiming 4096 bytes where 16 follow, and no EMR_EOF.
    for (std::uint32_t v : { 27u, 4096u, 5u, 5u })
        B::put_u32(bytes, v);
    return bytes;
}

std::vector<std::uint8_t> EmfPlusOnAHugeDevice()
{
    using P = EmfPlusBuilder;
    EmfPlusBuilder b(100, 100);
    std::vector<std::uint8_t> clear, region, fill;
    P::put_u32(clear, 0xFFFFFFFF);
    b.record(0x4009, 0, clear); // Clear
    // EmfPlusObject 1, a region ([MS-EMFPLUS] 2.2.1.8): one rectangle node.
    P::put_u32(region, 0xDBC01002);
    // This counts child nodes, so a lone rectangle has 0.
    P::put_u32(region, 0);
    P::put_u32(region, 0x10000000);
    P::put_floats(region, { 30, 30, 10, 10 });
    // The high byte of the flags is the object type, 4 for a region, and the low byte is the slot
    // that FillRegion names.
    b.record(0x4008, (4 << 8) | 1, region);
    P::put_u32(fill, 0xFF0000FF);
    // Flag 0x8000 makes the data an ARGB colour, here opaque blue, instead of a brush's slot.
    b.record(0x4013, 0x8000 | 1, fill); // FillRegion 1 with a solid colour
    auto bytes = b.bytes();
    // The header's szlDevice (byte 72): INT_MIN pixels each way.
    for (std::size_t at : { 72u, 76u })
        std::memcpy(bytes.data() + at, "\x00\x00\x00\x80", 4);
    return bytes;
}

// A new builder must be added here to reach the fuzz seeds. Names must stay unique because they
// become file names.
std::vector<HostileInput> HostileInputs()
{
    std::vector<HostileInput> all;
    for (const auto& shape : DibRecordShapes()) {
        for (DibLie lie : AllDibLies)
            all.push_back({ std::string("regression_dib_") + shape.name + "_" + DibLieName(lie),
                "DIB sizes that disagree: the SETDIBITSTODEVICE patch wrote past a 2-byte header copy", SeedFor::Emf,
                EmfWithLyingDib(shape, lie) });
    }
    // The code goes into the name in decimal: 0x0142 gives regression_wmf_short_dib_322.
    for (std::uint16_t function : { 0x0F43, 0x0B41, 0x0D33, 0x0940, 0x0142 })
        all.push_back({ "regression_wmf_short_dib_" + std::to_string(function), "a WMF DIB shorter than its header",
            SeedFor::Wmf, WmfWithShortDib(function) });
    all.push_back({ "regression_huge_spacing", "signed overflow in the WMF recorder's glyph advances", SeedFor::Emf,
        EmfWithHugeSpacing() });
    all.push_back({ "regression_far_pixels", "float-to-int overflow in EMR_SETPIXELV", SeedFor::Emf,
        EmfWithFarPixels() });
    all.push_back({ "regression_huge_font", "scaled fonts of 10^9 pixels leaked in cairo", SeedFor::Emf,
        EmfWithHugeFont() });
    all.push_back({ "regression_broken_texts", "texts outside their record dropped without a word", SeedFor::Emf,
        EmfWithBrokenTexts() });
    all.push_back({ "regression_zero_frame", "a 0-byte picture file", SeedFor::Emf, EmfOfZeroPixels(ZeroPicture::Frame0) });
    all.push_back({ "regression_zero_inverted", "a 0-byte picture file", SeedFor::Emf,
        EmfOfZeroPixels(ZeroPicture::Inverted) });
    all.push_back({ "regression_zero_millimeters", "a 0-byte picture file", SeedFor::Emf,
        EmfOfZeroPixels(ZeroPicture::MillimetersMin) });
    all.push_back({ "regression_zero_placeable", "a 0-byte picture file", SeedFor::Wmf, WmfOfZeroPixels() });
    all.push_back({ "regression_emfplus_huge_device", "INT_MIN negated in the EMF+ Clear and FillRegion page",
        SeedFor::Emf, EmfPlusOnAHugeDevice() });
    all.push_back({ "regression_broken_chain", "the records before a break, for --salvage", SeedFor::Emf,
        EmfBrokenAfterThreeTexts() });
    return all;
}

} // namespace glyphmill::test
