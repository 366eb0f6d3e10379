// One EMF+ file per record family ([MS-EMFPLUS] 2.3), 100 x 100 pixels at 96 dpi.
#include "tests/emfplus_builder.h"

#include "tests/emf_builder.h"
#include "tests/wmf_builder.h"

#include <cstdio>
#include <cstring>
#include <functional>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace glyphmill::test {

// Pictures written by each format's reference library, so that the decoders are
// checked against files that nobody here encoded by hand.
std::vector<std::uint8_t> PngPicture(std::uint32_t width, std::uint32_t height, const std::vector<std::uint32_t>& argb)
{
    // libpng's RGBA format wants bytes in the order R, G, B, A, so the packed 0xAARRGGBB pixels
    // are taken apart here. `argb` must hold width * height of them, because libpng reads by the
    // dimensions and not by the vector's size.
    std::vector<std::uint8_t> rgba;
    for (std::uint32_t px : argb)
        rgba.insert(rgba.end(), { static_cast<std::uint8_t>(px >> 16), static_cast<std::uint8_t>(px >> 8), static_cast<std::uint8_t>(px),
                                    static_cast<std::uint8_t>(px >> 24) });
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With a null buffer this call just computes the size needed; the second call encodes into a
    // buffer of that size. A row stride of 0 tells libpng that the rows are packed.
    png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
    std::vector<std::uint8_t> out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr);
    // The second call sets `size` to the bytes really written, so the vector is cut to that.
    out.resize(size);
    return out;
}

std::vector<std::uint8_t> JpegPicture(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgb_row, int quality)
{
    jpeg_compress_struct cinfo {};
    jpeg_error_mgr error {};
    // The standard error handler ends the process on a fatal libjpeg error, so no status is tested
    // below.
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Given a null buffer, libjpeg allocates one with malloc and enlarges it as needed. The
    // pointer and the size are settled once jpeg_finish_compress() has run.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults are derived from in_color_space, so that must be set before this call, and any
    // quality change must come after it.
    jpeg_set_defaults(&cinfo);
    if (quality != 0)
        jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // JSAMPROW points to non-const samples, hence the copy. The same row serves each scanline, so
    // it must hold width * 3 bytes.
    std::vector<std::uint8_t> row = rgb_row;
    // jpeg_write_scanlines() advances next_scanline itself, which is what ends the loop.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows[] = { row.data() };
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<std::uint8_t> out(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    // The buffer belongs to the caller of jpeg_mem_dest() and jpeg_destroy_compress() does not
    // free it, so it is released here after the copy.
    std::free(buffer);
    return out;
}

namespace {

using B = EmfPlusBuilder;
constexpr std::uint32_t Red = 0xFFFF0000, Green = 0xFF00FF00, Blue = 0xFF0000FF;

// Together with u32s() and cat(), this writes record bodies field by field, for records that the
// builder has no helper for. The caller then supplies the type and flags to record() itself.
std::vector<std::uint8_t> floats(std::initializer_list<float> values)
{
    std::vector<std::uint8_t> d;
    B::put_floats(d, values);
    return d;
}

std::vector<std::uint8_t> u32s(std::initializer_list<std::uint32_t> values)
{
    std::vector<std::uint8_t> d;
    for (std::uint32_t v : values)
        B::put_u32(d, v);
    return d;
}

std::vector<std::uint8_t> cat(std::initializer_list<std::vector<std::uint8_t>> parts)
{
    std::vector<std::uint8_t> d;
    for (const auto& p : parts)
        d.insert(d.end(), p.begin(), p.end());
    return d;
}

// [MS-EMFPLUS] 2.2.2.24 EmfPlusLinearGradientBrushData from red to blue across the
// rectangle 10, 0, 80, 100, with `flags` and the optional data that they announce.
std::vector<std::uint8_t> linear_brush(std::uint32_t flags, std::uint32_t wrap, const std::vector<std::uint8_t>& optional)
{
    // The rectangle spans x from 10 to 90, which is the distance the colours run over. The second
    // Red and Blue fill the two reserved words after the start and end colours. `optional` must
    // hold exactly the parts that `flags` announces, in the format's order, since nothing here
    // checks it.
    return cat({ u32s({ GraphicsVersion, 4, flags, wrap }), floats({ 10, 0, 80, 100 }),
        u32s({ Red, Blue, Red, Blue }), optional });
}

// EmfPlusFillRects with the brush object `id`.
std::vector<std::uint8_t> fill_with(std::uint32_t id, std::initializer_list<float> rect)
{
    // The 1 is the rectangle count. The record's flags must leave 0x8000 clear, or the id would be
    // read as a colour.
    return cat({ u32s({ id, 1 }), floats(rect) });
}

std::vector<std::uint8_t> square_path_body()
{
    // A closed square from (20, 20) to (80, 80): type 0 starts it, 1 draws a line, and 0x81 is a
    // line that also closes the figure. The body takes 12 + 32 + 4 = 48 bytes, a size that region
    // nodes and brushes embedding it must state.
    return cat({ u32s({ GraphicsVersion, 4, 0 }), floats({ 20, 20, 80, 20, 80, 80, 20, 80 }), { 0, 1, 1, 0x81 } });
}

std::vector<std::uint8_t> png_of(std::uint32_t width, std::uint32_t height, const std::vector<std::uint32_t>& argb)
{
    return PngPicture(width, height, argb);
}

std::vector<std::uint8_t> jpeg_of(std::uint32_t width, std::uint32_t height, std::uint32_t rgb)
{
    std::vector<std::uint8_t> row;
    for (std::uint32_t x = 0; x < width; ++x)
        row.insert(row.end(), { static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8), static_cast<std::uint8_t>(rgb) });
    // Quality 95 keeps the loss on a flat colour small, though a test still needs some tolerance.
    return JpegPicture(width, height, row, 95);
}

// Output callback for giflib: UserData is the vector handed to EGifOpen(), and returning `n`
// reports that the whole block was written.
int gif_write(GifFileType* gif, const GifByteType* bytes, int n)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
    out->insert(out->end(), bytes, bytes + n);
    return n;
}

