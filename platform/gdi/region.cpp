/*
 * Keeps an area of device pixels as bands from top to bottom, each with a sorted list of x
 * boundaries in which even entries open a span and odd ones close it; tops and lefts are inside,
 * bottoms and rights outside. The builders and Combine sweep downward, cut the plane into rows or
 * slices with constant spans, and pass the bands to coalesce, which restores the compact form that
 * Bounds and Contains rely on. Where the work or the number of rectangles grows too large, a
 * bounding rectangle takes the place of the exact shape.
 */
#include "platform/gdi/region.h"

#include "platform/gdi/dc_mapping.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace glyphmill {

namespace {

using Spans = std::vector<std::int32_t>;

// Decides for a single point whether the result covers it, given whether each operand does. With
// both inputs false every operation gives false, which lets Combine skip slices that neither
// region covers.
bool apply_op(RegionOp op, bool a, bool b)
{
    switch (op) {
    case RegionOp::And:
        return a && b;
    case RegionOp::Or:
        return a || b;
    case RegionOp::Xor:
        return a != b;
    case RegionOp::Diff:
        return a && !b;
    case RegionOp::Copy:
        return b;
    }
    return false;
}

// Combines two sorted span lists with a boolean operation.
void combine_spans(const Spans* a, const Spans* b, RegionOp op, Spans& out)
{
    out.clear();
    std::size_t i = 0, j = 0;
    bool in_a = false, in_b = false, in = false;
    // Stands in for a null operand, so a region without a band at this height counts as outside
    // throughout.
    static const Spans none;
    const Spans& sa = a ? *a : none;
    const Spans& sb = b ? *b : none;
    while (i < sa.size() || j < sb.size()) {
        std::int32_t x;
        if (j >= sb.size() || (i < sa.size() && sa[i] <= sb[j]))
            x = sa[i];
        else
            x = sb[j];
        // Every boundary at x is consumed from both lists before the operation is evaluated;
        // otherwise operands that meet at x would leave a zero-width span there.
        while (i < sa.size() && sa[i] == x) {
            in_a = !in_a;
            ++i;
        }
        while (j < sb.size() && sb[j] == x) {
            in_b = !in_b;
            ++j;
        }
        bool now = apply_op(op, in_a, in_b);
        // A boundary is written only where the result flips, so the output alternates between
        // start and end like the inputs. {0, 10} Diff {5, 15} flips at 0 and 5 and stays outside
        // at 10 and 15, giving {0, 5}.
        if (now != in) {
            out.push_back(x);
            in = now;
        }
    }
}

// The band of `bands` that covers row y, searching from `cursor` onward (bands are
// sorted and disjoint, and rows come in increasing order).
const Spans* spans_at(const std::vector<Region::Band>& bands, std::size_t& cursor, std::int32_t y)
{
    while (cursor < bands.size() && bands[cursor].bottom <= y)
        ++cursor;
    if (cursor < bands.size() && bands[cursor].top <= y)
        return &bands[cursor].spans;
    return nullptr;
}

// Halving the range keeps the difference of two clamped values within 32 bits: the widest is
// 1073741823 + 1073741824 = 2147483647.
std::int32_t clamp32(std::int64_t v)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN / 2, INT32_MAX / 2));
}

} // namespace

Region::Region(const RectI& rect)
{
    if (!rect.Empty())
        m_bands.push_back({ rect.top, rect.bottom, { rect.left, rect.right } });
}

// Drops bands without area and joins vertically touching bands with equal spans: [0, 1) and [1,
// 2), both {2, 5}, become [0, 2). The bands must already be in order from top to bottom, as only
// the last one kept is compared.
void Region::coalesce()
{
    std::vector<Band> out;
    out.reserve(m_bands.size());
    for (auto& band : m_bands) {
        if (band.spans.empty() || band.bottom <= band.top)
            continue;
        if (!out.empty() && out.back().bottom == band.top && out.back().spans == band.spans)
            out.back().bottom = band.bottom;
        else
            out.push_back(std::move(band));
    }
    m_bands = std::move(out);
}

