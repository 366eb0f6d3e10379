#include "export/table_rules.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

namespace glyphmill {

namespace {

// An edge this far off the axis (as a part of its length) still counts as straight:
// writers round the ends of a rule to whole units independently.
constexpr double Skew = 0.02;
// Rules of one line closer than this (in em) are one rule: the two edges of a thin
// rectangle, or the borders of two neighbouring cells.
constexpr double SameRule = 0.3;
// Two lines' rules closer than this (in em) are the same rule.
constexpr double SameTable = 0.5;
// A vertical rule crosses a line when it covers the middle half of its band.
constexpr double BandPart = 0.25;
// A horizontal rule separates two lines when it covers this much of a cell.
constexpr double CellPart = 0.5;
// A filled box this thin (across, as a part of its length) is a rule, not a cell.
constexpr double ThinPart = 0.125;
// Up to this many rules across the sweep at once are held in an array, more in a tree.
constexpr std::size_t FewActive = 256;

bool finite(double v) { return std::isfinite(v); }

std::int16_t le16(const std::uint8_t* p) { return static_cast<std::int16_t>(p[0] | (p[1] << 8)); }

std::int32_t le32(const std::uint8_t* p)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
        | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24));
}

// Whether `v` is a float exactly (and so is read back as it was).
bool narrow(double v)
{
    return std::abs(v) <= std::numeric_limits<float>::max() && static_cast<double>(static_cast<float>(v)) == v;
}

// Sorts rules by `key`, whole (rules alike in their first field keep no order the
// sort happened to leave), and not at all when they come in order, as the rows of
// most tables are drawn top to bottom.
template <class R, class Key> void sort_rules(std::vector<R>& rules, Key key)
{
    const auto before = [&](const R& a, const R& b) { return key(a) < key(b); };
    if (!std::is_sorted(rules.begin(), rules.end(), before))
        std::sort(rules.begin(), rules.end(), before);
}

// Nodes of one size, handed out from blocks and taken back for reuse: every vertical
// rule enters the sweep once and leaves it once, and the heap's allocator would be
// called twice for each (10^6 of them on a ruled page). Other sizes go to the heap.
class NodePool {
public:
    NodePool() = default;
    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;

    // Whether the pool serves one of `size` bytes (the first size it is asked for).
    bool serves(std::size_t size)
    {
        if (m_size == 0)
            m_size = std::max(sizeof(Free), (size + Align - 1) / Align * Align);
        return size <= m_size && m_size - size < Align;
    }
    void* get()
    {
        if (m_free) {
            Free* node = m_free;
            m_free = node->next;
            return node;
        }
        if (m_left == 0) {
            m_blocks.emplace_back(static_cast<std::byte*>(::operator new(m_size * BlockNodes)));
            m_next = m_blocks.back().get();
            m_left = BlockNodes;
        }
        void* node = m_next;
        m_next += m_size;
        --m_left;
        return node;
    }
    void put(void* node)
    {
        m_free = ::new (node) Free { m_free };
    }
    // Lets every block go: no node may be in use.
    void release()
    {
        m_free = nullptr;
        m_blocks.clear();
        m_next = nullptr;
        m_left = 0;
    }

private:
    struct Free {
        Free* next;
    };
    struct Release {
        void operator()(std::byte* block) const { ::operator delete(block); }
    };
    static constexpr std::size_t Align = alignof(std::max_align_t);
    static constexpr std::size_t BlockNodes = 1024;
    std::size_t m_size = 0;
    Free* m_free = nullptr;
    std::vector<std::unique_ptr<std::byte, Release>> m_blocks;
    std::byte* m_next = nullptr;
    std::size_t m_left = 0;
};

template <class T> struct PoolAllocator {
    using value_type = T;
    NodePool* pool;
    explicit PoolAllocator(NodePool& of) : pool(&of) { }
    template <class U> PoolAllocator(const PoolAllocator<U>& other) noexcept : pool(other.pool) { }
    T* allocate(std::size_t n)
    {
        if (n == 1 && alignof(T) <= alignof(std::max_align_t) && pool->serves(sizeof(T)))
            return static_cast<T*>(pool->get());
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n)
    {
        if (n == 1 && alignof(T) <= alignof(std::max_align_t) && pool->serves(sizeof(T)))
            pool->put(p);
        else
            std::allocator<T>().deallocate(p, n);
    }
    template <class U> bool operator==(const PoolAllocator<U>& other) const { return pool == other.pool; }
};

} // namespace

void TableRules::Clear()
{
    drop_rules();
    m_wide = false;
    m_in_path = false;
    m_overflow = false;
    m_mapping = nullptr;
    m_x = m_y = 0;
}

