#include "export/table_layout.h"
#include "export/table_split.h"

#include "export/vex_layout.h"
#include "export/vex_pictures.h"

#include "platform/format/gdi_constants.h"
#include "platform/runtime/codepage.h"
#include "platform/gdi/font_resolver.h"
#include "platform/io/errors.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <deque>
#include <map>
#include <numeric>
#include <span>
#include <unordered_map>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace glyphmill {

namespace {

// Tolerances, in font heights (em). A word space of usual faces is a quarter to a
// third of an em; column gutters are wider, but a writer that merges two cells into
// one run leaves no more than a space between them, which is why cuts come from the
// other rows' boundaries rather than from gap widths alone.
constexpr double AscentPart = 0.8;
constexpr double SameLine = 0.4;       // baselines closer than this share a line
constexpr double JoinGap = 0.35;       // pieces closer than this are one segment
constexpr double SpaceGap = 0.12;      // joined pieces further apart get a space
constexpr double WideSpace = 0.8;      // a space this wide inside a run is a gutter
constexpr double CutReach = 1.0;       // a boundary this close to a space cuts there
constexpr double NewBlock = 2.5;       // lines further apart start another table, when
constexpr double PitchChange = 1.6;    // also this much further than the lines before
constexpr double FirstGap = 6.0;       // without lines before: this far
constexpr double MinGutter = 0.1;      // narrower uncovered spans are no gutter
constexpr double EvenExcess = 0.5;     // spread width beyond the natural one that shows a gap
constexpr double FitSlack = 0.5;       // a lone segment fits a column within this
// Without advances, an average character is about half as wide as the font is high.
constexpr double AverageWidthPart = 0.5;
// Natural widths are measured at a large size and scaled, so whole-pixel rounding
// of advances does not add up over a run.
constexpr std::int32_t MeasureSize = 1000;

double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }

// While one long line of pieces becomes segments, the pieces are freed a node at a
// time in the middle of the heap, where the allocator keeps their pages: handing
// them back keeps the two from being held whole at once.
constexpr std::size_t GiveBackEvery = 1 << 16;

void give_back_freed_pages()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

// How a segment reads the boundaries of its characters.
enum class Edges : std::uint8_t {
    Ends,  // a piece without spaces whose boundaries never go back: only its two ends are read
    Piece, // the piece's own, in the layout's pool, relative to its left edge
    Owned, // a joined segment's, absolute, in the store
    Even,  // a whole piece of evenly wide characters without spaces, which keeps none:
           // they follow from its ends and length (only a rule cuts it, owning it first)
};

// A segment: joined pieces of one line. Its characters and boundaries stay in
// pools (a page can hold 10^6 segments at once): a piece's in the layout's, a
// joined segment's in the store's.
struct Segment {
    double left = 0, right = 0;
    std::uint32_t text = 0, length = 0; // the characters in their pool
    union {
        std::uint32_t edges = 0; // Piece: the head of the piece's boundaries in the pool
        float width;             // Ends: the last boundary, relative to left
    };
    std::uint32_t tag = 0;
    std::uint32_t em = 0; // the font height, by its place among the store's
    // The column shares a word with the flags, so that a segment is 40 bytes: a page
    // holds every one of its segments at once. So many columns would take more
    // segments than memory holds.
    static constexpr std::int32_t MaxColumn = (std::int32_t { 1 } << 25) - 1;
    std::int32_t column : 26 = 0;
    std::uint32_t alignment : 2 = 0;
    Edges kind : 2 = Edges::Ends;
    std::uint32_t box : 1 = 0;
    std::uint32_t right_aligned : 1 = 0; // in a column whose texts share their right edges

    void set_column(std::int32_t c) { column = std::clamp(c, 0, MaxColumn) & MaxColumn; }
    /// Its cell's alignment: a left-aligned text in a right-aligned column is right-aligned.
    [[nodiscard]] std::uint8_t cell_alignment() const
    {
        return static_cast<std::uint8_t>(right_aligned && alignment == 0 ? 1 : alignment);
    }
};
static_assert(sizeof(Segment) == 40);

// The pools of one Build. Joining appends to the end of the store, so only the
// segment owned last may be joined to: lines are read one after another, and in a
// line only its last segment takes the next piece.
struct Store {
    const GrowingPool<char>& piece_text;
    const GrowingPool<std::uint32_t>& piece_edges; // as TableLayout keeps them
    GrowingPool<char> text; // joined segments' characters
    // Joined segments' boundaries, only where one is ever read: at either end of a
    // piece and beside a space (cuts are made, and segments end, only there). By
    // their place in `text`, increasing.
    GrowingPool<std::uint32_t> edge_at;
    GrowingPool<double> edges;
    bool all = false; // rules were drawn, which cut at any character: keep every boundary
    // The font heights, each once, by which segments name theirs (as pieces do).
    const std::vector<double>& ems;

    [[nodiscard]] double em(const Segment& s) const { return ems[s.em]; }

    [[nodiscard]] std::string_view chars(const Segment& s) const
    {
        const GrowingPool<char>& pool = s.kind == Edges::Owned ? text : piece_text;
        return { pool.data() + s.text, s.length };
    }

    [[nodiscard]] double edge(const Segment& s, std::size_t i) const
    {
        switch (s.kind) {
        case Edges::Ends:
            // Inside such a piece no boundary is read but through a running maximum,
            // which its last one decides.
            return s.left + (i == 0 ? 0.0 : static_cast<double>(s.width));
        case Edges::Piece: {
            // The piece's left edge heads its boundaries, whose first (0) holds where
            // its text starts: the segment's first character is the piece's s.text - that.
            const std::uint32_t* head = piece_edges.data() + s.edges;
            const auto left = std::bit_cast<double>(std::array<std::uint32_t, 2> { head[0], head[1] });
            const std::uint32_t* bounds = head + TableLayout::BoundaryHead;
            const std::size_t k = (s.text - bounds[0]) + i;
            if (k == 0)
                return left;
            return left + static_cast<double>(TableLayout::boundary_offset(bounds, k));
        }
        case Edges::Even:
            if (i == 0)
                return s.left;
            return s.left + static_cast<double>(TableLayout::even_offset(std::max(0.0, s.right - s.left), s.length, i));
        case Edges::Owned:
            break;
        }
        const auto at = std::lower_bound(edge_at.begin(), edge_at.end(), s.text + i);
        const auto k = static_cast<std::size_t>(at - edge_at.begin());
        return edges[std::min(k, edges.size() - 1)];
    }

    // Whether boundary `i` of `chars` is ever read.
    [[nodiscard]] bool kept(std::string_view chars, std::size_t i) const
    {
        return all || i == 0 || i == chars.size() || chars[i - 1] == ' ' || chars[i] == ' ';
    }

    void keep(std::size_t at, double value)
    {
        edge_at.push_back(static_cast<std::uint32_t>(at));
        edges.push_back(value);
    }

    void own(Segment& s)
    {
        if (s.kind == Edges::Owned)
            return;
        // One character between two segments, so that the end of one and the start
        // of the next are two places.
        if (!text.empty())
            text.push_back('\0');
        const std::size_t first = text.size();
        const std::string_view c = chars(s);
        for (std::size_t i = 0; i <= s.length; ++i) {
            if (kept(c, i))
                keep(first + i, edge(s, i));
        }
        text.append(c.data(), c.size());
        s.text = static_cast<std::uint32_t>(first);
        s.kind = Edges::Owned;
    }
};

[[gnu::noinline]] bool holds_space(const Store& store, const Segment& s)
{
    return store.chars(s).find(' ') != std::string_view::npos;
}

// Whether `s` holds a space: a piece read by its ends holds none (most segments, told
// apart where the caller stands).
inline bool spaced(const Store& store, const Segment& s)
{
    return !s.box && s.kind != Edges::Ends && holds_space(store, s);
}

struct Line {
    double baseline = 0, top = 0, bottom = 0, em = 1;
    bool rotated = false;
    std::vector<Segment> segments;
};

// Spaces runs of a segment: [first, last) characters, and the free span around them.
struct SpaceRun {
    std::size_t first, last;
    double from, to;
};

// The boundaries of `s` read front to back: a joined segment's are searched for once
// and walked after that.
class EdgeReader {
public:
    EdgeReader(const Store& store, const Segment& s) : m_store(store), m_s(s)
    {
        if (s.kind == Edges::Owned)
            m_k = static_cast<std::size_t>(
                std::lower_bound(store.edge_at.begin(), store.edge_at.end(), s.text) - store.edge_at.begin());
    }

    /// Boundary `i`, no less than the one read before.
    [[nodiscard]] double operator()(std::size_t i)
    {
        if (m_s.kind != Edges::Owned)
            return m_store.edge(m_s, i);
        const std::size_t at = m_s.text + i;
        while (m_k + 1 < m_store.edge_at.size() && m_store.edge_at[m_k] < at)
            ++m_k;
        return m_store.edges[std::min(m_k, m_store.edges.size() - 1)];
    }

private:
    const Store& m_store;
    const Segment& m_s;
    std::size_t m_k = 0;
};

// Calls `use` with each run of spaces inside `s`, front to back, holding none of them:
// a joined segment can hold every text of a line.
template<typename Use>
void for_each_space_run(const Store& store, const Segment& s, Use&& use)
{
    const std::string_view text = store.chars(s);
    EdgeReader edge(store, s);
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        if (text[i] != ' ') {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < n && text[j] == ' ')
            ++j;
        if (i > 0 && j < n) {
            const double from = edge(i);
            use(SpaceRun { i, j, from, edge(j) });
        }
        i = j;
    }
}

std::vector<SpaceRun> space_runs(const Store& store, const Segment& s)
{
    std::vector<SpaceRun> runs;
    for_each_space_run(store, s, [&runs](const SpaceRun& run) { runs.push_back(run); });
    return runs;
}

// The part of `s` from character `first` to `last`, trimmed of blanks; empty when
// nothing but blanks remains.
Segment sub_segment(const Store& store, const Segment& s, std::size_t first, std::size_t last)
{
    const std::string_view text = store.chars(s);
    while (first < last && text[first] == ' ')
        ++first;
    while (last > first && text[last - 1] == ' ')
        --last;
    Segment out = s;
    if (first >= last) {
        out.length = 0;
        return out;
    }
    out.text = s.text + static_cast<std::uint32_t>(first);
    out.length = static_cast<std::uint32_t>(last - first);
    if (s.kind == Edges::Ends && (first != 0 || last != s.length)) {
        // Only its ends were kept (it was read before the page's first rule): its
        // characters are taken as evenly wide.
        const double step = (s.right - s.left) / static_cast<double>(s.length);
        out.left = s.left + step * static_cast<double>(first);
        out.right = s.left + step * static_cast<double>(last);
        out.width = static_cast<float>(out.right - out.left);
        return out;
    }
    // A part of a piece finds its boundaries by its first character.
    out.left = store.edge(out, 0);
    out.right = store.edge(out, last - first);
    return out;
}

// Cuts `s` before each character index in `cuts` (sorted), dropping blank parts.
void cut_segment(const Store& store, const Segment& s, const std::vector<std::size_t>& cuts, std::vector<Segment>& out)
{
    std::size_t from = 0;
    for (std::size_t at : cuts) {
        Segment part = sub_segment(store, s, from, at);
        if (part.length > 0)
            out.push_back(part);
        from = at;
    }
    Segment part = sub_segment(store, s, from, s.length);
    if (part.length > 0)
        out.push_back(part);
}