// Cuts the plane at every top and bottom, so the set of rectangles covering a slice is constant,
// then merges their x intervals. (0, 0, 10, 10) and (5, 5, 15, 15) give [0, 5) {0, 10}, [5, 10)
// {0, 15} and [10, 15) {5, 15}.
Region Region::FromRects(const std::vector<RectI>& rects)
{
    std::vector<RectI> sorted;
    sorted.reserve(std::min(rects.size(), MaxRectangles));
    for (const RectI& r : rects) {
        if (sorted.size() >= MaxRectangles)
            break;
        if (!r.Empty())
            sorted.push_back(r);
    }
    Region result;
    if (sorted.empty())
        return result;
    // The order by top lets `next` move forward once through the list while the slices descend.
    std::sort(sorted.begin(), sorted.end(), [](const RectI& a, const RectI& b) { return a.top < b.top; });
    std::vector<std::int32_t> ys;
    ys.reserve(sorted.size() * 2);
    for (const RectI& r : sorted) {
        ys.push_back(r.top);
        ys.push_back(r.bottom);
    }
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    std::vector<const RectI*> active;
    std::size_t next = 0;
    std::vector<std::pair<std::int32_t, std::int32_t>> intervals;
    // Rectangles stacked so that every band holds most of them would take quadratic
    // time; past this much work the region keeps the rectangles' bounds instead.
    std::size_t work = 0;
    constexpr std::size_t max_work = std::size_t(1) << 24;
    for (std::size_t k = 0; k + 1 < ys.size(); ++k) {
        std::int32_t y0 = ys[k], y1 = ys[k + 1];
        while (next < sorted.size() && sorted[next].top <= y0)
            active.push_back(&sorted[next++]);
        std::erase_if(active, [y0](const RectI* r) { return r->bottom <= y0; });
        if (active.empty())
            continue;
        // Counts one unit for each rectangle in each slice it covers, which is what the sort and
        // merge below cost.
        work += active.size();
        if (work > max_work) {
            RectI bounds = sorted.front();
            for (const RectI& r : sorted) {
                bounds.left = std::min(bounds.left, r.left);
                bounds.top = std::min(bounds.top, r.top);
                bounds.right = std::max(bounds.right, r.right);
                bounds.bottom = std::max(bounds.bottom, r.bottom);
            }
            return Region(bounds);
        }
        intervals.clear();
        for (const RectI* r : active)
            intervals.emplace_back(r->left, r->right);
        std::sort(intervals.begin(), intervals.end());
        Band band { y0, y1, {} };
        for (auto [x0, x1] : intervals) {
            // Touching intervals merge as well as overlapping ones. The max matters for nested
            // ones: {0, 10} followed by {2, 5} must still end at 10.
            if (!band.spans.empty() && x0 <= band.spans.back())
                band.spans.back() = std::max(band.spans.back(), x1);
            else {
                band.spans.push_back(x0);
                band.spans.push_back(x1);
            }
        }
        result.m_bands.push_back(std::move(band));
    }
    result.coalesce();
    return result;
}

