// Time of the bitmap layer's loops on a page-sized picture: DIB decoding, the DIB
// forms with quantisation, and stretched blits through fast and general ROPs.
#include "platform/gdi/bitmap.h"

#include <benchmark/benchmark.h>

using namespace glyphmill;

namespace {

constexpr std::int32_t W = 1600, H = 1200;

// The pattern is computed from x and y alone, so each run times the same pixels. At x = 3, y = 2
// it gives 21 ^ 26 ^ 6 = 9.
TBitmap test_picture(TPixelFormat format)
{
    TBitmap bitmap(W, H, format);
    for (std::int32_t y = 0; y < H; ++y) {
        auto row = bitmap.Row(y);
        for (std::int32_t x = 0; x < W; ++x)
            row[static_cast<std::size_t>(x)] = static_cast<std::uint32_t>((x * 7) ^ (y * 13) ^ (x * y)) & 0xFFFFFF;
    }
    return bitmap;
}

void BM_DIBBits(benchmark::State& state)
{
    TBitmap bitmap = test_picture(static_cast<TPixelFormat>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(bitmap.DIBBits());
    // Items are pixels, 1600 * 1200 = 1920000 per iteration, so the reported rate is pixels per
    // second.
    state.SetItemsProcessed(state.iterations() * W * H);
    state.SetLabel("bits " + std::to_string(bitmap.DIBBitsPerPixel()));
}
BENCHMARK(BM_DIBBits)
    ->Arg(static_cast<int>(TPixelFormat::pf1bit))
    ->Arg(static_cast<int>(TPixelFormat::pf4bit))
    ->Arg(static_cast<int>(TPixelFormat::pf8bit))
    ->Arg(static_cast<int>(TPixelFormat::pf16bit))
    ->Arg(static_cast<int>(TPixelFormat::pf24bit))
    ->Arg(static_cast<int>(TPixelFormat::pf32bit));

void BM_DecodeDib(benchmark::State& state)
{
    // The picture, its header and its bits are made once before the loop, so only the decoding is
    // timed.
    TBitmap bitmap = test_picture(static_cast<TPixelFormat>(state.range(0)));
    auto header = bitmap.DIBHeader();
    auto bits = bitmap.DIBBits();
    for (auto _ : state)
        benchmark::DoNotOptimize(DecodeDib(header, bits));
    state.SetItemsProcessed(state.iterations() * W * H);
    state.SetLabel("bits " + std::to_string(bitmap.DIBBitsPerPixel()));
}
BENCHMARK(BM_DecodeDib)
    ->Arg(static_cast<int>(TPixelFormat::pf8bit))
    ->Arg(static_cast<int>(TPixelFormat::pf16bit))
    ->Arg(static_cast<int>(TPixelFormat::pf24bit))
    ->Arg(static_cast<int>(TPixelFormat::pf32bit));

void BM_StretchPixels(benchmark::State& state)
{
    TBitmap src = test_picture(TPixelFormat::pf24bit);
    TBitmap dest(W, H);
    const std::uint32_t rop = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        // The middle 800 x 600 of the source, from (400, 300), fills the whole destination,
        // doubling each side. The destination is not reset between iterations, so a ROP that reads
        // it, such as SRCAND, works on the previous result.
        StretchPixels(dest, 0, 0, W, H, src, W / 4, H / 4, W / 2, H / 2, rop, 0x336699);
        // No result is returned here, so this makes the compiler treat the pixels written as used.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * W * H);
}
BENCHMARK(BM_StretchPixels)->Arg(SRCCOPY)->Arg(SRCAND)->Arg(PATINVERT)->Arg(0x00E80000)->Arg(0x001D0000);

} // namespace

BENCHMARK_MAIN();