// Appends `next`, a piece, to `into`, the segment owned last (or a piece).
void append_joined(Store& store, Segment& into, const Segment& next)
{
    store.own(into);
    const double gap = next.left - into.right;
    const std::string_view next_text = store.chars(next);
    if (gap > SpaceGap * std::max(store.em(into), store.em(next)) && into.length > 0 && store.text.back() != ' '
        && next_text.front() != ' ') {
        store.text.push_back(' ');
        ++into.length;
        store.keep(store.text.size(), next.left);
    } else {
        // The next piece's first boundary takes the place of the last one.
        store.edges.back() = std::max(into.right, next.left);
    }
    const std::size_t first = store.text.size();
    store.text.append(next_text.data(), next_text.size());
    into.length += next.length;
    double e = store.edges.back();
    for (std::size_t i = 1; i <= next.length; ++i) {
        e = std::max(e, store.edge(next, i));
        if (store.kept(next_text, i))
            store.keep(first + i, e);
    }
    into.right = e;
}

// Whether `piece`, the next by left edge, joins `last`, the segment before it.
bool joins(const Store& store, const Segment& last, const Segment& piece)
{
    return !piece.box && !last.box && piece.left - last.right <= JoinGap * std::max(store.em(piece), store.em(last));
}

std::vector<Segment> cut_wide(const Store& store, std::vector<Segment>& pieces);

// Joins the pieces of one line (sorted by left edge) into segments and cuts them at
// spaces wide enough to be gutters.
std::vector<Segment> join_line(Store& store, std::vector<Segment>& pieces)
{
    // In place: a line can hold every text of the page.
    std::size_t kept = 0;
    for (std::size_t r = 0; r < pieces.size(); ++r) {
        if (kept > 0 && joins(store, pieces[kept - 1], pieces[r])) {
            append_joined(store, pieces[kept - 1], pieces[r]);
            continue;
        }
        if (kept != r)
            pieces[kept] = pieces[r];
        ++kept;
    }
    pieces.resize(kept);
    return cut_wide(store, pieces);
}

// Cuts the joined segments of a line at spaces wide enough to be gutters.
std::vector<Segment> cut_wide(const Store& store, std::vector<Segment>& pieces)
{
    auto wide_cuts = [&store](const Segment& s) {
        std::vector<std::size_t> cuts;
        if (spaced(store, s)) {
            for_each_space_run(store, s, [&cuts, &s, &store](const SpaceRun& run) {
                if (run.to - run.from >= WideSpace * store.em(s))
                    cuts.push_back(run.first);
            });
        }
        return cuts;
    };
    // The segments before the first that is cut stay as they are; only a space cuts.
    std::size_t first = 0;
    std::vector<std::size_t> cuts;
    for (; first < pieces.size(); ++first) {
        if (!spaced(store, pieces[first]))
            continue;
        cuts = wide_cuts(pieces[first]);
        if (!cuts.empty())
            break;
    }
    if (first == pieces.size())
        return std::move(pieces);
    std::vector<Segment> out;
    out.reserve(pieces.size() + 8);
    out.insert(out.end(), pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(first));
    for (std::size_t k = first; k < pieces.size(); ++k) {
        if (k > first)
            cuts = wide_cuts(pieces[k]);
        if (cuts.empty())
            out.push_back(pieces[k]);
        else
            cut_segment(store, pieces[k], cuts, out);
    }
    return out;
}

// Cuts segments of a block's lines that span a boundary of another line, at their
// space nearest it. `points` are sorted.
void cut_at_boundaries(const Store& store, std::vector<Line*>& lines, const std::vector<double>& points)
{
    if (points.empty())
        return;
    for (Line* line : lines) {
        // Most lines hold no space at all: they stay as they are.
        if (std::none_of(line->segments.begin(), line->segments.end(),
                [&store](const Segment& s) { return spaced(store, s); }))
            continue;
        std::vector<Segment> out;
        out.reserve(line->segments.size());
        for (auto& s : line->segments) {
            if (s.box) {
                out.push_back(s);
                continue;
            }
            const double reach = CutReach * store.em(s);
            // No boundary inside: nothing to look for (its spaces can be most of the line's).
            const auto inside = std::upper_bound(points.begin(), points.end(), s.left);
            if (inside == points.end() || !(*inside < s.right)) {
                out.push_back(s);
                continue;
            }
            // For each boundary point inside the segment, the nearest space run.
            // Distance and the run's first character, per point: found by the point, since a
            // line of many spaces can face as many points.
            std::map<double, std::pair<double, std::size_t>> best;
            for_each_space_run(store, s, [&](const SpaceRun& run) {
                auto lo = std::lower_bound(points.begin(), points.end(), run.from - reach);
                for (auto it = lo; it != points.end() && *it <= run.to + reach; ++it) {
                    const double p = *it;
                    if (p <= s.left || p >= s.right)
                        continue;
                    const double d = p < run.from ? run.from - p : p > run.to ? p - run.to : 0.0;
                    const auto [known, added] = best.try_emplace(p, d, run.first);
                    if (!added && d < known->second.first)
                        known->second = { d, run.first };
                    // A few points per space are enough: the nearest ones decide.
                    if (best.size() > 64)
                        break;
                }
            });
            if (best.empty()) {
                out.push_back(s);
                continue;
            }
            std::vector<std::size_t> cuts;
            cuts.reserve(best.size());
            for (const auto& b : best)
                cuts.push_back(b.second.second);
            std::sort(cuts.begin(), cuts.end());
            cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
            cut_segment(store, s, cuts, out);
        }
        line->segments = std::move(out);
    }
}

// Cuts the runs of a block's lines that begin with a number and a word where the rows
// show the two in columns of their own (export/table_split.h).
void split_leading_numbers(
    const Store& store, const std::vector<Line*>& lines, std::vector<LeadingNumber>& runs, std::vector<Segment>& scratch)
{
    runs.clear();
    for (std::size_t l = 0; l < lines.size(); ++l) {
        for (std::size_t k = 0; k < lines[l]->segments.size(); ++k) {
            const Segment& s = lines[l]->segments[k];
            const auto at = spaced(store, s) ? FindLeadingNumber(store.chars(s)) : std::nullopt;
            if (at) {
                runs.push_back({ s.left, store.edge(s, at->first), store.edge(s, at->second), s.right, store.em(s),
                    static_cast<std::uint32_t>(l), static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(at->first) });
                ReadLeadingNumber(store.chars(s), runs.back());
            }
        }
    }
    KeepSplitColumns(runs);
    for (std::size_t r = 0; r < runs.size();) {
        const std::uint32_t l = runs[r].Line;
        std::vector<Segment>& segments = lines[l]->segments;
        scratch.clear();
        for (std::size_t k = 0; k < segments.size(); ++k) {
            if (r < runs.size() && runs[r].Line == l && runs[r].Segment == k) {
                scratch.push_back(sub_segment(store, segments[k], 0, runs[r].Cut));
                scratch.push_back(sub_segment(store, segments[k], runs[r].Cut, segments[k].length));
                ++r;
            } else {
                scratch.push_back(segments[k]);
            }
        }
        segments.swap(scratch);
    }
}

// Sorts plain numbers by the bits of their keys, a byte at a time, leaving out the
// bytes that all share: a sweep sorts as many numbers as the block has segments,
// and their bytes are mostly alike (whole device units, a few exponents). Only
// zeros of the two signs, which compare equal, may come in another order than a
// comparison sort would leave them.
void sort_numbers(std::vector<double>& values)
{
    const std::size_t n = values.size();
    if (n < 256) {
        std::sort(values.begin(), values.end());
        return;
    }
    constexpr std::uint64_t Sign = 1ull << 63;
    auto key = [](double v) {
        const auto bits = std::bit_cast<std::uint64_t>(v);
        return bits & Sign ? ~bits : bits | Sign;
    };
    std::vector<std::array<std::uint32_t, 256>> counts(8);
    for (auto& c : counts)
        c.fill(0);
    for (double& v : values) {
        const std::uint64_t k = key(v);
        v = std::bit_cast<double>(k);
        for (std::size_t b = 0; b < 8; ++b)
            ++counts[b][(k >> (8 * b)) & 0xFF];
    }
    std::vector<double> scratch(n);
    for (std::size_t b = 0; b < 8; ++b) {
        auto& c = counts[b];
        if (std::find(c.begin(), c.end(), static_cast<std::uint32_t>(n)) != c.end())
            continue;
        std::uint32_t sum = 0;
        for (auto& slot : c) {
            const std::uint32_t here = slot;
            slot = sum;
            sum += here;
        }
        for (const double v : values) {
            const auto k = std::bit_cast<std::uint64_t>(v);
            scratch[c[(k >> (8 * b)) & 0xFF]++] = v;
        }
        values.swap(scratch);
    }
    for (double& v : values) {
        const auto k = std::bit_cast<std::uint64_t>(v);
        v = std::bit_cast<double>(k & Sign ? k & ~Sign : ~k);
    }
}

struct Interval {
    double left, right;
};

// Where the segments of a block's table lines start and end, each sorted: as
// distinct values with how many segments share each, when few are distinct (a
// table's cells start at a few places, over and over), else as every value.
struct SpanEvents {
    struct Side {
        std::vector<double> x;
        std::vector<std::uint32_t> count; // per x; empty when every x is one segment's
    };
    Side starts, ends;
    std::size_t table_lines = 0;
};

// Values counted by their bits, as they come; given up once more than `most` are
// distinct.
class DistinctCount {
public:
    explicit DistinctCount(std::size_t most) : m_most(most), m_keys(m_capacity, 0), m_counts(m_capacity, 0) { }

    void add(double v)
    {
        if (!m_fits)
            return;
        const std::uint64_t k = key(v);
        if (k == 0) {
            m_distinct += !m_empty_key;
            m_empty_key = true;
            ++m_empty_count;
            return;
        }
        std::size_t h = slot_of(k);
        if (m_keys[h] == 0) {
            if (++m_distinct > m_most) {
                m_fits = false;
                return;
            }
            if (2 * m_distinct > m_capacity) {
                std::vector<std::uint64_t> old_keys(2 * m_capacity, 0);
                std::vector<std::uint32_t> old_counts(2 * m_capacity, 0);
                old_keys.swap(m_keys);
                old_counts.swap(m_counts);
                m_capacity *= 2;
                --m_shift;
                for (std::size_t i = 0; i < old_keys.size(); ++i) {
                    if (old_keys[i] != 0) {
                        const std::size_t at = slot_of(old_keys[i]);
                        m_keys[at] = old_keys[i];
                        m_counts[at] = old_counts[i];
                    }
                }
                h = slot_of(k);
            }
            m_keys[h] = k;
        }
        ++m_counts[h];
    }

    /// Whether it still counts.
    [[nodiscard]] bool counting() const { return m_fits; }

    /// The values counted into `side`, sorted; false, leaving `side` empty, when more
    /// than `most` were distinct.
    bool take(SpanEvents::Side& side) const
    {
        if (!m_fits)
            return false;
        std::vector<std::pair<std::uint64_t, std::uint32_t>> found;
        found.reserve(m_distinct);
        if (m_empty_key)
            found.emplace_back(0, m_empty_count);
        for (std::size_t i = 0; i < m_capacity; ++i) {
            if (m_keys[i] != 0)
                found.emplace_back(m_keys[i], m_counts[i]);
        }
        std::sort(found.begin(), found.end());
        side.x.reserve(found.size());
        side.count.reserve(found.size());
        for (const auto& [k, n] : found) {
            side.x.push_back(std::bit_cast<double>(k & Sign ? k & ~Sign : ~k));
            side.count.push_back(n);
        }
        return true;
    }

private:
    static constexpr std::uint64_t Sign = 1ull << 63;
    static std::uint64_t key(double v)
    {
        const auto bits = std::bit_cast<std::uint64_t>(v);
        return bits & Sign ? ~bits : bits | Sign;
    }
    std::size_t slot_of(std::uint64_t k) const
    {
        std::size_t h = static_cast<std::size_t>((k * 0x9E3779B97F4A7C15ull) >> m_shift);
        while (m_keys[h] != 0 && m_keys[h] != k)
            h = (h + 1) & (m_capacity - 1);
        return h;
    }

