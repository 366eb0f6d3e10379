// Rendering benchmarks and the helpers of bench/render_bench.sh.
//
//   bench_render generate DIR        writes the large generated metafiles into DIR
//   bench_render png IN.emf OUT.png N  draws IN at its own size, shrunk to fit N x N
//   bench_render stats IN.emf          the player's record counts for IN
//   bench_render [benchmark flags]   in-process playback timings
#include "platform/render/cairo_canvas.h"
#include "platform/render/drawing_extent.h"
#include "platform/render/emf_player.h"
#include "platform/render/emf_recorder.h"
#include "platform/render/metafile.h"
#include "platform/render/thin_figures.h"
#include "tests/emf_builder.h"

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

using glyphmill::test::EmfBuilder;

namespace {

// A picture of `records` drawing records on a `size` x `size` pixel frame: a mix of
// rectangles, ellipses, lines, polygons and short texts with a few pens and brushes,
// the kind of records charts and tables are made of.
std::vector<std::uint8_t> generated(std::size_t records, std::int32_t size)
{
    // The frame is in 0.01 mm and the device has one pixel per mm, so size 2000 gives a frame of
    // 200000 units, which is 2000 mm or 2000 pixels.
    EmfBuilder b;
    b.header(size * 100, size * 100, size, size, size, size);
    b.font(1, -12, "Arial");
    b.select_object(1);
    b.record(18, { 1 }); // transparent text background
    std::uint32_t seed = 12345;
    // A linear congruential generator with a fixed seed, so each run repeats the same sequence.
    // The shift drops the low bits, which repeat after short periods. Results run from 0 to range
    // - 1, and the max keeps the divisor above zero.
    auto next = [&seed](std::int32_t range) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<std::int32_t>((seed >> 8) % static_cast<std::uint32_t>(std::max(range, 1)));
    };
    // Pens take handles 2 to 5 and brushes 6 to 9, after the font's 1. The selections in the loop
    // below draw from exactly these ranges.
    for (int i = 0; i < 4; ++i) {
        b.record(38, { 2 + i, 0, i, 0, static_cast<std::int32_t>(0x202020u * static_cast<std::uint32_t>(i)) }); // pens
        b.record(39, { 6 + i, 0, static_cast<std::int32_t>(0x3060C0u >> i), 0 });                            // brushes
    }
    for (std::size_t i = 0; i < records; ++i) {
        // The margins of 40 and 20 keep the shapes inside the frame: a rectangle starts at size -
        // 41 at most and reaches at most 34 further right, to size - 7.
        std::int32_t x = next(size - 40), y = next(size - 20);
        // Eight records make one cycle, so 100000 records hold 12500 of each kind. The order
        // matters: pen and brush are chosen before the shapes, and the move sets the start of the
        // line that follows it.
        switch (i % 8) {
        case 0:
            b.select_object(static_cast<std::uint32_t>(2 + next(4)));
            break;
        case 1:
            b.select_object(static_cast<std::uint32_t>(6 + next(4)));
            break;
        case 2:
            b.rectangle(x, y, x + 5 + next(30), y + 5 + next(15));
            break;
        case 3:
            b.ellipse(x, y, x + 5 + next(30), y + 5 + next(15));
            break;
        case 4:
            b.move_to(x, y);
            break;
        case 5:
            b.line_to(x + next(40), y + next(20));
            break;
        case 6:
            // Each point is packed into one word, x in the low half and y in the high half: x 10
            // and y 20 give 0x0014000A. This holds while coordinates are not negative and stay
            // below 32768. The first four values bound the triangle.
            b.record(86, { x, y, x + 30, y + 20, 3, (y << 16) | x, ((y + 20) << 16) | (x + 15),
                             ((y + 5) << 16) | (x + 30) });
            break;
        default:
            b.text_w(0, 0, -1, -1, "Cell 12.5", x, y);
            break;
        }
    }
    b.eof();
    return b.bytes();
}

// Two files differ only in record count and the third has fewer records on a larger frame, so the
// cost of records can be told from that of pixels. A path is printed once its file is written, and
// the first failure ends the run.
int generate(const std::string& dir)
{
    struct Item {
        const char* name;
        std::size_t records;
        std::int32_t size;
    } items[] = {
        { "gen_1e5_records.emf", 100000, 2000 },
        { "gen_1e6_records.emf", 1000000, 2000 },
        { "gen_4000x4000_frame.emf", 20000, 4000 },
    };
    for (const Item& item : items) {
        auto bytes = generated(item.records, item.size);
        std::string path = dir + "/" + item.name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
            std::fprintf(stderr, "bench_render: cannot write %s\n", path.c_str());
            return 1;
        }
        std::fclose(f);
        std::printf("%s\n", path.c_str());
    }
    return 0;
}

