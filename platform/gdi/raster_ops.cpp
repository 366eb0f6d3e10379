// Raster operations of the block-transfer records on pixels: cairo has no binary
// raster operations, so these are ours.
#include "platform/gdi/bitmap.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace glyphmill {

namespace {

constexpr std::uint32_t Rgb = 0xFFFFFF;

std::uint8_t rop_index(std::uint32_t rop) { return static_cast<std::uint8_t>(rop >> 16); }

// The operation as its truth table: the union of the minterms whose bit is set.
std::uint32_t rop3_generic(std::uint8_t index, std::uint32_t d, std::uint32_t s, std::uint32_t p)
{
    std::uint32_t result = 0;
    for (int i = 0; i < 8; ++i) {
        if ((index >> i) & 1) {
            result |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
        }
    }
    return result & Rgb;
}

// Floor of a / b for b != 0, wide enough for any product of two 32-bit values.
__int128 floor_div(__int128 a, __int128 b)
{
    __int128 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// The source index sampled by destination index c of the extent (d0, dn) mapped onto
// (s0, sn): the centre c + 1/2 taken proportionally into the source.
std::int64_t sample(std::int64_t c, std::int64_t d0, std::int64_t dn, std::int64_t s0, std::int64_t sn)
{
    __int128 num = static_cast<__int128>(2 * (c - d0) + 1) * sn;
    return static_cast<std::int64_t>(s0 + floor_div(num, static_cast<__int128>(2) * dn));
}

struct SourceView {
    const std::uint32_t* pixels = nullptr;
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// For each destination index in [lo, hi) the source index, or -1 when it falls
// outside the source (or the source is not read).
struct Axis {
    std::int64_t lo = 0;
    std::int64_t hi = 0;
    std::vector<std::int64_t> map;
};

Axis plan_axis(std::int64_t d0, std::int64_t dn, std::int64_t dest_size, std::int64_t s0, std::int64_t sn,
    std::int64_t src_size, bool uses_source)
{
    Axis axis;
    axis.lo = std::max<std::int64_t>(std::min(d0, d0 + dn), 0);
    axis.hi = std::min<std::int64_t>(std::max(d0, d0 + dn), dest_size);
    if (axis.hi <= axis.lo)
        return axis;
    axis.map.resize(static_cast<std::size_t>(axis.hi - axis.lo));
    for (std::int64_t c = axis.lo; c < axis.hi; ++c) {
        std::int64_t s = 0;
        if (uses_source) {
            s = sample(c, d0, dn, s0, sn);
            if (s < 0 || s >= src_size)
                s = -1;
        }
        axis.map[static_cast<std::size_t>(c - axis.lo)] = s;
    }
    return axis;
}

template<typename Op>
void blit(TBitmap& dest, const Axis& xs, const Axis& ys, const SourceView& src, bool uses_source, Op op)
{
    for (std::int64_t y = ys.lo; y < ys.hi; ++y) {
        std::int64_t sy = ys.map[static_cast<std::size_t>(y - ys.lo)];
        if (sy < 0)
            continue;
        std::span<std::uint32_t> row = dest.Row(static_cast<std::int32_t>(y));
        const std::uint32_t* src_row = uses_source ? src.pixels + sy * src.width : nullptr;
        for (std::int64_t x = xs.lo; x < xs.hi; ++x) {
            std::int64_t sx = xs.map[static_cast<std::size_t>(x - xs.lo)];
            if (sx < 0)
                continue;
            std::uint32_t s = uses_source ? src_row[sx] & Rgb : 0;
            std::uint32_t& d = row[static_cast<std::size_t>(x)];
            d = op(d, s) & Rgb;
        }
    }
}

void stretch(TBitmap& dest, std::int64_t dx, std::int64_t dy, std::int64_t dw, std::int64_t dh, const SourceView& src,
    std::int64_t sx, std::int64_t sy, std::int64_t sw, std::int64_t sh, std::uint32_t rop, std::uint32_t pattern)
{
    const bool uses_source = Rop3UsesSource(rop);
    if (dw == 0 || dh == 0 || dest.Empty())
        return;
    if (uses_source && (sw == 0 || sh == 0 || src.width <= 0 || src.height <= 0 || !src.pixels))
        return;
    Axis xs = plan_axis(dx, dw, dest.Width(), sx, sw, src.width, uses_source);
    Axis ys = plan_axis(dy, dh, dest.Height(), sy, sh, src.height, uses_source);
    if (xs.map.empty() || ys.map.empty())
        return;

    const std::uint32_t p = pattern & Rgb;
    switch (rop_index(rop)) {
    case 0xCC: // SRCCOPY
        blit(dest, xs, ys, src, uses_source, [](std::uint32_t, std::uint32_t s) { return s; });
        break;
    case 0x33: // NOTSRCCOPY
        blit(dest, xs, ys, src, uses_source, [](std::uint32_t, std::uint32_t s) { return ~s; });
        break;
    case 0x88: // SRCAND
        blit(dest, xs, ys, src, uses_source, [](std::uint32_t d, std::uint32_t s) { return d & s; });
        break;
    case 0xEE: // SRCPAINT
        blit(dest, xs, ys, src, uses_source, [](std::uint32_t d, std::uint32_t s) { return d | s; });
        break;
    case 0x66: // SRCINVERT
        blit(dest, xs, ys, src, uses_source, [](std::uint32_t d, std::uint32_t s) { return d ^ s; });
        break;
    case 0x44: // SRCERASE
        blit(dest, xs, ys, src, uses_source, [](std::uint32_t d, std::uint32_t s) { return s & ~d; });
        break;
    case 0xBB: // MERGEPAINT
        blit(dest, xs, ys, src, uses_source, [](std::uint32_t d, std::uint32_t s) { return ~s | d; });
        break;
    case 0xC0: // MERGECOPY
        blit(dest, xs, ys, src, uses_source, [p](std::uint32_t, std::uint32_t s) { return s & p; });
        break;
    case 0xF0: // PATCOPY
        blit(dest, xs, ys, src, uses_source, [p](std::uint32_t, std::uint32_t) { return p; });
        break;
    case 0x5A: // PATINVERT
        blit(dest, xs, ys, src, uses_source, [p](std::uint32_t d, std::uint32_t) { return d ^ p; });
        break;
    case 0x55: // DSTINVERT
        blit(dest, xs, ys, src, uses_source, [](std::uint32_t d, std::uint32_t) { return ~d; });
        break;
    case 0x00: // BLACKNESS
        blit(dest, xs, ys, src, uses_source, [](std::uint32_t, std::uint32_t) { return 0u; });
        break;
    case 0xFF: // WHITENESS
        blit(dest, xs, ys, src, uses_source, [](std::uint32_t, std::uint32_t) { return Rgb; });
        break;
    case 0xB8: // PSDPxax: where the source is 1 the destination stays, elsewhere the pattern
        blit(dest, xs, ys, src, uses_source, [p](std::uint32_t d, std::uint32_t s) { return ((d ^ p) & s) ^ p; });
        break;
    case 0xE2: // DSPDxax: where the source is 1 the pattern, elsewhere the destination stays
        blit(dest, xs, ys, src, uses_source, [p](std::uint32_t d, std::uint32_t s) { return ((p ^ d) & s) ^ d; });
        break;
    default: {
        const std::uint8_t index = rop_index(rop);
        blit(dest, xs, ys, src, uses_source,
            [index, p](std::uint32_t d, std::uint32_t s) { return rop3_generic(index, d, s, p); });
        break;
    }
    }
}

} // namespace

bool Rop3UsesSource(std::uint32_t rop)
{
    // The result depends on S when the halves of the truth table with S = 1 and S = 0
    // differ.
    std::uint8_t index = rop_index(rop);
    return ((index >> 2) & 0x33) != (index & 0x33);
}

std::uint32_t ApplyRop3(std::uint32_t rop, std::uint32_t dest, std::uint32_t src, std::uint32_t pattern)
{
    std::uint32_t d = dest & Rgb;
    std::uint32_t s = src & Rgb;
    std::uint32_t p = pattern & Rgb;
    switch (rop_index(rop)) {
    case 0xCC:
        return s;
    case 0x33:
        return ~s & Rgb;
    case 0x88:
        return d & s;
    case 0xEE:
        return d | s;
    case 0x66:
        return d ^ s;
    case 0xF0:
        return p;
    case 0x00:
        return 0;
    case 0xFF:
        return Rgb;
    default:
        return rop3_generic(rop_index(rop), d, s, p);
    }
}

void StretchPixels(TBitmap& dest, std::int32_t dx, std::int32_t dy, std::int32_t dw, std::int32_t dh,
    const DecodedDib& src, std::int32_t sx, std::int32_t sy, std::int32_t sw, std::int32_t sh, std::uint32_t rop,
    std::uint32_t pattern)
{
    SourceView view;
    if (src.Width > 0 && src.Height > 0
        && src.Pixels.size() >= static_cast<std::size_t>(src.Width) * static_cast<std::size_t>(src.Height)) {
        view = { src.Pixels.data(), src.Width, src.Height };
    }
    std::int64_t top = sy;
    if (src.BottomUp)
        top = static_cast<std::int64_t>(src.Height) - sy - sh;
    stretch(dest, dx, dy, dw, dh, view, sx, top, sw, sh, rop, pattern);
}

void StretchPixels(TBitmap& dest, std::int32_t dx, std::int32_t dy, std::int32_t dw, std::int32_t dh,
    const TBitmap& src, std::int32_t sx, std::int32_t sy, std::int32_t sw, std::int32_t sh, std::uint32_t rop,
    std::uint32_t pattern)
{
    // Blitting a bitmap onto itself would read pixels the blit has already changed.
    if (&src == &dest && Rop3UsesSource(rop)) {
        TBitmap copy = src;
        StretchPixels(dest, dx, dy, dw, dh, copy, sx, sy, sw, sh, rop, pattern);
        return;
    }
    SourceView view;
    if (!src.Empty())
        view = { src.Pixels().data(), src.Width(), src.Height() };
    stretch(dest, dx, dy, dw, dh, view, sx, sy, sw, sh, rop, pattern);
}

} // namespace glyphmill