    // Open addressing on the sort key, of which no value gives 0 (the key of a
    // negative NaN with every bit set: `m_empty_key` marks it instead).
    std::size_t m_most;
    std::size_t m_capacity = 64;
    int m_shift = 64 - 6; // the top bits of the product, which every bit of the key reaches
    std::vector<std::uint64_t> m_keys;
    std::vector<std::uint32_t> m_counts;
    std::size_t m_distinct = 0;
    bool m_empty_key = false; // the key 0 seen
    std::uint32_t m_empty_count = 0;
    bool m_fits = true;
};

SpanEvents span_events(const std::vector<Line*>& lines)
{
    SpanEvents events;
    std::size_t count = 0;
    for (const Line* line : lines) {
        if (line->segments.size() >= 2) {
            count += line->segments.size();
            ++events.table_lines;
        }
    }
    auto each_start = [&lines](auto&& use) {
        for (const Line* line : lines) {
            if (line->segments.size() >= 2) {
                for (const auto& s : line->segments)
                    use(s.left);
            }
        }
    };
    auto each_end = [&lines](auto&& use) {
        for (const Line* line : lines) {
            if (line->segments.size() >= 2) {
                for (const auto& s : line->segments)
                    use(std::max(s.right, s.left));
            }
        }
    };
    // Counting pays where values repeat; past one in sixteen distinct, sorting them all.
    // Starts and ends are counted in one reading of the segments.
    const std::size_t most = std::max<std::size_t>(256, count / 16);
    DistinctCount starts(most), ends(most);
    for (const Line* line : lines) {
        if (!starts.counting() && !ends.counting())
            break;
        if (line->segments.size() >= 2) {
            for (const auto& s : line->segments) {
                starts.add(s.left);
                ends.add(std::max(s.right, s.left));
            }
        }
    }
    auto take = [&](const DistinctCount& counted, auto&& each, SpanEvents::Side& side) {
        if (counted.take(side))
            return;
        side.x.reserve(count);
        each([&side](double v) { side.x.push_back(v); });
        sort_numbers(side.x);
    };
    take(starts, each_start, events.starts);
    take(ends, each_end, events.ends);
    return events;
}

// Spans that the segments cover, with gutters where no more than `crossing` segments
// pass.
std::vector<Interval> covered_spans(const SpanEvents& events, double em, int crossing_per_20)
{
    std::vector<Interval> columns;
    if (events.starts.x.empty())
        return columns;
    const std::size_t table_lines = events.table_lines;
    // One damaged line in a short table may cross a gutter; in a long one, one in 20.
    int crossing = static_cast<int>(table_lines * static_cast<std::size_t>(crossing_per_20) / 20);
    if (crossing_per_20 > 0 && table_lines >= 4)
        crossing = std::max(crossing, 1);
    const double min_gutter = MinGutter * em;
    std::int64_t depth = 0;
    bool open = false;
    Interval current { 0, 0 };
    // Ends before starts at one x: touching segments leave no gutter but do not
    // overlap either. Segments that start (or end) at one x cross the depth at most
    // once between them, there: they are taken together.
    const auto& starts = events.starts;
    const auto& ends = events.ends;
    auto times = [](const SpanEvents::Side& side, std::size_t i) -> std::int64_t {
        return side.count.empty() ? 1 : side.count[i];
    };
    std::size_t next_start = 0, next_end = 0;
    while (next_start < starts.x.size() || next_end < ends.x.size()) {
        const bool is_end = next_start == starts.x.size()
            || (next_end < ends.x.size() && ends.x[next_end] <= starts.x[next_start]);
        const double x = is_end ? ends.x[next_end] : starts.x[next_start];
        const std::int64_t delta = is_end ? -times(ends, next_end++) : times(starts, next_start++);
        const std::int64_t before = depth;
        depth += delta;
        if (before <= crossing && depth > crossing) {
            if (open && x - current.right < min_gutter) {
                // Too narrow a gap: the column goes on.
            } else {
                if (open)
                    columns.push_back(current);
                current.left = x;
            }
            open = true;
        } else if (before > crossing && depth <= crossing) {
            current.right = x;
        }
    }
    if (open)
        columns.push_back(current);
    return columns;
}

// Columns of a block. A gutter is where no segment passes, or where a few do (a
// cell that runs over, unsplit) as long as the span holds no column of its own that
// only few lines fill (a heading over a column).
std::vector<Interval> find_columns(const std::vector<Line*>& lines, double em)
{
    const SpanEvents events = span_events(lines);
    const std::vector<Interval> exact = covered_spans(events, em, 0);
    const std::vector<Interval> tolerant = covered_spans(events, em, 1);
    if (exact.empty())
        return exact;
    std::vector<Interval> gutters;
    gutters.reserve(exact.size() + tolerant.size());
    for (std::size_t c = 1; c < exact.size(); ++c)
        gutters.push_back({ exact[c - 1].right, exact[c].left });
    const auto tolerant_from = static_cast<std::ptrdiff_t>(gutters.size());
    for (std::size_t c = 1; c < tolerant.size(); ++c) {
        const Interval g { tolerant[c - 1].right, tolerant[c].left };
        auto first = std::lower_bound(
            exact.begin(), exact.end(), g.left, [](const Interval& e, double x) { return e.left < x; });
        if (first != exact.end() && first->right <= g.right)
            continue;
        gutters.push_back(g);
    }
    // Each kind comes in order already (a page of one baseline has as many gutters as
    // texts): the two are merged. Gutters that start together may come in either
    // order, which the sweep below reads alike.
    const auto by_left = [](const Interval& a, const Interval& b) { return a.left < b.left; };
    const auto middle = gutters.begin() + tolerant_from;
    if (std::is_sorted(gutters.begin(), middle, by_left) && std::is_sorted(middle, gutters.end(), by_left))
        std::inplace_merge(gutters.begin(), middle, gutters.end(), by_left);
    else
        std::sort(gutters.begin(), gutters.end(), by_left);
    std::vector<Interval> columns;
    double left = exact.front().left;
    const double right = exact.back().right;
    for (const auto& g : gutters) {
        if (g.left <= left) {
            left = std::max(left, g.right);
            continue;
        }
        columns.push_back({ left, g.left });
        left = std::max(left, g.right);
    }
    if (left < right || columns.empty())
        columns.push_back({ left, std::max(left, right) });
    return columns;
}

// The column of greatest overlap with [left, right], else the nearest. The search
// starts from the last column that begins at or before `left`: `near`, or the one
// after it, when it is that one (a line's segments go from column to column), else
// the one searched for.
std::int32_t column_of(const std::vector<Interval>& columns, double left, double right, std::size_t near = SIZE_MAX)
{
    auto starts_at = [&](std::size_t c) {
        return c < columns.size() && columns[c].left <= left && (c + 1 == columns.size() || left < columns[c + 1].left);
    };
    std::size_t start = 0;
    if (starts_at(near)) {
        start = near;
    } else if (near != SIZE_MAX && starts_at(near + 1)) {
        start = near + 1;
    } else {
        auto it = std::upper_bound(
            columns.begin(), columns.end(), left, [](double x, const Interval& c) { return x < c.left; });
        start = it == columns.begin() ? 0 : static_cast<std::size_t>(it - columns.begin()) - 1;
    }
    std::int32_t best = static_cast<std::int32_t>(start);
    double best_overlap = -1;
    for (std::size_t c = start; c < columns.size() && columns[c].left <= right; ++c) {
        const double overlap = std::min(right, columns[c].right) - std::max(left, columns[c].left);
        if (overlap > best_overlap) {
            best_overlap = overlap;
            best = static_cast<std::int32_t>(c);
        }
    }
    if (best_overlap < 0 && start + 1 < columns.size()) {
        // In a gutter: the nearer neighbour.
        const double to_left = left - columns[start].right;
        const double to_right = columns[start + 1].left - right;
        if (to_right < to_left)
            best = static_cast<std::int32_t>(start + 1);
    }
    return best;
}

// A column that only a header or two occupy, beside one whose lines it never shares
// (a left-aligned heading over right-aligned numbers, whose extents leave a gap), is
// one column with it.
constexpr std::size_t FewLines = 3;
constexpr std::size_t MostMerges = 8;

// `placed` tells whether the columns came back as they were, each segment of `lines`
// then holding its column.
std::vector<Interval> merge_exclusive_columns(
    const std::vector<Interval>& columns, const std::vector<Line*>& lines, bool& placed)
{
    placed = false;
    if (columns.size() < 2)
        return columns;
    // The lines that use each column, in order, one column's after another: a page of
    // one baseline has about as many columns as texts, too many for a list each.
    std::vector<std::uint32_t> first(columns.size() + 1, 0), last(columns.size(), UINT32_MAX);
    for (std::size_t l = 0; l < lines.size(); ++l) {
        std::size_t near = 0;
        for (auto& s : lines[l]->segments) {
            s.set_column(column_of(columns, s.left, s.right, near));
            near = static_cast<std::size_t>(s.column);
            if (last[near] != l) {
                last[near] = static_cast<std::uint32_t>(l);
                ++first[near + 1];
            }
        }
    }
    // Only a column of few lines is merged: where every column has more, the columns
    // stay as they are, and which lines use each is not needed.
    if (std::all_of(first.begin() + 1, first.end(), [](std::uint32_t n) { return n > FewLines; })) {
        placed = true;
        return columns;
    }
    for (std::size_t c = 0; c < columns.size(); ++c)
        first[c + 1] += first[c];
    std::vector<std::uint32_t> lines_of(first.back());
    std::vector<std::uint32_t> at(first.begin(), first.end() - 1);
    std::fill(last.begin(), last.end(), UINT32_MAX);
    for (std::size_t l = 0; l < lines.size(); ++l) {
        for (const auto& s : lines[l]->segments) {
            const auto c = static_cast<std::size_t>(s.column);
            if (last[c] != l) {
                last[c] = static_cast<std::uint32_t>(l);
                lines_of[at[c]++] = static_cast<std::uint32_t>(l);
            }
        }
    }
    using Lines = std::span<const std::uint32_t>;
    auto used = [&](std::size_t c) { return Lines(lines_of.data() + first[c], first[c + 1] - first[c]); };
    auto shares = [](Lines few, Lines many) {
        return std::any_of(
            few.begin(), few.end(), [&many](std::uint32_t l) { return std::binary_search(many.begin(), many.end(), l); });
    };
    std::vector<Interval> out { columns[0] };
    // Merged columns' lines, in one of the two buffers.
    std::vector<std::uint32_t> joined, spare;
    Lines out_used = used(0);
    std::size_t merges = 0;
    for (std::size_t c = 1; c < columns.size(); ++c) {
        const Lines next = used(c);
        const bool few = out_used.size() <= FewLines || next.size() <= FewLines;
        const Lines small = out_used.size() <= next.size() ? out_used : next;
        const Lines large = out_used.size() <= next.size() ? next : out_used;
        if (few && merges < MostMerges && !shares(small, large)) {
            out.back().right = std::max(out.back().right, columns[c].right);
            spare.clear();
            spare.reserve(out_used.size() + next.size());
            std::merge(out_used.begin(), out_used.end(), next.begin(), next.end(), std::back_inserter(spare));
            joined.swap(spare);
            out_used = Lines(joined);
            ++merges;
            continue;
        }
        out.push_back(columns[c]);
        out_used = next;
        merges = 0;
    }
    placed = out.size() == columns.size();
    return out;
}

