#include "platform/render/thin_figures.h"

#include <algorithm>
#include <cmath>

namespace glyphmill {

namespace {

struct Box {
    double x0, y0, x1, y1;
};

double signed_area(const std::vector<PointD>& figure)
{
    double a = 0;
    for (std::size_t i = 0; i < figure.size(); ++i) {
        const PointD& p = figure[i];
        const PointD& q = figure[(i + 1) % figure.size()];
        a += p.x * q.y - q.x * p.y;
    }
    return a / 2;
}

double perimeter(const std::vector<PointD>& figure)
{
    double length = 0;
    for (std::size_t i = 0; i < figure.size(); ++i) {
        const PointD& p = figure[i];
        const PointD& q = figure[(i + 1) % figure.size()];
        length += std::hypot(q.x - p.x, q.y - p.y);
    }
    return length;
}

// The width of the rectangle with the figure's area and perimeter: exact for a
// rectangle, about the stroke width for a long thin band, and a quarter of the
// perimeter for round figures, which have no such rectangle.
double width_of(const std::vector<PointD>& figure)
{
    double area = std::fabs(signed_area(figure));
    double half = perimeter(figure) / 2;
    double discriminant = half * half - 4 * area;
    return (half - std::sqrt(std::max(0.0, discriminant))) / 2;
}

void add_counter_clockwise(DevicePath& out, std::vector<PointD> figure)
{
    // Device space has y down: a positive shoelace sum runs clockwise on the page;
    // any one orientation will do as long as every figure shares it.
    if (signed_area(figure) < 0)
        std::reverse(figure.begin(), figure.end());
    out.MoveTo(figure.front());
    for (std::size_t i = 1; i < figure.size(); ++i)
        out.LineTo(figure[i]);
    out.Close();
}

// The figure and, around each of its edges, a band `grow` wide on either side that
// runs `grow` past both ends (which covers the joins): together, the figure grown by
// `grow` in every direction.
void add_grown(DevicePath& out, const std::vector<PointD>& figure, double grow)
{
    if (std::fabs(signed_area(figure)) > 0)
        add_counter_clockwise(out, figure);
    bool any_edge = false;
    for (std::size_t i = 0; i < figure.size(); ++i) {
        const PointD& a = figure[i];
        const PointD& b = figure[(i + 1) % figure.size()];
        double length = std::hypot(b.x - a.x, b.y - a.y);
        if (!(length > 1e-9))
            continue;
        any_edge = true;
        double ux = (b.x - a.x) / length * grow, uy = (b.y - a.y) / length * grow;
        add_counter_clockwise(out,
            { { a.x - ux + uy, a.y - uy - ux }, { b.x + ux + uy, b.y + uy - ux }, { b.x + ux - uy, b.y + uy + ux },
                { a.x - ux - uy, a.y - uy + ux } });
    }
    if (!any_edge) {
        const PointD& p = figure.front();
        add_counter_clockwise(out, { { p.x - grow, p.y - grow }, { p.x + grow, p.y - grow }, { p.x + grow, p.y + grow },
                                       { p.x - grow, p.y + grow } });
    }
}

// A lone upright box well over `min_width` on each side, the common fill (a text's
// opaque rectangle, a cell): nothing in it is thin, and saying so needs no
// flattening. Held to coordinates where width_of's rounding is far below a pixel, so
// that the answer is the one the measure would give.
bool wide_box(const DevicePath& path, double min_width)
{
    constexpr double Reach = 1e6;
    using Verb = DevicePath::Verb;
    const auto& e = path.Elements();
    if (e.size() != 5 || e[0].verb != Verb::Move || e[4].verb != Verb::Close)
        return false;
    for (std::size_t i = 1; i < 4; ++i)
        if (e[i].verb != Verb::Line)
            return false;
    const PointD &a = e[0].p[0], &b = e[1].p[0], &c = e[2].p[0], &d = e[3].p[0];
    const bool upright = (a.y == b.y && b.x == c.x && c.y == d.y && d.x == a.x)
        || (a.x == b.x && b.y == c.y && c.x == d.x && d.y == a.y);
    for (const PointD* p : { &a, &c })
        if (!(std::fabs(p->x) <= Reach && std::fabs(p->y) <= Reach))
            return false;
    const double w = std::fabs(c.x - a.x), h = std::fabs(c.y - a.y);
    return upright && w >= 2 * min_width + 1 && h >= 2 * min_width + 1;
}

} // namespace

DevicePath GrowThinFigures(const DevicePath& path, double min_width)
{
    DevicePath grown;
    if (wide_box(path, min_width))
        return grown;
    auto figures = path.Flatten(0.25);
    std::vector<Box> boxes;
    std::vector<std::size_t> thin;
    boxes.reserve(figures.size());
    for (std::size_t i = 0; i < figures.size(); ++i) {
        Box b { figures[i][0].x, figures[i][0].y, figures[i][0].x, figures[i][0].y };
        for (const PointD& p : figures[i]) {
            if (!std::isfinite(p.x) || !std::isfinite(p.y))
                return {};
            b = { std::min(b.x0, p.x), std::min(b.y0, p.y), std::max(b.x1, p.x), std::max(b.y1, p.y) };
        }
        boxes.push_back(b);
        if (width_of(figures[i]) < min_width)
            thin.push_back(i);
    }
    if (thin.empty())
        return grown;
    // Figures in order of their left edges, so that each thin figure meets only the
    // few whose horizontal span reaches it.
    std::vector<std::size_t> by_left(figures.size());
    for (std::size_t i = 0; i < by_left.size(); ++i)
        by_left[i] = i;
    std::sort(by_left.begin(), by_left.end(), [&](std::size_t a, std::size_t b) { return boxes[a].x0 < boxes[b].x0; });
    // The comparisons are bounded: past the budget, the remaining thin figures stay
    // as drawn rather than a crafted path taking quadratic time.
    std::size_t budget = std::size_t { 1 } << 24;
    auto meets_another = [&](std::size_t i) {
        const Box& me = boxes[i];
        auto end = std::upper_bound(by_left.begin(), by_left.end(), me.x1,
            [&](double x, std::size_t j) { return x < boxes[j].x0; });
        for (auto it = by_left.begin(); it != end; ++it) {
            if (budget == 0)
                return true;
            --budget;
            const Box& other = boxes[*it];
            if (*it != i && other.x1 >= me.x0 && other.y0 <= me.y1 && other.y1 >= me.y0)
                return true;
        }
        return false;
    };
    for (std::size_t i : thin) {
        if (figures.size() > 1 && meets_another(i))
            continue;
        double grow = (min_width - width_of(figures[i])) / 2;
        add_grown(grown, figures[i], grow);
    }
    return grown;
}

void ThinFigureCanvas::FillPath(const DevicePath& path, FillRule rule, const BrushDesc& brush)
{
    m_inner.FillPath(path, rule, brush);
    if (m_rop2 != R2_COPYPEN || brush.Style == BrushDesc::Kind::Null)
        return;
    DevicePath grown = GrowThinFigures(path);
    if (!grown.Empty())
        m_inner.FillPath(grown, FillRule::Winding, brush);
}

} // namespace glyphmill
