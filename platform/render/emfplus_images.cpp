/*
 * Decodes a compressed picture held in memory into 32-bit ARGB words whose colours are not
 * premultiplied. DecodeCompressedImage picks a decoder by the leading bytes. Each decoder reads
 * the declared size, passes it to size_allowed, sizes the output with allocate and fills it, or
 * returns false with the reason in `why`. PNG and TIFF are decoded straight into the output and
 * then rewritten in place, JPEG and GIF are converted row by row, and BMP goes through DecodeDib.
 * The GIF and TIFF libraries read through callbacks that share a MemorySource cursor, which lives
 * in the decoder's frame and so has to outlast the library's handle.
 */
#include "platform/render/emfplus_images.h"

#include "platform/gdi/bitmap.h"
#include "platform/io/errors.h"
#include "platform/render/image_codecs.h"

#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace glyphmill {

namespace {

// Every decoder is asked the picture's size first and refused past the limits, so a
// small file that declares a huge picture costs nothing.
bool size_allowed(std::uint64_t width, std::uint64_t height, const char* format, std::string& why)
{
    // Zero sides are refused here too, with the same message. Callers pass values that fit 32
    // bits, so the 64-bit product cannot wrap around.
    if (width == 0 || height == 0 || width > MaxDecodedSide || height > MaxDecodedSide
        || width * height > MaxDecodedPixels) {
        why = std::string(format) + ": a picture of " + std::to_string(width) + " x " + std::to_string(height)
            + " pixels is past the limit";
        return false;
    }
    return true;
}

// Call it after size_allowed, since the sizes are narrowed to signed 32 bits here. The zero fill
// means fully transparent, which decode_gif_frame relies on for pixels it skips.
void allocate(ArgbPixels& out, std::uint32_t width, std::uint32_t height)
{
    out.Width = static_cast<std::int32_t>(width);
    out.Height = static_cast<std::int32_t>(height);
    out.Argb.assign(static_cast<std::size_t>(width) * height, 0);
}

// ---- PNG: libpng's simplified reader, which keeps its own error state --------------

bool decode_png(std::span<const std::uint8_t> bytes, ArgbPixels& out, std::string& why)
{
    // The simplified API wants the structure zeroed and its version set before the first call.
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        why = std::string("PNG: ") + image.message;
        png_image_free(&image);
        return false;
    }
    if (!size_allowed(image.width, image.height, "PNG", why)) {
        png_image_free(&image);
        return false;
    }
    // B, G, R, A in memory: 0xAARRGGBB as a little-endian word, not premultiplied.
    image.format = PNG_FORMAT_BGRA;
    allocate(out, image.width, image.height);
    // A row stride of 0 means tightly packed rows, which is the layout of Argb. No background
    // colour is given, so the alpha channel is kept.
    if (!png_image_finish_read(&image, nullptr, out.Argb.data(), 0, nullptr)) {
        why = std::string("PNG: ") + image.message;
        png_image_free(&image);
        return false;
    }
    png_image_free(&image);
    // Rebuilds each word from its bytes so that the result does not depend on the machine's byte
    // order: bytes 10 20 30 FF (hex) become 0xFF302010. On a little-endian machine the value stays
    // the same. All four bytes are read before the word is overwritten.
    for (std::uint32_t& px : out.Argb) {
        const auto* b = reinterpret_cast<const std::uint8_t*>(&px);
        px = (static_cast<std::uint32_t>(b[3]) << 24) | (static_cast<std::uint32_t>(b[2]) << 16)
            | (static_cast<std::uint32_t>(b[1]) << 8) | b[0];
    }
    return true;
}

// ---- JPEG: libjpeg(-turbo), whose errors leave by longjmp -------------------------

struct JpegError {
    // Has to stay the first member: jpeg_fail gets a pointer to the manager and casts it to the
    // whole JpegError.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default error_exit, which ends the process. The library does not expect this
// handler to return, so it saves the text and jumps back to the setjmp in jpeg_run.
void jpeg_fail(j_common_ptr cinfo)
{
    auto* error = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, error->message);
    std::longjmp(error->jump, 1);
}

// Drops warnings and trace messages, which libjpeg would otherwise print to stderr.
void jpeg_quiet(j_common_ptr, int) { }

