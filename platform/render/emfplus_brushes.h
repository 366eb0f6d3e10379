// EMF+ brushes that no GDI brush can stand for ([MS-EMFPLUS] 2.2.2.20-2.2.2.45):
// linear and path gradients, textures, the hatch styles past GDI's six, and any colour
// with alpha. The converter reads them here and paints them, pixel by pixel, into a
// 32-bit picture over the device box of a figure; the figure clips that picture.
#pragma once

#include "platform/gdi/dc_mapping.h"
#include "platform/io/byte_reader.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace glyphmill {

/// A picture of ARGB pixels (not premultiplied), top row first.
struct ArgbImage {
    std::int32_t width = 0, height = 0;
    std::vector<std::uint32_t> argb;
};

/// What an EMF+ brush paints at each point of world space.
struct EmfPlusPaint {
    enum class Kind : std::uint8_t { Solid, Hatch, Linear, PathGradient, Texture };
    Kind kind = Kind::Solid;
    std::uint32_t color = 0;  // ARGB: the solid colour, hatch foreground, start or centre colour
    std::uint32_t color2 = 0; // ARGB: hatch background, end colour
    std::int32_t hatch = 0;
    std::int32_t wrap = 0;    // [MS-EMFPLUS] 2.1.1.34 WrapMode
    std::array<double, 4> rect {}; // the linear gradient's rectangle, brush space
    bool vertical = false;    // a linear gradient with vertical blend factors only
    XForm transform;          // brush space to world space
    std::vector<double> positions, factors;          // blend factors
    std::vector<double> preset_positions;            // preset colours
    std::vector<std::uint32_t> preset_colors;
    PointD center;                                   // path gradient, brush space
    std::vector<std::uint32_t> surround;
    std::vector<PointD> boundary;                    // flattened, brush space
    std::shared_ptr<const ArgbImage> texture;

    /// One ARGB colour that stands for the whole brush (a gradient's middle, a texture's
    /// average), for what can draw one colour only.
    [[nodiscard]] std::uint32_t Representative() const;
};

/// The most points a path gradient's boundary may have.
constexpr std::size_t EmfPlusMaxBoundaryPoints = 1u << 14;

/// How the brush reader reads what the converter knows how to read.
struct EmfPlusBrushReaders {
    /// An EmfPlusPath (its Version read) as one flattened polygon.
    std::function<bool(ByteReader&, std::vector<PointD>&)> path;
    /// An EmfPlusImage (its Version read).
    std::function<bool(ByteReader&, ArgbImage&)> image;
};

/// Reads the brush data of an EmfPlusBrush of `type` (2 texture, 3 path gradient,
/// 4 linear gradient; 0 and 1 are read by the caller) into `paint`. False when the data
/// does not hold what it announces; every count is bounded by what remains.
[[nodiscard]] bool ReadEmfPlusPaint(
    std::uint32_t type, ByteReader& r, const EmfPlusBrushReaders& readers, EmfPlusPaint& paint);

/// The brush painted over the device box x0..x1, y0..y1 (device pixels), the world
/// mapped to the device by `world_to_device`: one pixel per device pixel, or fewer when
/// the box holds more than `max_pixels`. A solid colour is one pixel. Empty when the
/// mapping cannot be inverted or the box is empty.
[[nodiscard]] ArgbImage PaintEmfPlusBrush(const EmfPlusPaint& paint, const XForm& world_to_device, double x0, double y0,
    double x1, double y1, std::size_t max_pixels);

/// Whether pixel `x`, `y` (0 to 7) of the 8 x 8 cell of hatch `style` ([MS-EMFPLUS]
/// 2.1.1.12 HatchStyle) is the foreground's.
[[nodiscard]] bool EmfPlusHatchBit(std::int32_t style, std::int32_t x, std::int32_t y);

/// The inverse of `m`; false when it has none.
[[nodiscard]] bool InvertXForm(const XForm& m, XForm& inverse);

} // namespace glyphmill