// Scan-converts the polygons by testing pixel centres, within `limit`. Each row gathers its edge
// crossings from left to right and turns them into spans by the non-zero rule when `winding` is
// set, otherwise by the even-odd rule.
Region Region::FromPolygons(const std::vector<std::vector<PointD>>& polygons, bool winding, const RectI& limit)
{
    struct Edge {
        double x0, y0, x1, y1;
        int dir;
    };
    std::vector<Edge> edges;
    double min_y = std::numeric_limits<double>::infinity(), max_y = -min_y;
    for (const auto& poly : polygons) {
        for (std::size_t i = 0; i < poly.size(); ++i) {
            // The modulo closes each polygon with an edge from its last point to its first.
            PointD a = poly[i], b = poly[(i + 1) % poly.size()];
            if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y))
                continue;
            // A horizontal edge crosses no row centre, and the slope division below would divide
            // by zero on it.
            if (a.y == b.y)
                continue;
            // Edges are stored top end first; `dir` remembers the original direction for the
            // winding count.
            if (a.y < b.y)
                edges.push_back({ a.x, a.y, b.x, b.y, 1 });
            else
                edges.push_back({ b.x, b.y, a.x, a.y, -1 });
            min_y = std::min(min_y, std::min(a.y, b.y));
            max_y = std::max(max_y, std::max(a.y, b.y));
        }
    }
    Region result;
    if (edges.empty() || limit.Empty())
        return result;
    // Rows whose centres y + 0.5 lie in [min_y, max_y).
    double first = std::max<double>(limit.top, std::ceil(min_y - 0.5));
    double last = std::min<double>(limit.bottom, std::ceil(max_y - 0.5));
    if (!(first < last))
        return result;
    // One row at a time: a polygon over more rows than this (only a bitmap a pixel
    // wide and hundreds of millions tall, or a recording of such a size, has them)
    // keeps its bounding box instead.
    constexpr double max_rows = 1 << 22;
    if (last - first > max_rows) {
        double min_x = std::numeric_limits<double>::infinity(), max_x = -min_x;
        for (const Edge& e : edges) {
            min_x = std::min({ min_x, e.x0, e.x1 });
            max_x = std::max({ max_x, e.x0, e.x1 });
        }
        RectI box { static_cast<std::int32_t>(std::clamp(std::ceil(min_x - 0.5), double(limit.left), double(limit.right))),
            static_cast<std::int32_t>(first),
            static_cast<std::int32_t>(std::clamp(std::ceil(max_x - 0.5), double(limit.left), double(limit.right))),
            static_cast<std::int32_t>(last) };
        return Region(box);
    }
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.y0 < b.y0; });
    std::vector<const Edge*> active;
    std::vector<std::pair<double, int>> crossings;
    std::size_t next = 0;
    std::size_t rects = 0;
    for (auto y = static_cast<std::int32_t>(first); y < static_cast<std::int32_t>(last); ++y) {
        double yc = y + 0.5;
        while (next < edges.size() && edges[next].y0 <= yc)
            active.push_back(&edges[next++]);
        // An edge counts for y0 <= yc < y1, so a vertex lying exactly on a row centre, where one
        // edge ends and the next begins, is crossed once and not twice.
        std::erase_if(active, [yc](const Edge* e) { return e->y1 <= yc; });
        crossings.clear();
        for (const Edge* e : active) {
            if (e->y0 > yc)
                continue;
            double x = e->x0 + (yc - e->y0) * (e->x1 - e->x0) / (e->y1 - e->y0);
            crossings.emplace_back(x, e->dir);
        }
        if (crossings.empty())
            continue;
        std::sort(crossings.begin(), crossings.end());
        Band band { y, y + 1, {} };
        int count = 0;
        for (std::size_t k = 0; k < crossings.size(); ++k) {
            // For two nested squares drawn in the same direction the non-zero count runs 1, 2, 1,
            // 0 and only the outer crossings change the state; with even-odd all four do, leaving
            // a hole.
            bool was_in = winding ? count != 0 : (count & 1) != 0;
            count += winding ? crossings[k].second : 1;
            bool now_in = winding ? count != 0 : (count & 1) != 0;
            if (was_in == now_in)
                continue;
            // Pixel x is inside when its centre x + 0.5 is: spans start at ceil(x - 0.5).
            double edge = std::clamp(std::ceil(crossings[k].first - 0.5), static_cast<double>(limit.left),
                static_cast<double>(limit.right));
            // The clamp to `limit` comes before the cast, so a far-off crossing still fits 32
            // bits. Crossings at 2.5 and 5.2 give {2, 5}: pixels 2, 3 and 4, with centres from 2.5
            // to 4.5.
            auto xi = static_cast<std::int32_t>(edge);
            // A boundary equal to the previous one cancels it: this joins two touching spans or
            // removes an empty one, and the start and end alternation holds either way.
            if (!band.spans.empty() && band.spans.back() == xi)
                band.spans.pop_back();
            else
                band.spans.push_back(xi);
        }
        // Drop empty spans left by clamping.
        Spans clean;
        for (std::size_t k = 0; k + 1 < band.spans.size(); k += 2) {
            if (band.spans[k] < band.spans[k + 1]) {
                clean.push_back(band.spans[k]);
                clean.push_back(band.spans[k + 1]);
            }
        }
        band.spans = std::move(clean);
        if (band.spans.empty())
            continue;
        // Rows like the one above join its band as they come, so that memory follows
        // the distinct bands, not the rows.
        if (!result.m_bands.empty() && result.m_bands.back().bottom == y && result.m_bands.back().spans == band.spans) {
            result.m_bands.back().bottom = y + 1;
            continue;
        }
        rects += band.spans.size() / 2;
        result.m_bands.push_back(std::move(band));
        if (rects > MaxRectangles * 4)
            break;
    }
    result.coalesce();
    if (result.RectCount() > MaxRectangles)
        return Region(result.Bounds());
    return result;
}