void TableRules::add_edge(double x0, double y0, double x1, double y1)
{
    if (!finite(x0) || !finite(y0) || !finite(x1) || !finite(y1))
        return;
    const double dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    auto& vertical = m_in_path ? m_path_vertical : m_vertical;
    auto& horizontal = m_in_path ? m_path_horizontal : m_horizontal;
    if (m_overflow)
        return;
    if (dy > 0 && dx <= Skew * dy)
        add_rule<true>(vertical, (x0 + x1) / 2, std::min(y0, y1), std::max(y0, y1));
    else if (dx > 0 && dy <= Skew * dx)
        add_rule<false>(horizontal, (y0 + y1) / 2, std::min(x0, x1), std::max(x0, x1));
}

void TableRules::overflow()
{
    // Half a table ruled would read worse than none: all rules are dropped.
    m_overflow = true;
    drop_rules();
}

void TableRules::drop_rules()
{
    // A page of cell borders holds megabytes: let them go, not only empty them.
    for (RuleList* list : { &m_vertical, &m_horizontal, &m_path_vertical, &m_path_horizontal })
        list->release();
    m_held = 0;
}

void TableRules::widen()
{
    for (RuleList* list : { &m_vertical, &m_horizontal, &m_path_vertical, &m_path_horizontal }) {
        for (const auto& r : list->narrow.take(list->vertical))
            list->wide.push(list->vertical, r.at, r.from, r.to);
    }
    m_wide = true;
}

namespace {

// The same value, to the sign of a zero (rules hold no NaN).
template <class T> bool same(T a, T b)
{
    using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
    return std::bit_cast<Bits>(a) == std::bit_cast<Bits>(b);
}

} // namespace

template <class T> inline T TableRules::RuleRuns<T>::value(const Run& run, std::uint32_t k) const
{
    if (!run.stepped)
        return values[run.first + k];
    return k == 0 ? run.start : static_cast<T>(run.start + run.step * static_cast<T>(k));
}

// Most rules of a ruled page are the next of a run on its step: that case alone is
// inline, the rest apart.
template <class T> template <bool vertical> [[gnu::always_inline]] inline void TableRules::RuleRuns<T>::push(T at, T from, T to)
{
    if (last == Last::Run) {
        Run& run = runs.back();
        if (run.stepped && (vertical ? same(run.a, from) && same(run.b, to) : same(run.a, at) && same(last_value, from))
            && same(next_value, vertical ? at : to)) {
            ++run.count;
            ++in_runs;
            last_value = next_value;
            next_value = value(run, run.count);
            return;
        }
    }
    push_other<vertical>(at, from, to);
}

template <class T> template <bool vertical> inline bool TableRules::RuleRuns<T>::extend(double at, double from, double to)
{
    if (last != Last::Run)
        return false;
    Run& run = runs.back();
    // The held value, widened, is the rule's to the bit: then the rule's is one of T.
    const auto is = [](T held, double v) {
        return std::bit_cast<std::uint64_t>(static_cast<double>(held)) == std::bit_cast<std::uint64_t>(v);
    };
    if (!run.stepped || !(vertical ? is(run.a, from) && is(run.b, to) : is(run.a, at) && is(last_value, from))
        || !is(next_value, vertical ? at : to))
        return false;
    ++run.count;
    ++in_runs;
    last_value = next_value;
    next_value = value(run, run.count);
    return true;
}

template <class T> template <bool vertical> void TableRules::RuleRuns<T>::push_other(T at, T from, T to)
{
    const T v = vertical ? at : to; // the rule's own value
    if (last == Last::Run) {
        Run& run = runs.back();
        if (vertical ? same(run.a, from) && same(run.b, to) : same(run.a, at) && same(value(run, run.count - 1), from)) {
            if (run.stepped && !same(value(run, run.count), v)) {
                // Off the step: the run's values are written out, and this one after them.
                run.first = static_cast<std::uint32_t>(values.size());
                for (std::uint32_t k = 0; k < run.count; ++k)
                    values.push_back(value(run, k));
                run.stepped = false;
            }
            if (!run.stepped)
                values.push_back(v);
            ++run.count;
            ++in_runs;
            last_value = v;
            if (run.stepped) // a run written out has no next value
                next_value = value(run, run.count);
            return;
        }
    } else if (last == Last::Single) {
        const RuleOf<T>& r = single.back();
        const T v0 = vertical ? r.at : r.to;
        const T step = static_cast<T>(v - v0);
        // Two rules make a run only on a step (two written out would cost more).
        if ((vertical ? same(r.from, from) && same(r.to, to) : same(r.at, at) && same(r.to, from))
            && same(static_cast<T>(v0 + step), v)) {
            runs.push_back({ vertical ? from : at, vertical ? to : r.from, v0, step, 0, 2, true });
            single.pop_back();
            in_runs += 2;
            last = Last::Run;
            last_value = v;
            next_value = value(runs.back(), 2);
            return;
        }
    }
    single.push_back({ at, from, to });
    last = Last::Single;
}

