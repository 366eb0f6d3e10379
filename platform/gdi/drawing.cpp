/*
 * Walks a path's recorded elements in order, either turning them into polylines or measuring their
 * extent. Flattening carries a current point from element to element and hands each cubic to a
 * recursive splitter that appends to the open figure. Measuring reads the stored points directly,
 * so a curve's control points can make the box larger than the curve itself.
 */
#include "platform/gdi/drawing.h"

#include <algorithm>
#include <cmath>

namespace glyphmill {

namespace {

// Flattens a cubic by recursive subdivision until it is within `tolerance` of its
// chord; the depth bound keeps a hostile curve from running away.
void flatten_cubic(PointD p0, PointD p1, PointD p2, PointD p3, double tolerance, int depth, std::vector<PointD>& out)
{
    double dx = p3.x - p0.x, dy = p3.y - p0.y;
    // Cross products: each is a control point's distance from the chord times the chord's length.
    // Comparing squares avoids a root: for a chord from (0,0) to (10,0), controls at y = 0.1 and
    // tolerance 0.25, 4 <= 6.25 is flat.
    double d1 = std::fabs((p1.x - p3.x) * dy - (p1.y - p3.y) * dx);
    double d2 = std::fabs((p2.x - p3.x) * dy - (p2.y - p3.y) * dx);
    double len2 = dx * dx + dy * dy;
    bool flat = (d1 + d2) * (d1 + d2) <= tolerance * tolerance * len2;
    // With coinciding ends both sides above are zero and a loop would pass as flat, so distances
    // from the start decide.
    if (len2 == 0)
        flat = std::hypot(p1.x - p0.x, p1.y - p0.y) + std::hypot(p2.x - p0.x, p2.y - p0.y) <= tolerance;
    // Only the end is appended; the caller's figure already holds the start. Depth 16 caps one
    // cubic at 65536 segments.
    if (depth >= 16 || flat || !std::isfinite(len2)) {
        out.push_back(p3);
        return;
    }
    PointD p01 { (p0.x + p1.x) / 2, (p0.y + p1.y) / 2 }, p12 { (p1.x + p2.x) / 2, (p1.y + p2.y) / 2 },
        p23 { (p2.x + p3.x) / 2, (p2.y + p3.y) / 2 };
    PointD p012 { (p01.x + p12.x) / 2, (p01.y + p12.y) / 2 }, p123 { (p12.x + p23.x) / 2, (p12.y + p23.y) / 2 };
    PointD mid { (p012.x + p123.x) / 2, (p012.y + p123.y) / 2 };
    // First half first, to keep the points in curve order.
    flatten_cubic(p0, p01, p012, mid, tolerance, depth + 1, out);
    flatten_cubic(mid, p123, p23, p3, tolerance, depth + 1, out);
}

} // namespace

std::vector<std::vector<PointD>> DevicePath::Flatten(double tolerance) const
{
    std::vector<std::vector<PointD>> figures;
    PointD current {};
    for (const Element& e : m_elements) {
        switch (e.verb) {
        case Verb::Move:
            figures.push_back({ e.p[0] });
            current = e.p[0];
            break;
        case Verb::Line:
            // Drawing without a preceding Move starts at (0,0).
            if (figures.empty())
                figures.push_back({ current });
            figures.back().push_back(e.p[0]);
            current = e.p[0];
            break;
        case Verb::Cubic:
            if (figures.empty())
                figures.push_back({ current });
            flatten_cubic(current, e.p[0], e.p[1], e.p[2], tolerance, 0, figures.back());
            current = e.p[2];
            break;
        case Verb::Close:
            if (!figures.empty()) {
                // The closing segment back to the figure's start, then a new figure there.
                PointD start = figures.back().front();
                const PointD& end = figures.back().back();
                if (end.x != start.x || end.y != start.y)
                    figures.back().push_back(start);
                figures.push_back({ start });
                current = start;
            }
            break;
        }
    }
    // Drops lone points, such as the figure Close opens when nothing follows it.
    std::erase_if(figures, [](const std::vector<PointD>& f) { return f.size() < 2; });
    return figures;
}

bool DevicePath::Bounds(double& x0, double& y0, double& x1, double& y1) const
{
    bool any = false;
    for (const Element& e : m_elements) {
        int n = e.verb == Verb::Cubic ? 3 : (e.verb == Verb::Close ? 0 : 1);
        for (int i = 0; i < n; ++i) {
            const PointD& p = e.p[i];
            if (!any) {
                x0 = x1 = p.x;
                y0 = y1 = p.y;
                any = true;
            } else {
                x0 = std::min(x0, p.x);
                y0 = std::min(y0, p.y);
                x1 = std::max(x1, p.x);
                y1 = std::max(y1, p.y);
            }
        }
    }
    // When false, the outputs were left untouched.
    return any;
}

} // namespace glyphmill