// Cuts the segments of a ruled line that run across one of its rules (a writer that
// merged two cells into one run): at the space nearest the rule when one is near,
// else at the character boundary nearest it.
void cut_at_rules(Store& store, Line& line, const std::vector<double>& rules)
{
    std::vector<Segment> out;
    bool cut = false; // a line no rule cuts is left as it is, not copied
    auto from = rules.begin(); // no rule before it is past the last segment's left
    for (std::size_t k = 0; k < line.segments.size(); ++k) {
        const Segment& s = line.segments[k];
        std::vector<std::size_t> cuts;
        const double slack = 0.3 * store.em(s);
        // The first rule past the segment's left: segments come in left order, so it is
        // mostly a step or two on from the last one's (the rules strictly increase).
        const double key = s.left + slack;
        auto it = from;
        if (it != rules.begin() && *(it - 1) > key) {
            it = std::upper_bound(rules.begin(), rules.end(), key);
        } else {
            for (std::size_t step = 0; it != rules.end() && *it <= key; ++it, ++step) {
                if (step == 8) {
                    it = std::upper_bound(it, rules.end(), key);
                    break;
                }
            }
        }
        from = it;
        const std::vector<SpaceRun> runs = it != rules.end() && *it < s.right - slack ? space_runs(store, s) : std::vector<SpaceRun> {};
        for (; !s.box && it != rules.end() && *it < s.right - slack; ++it) {
            const double x = *it;
            std::size_t best = 1;
            double best_distance = INFINITY;
            for (const auto& run : runs) {
                const double d = x < run.from ? run.from - x : x > run.to ? x - run.to : 0.0;
                if (d < best_distance) {
                    best_distance = d;
                    best = run.first;
                }
            }
            if (!(best_distance <= CutReach * store.em(s))) {
                // A piece read before the page's first rule kept only its ends: its
                // characters are taken as evenly wide.
                const auto edge = [&](std::size_t i) {
                    return s.kind == Edges::Ends ? s.left + (s.right - s.left) * static_cast<double>(i) / static_cast<double>(s.length)
                                                 : store.edge(s, i);
                };
                for (std::size_t i = 1; i < s.length; ++i) {
                    if (std::abs(edge(i) - x) < std::abs(edge(best) - x))
                        best = i;
                }
            }
            cuts.push_back(best);
        }
        if (cuts.empty()) {
            if (cut)
                out.push_back(s);
            continue;
        }
        if (!cut) {
            out.assign(line.segments.begin(), line.segments.begin() + static_cast<std::ptrdiff_t>(k));
            cut = true;
        }
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        if (s.kind == Edges::Even) {
            // Its parts could not find their boundaries from their own ends.
            Segment owned = s;
            store.own(owned);
            cut_segment(store, owned, cuts, out);
            continue;
        }
        cut_segment(store, s, cuts, out);
    }
    if (cut)
        line.segments = std::move(out);
}

// Adds the cells of `next`, a line that continues the row (a wrapped cell), to the row.
void join_row(TableRow& row, TableRow&& next)
{
    row.Top = std::min(row.Top, next.Top);
    row.Bottom = std::max(row.Bottom, next.Bottom);
    for (auto& cell : next.Cells) {
        auto at = std::lower_bound(row.Cells.begin(), row.Cells.end(), cell.Column,
            [](const TableCell& c, std::int32_t column) { return c.Column < column; });
        if (at != row.Cells.end() && at->Column == cell.Column) {
            if (!cell.Text.empty()) {
                while (!at->Text.empty() && at->Text.back() == ' ')
                    at->Text.pop_back();
                if (!at->Text.empty())
                    at->Text.push_back(' ');
                at->Text += cell.Text;
            }
            at->Left = std::min(at->Left, cell.Left);
            at->Right = std::max(at->Right, cell.Right);
        } else {
            row.Cells.insert(at, std::move(cell));
        }
    }
}

} // namespace

struct TableRows::State {
    GrowingPool<char> text;     // the pieces' characters
    GrowingPool<std::uint32_t> offsets; // the pieces' kept boundaries
    std::vector<double> ems;            // the pieces' font heights
    Store store { text, offsets, {}, {}, {}, false, ems };
    std::vector<Line> lines;
    std::vector<double> column_left;
    std::int32_t last_column = 0;
    bool columns_cut = false; // some block had more columns than the table keeps
    std::vector<bool> joins_previous; // per line, when some line continues a row
    bool keep = false;
    std::size_t next = 0; // the next line to read
    std::vector<std::uint32_t> order;
    // Rows that a line to come may still continue: the last one that was not rotated,
    // first, and the rotated ones after it; the first `ready` are done.
    std::deque<TableRow> waiting;
    std::size_t ready = 0;
    bool last_waits = false;

    TableRow views_row; // NextCells' row, where lines continue rows
    // NextCells' texts of cells that join segments, and where each goes.
    std::string joined;
    struct JoinedAt {
        std::size_t Cell, From, Size;
    };
    std::vector<JoinedAt> joined_at;

    // The segments of line `l` in the order of their cells (by column, then left),
    // through `order` when they are not in it already.
    bool in_cell_order(std::size_t l);
    void make_row(std::size_t l, TableRow& row);
    // Where lines may continue rows: whether nothing waits and the next line is a row
    // of its own, which the line after it does not continue, so that it is done as it
    // is made.
    [[nodiscard]] bool row_of_one_line() const
    {
        if (ready != 0 || !waiting.empty() || next >= lines.size())
            return false;
        const bool more = next + 1 < lines.size();
        return !lines[next].rotated && (!more || (!joins_previous[next + 1] && !lines[next + 1].rotated));
    }
    void cell_views(std::size_t l, std::vector<TableRows::CellView>& cells);
    // Once the last row is read, unless the lines are kept.
    void release()
    {
        if (keep)
            return;
        std::vector<Line>().swap(lines);
        store.text.release();
        store.edge_at.release();
        store.edges.release();
        offsets.release();
        text.release();
    }
};

void TableLayout::PieceList::add_chunk()
{
    static_assert(std::is_trivially_copyable_v<Piece> && std::is_trivially_destructible_v<Piece>);
    m_chunks.emplace_back(static_cast<Piece*>(::operator new(sizeof(Piece) * ChunkSize)));
}

void TableLayout::PieceList::pop_front()
{
    ++m_first;
    if ((m_first & (ChunkSize - 1)) == 0 || m_first == m_end)
        m_chunks[(m_first - 1) >> ChunkBits].reset();
    if (m_first == m_end)
        clear();
}

void TableLayout::PieceList::clear()
{
    decltype(m_chunks)().swap(m_chunks);
    m_first = m_end = 0;
}

void TableLayout::note_first_rule()
{
    // A rule may cut a text at any character: from the first rule on, texts keep
    // every boundary (those before it keep what the texts alone need).
    if (m_rules.Count() > 0) {
        m_keep_boundaries = true;
        m_even_from = static_cast<std::uint32_t>(m_text.size());
    }
}

void TableLayout::Clear()
{
    m_rules.Clear();
    m_keep_boundaries = false;
    m_even_from = UINT32_MAX;
    m_pieces.clear();
    m_out_of_order = false;
    m_offsets.clear();
    m_text.clear();
    m_ems.clear();
    m_em_index.clear();
    m_last_em = 0;
    m_spread.Pending = false;
    m_measure = MeasureFace();
    m_face.clear();
    ++m_face_serial;
    m_weight = 400;
    m_escapement = 0;
    m_italic = false;
}

void TableLayout::Apply(const EmfRecord& record)
{
    switch (record.record_type()) {
    case RecordType::EMR_HEADER:
        m_face.clear();
        ++m_face_serial;
        m_weight = 400;
        m_escapement = 0;
        m_italic = false;
        return;
    case RecordType::EMR_EXTCREATEFONTINDIRECTW: {
        // [MS-EMF] 2.3.7.8 with the LogFont of 2.2.13 at 12: Escapement at 20,
        // Weight at 28, Italic at 32, FaceName at 40.
        m_escapement = record.i32(20);
        m_weight = record.i32(28);
        m_italic = record.u8(32) == 1;
        m_face.clear();
        ++m_face_serial;
        for (std::size_t i = 0; i < 32 && record.has(40 + 2 * i, 2); ++i) {
            char16_t unit = record.u16(40 + 2 * i);
            if (unit == 0)
                break;
            m_face.push_back(unit);
        }
        return;
    }
    default:
        return;
    }
}

void TableLayout::AddBox(const DeviceRect& box, std::uint32_t tag)
{
    Piece piece;
    piece.Left = box.left;
    piece.Right = std::max(box.right, box.left);
    const double em = std::max(1.0, static_cast<double>(box.bottom) - box.top);
    piece.Em = em_of(em);
    piece.Baseline = box.top + AscentPart * em;
    piece.Tag = tag;
    piece.Box = true;
    piece.At = static_cast<std::uint32_t>(m_text.size());
    m_spread.Pending = false;
    push(piece);
}

std::uint32_t TableLayout::add_em(double value)
{
    const auto [at, added]
        = m_em_index.try_emplace(std::bit_cast<std::uint64_t>(value), static_cast<std::uint32_t>(m_ems.size()));
    if (added)
        m_ems.push_back(value);
    m_last_em = at->second;
    return m_last_em;
}

void TableLayout::keep_boundaries(Piece& piece, const std::vector<double>& edges, std::uint32_t text)
{
    const std::string_view chars(m_text.data() + text, piece.Count);
    keep_boundaries(piece, edges, text, chars.find(' ') != std::string_view::npos);
}

namespace {

// Whether boundaries 1 to n of a piece from `left` are those of n characters of one
// width to the bit: even_offset(width, n, i), its step worked out once.
[[gnu::always_inline]] inline bool of_one_width(const double* edges, std::size_t n, double left)
{
    const double width = std::max(0.0, edges[n] - left);
    const double step = width / static_cast<double>(n);
    for (std::size_t i = 1; i <= n; ++i) {
        if (std::bit_cast<std::uint32_t>(static_cast<float>(static_cast<double>(i) * step))
            != std::bit_cast<std::uint32_t>(static_cast<float>(std::max(0.0, edges[i] - left))))
            return false;
    }
    return true;
}

} // namespace