template <bool Vertical> [[gnu::always_inline]] inline void TableRules::add_rule(RuleList& list, double at, double from, double to)
{
    if (m_held >= MaxRules) {
        overflow();
        return;
    }
    ++m_held;
    if (!m_wide) {
        if (list.narrow.template extend<Vertical>(at, from, to))
            return;
        if (narrow(at) && narrow(from) && narrow(to)) {
            list.narrow.template push<Vertical>(static_cast<float>(at), static_cast<float>(from), static_cast<float>(to));
            return;
        }
        widen();
    }
    list.wide.template push<Vertical>(at, from, to);
}

template <class T> void TableRules::RuleRuns<T>::release()
{
    std::vector<RuleOf<T>>().swap(single);
    std::vector<Run>().swap(runs);
    std::vector<T>().swap(values);
    in_runs = 0;
    last = Last::None;
}

template <class T> std::vector<TableRules::RuleOf<T>> TableRules::RuleRuns<T>::take(bool vertical)
{
    std::vector<RuleOf<T>> out;
    take(vertical, out);
    return out;
}

template <class T> void TableRules::RuleRuns<T>::take(bool vertical, std::vector<RuleOf<T>>& out)
{
    out.clear();
    out.reserve(size());
    out.insert(out.end(), single.begin(), single.end());
    std::vector<RuleOf<T>>().swap(single);
    for (const Run& run : runs) {
        T from = run.b;
        for (std::uint32_t k = 0; k < run.count; ++k) {
            const T v = value(run, k);
            if (vertical) {
                out.push_back({ v, run.a, run.b });
            } else {
                out.push_back({ run.a, from, v });
                from = v;
            }
        }
    }
    release();
}

// The points of POLYGON, POLYLINE, POLYLINETO and their 16-bit forms ([MS-EMF]
// 2.3.5.22 to 2.3.5.27): Bounds at 8, Count at 24, the points at 28. Only as many
// points as the record holds are read.
template <bool small> void TableRules::add_points(const EmfRecord& record, RecordType type, bool closed, const XForm& to_device)
{
    constexpr std::size_t count_offset = 24, points_offset = 28;
    constexpr std::size_t size = small ? 4 : 8;
    const std::uint32_t count = record.u32(count_offset);
    if (!record.has(points_offset, 0))
        return;
    const std::size_t fit = (record.size() - points_offset) / size;
    const std::size_t n = std::min<std::size_t>(count, fit);
    // The n points lie inside the record (n fits): read in place, little-endian.
    const std::uint8_t* points = record.bytes().data() + points_offset;
    auto point = [&](std::size_t i) {
        const std::uint8_t* q = points + i * size;
        if constexpr (small)
            return std::pair<double, double> { le16(q), le16(q + 2) };
        return std::pair<double, double> { le32(q), le32(q + 4) };
    };
    if (closed && n == 4) {
        // Each corner read once: most polygons of a ruled page are such boxes.
        PointD c[4];
        for (std::size_t i = 0; i < 4; ++i) {
            const std::uint8_t* q = points + i * size;
            const double x = small ? le16(q) : le32(q), y = small ? le16(q + 2) : le32(q + 4);
            c[i] = to_device.Apply(x, y);
        }
        if (add_thin_box(c))
            return;
    }
    // A LINETO run starts at the current position.
    const bool from_current = type == RecordType::EMR_POLYLINETO || type == RecordType::EMR_POLYLINETO16;
    double px = m_x, py = m_y;
    std::size_t first = 0;
    if (!from_current && n > 0) {
        std::tie(px, py) = point(0);
        first = 1;
    }
    const double sx = px, sy = py;
    for (std::size_t i = first; i < n; ++i) {
        const auto [x, y] = point(i);
        const PointD a = to_device.Apply(px, py), b = to_device.Apply(x, y);
        add_edge(a.x, a.y, b.x, b.y);
        px = x;
        py = y;
    }
    if (closed && n > 2) {
        const PointD a = to_device.Apply(px, py), b = to_device.Apply(sx, sy);
        add_edge(a.x, a.y, b.x, b.y);
    }
    if (from_current) {
        m_x = px;
        m_y = py;
    }
}

// POLYPOLYLINE and POLYPOLYGON and their 16-bit forms ([MS-EMF] 2.3.5.28 to 2.3.5.31):
// Bounds at 8, NumberOfPolylines at 24, Count at 28, the point counts at 32, then the
// points.
void TableRules::add_poly_points(const EmfRecord& record, bool small, bool closed, const XForm& to_device)
{
    const std::uint32_t polys = record.u32(24);
    const std::size_t size = small ? 4 : 8;
    if (!record.has(32, std::size_t { polys } * 4))
        return;
    std::size_t at = 32 + std::size_t { polys } * 4;
    for (std::uint32_t p = 0; p < polys && at < record.size(); ++p) {
        const std::uint32_t count = record.u32(32 + std::size_t { p } * 4);
        const std::size_t fit = (record.size() - at) / size;
        const std::size_t n = std::min<std::size_t>(count, fit);
        if (n == 0)
            break;
        std::vector<PointD> pts;
        pts.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t q = at + i * size;
            const double x = small ? record.i16(q) : record.i32(q);
            const double y = small ? record.i16(q + 2) : record.i32(q + 4);
            pts.push_back(to_device.Apply(x, y));
        }
        for (std::size_t i = 1; i < n; ++i)
            add_edge(pts[i - 1].x, pts[i - 1].y, pts[i].x, pts[i].y);
        if (closed && n > 2)
            add_edge(pts[n - 1].x, pts[n - 1].y, pts[0].x, pts[0].y);
        at += n * size;
    }
}