// Everything the decoder changes lives behind the references, never in this frame's
// own variables, so nothing is left indeterminate when an error jumps back here.
bool jpeg_run(jpeg_decompress_struct& cinfo, JpegError& error, std::span<const std::uint8_t> bytes, ArgbPixels& out,
    std::vector<std::uint8_t>& row, std::string& why)
{
    // Returns 0 when first called and 1 after jpeg_fail jumps here. It has to run before the first
    // library call, because even creating the decompressor can report an error.
    if (setjmp(error.jump))
        return false;
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    if (!size_allowed(cinfo.image_width, cinfo.image_height, "JPEG", why))
        return false;
    // libjpeg does not convert CMYK to RGB, so both four-ink colour spaces are read as CMYK and
    // converted below. Everything else comes out as B, G, R and a filler byte. Either way a pixel
    // takes 4 bytes, which the row buffer's size relies on.
    bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    jpeg_start_decompress(&cinfo);
    allocate(out, cinfo.output_width, cinfo.output_height);
    row.assign(static_cast<std::size_t>(cinfo.output_width) * 4, 0);
    while (cinfo.output_scanline < cinfo.output_height) {
        // Taken before the read, because jpeg_read_scanlines moves output_scanline on to the next
        // row.
        std::uint32_t y = cinfo.output_scanline;
        JSAMPROW rows[] = { row.data() };
        if (jpeg_read_scanlines(&cinfo, rows, 1) != 1)
            break;
        std::uint32_t* to = out.Argb.data() + static_cast<std::size_t>(y) * cinfo.output_width;
        for (std::uint32_t x = 0; x < cinfo.output_width; ++x) {
            const std::uint8_t* p = row.data() + static_cast<std::size_t>(x) * 4;
            std::uint32_t r, g, b;
            if (cmyk) {
                // Adobe's writers store CMYK inverted ("0 is full ink").
                std::uint32_t c = p[0], m = p[1], yy = p[2], k = p[3];
                // After this step 255 means no ink in every channel, whichever way the file stored
                // it. The products below then give RGB: c = 255 with k = 255 gives r = 255, and k
                // = 0 gives black whatever the other inks are.
                if (!cinfo.saw_Adobe_marker) {
                    c = 255 - c;
                    m = 255 - m;
                    yy = 255 - yy;
                    k = 255 - k;
                }
                r = c * k / 255;
                g = m * k / 255;
                b = yy * k / 255;
            } else {
                b = p[0];
                g = p[1];
                r = p[2];
            }
            // JPEG has no alpha, so each pixel is made opaque and the filler byte is ignored.
            to[x] = 0xFF000000u | (r << 16) | (g << 8) | b;
        }
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

// Owns everything that must survive a jump out of libjpeg: the decompressor, the error state and
// the row buffer. The longjmp lands in jpeg_run and this frame stays intact, so the vector is
// destroyed normally.
bool decode_jpeg(std::span<const std::uint8_t> bytes, ArgbPixels& out, std::string& why)
{
    jpeg_decompress_struct cinfo {};
    JpegError error {};
    // Set before jpeg_run, since jpeg_create_decompress already reports through `err`.
    // jpeg_std_error fills in all the handlers, so the two replacements have to come after it.
    cinfo.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpeg_fail;
    error.manager.emit_message = jpeg_quiet;
    std::vector<std::uint8_t> row;
    bool ok = jpeg_run(cinfo, error, bytes, out, row, why);
    // A refusal by size_allowed has already set `why` and left no libjpeg message, so the message
    // is used just when `why` is still empty.
    if (!ok && why.empty())
        why = std::string("JPEG: ") + error.message;
    // Reached after success, refusal and error alike, and releases what libjpeg holds in each
    // case.
    jpeg_destroy_decompress(&cinfo);
    return ok;
}

// ---- GIF: giflib's record reader, the first frame on the logical screen -----------

struct MemorySource {
    // `at` stays within 0 and bytes.size(): the readers advance by no more than what is left, and
    // tiff_seek clamps it. The subtraction in the readers depends on that.
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
};

// Returns fewer bytes than asked for at the end of the data, which giflib takes as a read error. A
// negative count is treated as 0.
int gif_read(GifFileType* gif, GifByteType* to, int n)
{
    auto* source = static_cast<MemorySource*>(gif->UserData);
    std::size_t count = std::min(static_cast<std::size_t>(std::max(n, 0)), source->bytes.size() - source->at);
    std::memcpy(to, source->bytes.data() + source->at, count);
    source->at += count;
    return static_cast<int>(count);
}

// Returns false so that callers can report and leave in one statement. "no frame" covers a file
// that ends in good order before any image, where giflib has set no error.
bool gif_failed(GifFileType* gif, std::string& why)
{
    why = std::string("GIF: ") + (gif->Error ? GifErrorString(gif->Error) : "no frame");
    return false;
}

// Walks the records until the first image, draws it and stops. Each break leaves the record loop
// and ends in gif_failed below.
bool decode_gif_frame(GifFileType* gif, ArgbPixels& out, std::string& why)
{
    // -1 matches no colour index, so without a graphic control block nothing is transparent. The
    // index has to be kept across records because the control block comes before the image it
    // applies to.
    int transparent = -1;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR)
            break;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR)
                break;
            // GIF89a graphic control: packed fields, delay, transparent colour index.
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4 && (block[1] & 1))
                transparent = block[4];
            // An extension is a chain of sub-blocks, and the next record can be read once the
            // chain has been drained to its null end.
            while (block) {
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
                    return gif_failed(gif, why);
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE)
            break;
        if (DGifGetImageDesc(gif) == GIF_ERROR)
            break;
        const GifImageDesc& desc = gif->Image;
        if (desc.Width <= 0 || desc.Height <= 0) {
            why = "GIF: a frame without pixels";
            return false;
        }
        if (!size_allowed(static_cast<std::uint64_t>(desc.Width), static_cast<std::uint64_t>(desc.Height), "GIF", why))
            return false;
        // A frame's own colour table takes precedence over the one shared by the whole file.
        const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
        if (!map || map->ColorCount <= 0) {
            why = "GIF: a frame without colours";
            return false;
        }
        // The canvas is the logical screen where the file gives one, and the frame's own size
        // otherwise. A frame smaller than the screen leaves the rest transparent.
        std::int32_t width = gif->SWidth > 0 ? gif->SWidth : desc.Width;
        std::int32_t height = gif->SHeight > 0 ? gif->SHeight : desc.Height;
        allocate(out, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
        std::vector<GifPixelType> line(static_cast<std::size_t>(desc.Width));
        // Interlaced rows come in four passes: every 8th from 0, every 8th from 4,
        // every 4th from 2, every 2nd from 1.
        static constexpr int starts[] = { 0, 4, 2, 1 }, steps[] = { 8, 8, 4, 2 };
        int passes = desc.Interlace ? 4 : 1;
        for (int pass = 0; pass < passes; ++pass) {
            int start = desc.Interlace ? starts[pass] : 0, step = desc.Interlace ? steps[pass] : 1;
            // With interlacing and a height of 10, the rows arrive as 0, 8, then 4, then 2, 6,
            // then 1, 3, 5, 7, 9. Without it, one pass takes them in order.
            for (int y = start; y < desc.Height; y += step) {
                if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR)
                    return gif_failed(gif, why);
                // The line has been read before this test, because rows outside the canvas still
                // have to be consumed from the compressed stream.
                int to_y = desc.Top + y;
                if (to_y < 0 || to_y >= height)
                    continue;
                for (int x = 0; x < desc.Width; ++x) {
                    int to_x = desc.Left + x;
                    int index = line[static_cast<std::size_t>(x)];
                    // Skipped pixels keep the zero from allocate. The last test also drops indexes
                    // past the end of a short colour table.
                    if (to_x < 0 || to_x >= width || index == transparent || index >= map->ColorCount)
                        continue;
                    const GifColorType& c = map->Colors[index];
                    out.Argb[static_cast<std::size_t>(to_y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(to_x)]
                        = 0xFF000000u | (static_cast<std::uint32_t>(c.Red) << 16) | (static_cast<std::uint32_t>(c.Green) << 8)
                        | c.Blue;
                }
            }
        }
        return true;
    }
    return gif_failed(gif, why);
}