void TableLayout::keep_boundaries(Piece& piece, const std::vector<double>& edges, std::uint32_t text, bool spaced, bool even_tested)
{
    // Only a space is ever cut at, and joining reads a running maximum: a word
    // whose boundaries never go back needs no more than its last one.
    const std::size_t n = piece.Count;
    auto offset = [&](std::size_t i) { return static_cast<float>(std::max(0.0, edges[i] - piece.Left)); };
    bool kept = m_keep_boundaries || spaced;
    // Kept for the rules alone: a word of one width is read back from its ends.
    if (!even_tested && kept && !spaced && n > 0 && text >= m_even_from && of_one_width(edges.data(), n, piece.Left)) {
        piece.Boundaries = false;
        piece.At = text;
        return;
    }
    if (!kept) {
        // Boundaries that never go back stay so as offsets (each step of `offset` keeps
        // the order): only where they do are the offsets themselves compared.
        bool forward = true;
        for (std::size_t i = 1; i <= n; ++i)
            forward &= edges[i] >= edges[i - 1];
        float last = 0;
        for (std::size_t i = 0; i <= n && !kept && !forward; ++i) {
            const float here = offset(i);
            kept = here < last;
            last = here;
        }
        if (!kept) {
            // The last boundary, offset(n) either way, is float(Right - Left) then.
            piece.Boundaries = false;
            piece.At = text;
            return;
        }
    }
    piece.Boundaries = true;
    const auto left = std::bit_cast<std::array<std::uint32_t, 2>>(piece.Left);
    // Characters of one width (most texts once rules are drawn) keep that width
    // alone, where it gives back every boundary to the bit.
    bool even = n >= EvenWords;
    const double step = even ? std::max(0.0, edges[n] - piece.Left) / static_cast<double>(n) : 0.0;
    if (even) {
        const auto step_bits = std::bit_cast<std::array<std::uint32_t, 2>>(step);
        const std::uint32_t probe[EvenWords] = { text, EvenMark, step_bits[0], step_bits[1] };
        for (std::size_t i = 1; i <= n && even; ++i)
            even = std::bit_cast<std::uint32_t>(even_offset(probe, i)) == std::bit_cast<std::uint32_t>(offset(i));
        if (even) {
            std::uint32_t* out = m_offsets.extend(BoundaryHead + EvenWords);
            out[0] = left[0];
            out[1] = left[1];
            std::copy(probe, probe + EvenWords, out + BoundaryHead);
            piece.At = static_cast<std::uint32_t>(m_offsets.size() - EvenWords);
            return;
        }
    }
    std::uint32_t* out = m_offsets.extend(BoundaryHead + n + 1);
    out[0] = left[0];
    out[1] = left[1];
    // The first boundary is the piece's left edge itself (offset 0): its place holds
    // where the text starts.
    out[BoundaryHead] = text;
    piece.At = static_cast<std::uint32_t>(m_offsets.size() - (n + 1));
    for (std::size_t i = 1; i <= n; ++i)
        out[BoundaryHead + i] = std::bit_cast<std::uint32_t>(offset(i));
}

// A converter that spread a run's width evenly over its characters (and glued pieces
// of neighbouring words or cells into it) keeps only where the run starts, and the
// spread width often reaches past the next run on the line. Glyphs do not overlap: when
// the next run starts inside the last piece, that piece's characters are in the
// font's widths, and its last word (without a space, its last character) ends where
// the next run begins, where the writer cut it off; a gap left between the two parts
// is a space (inserted when the run had none there).
void TableLayout::MendSpreadRun(double next_left, double baseline, double em)
{
    if (!m_spread.Pending || m_pieces.empty())
        return;
    m_spread.Pending = false;
    Piece& prev = m_pieces.back();
    const std::size_t n = prev.Count;
    const std::uint32_t at = text_at(prev);
    const double prev_em = this->em(prev);
    if (prev.Box || prev.Rotated || n < 2 || n >= Piece::MaxCount || (prev.Boundaries && prev.At + boundary_words(prev) != m_offsets.size())
        || at + n != m_text.size() || std::abs(prev.Baseline - baseline) > SameLine * std::max(em, prev_em)
        || !(next_left > prev.Left) || !(next_left < prev.Right))
        return;
    const std::string_view text(m_text.data() + at, n);
    std::shared_ptr<const ResolvedFont> font;
    try {
        font = measure_font(m_spread.Face, m_spread.Weight, m_spread.Italic);
    } catch (const Error&) {
        return;
    }
    const std::u16string wide = AnsiToUtf16(text);
    if (!font || wide.size() != n)
        return;
    std::vector<double>& advance = m_mend_advance;
    advance.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        advance[i] = font->Advance(wide[i]) * m_spread.Height / MeasureSize * m_spread.Scale;
        // Advances past any page (an absurd mapping) mend nothing.
        if (!(std::abs(advance[i]) < 1e7))
            return;
    }
    const std::size_t space = text.find_last_of(' ');
    const std::size_t tail = space == std::string_view::npos ? n - 1 : space + 1;
    std::size_t kept = space == std::string_view::npos ? tail : space;
    while (kept > 0 && text[kept - 1] == ' ')
        --kept;
    if (tail >= n || kept == 0)
        return;
    // Room for the space that may go in, so that it goes in without a move.
    std::vector<double>& edges = m_mend_edges;
    edges.reserve(n + 2);
    edges.resize(n + 1);
    double x = prev.Left;
    for (std::size_t i = 0; i <= kept; ++i) {
        edges[i] = x;
        if (i < n)
            x += advance[i];
    }
    const double head_right = edges[kept];
    double tail_width = 0;
    for (std::size_t i = tail; i < n; ++i)
        tail_width += advance[i];
    const double tail_left = std::max(head_right, next_left - tail_width);
    x = tail_left;
    for (std::size_t i = tail; i <= n; ++i) {
        edges[i] = x;
        if (i < n)
            x += advance[i];
    }
    // The blanks between the parts share what lies between them.
    for (std::size_t i = kept + 1; i < tail; ++i)
        edges[i] = head_right + (tail_left - head_right) * static_cast<double>(i - kept) / static_cast<double>(tail - kept);
    const bool insert = kept == tail && tail_left - head_right > SpaceGap * prev_em;
    if (kept == tail && !insert)
        edges[tail] = head_right;
    if (insert) {
        edges.insert(edges.begin() + static_cast<std::ptrdiff_t>(tail), head_right);
        edges[tail + 1] = tail_left;
        m_text.insert(at + tail, ' ');
        ++prev.Count;
    }
    // The mended boundaries take the place of the piece's, the last in the pool.
    if (prev.Boundaries)
        m_offsets.truncate(prev.At - BoundaryHead);
    keep_boundaries(prev, edges, at);
    prev.Right = std::max(prev.Left, edges.back());
}

std::shared_ptr<const ResolvedFont> TableLayout::measure_font(const std::u16string& face, std::int32_t weight, bool italic)
{
    MeasureFace& m = m_measure;
    if (m.Known && m.Weight == weight && m.Italic == italic && m.Face == face)
        return m.Font;
    FontRequest request;
    request.Face = face;
    request.Height = -MeasureSize;
    request.Weight = weight;
    request.Italic = italic;
    // A face that cannot be had throws, here as each time it is asked for.
    m.Known = false;
    m.Font = ResolveFont(request);
    m.Face = face;
    m.Weight = weight;
    m.Italic = italic;
    m.Known = true;
    return m.Font;
}

void TableLayout::AddText(
    const EmfRecord& record, const TextBoxState& state, const std::string& text, std::uint8_t alignment, std::uint32_t tag)
{
    if (text.empty())
        return;
    const XForm t = state.Mapping().LogicalToDeviceTransform();
    const double ux = (t.eM11 != 0 ? t.eM11 : t.eM21) < 0 ? -1.0 : 1.0;
    const double uy = (t.eM22 != 0 ? t.eM22 : t.eM12) < 0 ? -1.0 : 1.0;
    const double scale_y = VerticalScale(t);

    const double height = LogicalFontHeight(state, t);
    const TextRecordFields fields = ReadTextRecordFields(record);
    const double ref_x = fields.RefX;
    const double ref_y = fields.RefY;
    const std::uint32_t chars = fields.Chars;
    const bool have_dx = fields.HaveDx;

    // Advances in logical units, one per character of `text` (the record's count can
    // differ where a surrogate pair became one character: then they are spread evenly).
    const std::size_t n = text.size();
    const bool has_space = text.find(' ') != std::string::npos;
    std::vector<double>& advance = m_advance;
    double width = 0;
    std::vector<double>& dx = m_dx;
    bool even_dx = true;
    if (have_dx) {
        // Scratch that only grows: its first `chars` are written below, and nothing
        // reads past them.
        if (dx.size() < chars)
            dx.resize(chars);
        // The array lies inside the record: its bounds are checked once for all of it.
        const std::size_t step = fields.PerChar * 4;
        const std::span<const std::uint8_t> bytes
            = chars == 0 ? std::span<const std::uint8_t> {} : record.span(fields.OffDx, (chars - 1) * step + 4);
        // In the same pass: their sum, and whether each is within 5 % (at least a unit)
        // of the first, which shows a width spread evenly.
        auto read = [&](std::uint32_t i) {
            if (bytes.empty())
                return fields.Advance(record, i);
            const std::uint8_t* at = bytes.data() + i * step;
            const std::uint32_t bits = std::uint32_t { at[0] } | std::uint32_t { at[1] } << 8
                | std::uint32_t { at[2] } << 16 | std::uint32_t { at[3] } << 24;
            return std::abs(static_cast<double>(static_cast<std::int32_t>(bits)));
        };
        const double first = chars > 0 ? read(0) : 0.0;
        const double tolerance = std::max(1.0, 0.05 * first);
        for (std::uint32_t i = 0; i < chars; ++i) {
            const double d = i == 0 ? first : read(i);
            dx[i] = d;
            width += d;
            even_dx &= std::abs(d - first) <= tolerance;
        }
    }
    // The font's own advances, measured large and scaled to `height` logical units.
    auto natural = [&]() -> std::vector<double> {
        const auto font = measure_font(m_face, m_weight, m_italic);
        const std::u16string wide = AnsiToUtf16(text);
        std::vector<double> out;
        if (!font || wide.size() != n)
            return out;
        const double per_unit = height / MeasureSize;
        out.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            out[i] = font->Advance(wide[i]) * per_unit;
        return out;
    };
    bool spread = false;
    if (have_dx && width > 0) {
        // A run whose width is spread evenly over its characters hides its gaps; the
        // font's natural widths give them back to the spaces.
        spread = n >= 2 && chars == n && even_dx;
        // The spacing array is not read again: it becomes the advances (both scratch).
        if (chars == n)
            advance.swap(dx);
        else
            advance.assign(n, width / static_cast<double>(n));
        const bool even = spread && n >= 3 && has_space;
        if (even) {
            const std::vector<double> nat = natural();
            const double total = std::accumulate(nat.begin(), nat.end(), 0.0);
            const auto spaces = static_cast<std::size_t>(std::count(text.begin(), text.end(), ' '));
            if (!nat.empty() && width - total > EvenExcess * height && spaces > 0) {
                double letters = 0;
                for (std::size_t i = 0; i < n; ++i)
                    letters += text[i] == ' ' ? 0.0 : nat[i];
                const double space = (width - letters) / static_cast<double>(spaces);
                for (std::size_t i = 0; i < n; ++i)
                    advance[i] = text[i] == ' ' ? space : nat[i];
            }
        }
    } else {
        // No advances, or only zeros (some converters write a glyph per record with an
        // advance of 0): the font's natural widths, else half the height a character.
        advance = natural();
        if (advance.empty())
            advance.assign(n, height * AverageWidthPart);
        width = std::accumulate(advance.begin(), advance.end(), 0.0);
    }

    const std::uint32_t align = state.AlignMode();
    double along = 0;
    if ((align & TA_CENTER) == TA_CENTER)
        along = width / 2;
    else if ((align & TA_CENTER) == TA_RIGHT)
        along = width;
    double baseline_below = 0; // how far the baseline lies below the reference point
    if ((align & TA_BASELINE) == TA_BASELINE)
        baseline_below = 0;
    else if ((align & TA_BASELINE) == TA_BOTTOM)
        baseline_below = -height * (1 - AscentPart);
    else
        baseline_below = height * AscentPart;

    const double start_x = ref_x - along * ux;
    const double base_y = ref_y + baseline_below * uy;
    std::vector<double>& xs = m_xs;
    if (xs.size() < n + 1)
        xs.resize(n + 1);
    // t.Apply(x, base_y) for each boundary, its y only at the two ends, which are all
    // that is read of it (the same products in the same order, so the same values).
    // Whether the boundaries never go back is seen as they are made.
    double x = start_x;
    const double across = base_y * t.eM21;
    xs[0] = finite_or_zero(x * t.eM11 + across + t.eDx);
    bool forward = true;
    for (std::size_t i = 1; i <= n; ++i) {
        x += advance[i - 1] * ux;
        xs[i] = finite_or_zero(x * t.eM11 + across + t.eDx);
        forward &= xs[i] >= xs[i - 1];
    }
    const double first_y = finite_or_zero(t.Apply(start_x, base_y).y);
    const double last_y = finite_or_zero(t.Apply(x, base_y).y);
    const double baseline = first_y;
    if (xs[n] < xs[0]) {
        // A mirrored x axis: the characters still read from the left (and
        // keep_boundaries sees for itself whether they go back).
        forward = false;
        for (std::size_t i = 0; i <= n; ++i)
            xs[i] = xs[0] + (xs[0] - xs[i]);
    }
    const double em = std::max(1e-3, finite_or_zero(height * scale_y));
    const bool rotated = (m_escapement % 3600) != 0 || std::abs(last_y - first_y) > 0.5 * em;

    // The pools are indexed by 32 bits, which the input's size keeps them far below; a
    // piece counts its characters in 27 bits, and a text longer than that (a record of
    // 128 MiB) is not placed.
    if (n > Piece::MaxCount || n > UINT32_MAX - 2 - BoundaryHead - std::max(m_text.size(), m_offsets.size())) {
        m_spread.Pending = false;
        return;
    }
    // The usual next piece starts past the last one's end: nothing to mend, found
    // without the call.
    if (m_spread.Pending && !m_pieces.empty() && !(xs[0] < m_pieces.back().Right))
        m_spread.Pending = false;
    if (!rotated && m_spread.Pending)
        MendSpreadRun(xs[0], baseline, em);
    // What the next piece needs to read this one in the font's widths, should it
    // start inside it; measured only then.
    m_spread.Pending = spread && !rotated && std::abs(t.eM12) < 1e-9 && std::abs(t.eM21) < 1e-9;
    if (m_spread.Pending) {
        if (m_spread.FaceSerial != m_face_serial) {
            m_spread.Face = m_face;
            m_spread.FaceSerial = m_face_serial;
        }
        m_spread.Weight = m_weight;
        m_spread.Italic = m_italic;
        m_spread.Height = height;
        m_spread.Scale = std::abs(t.eM11);
    }

    Piece piece;
    piece.Left = xs[0];
    piece.Right = std::max(xs[n], xs[0]);
    piece.Baseline = baseline;
    piece.Em = em_of(em);
    piece.Tag = tag;
    piece.Count = static_cast<std::uint32_t>(n) & Piece::MaxCount; // n fits, as tested above
    piece.Alignment = alignment & 3u;
    piece.Rotated = rotated;
    const auto at = static_cast<std::uint32_t>(m_text.size());
    m_text.append(text.data(), n);
    // Once rules are drawn, most words are of one width: told here, where their
    // boundaries were just made, without the call (keep_boundaries' first test).
    const bool even_word = !has_space && m_keep_boundaries && at >= m_even_from;
    if ((!has_space && !m_keep_boundaries && forward) || (even_word && of_one_width(xs.data(), n, piece.Left))) {
        // A word whose boundaries never go back, or of one width after a rule, keeps
        // none (see keep_boundaries).
        piece.Boundaries = false;
        piece.At = at;
    } else {
        keep_boundaries(piece, xs, at, has_space, even_word);
    }
    push(piece);
}

