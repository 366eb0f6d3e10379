// The rules a table draws (cell borders, grid lines), as evidence of its columns and
// rows for the table layout.
//
// Writers draw rules in many ways: a line, a polyline, a thin filled rectangle or a
// polygon of four points (a PDF import), one per cell or one per table. Every
// axis-parallel edge of a stroked or filled shape is collected, in device units
// through the same mapping and world transform the texts use; a thin box of four
// corners is one rule along its middle, and rules of one line closer than a stroke or
// two are one. Shapes that only clip (a path made a clipping path) are no rules.
// A page can border each of 10^6 cells: the borders of a row are held as a run, in
// floats while their values are floats exactly, no rule is an object of its own, and
// the rules go once the lines are read.
//
// The layout then asks, line by line, which vertical rules cross a line's band: where
// rules stand between the cells of a line, they are its column boundaries, and lines
// that share them (or some of them, a cell that spans columns) are one table. Horizontal rules between two lines of such a table
// say whether the lines are two rows or one row whose cells wrap.
#pragma once

#include "platform/format/records.h"
#include "platform/gdi/dc_mapping.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace glyphmill {

/// One line of the table layout as the rules see it: its band and its number of
/// cells (device units).
struct RuledLineInput {
    double Top = 0, Bottom = 0, Em = 1;
    std::uint32_t Cells = 0;
    bool Rotated = false;
};

/// The cells of those lines, read where they are (a page can hold 10^6 of them).
class RuledCells {
public:
    virtual ~RuledCells() = default;
    /// The horizontal extent of cell `k` of line `line`; a line's cells are in left order.
    [[nodiscard]] virtual std::pair<double, double> Cell(std::size_t line, std::size_t k) const = 0;
};

/// What the rules say about the lines of a page.
struct RuledLines {
    /// Per line: 0 when no rule stands between its cells, else the 1-based index of
    /// its table in Boundaries (consecutive lines of one table share it).
    std::vector<std::uint32_t> Table;
    /// Per table: the x of its vertical rules, strictly increasing.
    std::vector<std::vector<double>> Boundaries;
    /// Per line, empty but for lines that lack some of their table's rules (a cell
    /// that spans columns): the rules that cross it. Empty when no line lacks any.
    std::vector<std::vector<double>> Own;
    /// Per line: whether it continues the row of the line before it (no horizontal
    /// rule between them, in a table whose rows are ruled).
    std::vector<bool> JoinsPrevious;
};

class TableRules {
public:
    /// Collects the rules a drawing record draws; `to_device` is the mapping in force.
    /// Feed every record in file order.
    void Apply(const EmfRecord& record, const XForm& to_device);
    /// The same, with the mapping's transform made only for a record that can draw a
    /// rule (most records of a page are texts).
    void Apply(const EmfRecord& record, const DcMapping& mapping);

    void Clear();
    /// True when no rules were collected, or more than MaxRules (then none are used).
    [[nodiscard]] bool Empty() const { return m_overflow || (m_vertical.empty() && m_horizontal.empty()); }
    [[nodiscard]] std::size_t Count() const { return m_vertical.size() + m_horizontal.size(); }

    /// Reads `lines` (in baseline order, with their `cells`) against the rules
    /// collected, and lets the rules go: Clear() before collecting again.
    /// O((n + r) log r) for n lines and r rules, with at most MaxCrossing rules looked
    /// at per line.
    [[nodiscard]] RuledLines Read(const std::vector<RuledLineInput>& lines, const RuledCells& cells);