// A box of four corners (in drawing order) that is thin along one axis is one rule
// along its middle: the usual form of a border as a filled shape. Returns false for
// other boxes, whose edges are taken one by one.
[[gnu::always_inline]] inline bool TableRules::add_thin_box(const PointD (&c)[4])
{
    const bool axis = (c[0].x == c[1].x && c[1].y == c[2].y && c[2].x == c[3].x && c[3].y == c[0].y)
        || (c[0].y == c[1].y && c[1].x == c[2].x && c[2].y == c[3].y && c[3].x == c[0].x);
    if (!axis)
        return false;
    // Opposite corners hold every x and y there is (none is NaN: each equals another).
    const double l = std::min(c[0].x, c[2].x), r = std::max(c[0].x, c[2].x);
    const double t = std::min(c[0].y, c[2].y), b = std::max(c[0].y, c[2].y);
    // What add_edge would make of the box's middle line, without its tests of an
    // edge of any direction.
    if (r - l <= (b - t) * ThinPart) {
        const double x = (l + r) / 2;
        if (finite(x) && finite(t) && finite(b) && b - t > 0 && !m_overflow)
            add_rule<true>(m_in_path ? m_path_vertical : m_vertical, (x + x) / 2, t, b);
    } else if (b - t <= (r - l) * ThinPart) {
        const double y = (t + b) / 2;
        if (finite(y) && finite(l) && finite(r) && r - l > 0 && !m_overflow)
            add_rule<false>(m_in_path ? m_path_horizontal : m_horizontal, (y + y) / 2, l, r);
    } else {
        return false;
    }
    return true;
}

// The four corners of a POLYGON (its points at 28, 8 bytes each), mapped and taken as
// a thin box when they are one.
[[gnu::always_inline]] inline bool TableRules::add_box_corners(const std::uint8_t* q)
{
    PointD c[4];
    for (std::size_t i = 0; i < 4; ++i)
        c[i] = m_to_device.Apply(static_cast<std::int32_t>(EmfRecord::load_le32(q + 8 * i)),
            static_cast<std::int32_t>(EmfRecord::load_le32(q + 8 * i + 4)));
    return add_thin_box(c);
}

void TableRules::commit_path(bool keep)
{
    if (keep) {
        // Both in floats or both in doubles: widen() turns every list at once.
        for (auto [from, to] : { std::pair { &m_path_vertical, &m_vertical }, std::pair { &m_path_horizontal, &m_horizontal } }) {
            for (const auto& r : from->narrow.take(from->vertical))
                to->narrow.push(to->vertical, r.at, r.from, r.to);
            for (const auto& r : from->wide.take(from->vertical))
                to->wide.push(to->vertical, r.at, r.from, r.to);
        }
    }
    m_path_vertical.release();
    m_path_horizontal.release();
    m_held = held();
}

void TableRules::Apply(const EmfRecord& record, const DcMapping& mapping)
{
    const RecordType type = record.record_type();
    switch (type) {
    case RecordType::EMR_POLYGON:
        if (m_mapping != &mapping) {
            m_to_device = mapping.LogicalToDeviceTransform();
            m_mapping = &mapping;
        }
        // Most records of a ruled page are borders of cells: four corners, a thin box,
        // taken without the way through the points of any polygon (which takes the rest).
        if (record.size() >= 28 + 4 * 8 && EmfRecord::load_le32(record.bytes().data() + 24) == 4
            && add_box_corners(record.bytes().data() + 28))
            return;
        apply(record, type, m_to_device);
        return;
    case RecordType::EMR_LINETO:
    case RecordType::EMR_RECTANGLE:
    case RecordType::EMR_POLYLINE:
    case RecordType::EMR_POLYLINETO:
    case RecordType::EMR_POLYGON16:
    case RecordType::EMR_POLYLINE16:
    case RecordType::EMR_POLYLINETO16:
    case RecordType::EMR_POLYPOLYLINE:
    case RecordType::EMR_POLYPOLYGON:
    case RecordType::EMR_POLYPOLYLINE16:
    case RecordType::EMR_POLYPOLYGON16:
        // One transform for a run of shapes and texts (a border around every cell).
        if (m_mapping != &mapping) {
            m_to_device = mapping.LogicalToDeviceTransform();
            m_mapping = &mapping;
        }
        apply(record, type, m_to_device);
        return;
    case RecordType::EMR_EXTTEXTOUTA:
    case RecordType::EMR_EXTTEXTOUTW:
    case RecordType::EMR_SELECTOBJECT:
        return; // no rule, and the mapping as it is
    case RecordType::EMR_MOVETOEX:
        break; // the mapping as it is
    default:
        m_mapping = nullptr; // any other may change it
        break;
    }
    apply(record, type, XForm {}); // moves and paths: no point is mapped
}

