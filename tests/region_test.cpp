#include "platform/gdi/region.h"

#include "platform/gdi/dc_mapping.h"

#include <gtest/gtest.h>

namespace glyphmill {
namespace {

std::size_t area(const Region& r)
{
    std::size_t n = 0;
    for (const RectI& rect : r.Rects())
        n += static_cast<std::size_t>(rect.right - rect.left) * static_cast<std::size_t>(rect.bottom - rect.top);
    return n;
}

TEST(Region, CombinesAsGdiRegionModes)
{
    Region a(RectI { 0, 0, 10, 10 });
    Region b(RectI { 5, 5, 15, 15 });
    struct Case {
        RegionOp op;
        std::size_t area;
        bool at_2_2, at_7_7, at_12_12;
    } cases[] = {
        { RegionOp::And, 25, false, true, false },
        { RegionOp::Or, 175, true, true, true },
        { RegionOp::Xor, 150, true, false, true },
        { RegionOp::Diff, 75, true, false, false },
        { RegionOp::Copy, 100, false, true, true },
    };
    for (const auto& c : cases) {
        Region r = a.Combine(b, c.op);
        EXPECT_EQ(area(r), c.area) << static_cast<int>(c.op);
        EXPECT_EQ(r.Contains(2, 2), c.at_2_2) << static_cast<int>(c.op);
        EXPECT_EQ(r.Contains(7, 7), c.at_7_7) << static_cast<int>(c.op);
        EXPECT_EQ(r.Contains(12, 12), c.at_12_12) << static_cast<int>(c.op);
    }
}

TEST(Region, OverlappingRectanglesMergeIntoBands)
{
    Region r = Region::FromRects({ { 0, 0, 10, 10 }, { 5, 0, 20, 10 }, { 0, 10, 20, 20 }, { 3, 3, 3, 9 } });
    EXPECT_TRUE(r.IsRect());
    EXPECT_EQ(r.Bounds(), (RectI { 0, 0, 20, 20 }));
}

TEST(Region, PolygonsCoverThePixelsWhoseCentresAreInside)
{
    std::vector<std::vector<PointD>> square = { { { 0, 0 }, { 10, 0 }, { 10, 10 }, { 0, 10 } } };
    EXPECT_EQ(Region::FromPolygons(square, false, { 0, 0, 100, 100 }), Region(RectI { 0, 0, 10, 10 }));
    // Two nested squares the same way round: a hole under the alternate rule, filled
    // under the winding rule.
    std::vector<std::vector<PointD>> nested = { square[0], { { 2, 2 }, { 8, 2 }, { 8, 8 }, { 2, 8 } } };
    EXPECT_EQ(area(Region::FromPolygons(nested, false, { 0, 0, 100, 100 })), 100u - 36);
    EXPECT_EQ(area(Region::FromPolygons(nested, true, { 0, 0, 100, 100 })), 100u);
    // Limited to the given rectangle, whatever the coordinates.
    std::vector<std::vector<PointD>> huge = { { { -1e12, -1e12 }, { 1e12, -1e12 }, { 1e12, 1e12 }, { -1e12, 1e12 } } };
    EXPECT_EQ(Region::FromPolygons(huge, false, { 0, 0, 50, 40 }), Region(RectI { 0, 0, 50, 40 }));
}

TEST(Region, AbsurdRectangleCountsStayBounded)
{
    // A checkerboard with more rectangles than a region keeps turns into its bounds.
    std::vector<RectI> cells;
    for (int y = 0; y < 800; ++y)
        for (int x = 0; x < 800; ++x)
            if ((x + y) % 2 == 0)
                cells.push_back({ x, y, x + 1, y + 1 });
    Region a = Region::FromRects(cells);
    EXPECT_LE(a.RectCount(), Region::MaxRectangles);
    Region b = a.Combine(Region(RectI { 0, 0, 800, 800 }), RegionOp::Xor);
    EXPECT_LE(b.RectCount(), Region::MaxRectangles);
}

TEST(Region, HostileInputsAreBoundedInTimeAndMemory)
{
    // Rectangles that all overlap every band: quadratic work if taken one by one.
    std::vector<RectI> stacked;
    for (int i = 0; i < 200000; ++i)
        stacked.push_back({ i, i, i + 2000000, 100000000 });
    Region a = Region::FromRects(stacked);
    EXPECT_EQ(a.Bounds(), (RectI { 0, 0, 199999 + 2000000, 100000000 }));
    // A triangle over a thousand million rows.
    std::vector<std::vector<PointD>> tall = { { { 0, 0 }, { 1, 1e9 }, { -1, 1e9 } } };
    Region b = Region::FromPolygons(tall, false, { -10, 0, 10, 2000000000 });
    EXPECT_FALSE(b.Empty());
    EXPECT_LE(b.RectCount(), 4u);
    // A tall rectangle over many rows becomes one band, not one per row.
    std::vector<std::vector<PointD>> column = { { { 0, 0 }, { 5, 0 }, { 5, 600000 }, { 0, 600000 } } };
    EXPECT_EQ(Region::FromPolygons(column, true, { 0, 0, 10, 1000000 }).Bands().size(), 1u);
}

} // namespace
} // namespace glyphmill