// Two colours, index 1 transparent: the left column drawn, the right one not.
std::vector<std::uint8_t> gif_of(std::uint32_t rgb)
{
    std::vector<std::uint8_t> out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, gif_write, &error);
    GifColorType colours[2] = { { static_cast<GifByteType>(rgb >> 16), static_cast<GifByteType>(rgb >> 8), static_cast<GifByteType>(rgb) },
        { 0, 0, 0 } };
    ColorMapObject* map = GifMakeMapObject(2, colours);
    // Selects GIF89a, the version that has the graphics control extension used for transparency.
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, 2, 2, 1, 0, map);
    GifByteType control[4] = { 1, 0, 0, 1 }; // transparent colour: index 1
    // A graphics control extension applies to the image that follows it, so it must precede the
    // image descriptor.
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
    EGifPutImageDesc(gif, 0, 0, 2, 2, false, nullptr);
    GifPixelType line[2] = { 0, 1 };
    EGifPutLine(gif, line, 2);
    EGifPutLine(gif, line, 2);
    // Closing writes the trailer and frees `gif`, so `out` is complete from here on. The colour
    // map made above is a separate object and needs its own release.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

// An in-memory file for libtiff's client callbacks: the contents and the position that read, write
// and seek share.
struct TiffOut {
    std::vector<std::uint8_t> bytes;
    std::size_t at = 0;
};

// A 2 x 2 RGBA TIFF with unassociated alpha: the left column opaque, the right clear.
std::vector<std::uint8_t> tiff_of(std::uint32_t rgb)
{
    TiffOut out;
    auto read = [](thandle_t h, tdata_t to, tsize_t n) -> tsize_t {
        auto* o = static_cast<TiffOut*>(h);
        // Limits the read to what is left. With 10 bytes and a position of 8, a request for 4
        // gives 2; the inner min keeps the subtraction from wrapping when the position lies beyond
        // the end.
        std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(n), o->bytes.size() - std::min(o->at, o->bytes.size()));
        std::memcpy(to, o->bytes.data() + o->at, k);
        o->at += k;
        return static_cast<tsize_t>(k);
    };
    auto write = [](thandle_t h, tdata_t from, tsize_t n) -> tsize_t {
        auto* o = static_cast<TiffOut*>(h);
        // Grows the file only when the write passes its end. libtiff seeks back to fill in
        // directory offsets, and such writes must overwrite without changing the size.
        if (o->bytes.size() < o->at + static_cast<std::size_t>(n))
            o->bytes.resize(o->at + static_cast<std::size_t>(n));
        std::memcpy(o->bytes.data() + o->at, from, static_cast<std::size_t>(n));
        o->at += static_cast<std::size_t>(n);
        return n;
    };
    auto seek = [](thandle_t h, toff_t off, int whence) -> toff_t {
        auto* o = static_cast<TiffOut*>(h);
        o->at = static_cast<std::size_t>(whence == SEEK_CUR ? o->at + off : whence == SEEK_END ? o->bytes.size() + off : off);
        return o->at;
    };
    // Nothing to close, because the TiffOut on the stack owns the bytes.
    auto close = [](thandle_t) { return 0; };
    auto size = [](thandle_t h) -> toff_t { return static_cast<TiffOut*>(h)->bytes.size(); };
    // Returning 0 says that the file cannot be mapped, which sends libtiff to the read callback.
    auto map = [](thandle_t, tdata_t*, toff_t*) { return 0; };
    auto unmap = [](thandle_t, tdata_t, toff_t) {};
    TIFF* tiff = TIFFClientOpen("picture", "w", &out, read, write, seek, close, size, map, unmap);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 2);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 2);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Declares the fourth sample as alpha that is not premultiplied into the colour; without the
    // tag its meaning would be unspecified.
    std::uint16_t extra[] = { EXTRASAMPLE_UNASSALPHA };
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    // Both rows go in one strip.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 2);
    std::uint8_t r = static_cast<std::uint8_t>(rgb >> 16), g = static_cast<std::uint8_t>(rgb >> 8), b = static_cast<std::uint8_t>(rgb);
    std::uint8_t row[8] = { r, g, b, 255, 0, 0, 0, 0 };
    TIFFWriteScanline(tiff, row, 0, 0);
    TIFFWriteScanline(tiff, row, 1, 0);
    // Closing flushes the strip and writes the directory, so the bytes may be taken only
    // afterwards.
    TIFFClose(tiff);
    return out.bytes;
}