int to_png(const std::string& in, const std::string& out, int limit)
{
    glyphmill::TMetafile mf;
    try {
        mf.LoadFromFile(in);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_render: %s\n", e.what());
        return 1;
    }
    // As the command line draws a BMP: the frame checked, thin fills grown.
    glyphmill::MoveFrameOntoDrawing(mf);
    // The size is read after the frame step above, since that step may change it. The scale is
    // capped at 1, so a small picture is not enlarged: 4000 x 1000 with limit 1000 gives 0.25 and
    // 1000 x 250. Sides are rounded and kept at 1 or more, so a very flat picture still gets a
    // bitmap.
    double w = std::max(1, mf.Width()), h = std::max(1, mf.Height());
    double scale = std::min({ 1.0, static_cast<double>(limit) / w, static_cast<double>(limit) / h });
    auto pw = std::max(1, static_cast<int>(w * scale + 0.5)), ph = std::max(1, static_cast<int>(h * scale + 0.5));
    glyphmill::TBitmap bitmap(pw, ph, glyphmill::TPixelFormat::pf24bit);
    {
        // The scope ends both canvases before the pixels are read below, so whatever they finish
        // on destruction is in the bitmap by then.
        glyphmill::CairoCanvas canvas(bitmap);
        glyphmill::ThinFigureCanvas widened(canvas);
        glyphmill::PlayEnhMetaFile(mf, widened, { 0, 0, pw, ph });
    }
    // The surface borrows the bitmap's memory without copying it, so the bitmap must outlive it.
    // Rows are pw * 4 bytes because this cairo format stores a pixel in four bytes.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(bitmap.Pixels().data()), CAIRO_FORMAT_RGB24, pw, ph, pw * 4);
    cairo_status_t status = cairo_surface_write_to_png(surface, out.c_str());
    cairo_surface_destroy(surface);
    std::printf("%d %d\n", pw, ph);
    return status == CAIRO_STATUS_SUCCESS ? 0 : 1;
}

// The player's counts for one file: records, ignored, unknown, skipped.
int stats(const std::string& in)
{
    glyphmill::TMetafile mf;
    try {
        mf.LoadFromFile(in);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_render: %s\n", e.what());
        return 1;
    }
    // Playing needs a canvas, but only the counts are wanted, so the recording is dropped.
    glyphmill::EmfRecorder recorder(mf.Width(), mf.Height());
    auto s = glyphmill::PlayEnhMetaFile(mf, recorder, { 0, 0, mf.Width(), mf.Height() });
    std::printf("records %zu ignored %zu unknown %zu skipped %zu\n", s.Records, s.Ignored, s.Unknown, s.Skipped);
    return 0;
}

// Generating and loading happen before the timed loop, while creating the bitmap and canvas is
// part of each iteration. DoNotOptimize keeps the pixels from being treated as unused. The item
// rate counts the generated drawing records, not the header, font, pens and brushes.
void BM_PlayToBitmap(benchmark::State& state)
{
    auto bytes = generated(static_cast<std::size_t>(state.range(0)), 2000);
    glyphmill::TMetafile mf;
    mf.LoadFromEmf(bytes);
    for (auto _ : state) {
        glyphmill::TBitmap bitmap(mf.Width(), mf.Height(), glyphmill::TPixelFormat::pf24bit);
        glyphmill::CairoCanvas canvas(bitmap);
        glyphmill::PlayEnhMetaFile(mf, canvas, { 0, 0, mf.Width(), mf.Height() });
        benchmark::DoNotOptimize(bitmap.Pixels().data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlayToBitmap)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Plays the same pictures as the bitmap benchmark but into a recorder, so comparing the two
// separates playback from drawing pixels. Close comes before Bytes so that the recording is
// finished when it is read.
void BM_PlayToRecorder(benchmark::State& state)
{
    auto bytes = generated(static_cast<std::size_t>(state.range(0)), 2000);
    glyphmill::TMetafile mf;
    mf.LoadFromEmf(bytes);
    for (auto _ : state) {
        glyphmill::EmfRecorder recorder(mf.Width(), mf.Height());
        glyphmill::PlayEnhMetaFile(mf, recorder, { 0, 0, mf.Width(), mf.Height() });
        recorder.Close();
        benchmark::DoNotOptimize(recorder.Bytes().data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlayToRecorder)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

// A helper mode needs both its word and its exact argument count. Anything else, such as png
// without a size, falls through to the benchmarks.
int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "generate") == 0)
        return generate(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "stats") == 0)
        return stats(argv[2]);
    if (argc == 5 && std::strcmp(argv[1], "png") == 0)
        return to_png(argv[2], argv[3], std::atoi(argv[4]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
