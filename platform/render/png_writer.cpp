/*
 * Copies a bitmap's pixels into a temporary cairo image surface, then lets cairo encode that
 * surface as PNG and hand the bytes piecemeal to the caller's sink. An exception from the sink
 * travels around cairo's C frames inside the closure, and WritePng rethrows it.
 */
#include "platform/render/png_writer.h"

#include "platform/io/errors.h"

#include "platform/gdi/graphics_libraries.h"

#include <exception>
#include <memory>

namespace glyphmill {

namespace {

struct SinkClosure {
    ByteSink* sink;
    std::exception_ptr error; // a sink's failure, held until cairo has unwound
};

// No exception may leave this callback, since its caller is C code; the error status makes cairo
// stop encoding instead.
cairo_status_t write_to_sink(void* closure, const unsigned char* data, unsigned int length)
{
    auto* c = static_cast<SinkClosure*>(closure);
    try {
        c->sink->Write(std::span<const std::uint8_t>(data, length));
    } catch (...) {
        c->error = std::current_exception();
        return CAIRO_STATUS_WRITE_ERROR;
    }
    return CAIRO_STATUS_SUCCESS;
}

} // namespace

// cairo's PNG encoder writes an RGB24 surface as colour type 2 (RGB) and an ARGB32
// surface as colour type 6 (RGBA), both at 8 bits per sample.
void WritePng(const TBitmap& bitmap, std::optional<std::uint32_t> transparent_rgb, ByteSink& sink)
{
    if (bitmap.Empty())
        throw Error(ErrorCategory::General, "A picture of 0 pixels cannot be written as PNG");
    const cairo_format_t format = transparent_rgb ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24;
    std::unique_ptr<cairo_surface_t, CairoSurfaceRelease> surface(
        cairo_image_surface_create(format, bitmap.Width(), bitmap.Height()));
    // On failure cairo returns an error surface rather than null, and its data pointer would be
    // null.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        throw Error(ErrorCategory::General, "The PNG image could not be made");
    cairo_surface_flush(surface.get());
    auto* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    // Key and pixels both lose their top byte, so only colour is compared: with key 0xFFFFFF,
    // 0x00FFFFFF becomes 0 and 0x00102030 becomes 0xFF102030.
    const std::uint32_t key = transparent_rgb.value_or(0) & 0xFFFFFF;
    for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
        // The stride counts bytes, so the row offset is applied before the cast.
        auto* out = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        auto row = bitmap.Row(y);
        for (std::int32_t x = 0; x < bitmap.Width(); ++x) {
            std::uint32_t p = row[static_cast<std::size_t>(x)] & 0xFFFFFF;
            // Premultiplied: a transparent pixel is all zero.
            out[x] = !transparent_rgb ? p : p == key ? 0 : 0xFF000000 | p;
        }
    }
    cairo_surface_mark_dirty(surface.get());
    SinkClosure closure { &sink, nullptr };
    cairo_status_t status = cairo_surface_write_to_png_stream(surface.get(), write_to_sink, &closure);
    // Tested before the status, which a sink failure also sets; otherwise the general error would
    // hide the sink's own.
    if (closure.error)
        std::rethrow_exception(closure.error);
    if (status != CAIRO_STATUS_SUCCESS)
        throw Error(ErrorCategory::General, std::string("The PNG image could not be written: ") + cairo_status_to_string(status));
}

} // namespace glyphmill