std::vector<TableLayout::PlacedRun> TableLayout::Runs(
    const std::function<bool(std::uint32_t, std::uint32_t)>& joinable, std::vector<std::uint32_t>& placed)
{
    // A line's pieces read in drawing order rather than sorted: what joins here joins
    // there (see join_line), and what is drawn back over the run starts another.
    std::vector<PlacedRun> runs;
    placed.clear();
    double right = 0;
    std::uint32_t last_tag = 0;
    for (const Piece& piece : m_pieces) {
        if (piece.Box || piece.Rotated)
            continue;
        placed.push_back(piece.Tag);
        const double em = this->em(piece);
        const std::string_view text(m_text.data() + text_at(piece), piece.Count);
        // A piece keeps every boundary when its text holds a space; without one, it
        // is one word from its left edge to its right.
        const bool even = even_piece(piece);
        auto edge = [&](std::size_t i) {
            if (i > 0 && even)
                return piece.Left + static_cast<double>(even_offset(piece.Right - piece.Left, piece.Count, i));
            if (!piece.Boundaries || i == 0)
                return i == 0 ? piece.Left : piece.Right;
            return piece.Left + static_cast<double>(boundary_offset(&m_offsets[piece.At], i));
        };
        bool first_part = true;
        for (std::size_t from = text.find_first_not_of(' '); from != std::string_view::npos;) {
            // The part runs on over spaces narrower than a gutter.
            std::size_t to = text.find(' ', from);
            while (to != std::string_view::npos) {
                const std::size_t next = text.find_first_not_of(' ', to);
                if (next == std::string_view::npos || edge(next) - edge(to) >= WideSpace * em)
                    break;
                to = text.find(' ', next);
            }
            to = std::min(to, text.size());
            const std::string_view part = text.substr(from, to - from);
            const double left = edge(from);
            const double gap = left - right;
            // A run is written in one size.
            const bool joins = first_part && !runs.empty() && runs.back().Em == em && joinable(last_tag, piece.Tag)
                && std::abs(piece.Baseline - runs.back().Baseline) <= SameLine * em && std::abs(gap) <= JoinGap * em;
            if (joins) {
                if (gap > SpaceGap * em)
                    runs.back().Text += ' ';
                runs.back().Text += part;
            } else {
                runs.push_back({ piece.Tag, left, piece.Baseline, em, std::string(part) });
            }
            right = std::max(joins ? right : left, edge(to));
            last_tag = piece.Tag;
            first_part = false;
            from = text.find_first_not_of(' ', to);
        }
    }
    return runs;
}