    /// Past this many rules (at most 12 or 24 bytes each) none are used: the layout
    /// reads the texts alone, as a drawing of that many lines is no table.
    static constexpr std::size_t MaxRules = std::size_t { 1 } << 22;
    static constexpr std::size_t MaxCrossing = 256;

private:
    // A rule: `at` across, from `from` to `to` along it (from <= to).
    template <class T> struct RuleOf {
        T at, from, to;
    };
    // Rules drawn one after another that share two values are held as a run, each by
    // the value it has of its own: the vertical borders of a row of cells share their
    // ends (a run of their x), its horizontal borders their line and meet end to end
    // (a run of where each ends). Values a fixed step apart (cells of one width) are
    // held as the first and the step, while each is exactly what they give. A rule
    // that starts no run is held whole, and a run costs no more than its rules would.
    // The order is not kept (rules are sorted when read).
    template <class T> struct RuleRuns {
        struct Run {
            T a, b;        // vertical: from, to; horizontal: the line, and where the first starts
            T start, step; // stepped: value k is start + step * k
            std::uint32_t first = 0, count = 0; // not stepped: the values in `values`
            bool stepped = true;
        };
        std::vector<RuleOf<T>> single;
        std::vector<Run> runs;
        std::vector<T> values;
        std::size_t in_runs = 0;
        enum class Last : std::uint8_t { None, Single, Run } last = Last::None;
        // Of the last run while it is stepped: its last value and the next on its step,
        // so that the next rule of a run is checked without working them out again.
        T last_value = 0, next_value = 0;

        [[nodiscard]] std::size_t size() const { return single.size() + in_runs; }
        [[nodiscard]] bool empty() const { return size() == 0; }
        [[nodiscard, gnu::always_inline]] T value(const Run& run, std::uint32_t k) const;
        template <bool Vertical> void push(T at, T from, T to);
        /// Takes the rule, in doubles, when it is the next of the last run on its step
        /// (its values are then the run's, so held as they are); false otherwise.
        template <bool Vertical> [[gnu::always_inline]] bool extend(double at, double from, double to);
        template <bool Vertical> void push_other(T at, T from, T to);
        void push(bool vertical, T at, T from, T to)
        {
            vertical ? push<true>(at, from, to) : push<false>(at, from, to);
        }
        void release();
        /// Every rule, whole; the runs are let go.
        [[nodiscard]] std::vector<RuleOf<T>> take(bool vertical);
        /// The same, into `out` (emptied first, its memory kept).
        void take(bool vertical, std::vector<RuleOf<T>>& out);
    };
    // Rules are held in floats while every coordinate is one exactly (whole and half
    // units, as most writers draw), so that a page of 10^6 cell borders holds half as
    // much; the first that is not turns every list into doubles. Either way the values
    // read are the ones collected.
    struct RuleList {
        bool vertical = true;
        RuleRuns<float> narrow;
        RuleRuns<double> wide;
        [[nodiscard]] std::size_t size() const { return narrow.size() + wide.size(); }
        [[nodiscard]] bool empty() const { return narrow.empty() && wide.empty(); }
        void release()
        {
            narrow.release();
            wide.release();
        }
    };
    template <bool Vertical> [[gnu::always_inline]] void add_rule(RuleList& list, double at, double from, double to);
    void overflow();
    /// Frees the four lists, as Clear and overflow both do.
    void drop_rules();
    /// The rules in the four lists (m_held counts them as they come).
    [[nodiscard]] std::size_t held() const
    {
        return m_vertical.size() + m_horizontal.size() + m_path_vertical.size() + m_path_horizontal.size();
    }
    void widen();
    template <class T>
    void read(RuledLines& out, RuleRuns<T>& vertical, RuleRuns<T>& horizontal, const std::vector<RuledLineInput>& lines,
        const RuledCells& cells) const;
    void add_edge(double x0, double y0, double x1, double y1);
    void apply(const EmfRecord& record, RecordType type, const XForm& to_device);
    void add_poly_points(const EmfRecord& record, bool small, bool closed, const XForm& to_device);
    void commit_path(bool keep);
    bool add_thin_box(const PointD (&corners)[4]);
    bool add_box_corners(const std::uint8_t* points);
    template <bool Small> void add_points(const EmfRecord& record, RecordType type, bool closed, const XForm& to_device);

    RuleList m_vertical { true }, m_horizontal { false };
    // Rules of an open path wait for its use: drawn, they count; made a clip, not.
    RuleList m_path_vertical { true }, m_path_horizontal { false };
    bool m_wide = false;     // the lists hold doubles
    std::size_t m_held = 0;  // held(), kept as rules come: asked for every rule
    // The transform of the last shape, while no record since can have changed it.
    const DcMapping* m_mapping = nullptr;
    XForm m_to_device;
    bool m_in_path = false;
    bool m_overflow = false;
    double m_x = 0, m_y = 0; // the current position, logical units
};

} // namespace glyphmill