// Slices both regions at all their band edges, so within a slice each operand has one fixed span
// list, and reading it at the top row is enough.
Region Region::Combine(const Region& other, RegionOp op) const
{
    if (op == RegionOp::Copy)
        return other;
    std::vector<std::int32_t> ys;
    for (const auto* list : { &m_bands, &other.m_bands }) {
        for (const Band& b : *list) {
            ys.push_back(b.top);
            ys.push_back(b.bottom);
        }
    }
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    Region result;
    // Each region has its own cursor; they only move forward, which works because the slices are
    // visited in increasing y.
    std::size_t ca = 0, cb = 0;
    Spans spans;
    for (std::size_t k = 0; k + 1 < ys.size(); ++k) {
        const Spans* a = spans_at(m_bands, ca, ys[k]);
        const Spans* b = spans_at(other.m_bands, cb, ys[k]);
        if (!a && !b)
            continue;
        combine_spans(a, b, op, spans);
        if (spans.empty())
            continue;
        result.m_bands.push_back({ ys[k], ys[k + 1], spans });
    }
    result.coalesce();
    // Past the limit the result becomes its bounding rectangle, which may cover pixels the exact
    // result does not.
    if (result.RectCount() > MaxRectangles)
        return Region(result.Bounds());
    return result;
}

// Adds in 64 bits and then clamps, so a large shift cannot overflow. Bands the clamp flattens to
// zero height are removed by coalesce.
void Region::Offset(std::int32_t dx, std::int32_t dy)
{
    for (Band& b : m_bands) {
        b.top = clamp32(static_cast<std::int64_t>(b.top) + dy);
        b.bottom = clamp32(static_cast<std::int64_t>(b.bottom) + dy);
        for (auto& x : b.spans)
            x = clamp32(static_cast<std::int64_t>(x) + dx);
    }
    coalesce();
}

RectI Region::Bounds() const
{
    if (m_bands.empty())
        return {};
    // The bands are sorted, so the first and last give the vertical extent; left and right need a
    // look at every band. Calling front() and back() requires that no band has an empty span list,
    // which coalesce ensures.
    RectI r { INT32_MAX, m_bands.front().top, INT32_MIN, m_bands.back().bottom };
    for (const Band& b : m_bands) {
        r.left = std::min(r.left, b.spans.front());
        r.right = std::max(r.right, b.spans.back());
    }
    return r;
}

bool Region::Contains(std::int32_t x, std::int32_t y) const
{
    // Finds the first band that ends below y; it can still start below y when y falls in a gap.
    auto it = std::upper_bound(
        m_bands.begin(), m_bands.end(), y, [](std::int32_t v, const Band& b) { return v < b.bottom; });
    if (it == m_bands.end() || it->top > y)
        return false;
    auto s = std::upper_bound(it->spans.begin(), it->spans.end(), x);
    // An odd number of boundaries at or left of x means a span is open there. With {2, 5}, x = 2
    // counts one and is inside, x = 5 counts two and is outside.
    return ((s - it->spans.begin()) & 1) != 0;
}

std::vector<RectI> Region::Rects() const
{
    std::vector<RectI> out;
    for (const Band& b : m_bands) {
        for (std::size_t k = 0; k + 1 < b.spans.size(); k += 2)
            out.push_back({ b.spans[k], b.top, b.spans[k + 1], b.bottom });
    }
    return out;
}

std::size_t Region::RectCount() const
{
    std::size_t n = 0;
    for (const Band& b : m_bands)
        n += b.spans.size() / 2;
    return n;
}

} // namespace glyphmill