// A 24-bit BMP file of one colour, 2 x 2 (rows of 8 bytes with their padding).
std::vector<std::uint8_t> bmp_of(std::uint32_t rgb)
{
    std::vector<std::uint8_t> d { 'B', 'M' };
    // File size 70 is the 14-byte file header, the 40-byte info header and 16 bytes of pixels; the
    // pixels therefore start at 54. The other numbers are the info header's own size, the width
    // and the height.
    for (std::uint32_t v : { 70u, 0u, 54u, 40u, 2u, 2u })
        B::put_u32(d, v);
    B::put_u16(d, 1);
    B::put_u16(d, 24);
    // No compression, then 16 bytes of pixel data; the resolution and palette fields stay zero.
    for (std::uint32_t v : { 0u, 16u, 0u, 0u, 0u, 0u })
        B::put_u32(d, v);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 2; ++x)
            d.insert(d.end(), { static_cast<std::uint8_t>(rgb), static_cast<std::uint8_t>(rgb >> 8), static_cast<std::uint8_t>(rgb >> 16) });
        // Two pixels take 6 bytes and BMP rows are multiples of four, so two more follow. A
        // positive height stores the bottom row first, which makes no difference with a single
        // colour.
        d.insert(d.end(), { 0, 0 });
    }
    return d;
}

// An EMF of one inch square on a 1024 x 768 device over 320 x 240 mm (81 pixels to
// the inch) whose left half is black.
std::vector<std::uint8_t> half_black_emf()
{
    EmfBuilder emf;
    // 0x80000004 is the stock black brush. The rectangle ends at 41 of about 81 pixels; drawn into
    // x 20 to 80 it reaches about x = 50, so a probe at 30 is black and one at 70 stays white.
    emf.header(2540, 2540).select_object(0x80000004u).rectangle(0, 0, 41, 82).eof();
    return emf.bytes();
}

// The same picture drawn whole but clipped to its left half (EMR_INTERSECTCLIPRECT),
// with a word in each half: the clip and the text both survive the embedding, the
// word in the clipped half drawn nowhere.
std::vector<std::uint8_t> clipped_emf_with_text()
{
    EmfBuilder emf;
    // The clip has to come before the rectangle, which now covers the full picture; whatever is
    // white on the right is due to the clip alone.
    emf.header(2540, 2540).record(30, { 0, 0, 41, 82 }).select_object(0x80000004u).rectangle(0, 0, 82, 82);
    emf.font(1, -12, "Arial").select_object(1).record(18, { 1 }).record(24, { 0xFFFFFF }); // EMR_SETBKMODE transparent, EMR_SETTEXTCOLOR white
    // "Inner" starts at x = 4, inside the clip that ends at 41; "Cut" starts at 50, outside it.
    emf.text_w(0, 0, -1, -1, "Inner", 4, 10).text_w(0, 0, -1, -1, "Cut", 50, 10).eof();
    return emf.bytes();
}

// The same as a WMF of 100 x 100 logical units, without its placeable header.
std::vector<std::uint8_t> half_black_wmf()
{
    WmfBuilder wmf;
    wmf.window_org(0, 0).window_ext(100, 100).brush(0, 0x000000).select_object(0).rectangle(0, 0, 51, 101);
    auto bytes = wmf.bytes();
    // Drops the 22 bytes of the placeable header, so that the data matches metafile type 1, a
    // plain WMF.
    return { bytes.begin() + 22, bytes.end() };
}

// [MS-EMFPLUS] 2.2.2.40 EmfPlusRegionNode: a rectangle leaf, or an operator over two.
std::vector<std::uint8_t> rect_node(float x, float y, float w, float h)
{
    return cat({ u32s({ 0x10000000 }), floats({ x, y, w, h }) });
}

std::vector<std::uint8_t> op_node(std::uint32_t op, const std::vector<std::uint8_t>& left, const std::vector<std::uint8_t>& right)
{
    // Nodes are stored in prefix order, the operator before its two operands. An operand may
    // itself be an operator node, so trees nest by passing one result into another call.
    return cat({ u32s({ op }), left, right });
}

// The two squares every region case combines: A (10, 10)-(60, 60), B (40, 40)-(90, 90).
std::vector<std::uint8_t> two_squares(std::uint32_t op)
{
    // The squares overlap from (40, 40) to (60, 60), which makes (50, 50) a point in both, (20,
    // 20) one in A alone, (80, 80) one in B alone and (80, 20) one in neither. The region rows
    // pick a painted and a blank point from these to tell the operators apart: 1 and, 2 union, 3
    // xor, 4 exclude, 5 complement.
    return op_node(op, rect_node(10, 10, 50, 50), rect_node(40, 40, 50, 50));
}

} // namespace