TableRows TableLayout::Rows(std::int64_t max_cells)
{
    auto state = std::make_unique<TableRows::State>();
    if (m_pieces.empty())
        return TableRows(std::move(state));
    TableRows::State& st = *state;

    // 1. Lines by baseline. Rotated texts are lines of their own.
    st.text = std::move(m_text);
    m_text.clear();
    // Their vectors' unused room is never written, so it takes no memory: no copy to
    // shrink them.
    st.offsets = std::move(m_offsets);
    m_offsets.clear();
    st.ems = std::move(m_ems);
    m_ems.clear();
    m_em_index.clear();
    m_last_em = 0;
    // The pieces themselves are sorted: no index array. Writers mostly write in reading order; pieces already in strict
    // order (no two alike, so no sort could order them otherwise) stay as they are, as
    // they were seen to be when added.
    if (m_out_of_order)
        std::sort(m_pieces.begin(), m_pieces.end(), before);
    m_out_of_order = false;
    const std::uint32_t even_from = m_even_from;
    auto make_segment = [&st, even_from](const Piece& p) {
        Segment s;
        s.left = p.Left;
        s.right = p.Right;
        s.em = p.Em;
        s.tag = p.Tag;
        s.alignment = p.Alignment;
        s.box = p.Box;
        if (p.Boundaries) {
            s.kind = Edges::Piece;
            s.edges = p.At - BoundaryHead;
        } else if (p.At >= even_from && !p.Box) {
            s.kind = Edges::Even;
        } else {
            s.width = static_cast<float>(std::max(0.0, p.Right - p.Left));
        }
        if (!p.Box) {
            s.text = p.Boundaries ? st.offsets[p.At] : p.At;
            s.length = p.Count;
        }
        return s;
    };
    const std::vector<double>& heights = st.ems;
    auto em_of_piece = [&heights](const Piece& p) { return heights[p.Em]; };
    auto top_of = [&](const Piece& p) { return p.Baseline - AscentPart * em_of_piece(p); };
    auto bottom_of = [&](const Piece& p) { return p.Baseline + (1 - AscentPart) * em_of_piece(p); };

    Store& store = st.store;
    store.all = !m_rules.Empty();
    std::vector<Line>& lines = st.lines;
    // No more lines than pieces: room for that many at once, of which only the lines
    // made are ever written (the rest takes no memory), instead of a list that copies
    // itself into fresh pages as it doubles.
    lines.reserve(m_pieces.size());
    {
        std::vector<Segment> pending;
        double line_base = 0, line_em = 1, line_top = 0, line_bottom = 0;
        // A line whose pieces come in strict left order (the usual case) is joined as
        // it is read, so that its pieces are never held unjoined.
        bool streamed = false;
        auto flush = [&] {
            if (pending.empty())
                return;
            Line line;
            line.baseline = line_base;
            line.em = line_em;
            line.top = line_top;
            line.bottom = line_bottom;
            if (streamed) {
                line.segments = cut_wide(store, pending);
            } else {
                std::sort(
                    pending.begin(), pending.end(), [](const Segment& a, const Segment& b) { return a.left < b.left; });
                line.segments = join_line(store, pending);
            }
            pending.clear();
            // A line keeps what it holds, not what its vector grew to (up to twice
            // as much, for every line of the page).
            if (line.segments.capacity() - line.segments.size() > line.segments.size() / 4)
                line.segments.shrink_to_fit();
            lines.push_back(std::move(line));
        };
        // Whether the line that starts at the front piece has its pieces in strict left
        // order; the scan reads the line as the loop below does, and counts them.
        std::size_t line_pieces = 0;
        auto in_left_order = [this, &line_pieces, &em_of_piece] {
            const Piece& first = m_pieces.front();
            double base = first.Baseline, em = em_of_piece(first), left = first.Left;
            line_pieces = 1;
            for (auto it = std::next(m_pieces.begin()); it != m_pieces.end(); ++it) {
                const Piece& p = *it;
                if (p.Rotated)
                    continue;
                if (p.Baseline - base > SameLine * std::max(em, em_of_piece(p)))
                    return true;
                if (!(p.Left > left))
                    return false;
                em = std::max(em, em_of_piece(p));
                left = p.Left;
                ++line_pieces;
            }
            return true;
        };
        // Each piece is let go once it is a segment, so that the two are not held
        // whole at once.
        std::size_t taken = 0;
        for (; !m_pieces.empty(); m_pieces.pop_front()) {
            const Piece& p = m_pieces.front();
            if (p.Rotated) {
                Line line;
                line.baseline = p.Baseline;
                line.em = em_of_piece(p);
                line.rotated = true;
                line.top = std::min(p.Baseline, top_of(p));
                line.bottom = std::max(p.Baseline, bottom_of(p));
                line.segments.push_back(make_segment(p));
                lines.push_back(std::move(line));
                continue;
            }
            const double p_em = em_of_piece(p);
            if (!pending.empty() && p.Baseline - line_base > SameLine * std::max(line_em, p_em))
                flush();
            if (pending.empty()) {
                line_base = p.Baseline;
                line_em = p_em;
                line_top = line_base;
                line_bottom = line_base;
                streamed = in_left_order();
                // Its segments are no more than its pieces: one vector of the right
                // size, not a doubling one copied as it grows.
                if (streamed)
                    pending.reserve(line_pieces);
            }
            line_em = std::max(line_em, p_em);
            // Every piece of a line ends in one of its segments, whatever is joined or
            // cut: the line's extent is that of its pieces.
            line_top = std::min(line_top, top_of(p));
            line_bottom = std::max(line_bottom, bottom_of(p));
            const Segment segment = make_segment(p);
            if (streamed && !pending.empty() && joins(store, pending.back(), segment))
                append_joined(store, pending.back(), segment);
            else
                pending.push_back(segment);
            if (++taken % GiveBackEvery == 0 && line_pieces >= GiveBackEvery)
                give_back_freed_pages();
        }
        flush();
    }
    m_pieces.clear();
    // Rotated lines were made in baseline order among the others, but a flush can
    // come after them: order every line by baseline again (stable, so it is cheap).
    const auto by_baseline = [](const Line& a, const Line& b) { return a.baseline < b.baseline; };
    if (!std::is_sorted(lines.begin(), lines.end(), by_baseline))
        std::stable_sort(lines.begin(), lines.end(), by_baseline);

    // Only pieces that keep their boundaries, and joined segments, can hold a space.
    const bool may_space = !st.offsets.empty() || !store.text.empty();

    // Rules drawn, if any: the lines they make tables of, with their boundaries.
    RuledLines ruled;
    if (!m_rules.Empty()) {
        struct Cells final : RuledCells {
            const std::vector<Line>& lines;
            explicit Cells(const std::vector<Line>& of) : lines(of) { }
            std::pair<double, double> Cell(std::size_t line, std::size_t k) const override
            {
                return { lines[line].segments[k].left, lines[line].segments[k].right };
            }
        };
        std::vector<RuledLineInput> input(lines.size());
        for (std::size_t l = 0; l < lines.size(); ++l)
            input[l] = { lines[l].top, lines[l].bottom, lines[l].em, static_cast<std::uint32_t>(lines[l].segments.size()),
                lines[l].rotated };
        ruled = m_rules.Read(input, Cells(lines));
        std::vector<RuledLineInput>().swap(input);
        for (std::size_t l = 0; l < lines.size(); ++l) {
            if (ruled.Table[l] != 0) {
                const bool own = !ruled.Own.empty() && !ruled.Own[l].empty();
                cut_at_rules(store, lines[l], own ? ruled.Own[l] : ruled.Boundaries[ruled.Table[l] - 1]);
            }
        }
    }
    m_rules.Clear();
    m_keep_boundaries = false;
    m_even_from = UINT32_MAX;
    auto table_of = [&ruled](std::size_t l) { return ruled.Table.empty() ? 0u : ruled.Table[l]; };

    // 2. Blocks of lines close together; each finds its own columns.
    std::vector<double> column_left;
    std::vector<LeadingNumber> leading;
    std::vector<Segment> split_scratch;
    std::size_t begin = 0;
    while (begin < lines.size()) {
        // A wider gap than the block's own line pitch starts another table; rows that
        // are tall (padded cells) keep one pitch throughout.
        std::size_t end = begin + 1;
        const std::uint32_t block_table = table_of(begin);
        double last_base = lines[begin].baseline;
        double last_em = lines[begin].em;
        double last_gap = 0;
        while (end < lines.size()) {
            if (lines[end].rotated) {
                ++end;
                continue;
            }
            if (table_of(end) != block_table)
                break; // a ruled table is a block of its own
            const double gap = lines[end].baseline - last_base;
            const double em_here = std::max(last_em, lines[end].em);
            const bool wide = last_gap > 0 ? gap > NewBlock * em_here && gap > PitchChange * last_gap
                                           : gap > FirstGap * em_here;
            if (wide)
                break;
            last_gap = gap;
            last_base = lines[end].baseline;
            last_em = lines[end].em;
            ++end;
        }
        std::vector<Line*> block;
        std::vector<double> ems;
        block.reserve(end - begin);
        ems.reserve(end - begin);
        for (std::size_t l = begin; l < end; ++l) {
            if (lines[l].rotated)
                continue;
            block.push_back(&lines[l]);
            ems.push_back(lines[l].em);
        }
        if (block_table == 0 && may_space)
            split_leading_numbers(store, block, leading, split_scratch);
        // Where a cell starts after a gap in one line, a run of another line that
        // goes on across that point holds two cells. Lines of one segment (titles,
        // paragraphs) are not cut.
        std::vector<Line*> table_lines;
        bool any_space = false; // only a space is cut at
        for (Line* line : block) {
            if (line->segments.size() < 2)
                continue;
            table_lines.push_back(line);
            // The segments are read only while a space may be among them.
            if (may_space && !any_space)
                any_space = std::any_of(line->segments.begin(), line->segments.end(),
                    [&store](const Segment& s) { return spaced(store, s); });
        }
        if (block_table == 0 && any_space) {
            std::vector<double> points;
            for (const Line* line : table_lines) {
                for (std::size_t s = 1; s < line->segments.size(); ++s)
                    points.push_back(line->segments[s].left);
            }
            sort_numbers(points);
            cut_at_boundaries(store, table_lines, points);
        }
        double em = 1;
        if (!ems.empty()) {
            std::nth_element(ems.begin(), ems.begin() + static_cast<std::ptrdiff_t>(ems.size() / 2), ems.end());
            em = ems[ems.size() / 2];
        }
        std::vector<Interval> columns;
        bool placed = false; // the table lines' segments hold their columns
        if (block_table == 0) {
            columns = merge_exclusive_columns(find_columns(block, em), table_lines, placed);
        } else {
            // Between the rules; and where text stands outside them (rules between
            // the columns only), before the first and after the last.
            const std::vector<double>& rules = ruled.Boundaries[block_table - 1];
            double outer_left = rules.front(), outer_right = rules.back();
            for (const Line* line : block) {
                for (const auto& s : line->segments) {
                    outer_left = std::min(outer_left, s.left);
                    outer_right = std::max(outer_right, s.right);
                }
            }
            if (outer_left < rules.front() - 0.3 * em)
                columns.push_back({ outer_left, rules.front() });
            for (std::size_t r = 1; r < rules.size(); ++r)
                columns.push_back({ rules[r - 1], rules[r] });
            if (outer_right > rules.back() + 0.3 * em)
                columns.push_back({ rules.back(), outer_right });
        }
        // A column whose texts end together more often than they start together is
        // right-aligned (numbers), whatever alignment the writer used to place them:
        // the columns' extents over the table lines are taken as cells are placed.
        std::vector<std::pair<std::size_t, std::size_t>> edges(columns.size(), { 0, 0 });
        std::vector<std::pair<double, double>> extent(columns.size(), { INFINITY, -INFINITY });
        for (std::size_t l = begin; l < end; ++l) {
            Line& line = lines[l];
            if (line.rotated || columns.empty()) {
                for (auto& s : line.segments)
                    s.column = 0;
                continue;
            }
            if (block_table != 0 && !ruled.Own.empty() && !ruled.Own[l].empty()) {
                // A cell that spans columns of its table sits in the first of them.
                const std::vector<double>& own = ruled.Own[l];
                for (auto& s : line.segments) {
                    auto at = std::upper_bound(own.begin(), own.end(), (s.left + s.right) / 2);
                    const double start = at == own.begin() ? s.left : *(at - 1) + 0.5 * store.em(s);
                    s.set_column(column_of(columns, start, start));
                    if (line.segments.size() > 1) {
                        auto& e = extent[static_cast<std::size_t>(s.column)];
                        e.first = std::min(e.first, s.left);
                        e.second = std::max(e.second, s.right);
                    }
                }
                continue;
            }
            if (line.segments.size() == 1) {
                // A lone segment keeps a column it fits; otherwise it is a title or a
                // note, outside the columns.
                Segment& s = line.segments.front();
                const std::int32_t c = column_of(columns, s.left, s.right);
                const auto& col = columns[static_cast<std::size_t>(c)];
                const double slack = FitSlack * store.em(s);
                const bool fits = s.left >= col.left - slack && s.right <= col.right + slack;
                s.set_column(fits ? c : 0);
                continue;
            }
            std::size_t near = 0;
            for (auto& s : line.segments) {
                if (!placed) {
                    s.set_column(column_of(columns, s.left, s.right, near));
                    near = static_cast<std::size_t>(s.column);
                }
                auto& e = extent[static_cast<std::size_t>(s.column)];
                e.first = std::min(e.first, s.left);
                e.second = std::max(e.second, s.right);
            }
        }
        for (std::size_t l = begin; l < end && !columns.empty(); ++l) {
            if (lines[l].rotated || lines[l].segments.size() < 2)
                continue;
            for (const auto& s : lines[l].segments) {
                const auto c = static_cast<std::size_t>(s.column);
                const double near = 0.3 * store.em(s);
                edges[c].first += std::abs(s.left - extent[c].first) <= near;
                edges[c].second += std::abs(s.right - extent[c].second) <= near;
            }
        }
        for (std::size_t l = begin; l < end && !columns.empty(); ++l) {
            if (lines[l].rotated)
                continue;
            for (auto& s : lines[l].segments) {
                const auto& e = edges[static_cast<std::size_t>(s.column)];
                s.right_aligned = e.second > e.first && (lines[l].segments.size() > 1);
            }
        }
        if (column_left.size() < columns.size())
            column_left.resize(columns.size(), INFINITY);
        for (std::size_t c = 0; c < columns.size(); ++c)
            column_left[c] = std::min(column_left[c], columns[c].left);
        begin = end;
    }
    if (column_left.empty())
        column_left.push_back(0);
    for (auto& v : column_left) {
        if (!std::isfinite(v))
            v = 0;
    }

    // 3. Rows, and columns bounded so that rows x columns stays within max_cells.
    const auto row_count = static_cast<std::int64_t>(lines.size());
    std::int64_t allowed = std::max<std::int64_t>(1, max_cells / std::max<std::int64_t>(1, row_count));
    if (static_cast<std::int64_t>(column_left.size()) > allowed) {
        column_left.resize(static_cast<std::size_t>(allowed));
        st.columns_cut = true;
    }
    for (std::size_t c = 1; c < column_left.size(); ++c) {
        if (!(column_left[c] > column_left[c - 1]))
            column_left[c] = std::nextafter(column_left[c - 1], INFINITY);
    }
    // Rows read the segments' characters only: the boundaries, which cutting and the
    // columns needed, go before the rows are made.
    st.offsets.release();
    store.edges.release();
    store.edge_at.release();
    st.last_column = static_cast<std::int32_t>(column_left.size()) - 1;
    st.column_left = std::move(column_left);
    st.joins_previous = std::move(ruled.JoinsPrevious);
    return TableRows(std::move(state));
}

TableResult TableLayout::Build(std::int64_t max_cells)
{
    TableRows rows = Rows(max_cells);
    TableResult result;
    result.Rows.reserve(rows.LineCount());
    TableRow row;
    while (rows.Next(row))
        result.Rows.push_back(std::move(row));
    result.ColumnLeft = rows.ColumnLeft();
    return result;
}

TableRows::TableRows() : m_state(std::make_unique<State>()) { }
TableRows::TableRows(std::unique_ptr<State> state) : m_state(std::move(state)) { }
TableRows::~TableRows() = default;
TableRows::TableRows(TableRows&&) noexcept = default;
TableRows& TableRows::operator=(TableRows&&) noexcept = default;

const std::vector<double>& TableRows::ColumnLeft() const { return m_state->column_left; }
std::size_t TableRows::LineCount() const { return m_state->lines.size(); }
void TableRows::Keep(bool keep) { m_state->keep = keep; }

void TableRows::Rewind()
{
    State& st = *m_state;
    st.next = 0;
    st.waiting.clear();
    st.ready = 0;
    st.last_waits = false;
}