bool decode_gif(std::span<const std::uint8_t> bytes, ArgbPixels& out, std::string& why)
{
    MemorySource source { bytes };
    int error = 0;
    GifFileType* gif = DGifOpen(&source, gif_read, &error);
    if (!gif) {
        why = std::string("GIF: ") + GifErrorString(error);
        return false;
    }
    // The screen size is checked before any frame is read. With no screen size at all the check is
    // left to decode_gif_frame, which tests the frame's size that the canvas then takes.
    bool ok = (gif->SWidth <= 0 && gif->SHeight <= 0)
        || size_allowed(static_cast<std::uint64_t>(std::max(gif->SWidth, 1)), static_cast<std::uint64_t>(std::max(gif->SHeight, 1)), "GIF", why);
    ok = ok && decode_gif_frame(gif, out, why);
    DGifCloseFile(gif, &error);
    return ok;
}

// ---- TIFF: libtiff over the bytes in memory, errors kept per file -----------------

tsize_t tiff_read(thandle_t handle, tdata_t to, tsize_t n)
{
    auto* source = static_cast<MemorySource*>(handle);
    if (n <= 0 || source->at >= source->bytes.size())
        return 0;
    std::size_t count = std::min(static_cast<std::size_t>(n), source->bytes.size() - source->at);
    std::memcpy(to, source->bytes.data() + source->at, count);
    source->at += count;
    return static_cast<tsize_t>(count);
}