// Table-driven: each row holds a function that adds records to a fresh builder, along with what
// the picture should show. The loop at the end runs the functions and copies the expectations. A
// new case needs only a new row.
std::vector<EmfPlusFamily> EmfPlusFamilies()
{
    // Rows are initialised by position, so the order of these fields matters, and a new field
    // belongs at the end with a default. A row whose x is -1 names no single painted pixel and
    // gives text or probes instead.
    struct Row {
        const char* name;
        std::function<void(B&)> build;
        std::int32_t x, y;
        std::uint32_t rgb;
        std::int32_t blank_x = -1, blank_y = -1;
        const char* text = "";
        bool dual = false;
        std::vector<EmfPlusProbe> probes = {};
        std::int32_t darkest = -1;
        std::uint32_t tolerance = 0;
    };
    // The ends and the middle of a gradient from red to blue along x, 10 to 90.
    const std::vector<EmfPlusProbe> red_to_blue = { { 10, 50, 0xFD0002, 4 }, { 50, 50, 0x7E0081, 3 }, { 89, 50, 0x0200FD, 4 } };
    // Flags written by hand follow the builder's scheme: 0x0303 on an object record is a path in
    // slot 3, and 0x8003 on a fill is that path with a colour in place of a brush.
    const Row rows[] = {
        { "fill_rects", [](B& b) { b.fill_rects(Red, { { 10, 10, 30, 30 } }); }, 20, 20, 0xFF0000, 60, 60 },
        { "draw_rects",
            [](B& b) { b.pen(0, 4, Blue).record(0x400B, 0, cat({ u32s({ 1 }), floats({ 10, 10, 60, 60 }) })); }, 10, 40,
            0x0000FF, 40, 40 },
        { "fill_polygon",
            [](B& b) { b.record(0x400C, 0x8000, cat({ u32s({ Green, 3 }), floats({ 10, 90, 90, 90, 50, 10 }) })); }, 50, 70,
            0x00FF00, 5, 5 },
        { "draw_lines",
            [](B& b) { b.pen(1, 6, Red).record(0x400D, 1, cat({ u32s({ 2 }), floats({ 10, 50, 90, 50 }) })); }, 50, 50,
            0xFF0000, 50, 20 },
        { "fill_ellipse", [](B& b) { b.record(0x400E, 0x8000, cat({ u32s({ Blue }), floats({ 20, 20, 60, 60 }) })); }, 50,
            50, 0x0000FF, 22, 22 },
        { "fill_pie",
            [](B& b) { b.record(0x4010, 0x8000, cat({ u32s({ Green }), floats({ 0, 90, 10, 10, 80, 80 }) })); }, 65, 65,
            0x00FF00, 35, 35 },
        { "draw_arc", [](B& b) { b.pen(2, 6, Red).record(0x4012, 2, floats({ 0, 180, 10, 10, 80, 80 })); }, 50, 89,
            0xFF0000, 50, 11 },
        { "fill_path",
            [](B& b) {
                b.record(0x4008, 0x0303, square_path_body());
                // The path comes from the flags and the colour from the body.
                b.record(0x4014, 0x8003, u32s({ Blue }));
            },
            50, 50, 0x0000FF, 10, 10 },
        { "draw_path",
            [](B& b) {
                b.record(0x4008, 0x0303, square_path_body());
                // The flags name path 3 and the body names pen 4, so the pen must be defined
                // before this record is played.
                b.pen(4, 4, Green).record(0x4015, 3, u32s({ 4 }));
            },
            20, 50, 0x00FF00, 50, 50 },
        { "fill_closed_curve",
            [](B& b) {
                // The tension of 0.5 bends the curve outside the square of its points, which is
                // why the blank pixel is taken far out at (2, 2).
                b.record(0x4016, 0x8000, cat({ u32s({ Red }), floats({ 0.5f }), u32s({ 4 }), floats({ 20, 20, 80, 20, 80, 80, 20, 80 }) }));
            },
            50, 50, 0xFF0000, 2, 2 },
        { "draw_beziers",
            [](B& b) { b.pen(5, 6, Blue).record(0x4019, 5, cat({ u32s({ 4 }), floats({ 10, 50, 40, 50, 60, 50, 90, 50 }) })); },
            50, 50, 0x0000FF, 50, 80 },
        { "draw_image",
            [](B& b) {
                b.image(6, 2, 2, { Red, Red, Red, Red });
                b.record(0x401A, 6, cat({ u32s({ 0xFFFFFFFF, 2 }), floats({ 0, 0, 2, 2, 20, 20, 40, 40 }) }));
            },
            40, 40, 0xFF0000, 70, 70 },
        { "draw_image_points",
            [](B& b) {
                b.image(7, 2, 2, { Green, Green, Green, Green });
                // Three points place the image: top left (50, 10), top right (90, 10) and bottom
                // left (50, 90). The fourth corner, (90, 90), follows from them.
                b.record(0x401B, 7, cat({ u32s({ 0xFFFFFFFF, 2 }), floats({ 0, 0, 2, 2 }), u32s({ 3 }), floats({ 50, 10, 90, 10, 50, 90 }) }));
            },
            70, 50, 0x00FF00, 20, 50 },
        { "draw_image_rgb565",
            [](B& b) {
                // A 2 x 2 PixelFormat16bppRGB565 bitmap, rows of 4 bytes: pure red.
                b.record(0x4008, 0x0514, cat({ u32s({ GraphicsVersion, 1, 2, 2, 4, 0x00021006, 0 }), { 0x00, 0xF8, 0x00, 0xF8, 0x00, 0xF8, 0x00, 0xF8 } }));
                // Slot 20 is the 0x14 in the object's flags 0x0514.
                b.record(0x401A, 20, cat({ u32s({ 0xFFFFFFFF, 2 }), floats({ 0, 0, 2, 2, 20, 20, 40, 40 }) }));
            },
            40, 40, 0xFF0000, 70, 70 },
        { "clip_rect",
            [](B& b) {
                // Combine mode 0 in the flags replaces the clip. The fill covers the whole
                // picture, so x = 75 stays white only if the clip at x = 50 holds.
                b.record(0x4032, 0x0000, floats({ 0, 0, 50, 100 }));
                b.fill_rects(Red, { { 0, 0, 100, 100 } });
            },
            25, 50, 0xFF0000, 75, 50 },
        { "clip_path",
            [](B& b) {
                b.record(0x4008, 0x0308, square_path_body());
                // The low byte selects path 8 and the mode bits are 0, replace. The record has no
                // body.
                b.record(0x4033, 0x0008, {});
                b.fill_rects(Blue, { { 0, 0, 100, 100 } });
            },
            50, 50, 0x0000FF, 10, 10 },
        { "fill_region",
            [](B& b) {
                b.record(0x4008, 0x0409, cat({ u32s({ GraphicsVersion, 0, 0x10000000 }), floats({ 30, 30, 40, 40 }) }));
                // Slot 9 is the region defined just above, painted in the colour from the body.
                b.record(0x4013, 0x8009, u32s({ Green }));
            },
            50, 50, 0x00FF00, 10, 10 },
        { "world_transform",
            [](B& b) {
                // Moves the origin to (40, 40), so the rectangle at 0 to 20 lands at 40 to 60.
                // Were the record ignored, (10, 10) would be painted instead of (50, 50).
                b.record(0x402D, 0, floats({ 40, 40 }));
                b.fill_rects(Red, { { 0, 0, 20, 20 } });
            },
            50, 50, 0xFF0000, 10, 10 },
        { "set_world_transform",
            [](B& b) {
                // Scale by 2, then shift by 10: the edges at 10 and 20 land at 30 and 50.
                b.record(0x402A, 0, floats({ 2, 0, 0, 2, 10, 10 }));
                b.fill_rects(Blue, { { 10, 10, 10, 10 } });
            },
            40, 40, 0x0000FF, 20, 20 },
        { "page_transform",
            [](B& b) {
                b.record(0x4030, 6, floats({ 1 })); // millimetres
                // At 96 dpi, 5 mm is about 19 pixels and 10 mm about 38, so (28, 28) is inside.
                // Taken as pixels the rectangle would end at 10 and miss it.
                b.fill_rects(Green, { { 5, 5, 5, 5 } });
            },
            28, 28, 0x00FF00, 12, 12 },
        { "save_restore",
            [](B& b) {
                b.record(0x4025, 0, u32s({ 7 }));
                b.record(0x402D, 0, floats({ 1000, 1000 }));
                // The index must match the one given to the save. Without the restore the fill
                // would be shifted by 1000 and fall outside the picture.
                b.record(0x4026, 0, u32s({ 7 }));
                b.fill_rects(Red, { { 10, 10, 20, 20 } });
            },
            20, 20, 0xFF0000, 60, 60 },
        { "container",
            [](B& b) {
                // Maps the source 0 to 100 onto the destination 50 to 100, so the full-size fill
                // below covers just the bottom right quarter.
                b.record(0x4027, 0, cat({ floats({ 50, 50, 50, 50, 0, 0, 100, 100 }), u32s({ 3 }) }));
                b.fill_rects(Blue, { { 0, 0, 100, 100 } });
                b.record(0x4029, 0, u32s({ 3 }));
            },
            75, 75, 0x0000FF, 25, 25 },
        { "clear", [](B& b) { b.record(0x4009, 0, u32s({ Green })); }, 50, 50, 0x00FF00 },
        { "draw_string",
            [](B& b) {
                // Unit 2 is pixels and style 1 is bold.
                b.font(10, 14, 2, 1, "Arial").string_format(11, 0, 0);
                b.string(10, 0xFF000000, 11, "Hello EMF+", { 5, 30, 90, 20 });
            },
            -1, -1, 0, 5, 80, "Hello EMF+" },
        { "draw_driver_string",
            [](B& b) {
                b.font(12, 14, 2, 0, "Arial");
                // 0x800C is a colour in the body plus font 12. The text is given as UTF-16 bytes,
                // with one position for each of the two characters; the zero before the count says
                // that no matrix follows.
                b.record(0x4036, 0x800C,
                    cat({ u32s({ 0xFF000000, 1 /* CmapLookup */, 0, 2 }), { 'O', 0, 'K', 0 }, floats({ 10, 50, 22, 50 }) }));
            },
            -1, -1, 0, 80, 80, "OK" },
        { "continued_object",
            [](B& b) {
                // Splits a 12-byte solid brush into three records of 4 bytes. The fill after it
                // uses slot 13, so red appears only if the pieces were joined again.
                b.continued_object(13, 1, u32s({ GraphicsVersion, 0, Red }), 4);
                b.record(0x400A, 13, cat({ u32s({ 13, 1 }), floats({ 10, 10, 30, 30 }) }));
            },
            20, 20, 0xFF0000, 60, 60 },
        { "get_dc_gdi_records",
            [](B& b) {
                b.record(0x4004, 0, {});
                // gdi() flushes the queue, so GetDC is written ahead of the GDI records that
                // depend on it.
                b.gdi(37, { static_cast<std::int32_t>(0x80000004u) }); // EMR_SELECTOBJECT BLACK_BRUSH
                b.gdi(43, { 10, 10, 40, 40 });                            // EMR_RECTANGLE
            },
            25, 25, 0x000000, 70, 70 },
        { "dual_keeps_gdi",
            [](B& b) {
                // The two halves disagree on purpose: the EMF+ fill would turn everything red,
                // while the GDI half paints one black square. Black at (25, 25) and white at (70,
                // 70) show which half was drawn.
                b.fill_rects(Red, { { 0, 0, 100, 100 } });
                b.gdi(37, { static_cast<std::int32_t>(0x80000004u) });
                b.gdi(43, { 10, 10, 40, 40 });
            },
            25, 25, 0x000000, 70, 70, "", true },
        { "draw_image_png",
            [](B& b) {
                // The right column is white with alpha 0. Each source pixel covers 20 units, so
                // red fills x 20 to 40 and the part from 40 to 60 leaves the page showing.
                b.compressed_image(21, png_of(2, 2, { Red, 0x00FFFFFF, Red, 0x00FFFFFF }));
                b.draw_image(21, { 0, 0, 2, 2 }, { 20, 20, 40, 40 });
            },
            30, 40, 0xFF0000, 50, 40 },
        { "draw_image_jpeg",
            [](B& b) {
                // JPEG is lossy, hence the row's tolerance of 6 per channel.
                b.compressed_image(22, jpeg_of(16, 16, 0x3070C0));
                b.draw_image(22, { 0, 0, 16, 16 }, { 20, 20, 60, 60 });
            },
            50, 50, 0x3070C0, 10, 10, "", false, {}, -1, 6 },
        { "draw_image_gif",
            [](B& b) {
                b.compressed_image(23, gif_of(0x00FF00));
                b.draw_image(23, { 0, 0, 2, 2 }, { 20, 20, 40, 40 });
            },
            30, 40, 0x00FF00, 50, 40 },
        { "draw_image_tiff",
            [](B& b) {
                b.compressed_image(24, tiff_of(0x0000FF));
                b.draw_image(24, { 0, 0, 2, 2 }, { 20, 20, 40, 40 });
            },
            30, 40, 0x0000FF, 50, 40 },
        { "draw_image_bmp",
            [](B& b) {
                b.compressed_image(25, bmp_of(0xFF0000));
                b.draw_image(25, { 0, 0, 2, 2 }, { 20, 20, 40, 40 });
            },
            40, 40, 0xFF0000, 70, 70 },
        { "embedded_emf",
            [](B& b) {
                b.metafile_image(26, 3, half_black_emf());
                // The source is given in the metafile's device pixels, about 81 to its one inch.
                b.draw_image(26, { 0, 0, 81, 81 }, { 20, 20, 60, 60 });
            },
            30, 50, 0x000000, 70, 50 },
        { "embedded_wmf",
            [](B& b) {
                b.metafile_image(27, 1, half_black_wmf());
                // The source here is in the window's 100 logical units.
                b.draw_image(27, { 0, 0, 100, 100 }, { 20, 20, 60, 60 });
            },
            30, 50, 0x000000, 70, 50 },
        { "embedded_emf_clip_and_text",
            [](B& b) {
                b.metafile_image(26, 3, clipped_emf_with_text());
                b.draw_image(26, { 0, 0, 81, 81 }, { 20, 20, 60, 60 });
            },
            30, 50, 0x000000, 70, 70, "Inner" },
        { "region_and", [](B& b) { b.region(28, two_squares(1)).record(0x4013, 0x801C, u32s({ Green })); }, 50, 50, 0x00FF00, 20, 20 },
        { "region_union", [](B& b) { b.region(28, two_squares(2)).record(0x4013, 0x801C, u32s({ Green })); }, 80, 80, 0x00FF00, 80, 20 },
        { "region_xor", [](B& b) { b.region(28, two_squares(3)).record(0x4013, 0x801C, u32s({ Green })); }, 20, 20, 0x00FF00, 50, 50 },
        { "region_exclude", [](B& b) { b.region(28, two_squares(4)).record(0x4013, 0x801C, u32s({ Green })); }, 20, 20, 0x00FF00, 50, 50 },
        { "region_complement", [](B& b) { b.region(28, two_squares(5)).record(0x4013, 0x801C, u32s({ Green })); }, 80, 80, 0x00FF00, 50, 50 },
        { "region_infinite_minus_path",
            [](B& b) {
                // Everything but a path's square: 0x10000003 infinite, 0x10000001 a path.
                auto path = square_path_body();
                // Operator 4 takes the path away from the infinite region. A path node carries the
                // byte length of its path, 48 here, before the path itself.
                b.region(28, op_node(4, u32s({ 0x10000003 }), cat({ u32s({ 0x10000001, static_cast<std::uint32_t>(path.size()) }), path })));
                b.record(0x4013, 0x801C, u32s({ Blue }));
            },
            10, 10, 0x0000FF, 50, 50 },
        { "clip_region",
            [](B& b) {
                b.region(29, two_squares(3));
                // 0x1D is slot 29. With the xor region as clip, the overlap around (50, 50) must
                // stay white under the full fill.
                b.record(0x4034, 0x001D, {}); // replace the clip
                b.fill_rects(Red, { { 0, 0, 100, 100 } });
            },
            20, 20, 0xFF0000, 50, 50 },
        { "draw_string_wrapped",
            [](B& b) {
                b.font(14, 10, 2, 0, "Arial").string_format(15, 1, 0);
                // The layout is 50 wide, too narrow for the four words on one line, so the text
                // has to break. Format 15 has alignment 1, which centres the lines; (90, 50) lies
                // beyond the layout's right edge at 60.
                b.string(14, 0xFF000000, 15, "alpha beta gamma delta", { 10, 30, 50, 60 });
            },
            -1, -1, 0, 90, 50, "gamma" },
        // Brushes that GDI has not: each drawn through its figure as a clip.
        { "linear_gradient",
            [](B& b) {
                // 0x010E is a brush in slot 14. Probes follow pixel centres: at x = 50 the
                // fraction is (50.5 - 10) / 80 = 0.506, which gives blue 0x81 and red 0x7E.
                b.record(0x4008, 0x010E, linear_brush(0, 0, {}));
                b.record(0x400A, 14, fill_with(14, { 10, 10, 80, 80 }));
            },
            -1, -1, 0, 5, 5, "", false, red_to_blue },
        { "linear_gradient_blend_factors",
            [](B& b) {
                // BrushDataBlendFactorsH: all red up to the middle, then to blue.
                b.record(0x4008, 0x010E, linear_brush(0x08, 0, cat({ u32s({ 3 }), floats({ 0, 0.5f, 1, 0, 0, 1 }) })));
                // Position 0.5 still has factor 0, so x = 40 is pure red. At x = 70 the fraction
                // is 0.756, the factor 0.512, and blue comes to 0x83.
                b.record(0x400A, 14, fill_with(14, { 10, 10, 80, 80 }));
            },
            40, 50, 0xFF0000, 5, 5, "", false, { { 70, 50, 0x7C0083, 3 } } },
        { "linear_gradient_preset_colors",
            [](B& b) {
                // The preset colours replace the brush's own red and blue ends; the green in the
                // middle shows that they were used.
                b.record(0x4008, 0x010E, linear_brush(0x04, 0, cat({ u32s({ 3 }), floats({ 0, 0.5f, 1 }), u32s({ Red, Green, Blue }) })));
                b.record(0x400A, 14, fill_with(14, { 10, 10, 80, 80 }));
            },
            -1, -1, 0, 5, 5, "", false, { { 10, 50, 0xFD0200, 4 }, { 50, 50, 0x00FC03, 4 }, { 89, 50, 0x0003FC, 4 } } },
        { "linear_gradient_transform",
            [](B& b) {
                // BrushDataTransform: turned a quarter, the gradient runs down the page.
                b.record(0x4008, 0x010E, linear_brush(0x02, 0, floats({ 0, 1, -1, 0, 0, 0 })));
                // The matrix sends (x, y) to (-y, x), so the colours run along y from 10 to 90.
                // The turned rectangle lies left of x = 0, and the fill shows its tiled repeats,
                // which are alike at any x.
                b.record(0x400A, 14, fill_with(14, { 10, 10, 80, 80 }));
            },
            -1, -1, 0, 5, 5, "", false,
            { { 50, 10, 0xFD0002, 4 }, { 10, 50, 0x7E0081, 3 }, { 89, 50, 0x7E0081, 3 }, { 50, 89, 0x0200FD, 4 } } },
        { "path_gradient",
            [](B& b) {
                // Blue at the centre of the square, red on its edges.
                b.record(0x4008, 0x010F,
                    cat({ u32s({ GraphicsVersion, 3, 0, 0, Blue }), floats({ 50, 50 }), u32s({ 1, Red, 4 }),
                        floats({ 10, 10, 90, 10, 90, 90, 10, 90 }) }));
                // Flags of 0 make the first word a brush slot. At x = 30 the pixel centre is 20.5
                // / 40 = 0.51 of the way from edge to centre, hence blue 0x83.
                b.record(0x400C, 0, cat({ u32s({ 15, 4 }), floats({ 10, 10, 90, 10, 90, 90, 10, 90 }) }));
            },
            -1, -1, 0, 5, 5, "", false, { { 50, 50, 0x0000FF, 6 }, { 30, 50, 0x7C0083, 3 }, { 10, 50, 0xF80007, 8 } } },
        { "path_gradient_boundary_path",
            [](B& b) {
                // BrushDataPath, BrushDataPresetColors and BrushDataFocusScales: the
                // preset colours run from the boundary (red) to the centre (blue).
                auto path = square_path_body();
                b.record(0x4008, 0x010F,
                    cat({ u32s({ GraphicsVersion, 3, 0x45, 0, Green }), floats({ 50, 50 }), u32s({ 1, Red }),
                        u32s({ static_cast<std::uint32_t>(path.size()) }), path, u32s({ 2 }), floats({ 0, 1 }),
                        u32s({ Red, Blue, 2 }), floats({ 0, 0 }) }));
                // Flags 0x45 announce the three optional parts. The centre colour is green, yet
                // the probe at (50, 50) expects blue, because the preset colours take precedence.
                b.record(0x400C, 0, cat({ u32s({ 15, 4 }), floats({ 20, 20, 80, 20, 80, 80, 20, 80 }) }));
            },
            -1, -1, 0, 10, 10, "", false, { { 50, 50, 0x0000FF, 6 }, { 35, 50, 0x7B0084, 3 } } },
        { "linear_gradient_vertical_factors",
            [](B& b) {
                // BrushDataBlendFactorsV alone: the gradient runs down the rectangle.
                b.record(0x4008, 0x010E, linear_brush(0x10, 0, cat({ u32s({ 2 }), floats({ 0, 1, 0, 1 }) })));
                // The brush rectangle runs from y = 0 to 100, not from the fill's edge, so the
                // fill already starts at a tenth of the way: y = 10 gives 0.105 and blue 0x1B.
                b.record(0x400A, 14, fill_with(14, { 10, 10, 80, 80 }));
            },
            -1, -1, 0, 5, 5, "", false, { { 50, 10, 0xE4001B, 3 }, { 50, 89, 0x1B00E4, 3 } } },
        { "texture_brush",
            [](B& b) {
                // A red and blue picture, ten times its size, each other tile mirrored.
                b.record(0x4008, 0x0110,
                    cat({ u32s({ GraphicsVersion, 2, 0x02, 1 }), floats({ 10, 0, 0, 10, 0, 0 }),
                        u32s({ GraphicsVersion, 1, 2, 1, 8, 0x0026200A, 0, Red, Blue }) }));
                // The tile is 20 wide, red then blue, and its neighbour is mirrored: red to 10,
                // blue from 10 to 30, red from 30 to 40. The probe at 25 would be red without the
                // mirroring.
                b.record(0x400A, 16, fill_with(16, { 0, 0, 100, 100 }));
            },
            5, 5, 0xFF0000, -1, -1, "", false, { { 15, 5, 0x0000FF, 0 }, { 25, 5, 0x0000FF, 0 }, { 35, 5, 0xFF0000, 0 } } },
        { "hatch_brush",
            [](B& b) {
                // The pattern alternates pixel by pixel, so (40, 40) has the foreground and its
                // neighbour (41, 40) the background.
                b.record(0x4008, 0x0111, u32s({ GraphicsVersion, 1, 12 /* HatchStyle50Percent */, Red, Green }));
                b.record(0x400A, 17, fill_with(17, { 0, 0, 100, 100 }));
            },
            40, 40, 0xFF0000, -1, -1, "", false, { { 41, 40, 0x00FF00, 0 } } },
        { "hatch_brush_no_background",
            [](B& b) {
                // The background has alpha 0, so (41, 40) must keep the white of the page.
                b.record(0x4008, 0x0111, u32s({ GraphicsVersion, 1, 12, Red, 0x0000FF00 }));
                b.record(0x400A, 17, fill_with(17, { 0, 0, 100, 100 }));
            },
            40, 40, 0xFF0000, 41, 40 },
        { "alpha_fill",
            [](B& b) {
                b.fill_rects(Blue, { { 0, 0, 50, 100 } });
                // Alpha 0x80 is 128 of 255. Over blue this gives red 0x80 and blue 0x7F; over
                // white, green and blue drop to 0x7F.
                b.fill_rects(0x80FF0000, { { 0, 0, 100, 100 } });
            },
            -1, -1, 0, -1, -1, "", false, { { 25, 50, 0x80007F, 2 }, { 75, 50, 0xFF7F7F, 2 } } },
        { "alpha_pen",
            [](B& b) { b.pen(1, 6, 0x80000000).record(0x400D, 1, cat({ u32s({ 2 }), floats({ 10, 50, 90, 50 }) })); },
            -1, -1, 0, 50, 20, "", false, { { 50, 50, 0x7F7F7F, 2 } } },
        { "gradient_pen",
            [](B& b) {
                // The pen is written by hand because pen() can embed only a solid brush. The
                // gradient takes that brush's place after the width.
                b.record(0x4008, 0x0201, cat({ u32s({ GraphicsVersion, 0, 0, 0 }), floats({ 6 }), linear_brush(0, 0, {}) }));
                b.record(0x400D, 1, cat({ u32s({ 2 }), floats({ 10, 50, 90, 50 }) }));
            },
            -1, -1, 0, 50, 20, "", false, { { 12, 50, 0xF70008, 4 }, { 88, 50, 0x0500FA, 4 } } },
        { "alpha_text",
            [](B& b) {
                b.font(10, 14, 2, 1, "Arial").string_format(11, 0, 0);
                // Alpha 0x99 is 153, so black over white gets no darker than 255 - 153 = 102, the
                // row's `darkest`.
                b.string(10, 0x99000000, 11, "Hello alpha", { 5, 30, 90, 20 });
            },
            -1, -1, 0, 5, 80, "Hello alpha", false, {}, 102 },
        { "alpha_dashed_pen",
            [](B& b) {
                // PenDataDashedLine with DashStyleDash: its dashes survive the alpha.
                b.record(0x4008, 0x0201, cat({ u32s({ GraphicsVersion, 0, 0x20, 0 }), floats({ 4 }), u32s({ 1 }),
                    u32s({ GraphicsVersion, 0, 0x80000000 }) }));
                // With a width of 4, a dash is 12 long and a gap 4. The first dash runs from x =
                // 10 to 22 and the gap to 26, so 15 is grey and 24 is white.
                b.record(0x400D, 1, cat({ u32s({ 2 }), floats({ 10, 50, 90, 50 }) }));
            },
            -1, -1, 0, 24, 50, "", false, { { 15, 50, 0x7F7F7F, 2 } } },
    };
    std::vector<EmfPlusFamily> out;
    for (const Row& row : rows) {
        // Each row gets its own builder, so slots and graphics state do not carry over between
        // cases.
        B b(100, 100, row.dual);
        row.build(b);
        EmfPlusFamily f;
        f.name = row.name;
        // Holds what was queued since the last flush, without the EmfPlusHeader or the end record.
        // Rows that end in gdi() leave this empty. The copy is needed because the reference dies
        // with `b`.
        f.records = b.pending_records();
        // bytes() works on a copy of the builder, so it does not matter that the queue is read
        // before it.
        f.emf = b.bytes();
        f.x = row.x;
        f.y = row.y;
        f.rgb = row.rgb;
        f.blank_x = row.blank_x;
        f.blank_y = row.blank_y;
        f.text = row.text;
        f.gdi_half = row.dual;
        f.tolerance = row.tolerance;
        f.probes = row.probes;
        f.darkest = row.darkest;
        out.push_back(std::move(f));
    }
    return out;
}

} // namespace glyphmill::test