void TableRules::Apply(const EmfRecord& record, const XForm& to_device)
{
    apply(record, record.record_type(), to_device);
}

void TableRules::apply(const EmfRecord& record, RecordType type, const XForm& to_device)
{
    switch (type) {
    case RecordType::EMR_HEADER:
        Clear();
        return;
    case RecordType::EMR_MOVETOEX:
        // [MS-EMF] 2.3.11.4: the point at 8.
        m_x = record.i32(8);
        m_y = record.i32(12);
        return;
    case RecordType::EMR_LINETO: {
        // [MS-EMF] 2.3.5.13: the point at 8.
        const double x = record.i32(8), y = record.i32(12);
        const PointD a = to_device.Apply(m_x, m_y), b = to_device.Apply(x, y);
        add_edge(a.x, a.y, b.x, b.y);
        m_x = x;
        m_y = y;
        return;
    }
    case RecordType::EMR_RECTANGLE: {
        // [MS-EMF] 2.3.5.34: the box at 8, inclusive-inclusive.
        const double l = record.i32(8), t = record.i32(12), r = record.i32(16), b = record.i32(20);
        const PointD c[4] = { to_device.Apply(l, t), to_device.Apply(r, t), to_device.Apply(r, b), to_device.Apply(l, b) };
        if (add_thin_box(c))
            return;
        for (int i = 0; i < 4; ++i)
            add_edge(c[i].x, c[i].y, c[(i + 1) % 4].x, c[(i + 1) % 4].y);
        return;
    }
    case RecordType::EMR_POLYGON:
    case RecordType::EMR_POLYLINE:
    case RecordType::EMR_POLYLINETO:
        add_points<false>(record, type, type == RecordType::EMR_POLYGON, to_device);
        return;
    case RecordType::EMR_POLYGON16:
    case RecordType::EMR_POLYLINE16:
    case RecordType::EMR_POLYLINETO16:
        add_points<true>(record, type, type == RecordType::EMR_POLYGON16, to_device);
        return;
    case RecordType::EMR_POLYPOLYLINE:
    case RecordType::EMR_POLYPOLYGON:
        add_poly_points(record, false, type == RecordType::EMR_POLYPOLYGON, to_device);
        return;
    case RecordType::EMR_POLYPOLYLINE16:
    case RecordType::EMR_POLYPOLYGON16:
        add_poly_points(record, true, type == RecordType::EMR_POLYPOLYGON16, to_device);
        return;
    case RecordType::EMR_BEGINPATH:
        commit_path(false);
        m_in_path = true;
        return;
    case RecordType::EMR_ENDPATH:
        m_in_path = false;
        return;
    case RecordType::EMR_STROKEPATH:
    case RecordType::EMR_FILLPATH:
    case RecordType::EMR_STROKEANDFILLPATH:
        m_in_path = false;
        commit_path(true);
        return;
    case RecordType::EMR_SELECTCLIPPATH:
    case RecordType::EMR_ABORTPATH:
        m_in_path = false;
        commit_path(false);
        return;
    default:
        return;
    }
}

RuledLines TableRules::Read(const std::vector<RuledLineInput>& lines, const RuledCells& cells)
{
    RuledLines out;
    out.Table.assign(lines.size(), 0);
    out.JoinsPrevious.assign(lines.size(), false);
    if (!m_overflow && !lines.empty()) {
        if (m_wide)
            read(out, m_vertical.wide, m_horizontal.wide, lines, cells);
        else
            read(out, m_vertical.narrow, m_horizontal.narrow, lines, cells);
    }
    m_vertical.release();
    m_horizontal.release();
    m_held = held();
    return out;
}