tsize_t tiff_write(thandle_t, tdata_t, tsize_t) { return 0; }

// Unsigned arithmetic also handles backward seeks: an offset of -4 from position 10 wraps around
// to 6. The return value is the unclamped target, while the cursor stops at the end of the data,
// so a later read there returns 0.
toff_t tiff_seek(thandle_t handle, toff_t offset, int whence)
{
    auto* source = static_cast<MemorySource*>(handle);
    std::uint64_t base = whence == SEEK_CUR ? source->at : whence == SEEK_END ? source->bytes.size() : 0;
    std::uint64_t to = base + offset;
    // Past the end reads nothing; the offset itself may lie there.
    source->at = static_cast<std::size_t>(std::min<std::uint64_t>(to, source->bytes.size()));
    return to;
}

int tiff_close(thandle_t) { return 0; }

toff_t tiff_size(thandle_t handle) { return static_cast<MemorySource*>(handle)->bytes.size(); }

// Returning 0 says that the data cannot be mapped, so libtiff goes through tiff_read.
int tiff_map(thandle_t, tdata_t*, toff_t*) { return 0; }

void tiff_unmap(thandle_t, tdata_t, toff_t) { }

// Keeps the first message, which is usually nearest to the cause, and ignores those that follow
// from it. Long texts are cut to fit the buffer.
int tiff_error(TIFF*, void* user, const char*, const char* format, va_list args)
{
    auto* why = static_cast<std::string*>(user);
    if (why->empty()) {
        char text[256];
        std::vsnprintf(text, sizeof text, format, args);
        *why = std::string("TIFF: ") + text;
    }
    return 1; // handled: nothing reaches libtiff's process-wide handler
}

int tiff_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

bool decode_tiff(std::span<const std::uint8_t> bytes, ArgbPixels& out, std::string& why)
{
    MemorySource source { bytes };
    // The error handler writes here through a pointer for as long as the file is open, so it has
    // to outlive `tiff`.
    std::string error;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiff_error, &error);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiff_warning, nullptr);
    // Limits a single allocation inside libtiff to the bytes of the largest picture accepted, at 4
    // bytes per pixel, so false sizes in the tags cannot ask for more.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(MaxDecodedPixels * 4));
    // "r" opens for reading and "m" turns memory mapping off. The name is just a label for
    // messages.
    TIFF* tiff = TIFFClientOpenExt("image", "rm", &source, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size,
        tiff_map, tiff_unmap, options);
    TIFFOpenOptionsFree(options);
    if (!tiff) {
        why = error.empty() ? "TIFF: not readable" : error;
        return false;
    }
    std::uint32_t width = 0, height = 0;
    bool ok = TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) == 1 && TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) == 1;
    if (!ok)
        why = "TIFF: no image size";
    ok = ok && size_allowed(width, height, "TIFF", why);
    if (ok) {
        allocate(out, width, height);
        // Asks for the top row first, whereas libtiff's plain RGBA call puts the bottom row first.
        // The final 0 lets it go on after a read error where it can.
        ok = TIFFReadRGBAImageOriented(tiff, width, height, out.Argb.data(), ORIENTATION_TOPLEFT, 0) == 1;
        if (!ok)
            why = error.empty() ? "TIFF: the pixels cannot be read" : error;
    }
    TIFFClose(tiff);
    if (!ok)
        return false;
    // libtiff gives A, B, G, R from the high byte down, with the colour multiplied by
    // the alpha.
    for (std::uint32_t& px : out.Argb) {
        std::uint32_t a = TIFFGetA(px), r = TIFFGetR(px), g = TIFFGetG(px), b = TIFFGetB(px);
        // Divides the alpha back out: r = 64 at a = 128 gives 64 * 255 / 128 = 127. Alpha 0 would
        // divide by zero and alpha 255 changes nothing, so both are passed over. The min keeps a
        // colour larger than its alpha within 8 bits.
        if (a > 0 && a < 255) {
            r = std::min(255u, r * 255 / a);
            g = std::min(255u, g * 255 / a);
            b = std::min(255u, b * 255 / a);
        }
        px = (a << 24) | (r << 16) | (g << 8) | b;
    }
    return true;
}

// ---- BMP: the file header, then the DIB as metafile records carry it ---------------

