// The difference of two PNG pictures of one size, pixel by pixel, for
// bench/svg_pixels.sh (ImageMagick's policy refuses pictures past 128 megapixels,
// and several corpus pictures are larger):
//
//   png_difference A.png B.png
//
// prints "WIDTHxHEIGHT DIFFERING FAR LARGEST RMSE": the pixels that differ at all,
// those whose largest channel difference is over 64 of 255 (a quarter), the largest
// channel difference, and the root mean square of the channel differences in percent.
#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

Surface read(const char* file)
{
    return Surface(cairo_image_surface_create_from_png(file), &cairo_surface_destroy);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: png_difference A.png B.png\n");
        return 2;
    }
    Surface a = read(argv[1]), b = read(argv[2]);
    if (cairo_surface_status(a.get()) != CAIRO_STATUS_SUCCESS || cairo_surface_status(b.get()) != CAIRO_STATUS_SUCCESS) {
        std::printf("unreadable\n");
        return 1;
    }
    const int w = cairo_image_surface_get_width(a.get()), h = cairo_image_surface_get_height(a.get());
    if (w != cairo_image_surface_get_width(b.get()) || h != cairo_image_surface_get_height(b.get())) {
        std::printf("sizes %dx%d and %dx%d\n", w, h, cairo_image_surface_get_width(b.get()), cairo_image_surface_get_height(b.get()));
        return 1;
    }
    const unsigned char* da = cairo_image_surface_get_data(a.get());
    const unsigned char* db = cairo_image_surface_get_data(b.get());
    const int sa = cairo_image_surface_get_stride(a.get()), sb = cairo_image_surface_get_stride(b.get());
    std::uint64_t differing = 0, far = 0;
    int largest = 0;
    double squares = 0;
    for (int y = 0; y < h; ++y) {
        const auto* ra = reinterpret_cast<const std::uint32_t*>(da + std::ptrdiff_t(y) * sa);
        const auto* rb = reinterpret_cast<const std::uint32_t*>(db + std::ptrdiff_t(y) * sb);
        for (int x = 0; x < w; ++x) {
            if (ra[x] == rb[x])
                continue;
            ++differing;
            int worst = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                int d = std::abs(int((ra[x] >> shift) & 0xFF) - int((rb[x] >> shift) & 0xFF));
                worst = std::max(worst, d);
                squares += double(d) * d / 4;
            }
            far += worst > 64;
            largest = std::max(largest, worst);
        }
    }
    std::printf("%dx%d %llu %llu %d %.3f\n", w, h, static_cast<unsigned long long>(differing),
        static_cast<unsigned long long>(far), largest, 100.0 * std::sqrt(squares / (double(w) * h)) / 255);
    return 0;
}