template <class T>
void TableRules::read(RuledLines& out, RuleRuns<T>& vertical_runs, RuleRuns<T>& horizontal_runs,
    const std::vector<RuledLineInput>& lines, const RuledCells& cells) const
{
    using R = RuleOf<T>;
    if (vertical_runs.empty())
        return;
    // The x of a rule, in the precision it was held in.
    using X = decltype(R::at);

    // The rules of one direction in the order they are held (that of take()), read
    // where they are: rules held alone, then the runs, rule by rule. A page of cell
    // borders holds them in order, and laid out they would be megabytes of fresh
    // memory; only when they are not in order are they laid out and sorted.
    struct Place {
        std::size_t group = 0; // a rule held alone, or (after them) a run
        std::uint32_t k = 0;   // the rule of the run
    };
    struct Held {
        std::span<const R> single;
        const RuleRuns<T>* runs = nullptr; // its runs, if any
        bool vertical = true;

        [[nodiscard]] std::size_t groups() const { return single.size() + (runs ? runs->runs.size() : 0); }
        [[nodiscard]] bool end(const Place& p) const { return p.group >= groups(); }
        [[nodiscard]] R rule(const Place& p) const
        {
            if (p.group < single.size())
                return single[p.group];
            const auto& run = runs->runs[p.group - single.size()];
            const T v = runs->value(run, p.k);
            if (vertical)
                return { v, run.a, run.b };
            return { run.a, p.k == 0 ? run.b : runs->value(run, p.k - 1), v };
        }
        void next(Place& p) const
        {
            if (p.group < single.size() || ++p.k == runs->runs[p.group - single.size()].count) {
                ++p.group;
                p.k = 0;
            }
        }
        // Horizontal: the line of a group's rules (all of a run's share it).
        [[nodiscard]] T line(std::size_t group) const
        {
            return group < single.size() ? single[group].at : runs->runs[group - single.size()].a;
        }
    };
    std::vector<R> laid_out; // only when the rules held are not in order
    auto held = [&](RuleRuns<T>& runs, bool vertical, auto key) {
        // In order: each rule as take() would lay it out, none before the one before it.
        bool in_order = true, first = true;
        decltype(key(R {})) last {};
        const auto see = [&](const R& r) {
            const auto here = key(r);
            in_order = first || !(here < last);
            first = false;
            last = here;
        };
        for (std::size_t i = 0; in_order && i < runs.single.size(); ++i)
            see(runs.single[i]);
        for (std::size_t g = 0; in_order && g < runs.runs.size(); ++g) {
            const auto& run = runs.runs[g];
            if (run.stepped && !(run.step < 0)) {
                // Each value a rounding of a product no smaller than the one before:
                // the run's rules follow one another, its first and last tell.
                const auto rule = [&](std::uint32_t k) {
                    const T v = runs.value(run, k);
                    return vertical ? R { v, run.a, run.b } : R { run.a, k == 0 ? run.b : runs.value(run, k - 1), v };
                };
                see(rule(0));
                if (in_order)
                    last = key(rule(run.count - 1));
                continue;
            }
            T from = run.b;
            for (std::uint32_t k = 0; in_order && k < run.count; ++k) {
                const T v = runs.value(run, k);
                see(vertical ? R { v, run.a, run.b } : R { run.a, from, v });
                from = v;
            }
        }
        if (in_order)
            return Held { runs.single, &runs, vertical };
        runs.take(vertical, laid_out);
        sort_rules(laid_out, key);
        return Held { laid_out, nullptr, vertical };
    };

    // 1. The vertical rules that cross each line, by a sweep down the page: a rule
    //    enters when the sweep reaches its top and is dropped once it ends above.
    const Held vertical = held(vertical_runs, true, [](const R& r) { return std::tuple { r.from, r.at, r.to }; });
    Place next;
    std::vector<std::size_t> order(lines.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    auto band_top = [&](std::size_t i) {
        return lines[i].Top + BandPart * (lines[i].Bottom - lines[i].Top);
    };
    auto band_bottom = [&](std::size_t i) {
        return lines[i].Bottom - BandPart * (lines[i].Bottom - lines[i].Top);
    };
    // Lines come in baseline order, and mostly their bands do too: strictly in order,
    // they are as the sort would leave them (no two alike for it to place either way).
    const auto higher = [&](std::size_t a, std::size_t b) { return band_top(a) < band_top(b); };
    if (std::adjacent_find(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return !higher(a, b); })
        != order.end())
        std::sort(order.begin(), order.end(), higher);
    // The rules across each line, one run per line in one array (not a vector per
    // line, of which a page holds 10^5).
    std::vector<X> crossing_x;
    struct Run {
        std::size_t first = 0, count = 0;
    };
    std::vector<Run> crossing(lines.size());
    auto crossing_of = [&](std::size_t i) { return std::span(crossing_x).subspan(crossing[i].first, crossing[i].count); };
    // The rules across the sweep, in x order, those of one x in the order they entered.
    // Held in an array while they are few (a table's row: its rules are read, merged
    // and dropped in a pass or two), in a tree once they are many.
    struct Active {
        double x, to; // both exact as doubles
    };
    std::vector<Active> few, entering, merged;
    NodePool nodes;
    std::multimap<double, double, std::less<>, PoolAllocator<std::pair<const double, double>>> many {
        PoolAllocator<std::pair<const double, double>>(nodes)
    }; // x -> bottom
    bool in_tree = false;
    const auto by_x = [](const Active& a, const Active& b) { return a.x < b.x; };
    Run shared; // the last run kept: the lines of a table mostly cross the same rules
    for (std::size_t i : order) {
        const RuledLineInput& line = lines[i];
        if (line.Rotated || line.Cells < 1)
            continue;
        const double top = band_top(i), bottom = band_bottom(i);
        entering.clear();
        for (; !vertical.end(next); vertical.next(next)) {
            const R r = vertical.rule(next);
            if (!(r.from <= top))
                break;
            entering.push_back({ r.at, r.to });
        }
        if (!in_tree && few.size() + entering.size() > FewActive) {
            for (const Active& a : few)
                many.emplace_hint(many.end(), a.x, a.to); // in order: each goes last
            std::vector<Active>().swap(few);
            in_tree = true;
        }
        if (in_tree) {
            for (const Active& a : entering)
                many.emplace(a.x, a.to); // after the rules of its x
        } else if (!entering.empty()) {
            // Where one by one each would go: after every rule of its x already there.
            if (!std::is_sorted(entering.begin(), entering.end(), by_x))
                std::stable_sort(entering.begin(), entering.end(), by_x);
            merged.resize(few.size() + entering.size());
            std::merge(few.begin(), few.end(), entering.begin(), entering.end(), merged.begin(), by_x);
            few.swap(merged);
        }
        // Every rule across the band, also beyond the line's own cells: a line whose
        // only cell wraps still shares the rules of its table. A rule that ends above
        // this line ends above every later one, and goes.
        enum class Seen { Gone, Kept, Full };
        const std::size_t first = crossing_x.size();
        const double slack = SameRule * line.Em;
        auto see = [&](double x, double to) {
            if (to < top)
                return Seen::Gone;
            if (to >= bottom) {
                if (crossing_x.size() == first || x - crossing_x.back() > slack)
                    crossing_x.push_back(static_cast<X>(x)); // a rule's own x
                if (crossing_x.size() - first >= MaxCrossing)
                    return Seen::Full;
            }
            return Seen::Kept;
        };
        std::size_t looked = 0;
        if (in_tree) {
            auto it = many.begin();
            while (it != many.end() && looked < 4 * MaxCrossing) {
                ++looked;
                const Seen seen = see(it->first, it->second);
                if (seen == Seen::Gone) {
                    it = many.erase(it);
                    continue;
                }
                if (seen == Seen::Full)
                    break;
                ++it;
            }
        } else {
            std::size_t read = 0, kept = 0;
            while (read < few.size() && looked < 4 * MaxCrossing) {
                ++looked;
                const Seen seen = see(few[read].x, few[read].to);
                if (seen == Seen::Gone) {
                    ++read;
                    continue;
                }
                few[kept++] = few[read++];
                if (seen == Seen::Full)
                    break;
            }
            few.erase(few.begin() + static_cast<std::ptrdiff_t>(kept), few.begin() + static_cast<std::ptrdiff_t>(read));
        }
        const std::size_t count = crossing_x.size() - first;
        if (count > 0 && count == shared.count
            && std::memcmp(crossing_x.data() + shared.first, crossing_x.data() + first, count * sizeof(X)) == 0) {
            crossing_x.resize(first); // the same rules, to the bit, as the run kept
            crossing[i] = shared;
        } else {
            crossing[i] = { first, count };
            if (count > 0)
                shared = crossing[i];
        }
    }
    // Rules laid out in one direction make room for the other's, if they must be.
    vertical_runs.release();
    laid_out.clear();
    if (horizontal_runs.empty() || horizontal_runs.size() > laid_out.capacity())
        std::vector<R>().swap(laid_out);
    many.clear();
    nodes.release();
    for (auto* v : { &few, &entering, &merged })
        std::vector<Active>().swap(*v);

    // 2. Tables: runs of lines that share their rules, of which at least one has a rule
    //    between two of its cells (a frame around a page of text is no table).
    auto interior = [&](std::size_t i) {
        double first = INFINITY, last = -INFINITY; // the outermost cell centres
        for (std::size_t k = 0; k < lines[i].Cells; ++k) {
            const auto s = cells.Cell(i, k);
            first = std::min(first, (s.first + s.second) / 2);
            last = std::max(last, (s.first + s.second) / 2);
        }
        const auto xs = crossing_of(i);
        return std::any_of(xs.begin(), xs.end(), [&](double x) { return first < x && x < last; });
    };
    // Lines of one table: one set of rules holds the other (a cell that spans columns
    // leaves one out), every rule of the smaller set being a rule of the larger.
    auto within = [](std::span<const X> small, std::span<const X> large, double em) {
        std::size_t k = 0;
        for (double x : small) {
            while (k < large.size() && static_cast<double>(large[k]) < x - SameTable * em)
                ++k;
            if (k == large.size() || static_cast<double>(large[k]) > x + SameTable * em)
                return false;
        }
        return true;
    };
    std::size_t group_start = lines.size(); // first line of the current run
    std::size_t group_last = lines.size();  // its last non-rotated line
    std::vector<X> group_rules;             // the most rules a line of the run has
    bool group_strong = false;
    auto close_group = [&] {
        if (group_start < lines.size() && group_strong) {
            out.Boundaries.emplace_back(group_rules.begin(), group_rules.end());
            const auto id = static_cast<std::uint32_t>(out.Boundaries.size());
            for (std::size_t l = group_start; l <= group_last; ++l) {
                if (lines[l].Rotated)
                    continue;
                out.Table[l] = id;
                if (crossing[l].count < group_rules.size()) {
                    out.Own.resize(lines.size());
                    const auto own = crossing_of(l);
                    out.Own[l].assign(own.begin(), own.end());
                }
            }
        }
        group_start = group_last = lines.size();
        group_strong = false;
    };
    for (std::size_t l = 0; l < lines.size(); ++l) {
        if (lines[l].Rotated)
            continue;
        const auto xs = crossing_of(l);
        const bool member = xs.size() >= 2;
        const double em = lines[l].Em;
        if (group_start < lines.size() && member) {
            // A set of two (a frame) is only ever the same as another of two: a frame
            // around the page holds every table's rules.
            const bool fewer = xs.size() <= group_rules.size();
            const bool fits = xs.size() == group_rules.size() || std::min(xs.size(), group_rules.size()) >= 3;
            if (fits && (fewer ? within(xs, group_rules, em) : within(group_rules, xs, em))) {
                if (!fewer)
                    group_rules.assign(xs.begin(), xs.end());
                group_last = l;
                group_strong = group_strong || interior(l);
                continue;
            }
        }
        close_group();
        if (member) {
            group_start = group_last = l;
            group_rules.assign(xs.begin(), xs.end());
            group_strong = interior(l);
        }
    }
    close_group();
    std::vector<X>().swap(crossing_x);
    std::vector<Run>().swap(crossing);

    // 3. In a table whose rows are ruled, lines with no rule between them are one row.
    if (horizontal_runs.empty())
        return;
    const Held horizontal = held(horizontal_runs, false, [](const R& r) { return std::tuple { r.at, r.from, r.to }; });
    // The first rule below y: the lines come down the page, so it is looked for from
    // the last one found, in steps that double (not over the whole page each time).
    // The rules of a group share their line.
    std::size_t below = 0;
    auto first_below = [&](double y) {
        const auto above = [&](std::size_t g) { return !(y < horizontal.line(g)); };
        std::size_t lo = 0, hi = horizontal.groups();
        if (below == 0 || above(below - 1)) {
            lo = below;
            for (std::size_t step = 1; lo < hi; step *= 2) {
                if (!above(lo)) {
                    hi = lo; // the one found before, or the next
                    break;
                }
                const std::size_t reach = std::min(hi, lo + step);
                if (!above(reach - 1)) {
                    lo = lo + 1;
                    hi = reach - 1;
                    break;
                }
                lo = reach;
            }
        } else {
            hi = below;
        }
        while (lo < hi) { // the first group below, by halves
            const std::size_t mid = lo + (hi - lo) / 2;
            if (above(mid))
                lo = mid + 1;
            else
                hi = mid;
        }
        below = lo;
        return Place { below, 0 };
    };
    auto separated = [&](std::size_t a, std::size_t b) {
        const double y0 = (lines[a].Top + lines[a].Bottom) / 2, y1 = (lines[b].Top + lines[b].Bottom) / 2;
        std::size_t looked = 0;
        for (Place p = first_below(y0); !horizontal.end(p) && looked < MaxCrossing; horizontal.next(p), ++looked) {
            const R r = horizontal.rule(p);
            if (!(r.at < y1))
                break;
            const double from = r.from, to = r.to;
            for (const std::size_t line : { a, b }) {
                // Cells are in left order: those the rule can cover start at the first
                // that ends after the rule's start.
                const std::size_t n = lines[line].Cells;
                std::size_t c = 0; // a lower bound by halves
                for (std::size_t len = n; len > 0;) {
                    const std::size_t half = len / 2;
                    if (cells.Cell(line, c + half).second < from) {
                        c += half + 1;
                        len -= half + 1;
                    } else {
                        len = half;
                    }
                }
                for (std::size_t k = 0; c < n && k < MaxCrossing; ++c, ++k) {
                    const auto s = cells.Cell(line, c);
                    if (!(s.first <= to))
                        break;
                    const double cover = std::min(s.second, to) - std::max(s.first, from);
                    if (cover >= CellPart * (s.second - s.first))
                        return true;
                }
            }
        }
        return false;
    };
    std::size_t l = 0;
    std::vector<std::size_t> members;
    std::vector<bool> apart;
    while (l < lines.size()) {
        const std::uint32_t id = out.Table[l];
        if (id == 0) {
            ++l;
            continue;
        }
        members.clear();
        std::size_t end = l;
        for (; end < lines.size() && (out.Table[end] == id || lines[end].Rotated); ++end) {
            if (out.Table[end] == id)
                members.push_back(end);
        }
        apart.assign(members.size(), true);
        bool any = false;
        for (std::size_t k = 1; k < members.size(); ++k) {
            apart[k] = separated(members[k - 1], members[k]);
            any = any || apart[k];
        }
        for (std::size_t k = 1; any && k < members.size(); ++k)
            out.JoinsPrevious[members[k]] = !apart[k];
        l = end;
    }
}

} // namespace glyphmill