bool TableRows::State::in_cell_order(std::size_t l)
{
    std::vector<Segment>& segments = lines[l].segments;
    if (columns_cut) {
        for (auto& s : segments)
            s.set_column(std::min<std::int32_t>(s.column, last_column));
    }
    auto before = [](const Segment& a, const Segment& b) {
        return a.column < b.column || (a.column == b.column && a.left < b.left);
    };
    // Already in column order, as a line mostly is, its segments are read as they are.
    if (std::is_sorted(segments.begin(), segments.end(), before))
        return true;
    order.resize(segments.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(
        order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return before(segments[a], segments[b]); });
    return false;
}

void TableRows::State::cell_views(std::size_t l, std::vector<TableRows::CellView>& cells)
{
    std::vector<Segment>& segments = lines[l].segments;
    cells.clear();
    // Columns that only go up (no column cut away): in cell order, and a cell per
    // segment, as a line mostly is.
    const bool each_a_cell = !columns_cut
        && std::adjacent_find(segments.begin(), segments.end(), [](const Segment& a, const Segment& b) {
               return !(a.column < b.column);
           }) == segments.end();
    const bool ordered = each_a_cell || in_cell_order(l);
    if (each_a_cell) {
        cells.reserve(segments.size());
        for (const Segment& s : segments)
            cells.push_back({ s.column, s.cell_alignment(), store.chars(s), s.tag });
        if (!keep)
            std::vector<Segment>().swap(segments);
        return;
    }
    auto nth = [&](std::size_t i) -> const Segment& { return ordered ? segments[i] : segments[order[i]]; };
    // A cell of one segment is a view of its characters; one that joins several (as
    // make_row joins them) is a view of its text in `joined`, placed once that is made.
    joined.clear();
    joined_at.clear();
    for (std::size_t i = 0; i < segments.size();) {
        const Segment& s = nth(i);
        std::size_t end = i + 1;
        while (end < segments.size() && nth(end).column == s.column)
            ++end;
        cells.push_back({ s.column, s.cell_alignment(), store.chars(s), s.tag });
        if (end - i > 1) {
            const std::size_t from = joined.size();
            joined += cells.back().Text;
            for (std::size_t k = i + 1; k < end; ++k) {
                const std::string_view chars = store.chars(nth(k));
                if (chars.empty())
                    continue;
                if (joined.size() > from)
                    joined.push_back(' ');
                joined += chars;
            }
            joined_at.push_back({ cells.size() - 1, from, joined.size() - from });
        }
        i = end;
    }
    for (const auto& at : joined_at)
        cells[at.Cell].Text = std::string_view(joined).substr(at.From, at.Size);
    if (!keep)
        std::vector<Segment>().swap(segments);
}

bool TableRows::NextCells(std::vector<CellView>& cells)
{
    State& st = *m_state;
    if (!st.joins_previous.empty() && !st.row_of_one_line()) {
        // Lines that continue rows are joined as rows are.
        if (!Next(st.views_row))
            return false;
        cells.clear();
        for (const auto& cell : st.views_row.Cells)
            cells.push_back({ cell.Column, cell.Alignment, cell.Text, cell.Tag });
        return true;
    }
    if (st.next >= st.lines.size()) {
        st.release();
        return false;
    }
    st.cell_views(st.next++, cells);
    return true;
}

void TableRows::State::make_row(std::size_t l, TableRow& row)
{
    row.Top = lines[l].top;
    row.Bottom = lines[l].bottom;
    std::vector<Segment>& segments = lines[l].segments;
    const bool ordered = in_cell_order(l);
    auto nth = [&](std::size_t i) -> const Segment& { return ordered ? segments[i] : segments[order[i]]; };
    // A cell per column taken, in a vector of that size when it is new: a caller that
    // keeps the rows holds every one at once.
    if (row.Cells.capacity() < segments.size()) {
        std::size_t taken = 0;
        for (std::size_t i = 0; i < segments.size(); ++i)
            taken += i == 0 || nth(i).column != nth(i - 1).column;
        if (row.Cells.capacity() < taken)
            row.Cells.reserve(taken);
    }
    std::size_t used = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment& s = nth(i);
        const std::string_view chars = store.chars(s);
        if (used > 0 && row.Cells[used - 1].Column == s.column) {
            TableCell& cell = row.Cells[used - 1];
            if (!chars.empty()) {
                if (!cell.Text.empty())
                    cell.Text.push_back(' ');
                cell.Text += chars;
            }
            cell.Right = std::max(cell.Right, s.right);
            continue;
        }
        if (used == row.Cells.size())
            row.Cells.emplace_back();
        TableCell& cell = row.Cells[used++];
        cell.Column = s.column;
        cell.Tag = s.tag;
        cell.Text.assign(chars);
        cell.Left = s.left;
        cell.Right = s.right;
        cell.Alignment = s.cell_alignment();
    }
    row.Cells.resize(used);
    // Each line is freed once it is a row, unless it is to be read again.
    if (!keep)
        std::vector<Segment>().swap(segments);
}

bool TableRows::Next(TableRow& row)
{
    State& st = *m_state;
    if (st.joins_previous.empty()) {
        // No line continues another: a row per line.
        if (st.next >= st.lines.size()) {
            st.release();
            return false;
        }
        st.make_row(st.next++, row);
        return true;
    }
    // A line may continue the last row that was not rotated, with rotated ones read
    // after it: those wait until a line that continues nothing comes.
    if (st.row_of_one_line()) {
        // The usual case, a row per line, made into the caller's row.
        st.make_row(st.next++, row);
        return true;
    }
    for (;;) {
        if (st.ready > 0) {
            row = std::move(st.waiting.front());
            st.waiting.pop_front();
            --st.ready;
            if (st.waiting.empty())
                st.last_waits = false;
            return true;
        }
        if (st.next >= st.lines.size()) {
            if (st.waiting.empty()) {
                st.release();
                return false;
            }
            st.ready = st.waiting.size();
            continue;
        }
        const std::size_t l = st.next++;
        TableRow line_row;
        st.make_row(l, line_row);
        if (st.joins_previous[l] && st.last_waits) {
            join_row(st.waiting.front(), std::move(line_row));
        } else if (st.lines[l].rotated && !st.last_waits) {
            row = std::move(line_row);
            return true;
        } else if (st.lines[l].rotated) {
            st.waiting.push_back(std::move(line_row));
        } else {
            // Those before it are done; it waits in turn.
            st.ready = st.waiting.size();
            st.waiting.push_back(std::move(line_row));
            st.last_waits = true;
        }
    }
}

namespace {

std::int32_t clamp32(double v)
{
    if (!std::isfinite(v))
        return 0;
    return static_cast<std::int32_t>(std::clamp(std::nearbyint(v), -2147483648.0, 2147483647.0));
}

std::int32_t add32(std::int64_t a, std::int64_t b)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(a + b, INT32_MIN, INT32_MAX));
}

} // namespace

std::int32_t BuildTableGrid(TVexERecordList& records, TableResult&& table, std::vector<std::int32_t>& columns,
    std::int32_t offset_x, std::int32_t offset_y)
{
    columns.clear();
    const std::size_t column_count = std::max<std::size_t>(1, table.ColumnLeft.size());
    for (std::size_t c = 0; c < column_count; ++c) {
        std::int32_t left = c < table.ColumnLeft.size() ? add32(clamp32(table.ColumnLeft[c]), offset_x) : 0;
        if (!columns.empty() && left <= columns.back())
            left = add32(columns.back(), 1);
        columns.push_back(left);
    }
    // Row tops as the writers tell rows apart: more than VertTolerance from the
    // previous one. Rows that the clamp to 32 bits would glue together are spaced by
    // their index instead.
    const std::int64_t step = std::int64_t { VertTolerance } + 1;
    std::vector<std::int64_t> tops;
    tops.reserve(table.Rows.size());
    bool fits = true;
    for (const auto& row : table.Rows) {
        std::int64_t top = std::int64_t { clamp32(row.Top) } + offset_y;
        if (!tops.empty())
            top = std::max(top, tops.back() + step);
        fits = fits && top >= INT32_MIN && top <= INT32_MAX;
        tops.push_back(top);
    }
    if (!fits) {
        for (std::size_t r = 0; r < tops.size(); ++r)
            tops[r] = std::min<std::int64_t>(static_cast<std::int64_t>(r) * step, INT32_MAX);
    }

    TVexERecordList source = std::move(records);
    TVexERecordList out;
    out.reserve(table.Rows.size() * column_count);
    // Where each record went, so that the parts of a cut run look like their record.
    std::vector<const TVexERecord*> moved(source.size(), nullptr);
    auto take = [&source, &moved](std::uint32_t tag) -> std::unique_ptr<TVexERecord> {
        if (tag >= source.size())
            return std::make_unique<TVexERecord>();
        if (source[tag]) {
            moved[tag] = source[tag].get();
            return std::move(source[tag]);
        }
        auto part = std::make_unique<TVexERecord>();
        if (const TVexERecord* model = moved[tag]) {
            part->Color = model->Color;
            part->Font = model->Font;
        }
        return part;
    };
    static const std::shared_ptr<const TFont> plain = std::make_shared<const TFont>();
    std::vector<char> is_cell(column_count);
    for (std::size_t r = 0; r < table.Rows.size(); ++r) {
        TableRow& row = table.Rows[r];
        const auto top = static_cast<std::int32_t>(tops[r]);
        const auto height = add32(clamp32(row.Bottom), -std::int64_t { clamp32(row.Top) });
        const std::size_t first = out.size();
        // An empty cell of a row is a filler that reads the font and colour of the row's
        // last cell (a few bytes, not a record: a ragged table has nearly as many).
        const bool shared = !row.Cells.empty() && static_cast<std::size_t>(row.Cells.back().Column) < column_count;
        const std::size_t model = shared ? first + static_cast<std::size_t>(row.Cells.back().Column) : 0;
        std::size_t next = 0;
        std::shared_ptr<const TFont> row_font;
        TColor row_color = clWhite;
        for (std::size_t c = 0; c < column_count; ++c) {
            std::unique_ptr<TVexERecord> rec;
            is_cell[c] = next < row.Cells.size() && static_cast<std::size_t>(row.Cells[next].Column) == c;
            if (is_cell[c]) {
                TableCell& cell = row.Cells[next++];
                rec = take(cell.Tag);
                if (rec->Kind == TVexRecordKind::rkText)
                    rec->Text = std::move(cell.Text);
                rec->Alignment = cell.Alignment;
                rec->Width = add32(clamp32(cell.Right), -std::int64_t { clamp32(cell.Left) });
                row_font = rec->Font;
                row_color = rec->Color;
            } else if (shared) {
                out.PushLeftFiller(columns[c], top, model);
                continue;
            } else {
                rec = std::make_unique<TVexERecord>();
                rec->Kind = TVexRecordKind::rkText;
            }
            rec->Left = columns[c];
            rec->Top = top;
            rec->Height = height;
            out.push_back(std::move(rec));
        }
        // Fillers take the font and colour of their row's cells; without a font there, the
        // plain one, which only a record of its own holds.
        for (std::size_t c = 0; c < column_count; ++c) {
            if (!is_cell[c] && shared && row_font)
                continue;
            TVexERecord& cell = *out[first + c];
            if (!is_cell[c])
                cell.Height = height;
            if (cell.Kind == TVexRecordKind::rkText && cell.Text.empty()) {
                cell.Font = row_font ? row_font : plain;
                cell.Color = row_color;
            }
        }
        // Each row is let go once its records hold it.
        std::vector<TableCell>().swap(row.Cells);
    }
    records = std::move(out);
    return static_cast<std::int32_t>(std::min<std::size_t>(table.Rows.size(), INT32_MAX));
}

} // namespace glyphmill