bool decode_bmp(std::span<const std::uint8_t> bytes, ArgbPixels& out, std::string& why)
{
    auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8)
            | (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
    };
    // 14 bytes of file header and the 12 of the smallest DIB header. This covers every fixed
    // offset read below, the last being u32(22), which ends at byte 25.
    if (bytes.size() < 14 + 12) {
        why = "BMP: shorter than its headers";
        return false;
    }
    // BITMAPFILEHEADER: "BM", bfSize, two reserved words, bfOffBits.
    std::uint32_t bits_at = u32(10);
    std::span<const std::uint8_t> header = bytes.subspan(14);
    std::uint32_t header_size = u32(14);
    // Stay zero for a header size that neither branch takes, so size_allowed refuses the file.
    std::uint64_t width = 0, height = 0;
    if (header_size == 12) { // BITMAPCOREHEADER: 16-bit sizes
        width = bytes[18] | (bytes[19] << 8);
        height = bytes[20] | (bytes[21] << 8);
    } else if (header_size >= 40 && bytes.size() >= 14 + 12) {
        auto w = static_cast<std::int32_t>(u32(18)), h = static_cast<std::int32_t>(u32(22));
        // A negative width becomes 0 and is refused. A negative height marks rows stored from the
        // top down, so its magnitude counts; it is negated in 64 bits because -2147483648 has no
        // positive 32-bit counterpart.
        width = w < 0 ? 0 : static_cast<std::uint64_t>(w);
        height = h < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(h)) : static_cast<std::uint64_t>(h);
    }
    if (!size_allowed(width, height, "BMP", why))
        return false;
    // The pixel offset counts from the start of the file, so it cannot lie inside the 14-byte file
    // header.
    if (bits_at < 14 || bits_at > bytes.size()) {
        why = "BMP: its pixels lie past the end of the file";
        return false;
    }
    auto dib = DecodeDib(header, bytes.subspan(bits_at));
    if (!dib) {
        why = "BMP: a bitmap that cannot be decoded";
        return false;
    }
    // Sized from what DecodeDib returned, not from the header fields read above.
    allocate(out, static_cast<std::uint32_t>(dib->Width), static_cast<std::uint32_t>(dib->Height));
    // Bounded by both arrays, so a shorter pixel array leaves the remaining output transparent.
    // The top byte of each source pixel is replaced by full opacity.
    for (std::size_t i = 0; i < out.Argb.size() && i < dib->Pixels.size(); ++i)
        out.Argb[i] = 0xFF000000u | (dib->Pixels[i] & 0xFFFFFF);
    return true;
}

// The length is tested first, so data shorter than the signature, empty data included, simply does
// not match.
bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> signature)
{
    return bytes.size() >= signature.size() && std::equal(signature.begin(), signature.end(), bytes.begin());
}

} // namespace

std::optional<ArgbPixels> DecodeCompressedImage(std::span<const std::uint8_t> bytes, std::string& why)
{
    ArgbPixels out;
    // decode_jpeg adds its library message just when `why` is empty, so text left by the caller
    // would hide it.
    why.clear();
    using Decoder = bool (*)(std::span<const std::uint8_t>, ArgbPixels&, std::string&);
    const char* format = nullptr;
    Decoder decode = nullptr;
    // The first match wins. TIFF has two signatures, one for each byte order, with the number 42
    // stored low byte first after "II" and high byte first after "MM".
    if (starts_with(bytes, { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A }))
        format = "PNG", decode = decode_png;
    else if (starts_with(bytes, { 0xFF, 0xD8, 0xFF }))
        format = "JPEG", decode = decode_jpeg;
    else if (starts_with(bytes, { 'G', 'I', 'F', '8' }))
        format = "GIF", decode = decode_gif;
    else if (starts_with(bytes, { 'I', 'I', 42, 0 }) || starts_with(bytes, { 'M', 'M', 0, 42 }))
        format = "TIFF", decode = decode_tiff;
    else if (starts_with(bytes, { 'B', 'M' }))
        format = "BMP", decode = decode_bmp;
    if (!decode) {
        why = "a compressed picture of a format not drawn";
        return std::nullopt;
    }
    bool ok = false;
    try {
        ok = decode(bytes, out, why);
    } catch (const Error& error) {
        // The decoder's library is not installed, or lacks a function: the picture is
        // left out and the conversion goes on. A decoder's first call is the one that
        // binds, before it holds anything to free.
        why = std::string(format) + ": " + error.what();
        return std::nullopt;
    }
    // A failed decoder may have filled part of `out`; the partial picture is dropped here and
    // `why` carries the reason.
    if (!ok)
        return std::nullopt;
    return out;
}

} // namespace glyphmill
