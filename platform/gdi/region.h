// Regions as GDI keeps them: sets of whole device pixels, stored as horizontal bands
// of spans (the y-x banded rectangles of a RGNDATA, [MS-EMF] 2.2.24).
#pragma once

#include <cstdint>
#include <vector>

namespace glyphmill {

struct PointD;

struct RectI {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0; // right and bottom exclusive
    [[nodiscard]] bool Empty() const { return right <= left || bottom <= top; }
    bool operator==(const RectI&) const = default;
};

/// The region combination modes ([MS-EMF] 2.1.29 RegionMode).
enum class RegionOp : std::uint8_t { And = 1, Or = 2, Xor = 3, Diff = 4, Copy = 5 };

class Region {
public:
    /// Past this many rectangles an operation keeps the bounding box instead: a
    /// region never grows without bound, whatever a file asks for.
    static constexpr std::size_t MaxRectangles = 1u << 18;

    Region() = default;
    explicit Region(const RectI& rect);

    /// A region from rectangles in any order, overlapping or not; at most
    /// MaxRectangles of them are taken.
    [[nodiscard]] static Region FromRects(const std::vector<RectI>& rects);
    /// The pixels whose centres lie inside the polygons under the fill rule
    /// (`winding` true: non-zero), limited to `limit`.
    [[nodiscard]] static Region FromPolygons(
        const std::vector<std::vector<PointD>>& polygons, bool winding, const RectI& limit);

    [[nodiscard]] Region Combine(const Region& other, RegionOp op) const;
    void Offset(std::int32_t dx, std::int32_t dy);

    [[nodiscard]] bool Empty() const { return m_bands.empty(); }
    [[nodiscard]] RectI Bounds() const;
    [[nodiscard]] bool Contains(std::int32_t x, std::int32_t y) const;
    /// The region as non-overlapping rectangles, top to bottom, left to right.
    [[nodiscard]] std::vector<RectI> Rects() const;
    [[nodiscard]] std::size_t RectCount() const;
    /// True when the region is exactly one rectangle.
    [[nodiscard]] bool IsRect() const { return m_bands.size() == 1 && m_bands[0].spans.size() == 2; }

    bool operator==(const Region&) const = default;

    struct Band {
        std::int32_t top, bottom;
        std::vector<std::int32_t> spans; // x0, x1, x0, x1, ... sorted, disjoint, not touching
        bool operator==(const Band&) const = default;
    };
    [[nodiscard]] const std::vector<Band>& Bands() const { return m_bands; }

private:
    void coalesce();
    std::vector<Band> m_bands;
};

} // namespace glyphmill
