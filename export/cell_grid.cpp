// The cell grid: records sorted by position within the two tolerances, the columns
// found from the left edges of the texts, the rows counted, and filler cells where a
// row has nothing at a column.
#include "export/vex_layout.h"

#include "export/csv_fields.h"
#include "export/vex_pictures.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <cstdlib>
#include <optional>
#include <set>

namespace glyphmill {

namespace {

// What the comparison reads of a record, beside the record's place in the list: the
// sort moves these 12 bytes, not pointers to records spread over the heap.
struct SortKey {
    std::int32_t Left;
    std::int32_t Top;
    std::uint32_t Index;
};

using SortKeys = std::vector<SortKey, LargeChunkAllocator<SortKey>>;

struct SortTolerances {
    std::int64_t horz, vert;
};

int compare_keys(const SortKey& A, const SortKey& B, SortTolerances t)
{
    const std::int64_t dx = std::llabs(static_cast<std::int64_t>(A.Left) - B.Left);
    const std::int64_t dy = std::llabs(static_cast<std::int64_t>(A.Top) - B.Top);
    if (dx <= t.horz && dy <= t.vert)
        return 0;
    if (A.Top < B.Top)
        return -1;
    if (A.Left >= B.Left)
        return 1;
    if (dy <= t.vert)
        return -1;
    return 1;
}

// The comparison is not a consistent order (two records far apart horizontally whose
// tops differ by less than the vertical tolerance each sort before the other), so the
// grid depends on exactly this partitioning scheme. With tolerances of 0 or more the
// scans stop at the pivot itself, which compares as 0 with itself; with any other
// outcome the bounds stop them at L and R, which changes nothing where the pivot
// would have. Each pass leaves two strictly smaller parts, which are sorted
// independently, so recursing into the smaller one and looping over the other gives
// the same order with a depth of at most log2(n).
void quick_sort(SortKeys& list, std::ptrdiff_t L, std::ptrdiff_t R, SortTolerances t)
{
    while (L < R) {
        std::ptrdiff_t I = L;
        std::ptrdiff_t J = R;
        const SortKey P = list[static_cast<std::size_t>((L + R) / 2)];
        do {
            while (I < R && compare_keys(list[static_cast<std::size_t>(I)], P, t) < 0)
                ++I;
            while (J > L && compare_keys(list[static_cast<std::size_t>(J)], P, t) > 0)
                --J;
            if (I <= J) {
                std::swap(list[static_cast<std::size_t>(I)], list[static_cast<std::size_t>(J)]);
                ++I;
                --J;
            }
        } while (I <= J);
        if (J - L < R - I) {
            quick_sort(list, L, J, t);
            L = I;
        } else {
            quick_sort(list, I, R, t);
            R = J;
        }
    }
}

// True when quick_sort would leave `keys` as they are, as it does for a table drawn
// row by row: runs of one top whose lefts rise by more than the horizontal tolerance,
// each run's top more than the vertical tolerance below the last one's. Then any two
// keys, in either order, compare as their places in the list do (neither within both
// tolerances; a lower run's key after a higher one's; in one run, by left), and with
// such a list every pass of the partition stops both scans at the pivot and swaps it
// with itself. The check takes one pass where the sort takes n log n comparisons.
// `key(i)` is the i-th of `n` places as a SortKey.
template <class Key>
bool in_sort_order(std::size_t n, Key&& key, SortTolerances t)
{
    for (std::size_t i = 1; i < n; ++i) {
        const SortKey a = key(i - 1);
        const SortKey b = key(i);
        if (b.Top == a.Top) {
            if (static_cast<std::int64_t>(b.Left) - a.Left <= t.horz)
                return false;
        } else if (static_cast<std::int64_t>(b.Top) - a.Top <= t.vert) {
            return false;
        }
    }
    return true;
}

// Sorts `keys` as the grid does; false when they were in that order already.
bool sort_keys(SortKeys& keys)
{
    if (HorzTolerance < 0 || VertTolerance < 0) {
        // Below 0 a tolerance leaves the comparison no order at all (every record
        // compares after every other, itself included), and the quicksort takes n^2
        // steps: rows then go by top and left, equal places in their drawing order.
        std::stable_sort(keys.begin(), keys.end(),
            [](const SortKey& a, const SortKey& b) { return std::pair(a.Top, a.Left) < std::pair(b.Top, b.Left); });
        return true;
    }
    const SortTolerances t { HorzTolerance, VertTolerance };
    if (in_sort_order(keys.size(), [&](std::size_t i) { return keys[i]; }, t))
        return false;
    quick_sort(keys, 0, static_cast<std::ptrdiff_t>(keys.size()) - 1, t);
    return true;
}

} // namespace

TVexERecordList::TVexERecordList() = default;
TVexERecordList::~TVexERecordList() = default;
TVexERecordList::TVexERecordList(TVexERecordList&& other) noexcept = default;
TVexERecordList& TVexERecordList::operator=(TVexERecordList&& other) noexcept = default;

void TVexERecordList::shrink_to_fit()
{
    m_slots.shrink_to_fit();
    m_fillers.shrink_to_fit();
}

void TVexERecordList::clear()
{
    m_slots.clear();
    m_fillers.clear();
    m_left_fillers = false;
}

void TVexERecordList::pop_back()
{
    if (!m_fillers.empty() && m_fillers.back().Slot + std::size_t { 1 } == m_slots.size())
        m_fillers.pop_back();
    m_slots.pop_back();
}

void TVexERecordList::insert(const const_iterator& at, std::unique_ptr<TVexERecord> record)
{
    const std::size_t index = std::min(at.Index(), m_slots.size());
    m_slots.insert(m_slots.begin() + static_cast<std::ptrdiff_t>(index), std::move(record));
    for (Filler& f : m_fillers) {
        if (f.Slot >= index)
            ++f.Slot;
        if (f.Model >= index)
            ++f.Model;
    }
}

const TVexERecordList::Filler* TVexERecordList::filler_at(std::size_t index) const
{
    auto at = std::lower_bound(m_fillers.begin(), m_fillers.end(), index,
        [](const Filler& f, std::size_t i) { return f.Slot < i; });
    return at != m_fillers.end() && at->Slot == index ? &*at : nullptr;
}

bool TVexERecordList::IsFiller(std::size_t index) const { return !m_slots[index] && filler_at(index); }

void TVexERecordList::show(const Filler& f, std::unique_ptr<TVexERecord>& view) const
{
    if (!view)
        view = std::make_unique<TVexERecord>();
    // Only these fields tell fillers apart; the view's others keep their defaults.
    view->Kind = TVexRecordKind::rkText;
    view->Left = f.Left;
    view->Top = f.Top;
    const TVexERecord* model = f.Model < m_slots.size() ? m_slots[f.Model].get() : nullptr;
    static const TVexERecord plain;
    if (!model)
        model = &plain;
    view->Color = model->Color;
    view->Alignment = m_left_fillers ? 0 : model->Alignment;
    if (view->Font != model->Font)
        view->Font = model->Font;
}

TVexERecordList::Cell TVexERecordList::filler_view(std::size_t index) const
{
    const Filler* f = filler_at(index);
    if (!f)
        return Cell(nullptr);
    auto& view = m_views[m_next_view++ % m_views.size()];
    show(*f, view);
    return Cell(view.get());
}

std::unique_ptr<TVexERecord>& TVexERecordList::own_filler(std::size_t index)
{
    std::unique_ptr<TVexERecord>& slot = m_slots[index];
    auto at = std::lower_bound(m_fillers.begin(), m_fillers.end(), index,
        [](const Filler& f, std::size_t i) { return f.Slot < i; });
    if (at == m_fillers.end() || at->Slot != index)
        return slot;
    std::unique_ptr<TVexERecord> made;
    show(*at, made);
    slot = std::move(made);
    m_fillers.erase(at);
    return slot;
}

void TVexERecordList::TooManyCells() { throw Error(ErrorCategory::Limit, "Too many cells"); }

void TVexERecordList::PushLeftFiller(std::int32_t left, std::int32_t top, std::size_t model)
{
    PushFiller(left, top);
    m_fillers.back().Model = static_cast<std::uint32_t>(std::min<std::size_t>(model, UINT32_MAX));
    m_left_fillers = true;
}

void TVexERecordList::InsertFillerBeforeLast(std::int32_t left, std::int32_t top)
{
    if (m_slots.size() >= UINT32_MAX)
        TooManyCells();
    // The last entry moves up one; it is a record (fillers always come before one).
    const auto at = static_cast<std::uint32_t>(m_slots.size() - 1);
    m_slots.push_back(std::move(m_slots.back()));
    m_fillers.push_back({ at, 0, left, top });
}

void TVexERecordList::LinkFillers()
{
    std::size_t next_record = m_slots.size();
    std::size_t slot = m_slots.size();
    for (auto f = m_fillers.rbegin(); f != m_fillers.rend(); ++f) {
        while (slot > f->Slot + std::size_t { 1 }) {
            --slot;
            if (m_slots[slot])
                next_record = slot;
        }
        f->Model = static_cast<std::uint32_t>(std::min<std::size_t>(next_record, UINT32_MAX));
    }
}

TVexERecordList::const_iterator::const_iterator(const TVexERecordList* list, std::size_t index)
    : m_list(list)
    , m_index(index)
{
}

TVexERecordList::const_iterator::const_iterator(const const_iterator& other)
    : m_list(other.m_list)
    , m_index(other.m_index)
{
}

TVexERecordList::const_iterator& TVexERecordList::const_iterator::operator=(const const_iterator& other)
{
    m_list = other.m_list;
    m_index = other.m_index;
    m_filler_known = false;
    return *this;
}

TVexERecordList::const_iterator::~const_iterator() = default;

TVexERecordList::Cell TVexERecordList::const_iterator::filler_cell() const
{
    const auto& fillers = m_list->m_fillers;
    if (!m_filler_known || (m_filler < fillers.size() && fillers[m_filler].Slot > m_index)
        || (m_filler > 0 && fillers[m_filler - 1].Slot >= m_index)) {
        m_filler = static_cast<std::size_t>(std::lower_bound(fillers.begin(), fillers.end(), m_index,
                                                [](const Filler& f, std::size_t i) { return f.Slot < i; })
            - fillers.begin());
        m_filler_known = true;
    }
    // Iteration moves forward: the next filler is at most a few steps on.
    while (m_filler < fillers.size() && fillers[m_filler].Slot < m_index)
        ++m_filler;
    if (m_filler >= fillers.size() || fillers[m_filler].Slot != m_index)
        return Cell(nullptr);
    m_list->show(fillers[m_filler], m_view);
    return Cell(m_view.get());
}

int CompareRecords(const TVexERecord& A, const TVexERecord& B)
{
    return compare_keys({ A.Left, A.Top, 0 }, { B.Left, B.Top, 0 }, { HorzTolerance, VertTolerance });
}

namespace {

bool within(std::int64_t a, std::int64_t b, std::int64_t tolerance) { return std::llabs(a - b) <= tolerance; }

} // namespace

void SortRecords(TVexERecordList& records)
{
    if (records.empty())
        return;
    // The comparison reads only Left and Top, so sorting their copies swaps exactly as
    // sorting the records would; the records then move once, to their places.
    if (records.size() > UINT32_MAX)
        throw Error(ErrorCategory::Limit, "Too many records to sort");
    SortKeys keys(records.size());
    const TVexERecordList& view = records;
    for (std::size_t i = 0; i < records.size(); ++i)
        keys[i] = { view[i]->Left, view[i]->Top, static_cast<std::uint32_t>(i) };
    if (!sort_keys(keys))
        return;
    TVexERecordList sorted;
    sorted.reserve(records.size());
    for (const SortKey& key : keys)
        sorted.push_back(std::move(records[key.Index]));
    records = std::move(sorted);
}

namespace {

// Sorts the records and finds the columns and the rows; throws for a grid past
// MaxGridCells. The cells are 0 when there is no grid to fill (no column, or no
// record): the records then stay as they are, sorted.
struct GridShape {
    std::int64_t rows = 1;
    std::int64_t cells = 0;
};

// The rows and columns of the sorted entries of `view`, which tells each entry's top
// and left and whether it is a text that makes a column.
template <class View>
GridShape shape_cells(const View& view, std::vector<std::int32_t>& columns)
{
    columns.clear();

    // Rows: each record is compared with the one before it. "No previous record" is
    // its own state, so a first row at the top edge (top 0 or -1) still counts.
    GridShape shape;
    std::optional<std::int32_t> previous_top;
    // Columns are kept more than the tolerance apart, so an x belongs to the first
    // column at or after x - tolerance when that one lies within the tolerance, and is
    // otherwise inserted before it: the linear search of the columns, in a set.
    std::set<std::int32_t> column_set;
    const std::size_t n = view.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t top = view.top(i);
        if (previous_top && !within(*previous_top, top, VertTolerance))
            ++shape.rows;
        previous_top = top;
        if (view.makes_column(i)) {
            const std::int32_t left = view.left(i);
            const std::int64_t x = left;
            auto at = column_set.lower_bound(
                static_cast<std::int32_t>(std::max<std::int64_t>(x - HorzTolerance, INT32_MIN)));
            if (at == column_set.end() || !within(x, *at, HorzTolerance))
                column_set.insert(at, left);
        }
    }
    columns.assign(column_set.begin(), column_set.end());
    const std::int64_t col_count = static_cast<std::int64_t>(columns.size());
    if (col_count == 0 || n == 0)
        return shape;

    // A grid is every row times every column, whatever few records it holds: a
    // diagonal of n texts is n by n cells. Beyond what a worksheet can hold the
    // fillers alone would exhaust memory, so such a grid is refused.
    if (shape.rows * col_count > MaxGridCells)
        throw Error(ErrorCategory::Limit,
            fmt::format("The table would have {} rows and {} columns, more than {} cells", shape.rows, col_count,
                MaxGridCells));
    shape.cells = shape.rows * col_count;
    return shape;
}

// The grid functions' view of a record list.
class RecordView {
public:
    explicit RecordView(const TVexERecordList& records)
        : m_records(records)
    {
    }
    [[nodiscard]] std::size_t size() const { return m_records.size(); }
    [[nodiscard]] std::int32_t top(std::size_t i) const { return m_records[i]->Top; }
    [[nodiscard]] std::int32_t left(std::size_t i) const { return m_records[i]->Left; }
    [[nodiscard]] const std::string& text(std::size_t i) const { return m_records[i]->Text; }
    [[nodiscard]] bool makes_column(std::size_t i) const
    {
        const TVexERecord& rec = *m_records[i];
        return rec.Kind == TVexRecordKind::rkText && !IsBlankText(rec.Text);
    }

private:
    const TVexERecordList& m_records;
};

GridShape shape_grid(TVexERecordList& records, std::vector<std::int32_t>& columns)
{
    SortRecords(records);
    return shape_cells(RecordView(records), columns);
}

// Walks the cells of the grid of `source` (sorted, shaped) row-major with a position
// r in the list: a record that lies right of the cell's column, or outside the row
// started by the row's first cell, gets a filler in front of it. Once the records
// run out, r stays on the last record, and fillers go in front of it (`filler` is
// told so with `before_last`). Calls `record(i)` for each record as it takes its
// place, and `filler(left, top, before_last)` for each filler; records left over
// past the last cell follow.
//
// A record right of the last column (a picture or shape beyond every text column)
// takes the last column's cell. Tested against every column, it would get a filler
// in every cell that remains, and all records after it would fall out of the grid
// behind a block of empty cells.
template <class View, class Record, class Filler>
void walk_cells(const View& source, const std::vector<std::int32_t>& columns, std::int64_t cells, Record&& record,
    Filler&& filler)
{
    const std::int64_t col_count = static_cast<std::int64_t>(columns.size());
    std::size_t next = 0; // the record at r, while it is still to come
    std::int64_t c = 0;
    std::int32_t row_top = -1;
    // Taken before `record` may move it out of its slot.
    const std::size_t count = source.size();
    const std::int32_t last_left = source.left(count - 1);
    const std::int32_t last_top = source.top(count - 1);
    // R's place, read again only when r moves on (a filler leaves it where it is).
    std::size_t placed = count;
    std::int32_t left = last_left;
    std::int32_t top = last_top;
    for (std::int64_t cell = 0; cell < cells; ++cell) {
        const bool tail = next >= count;
        if (tail) {
            left = last_left;
            top = last_top;
        } else if (placed != next) {
            left = source.left(next);
            top = source.top(next);
            placed = next;
        }
        const std::int32_t x = columns[static_cast<std::size_t>(c)];
        if (c == 0)
            row_top = top;
        const bool right_of_column = c < col_count - 1 && static_cast<std::int64_t>(left) - x > HorzTolerance;
        if (right_of_column || !within(top, row_top, VertTolerance)) {
            // A filler takes the font, colour and alignment of R, the record that
            // comes next in the list, whether it is still to come or the last one.
            filler(x, row_top, tail);
        } else if (!tail) {
            record(next);
            ++next;
        }
        if (++c > col_count - 1) {
            c = 0;
            row_top = -1;
        }
    }
    for (; next < count; ++next)
        record(next);
}

} // namespace

std::int32_t BuildGrid(TVexERecordList& records, std::vector<std::int32_t>& columns)
{
    const GridShape shape = shape_grid(records, columns);
    const std::int32_t row_count = static_cast<std::int32_t>(std::min<std::int64_t>(shape.rows, INT32_MAX));
    if (shape.cells == 0)
        return row_count;
    TVexERecordList source = std::move(records);
    TVexERecordList out;
    // Every cell adds one entry (a filler or a record), so the cells are the size the
    // list grows to, but for records left over past the last cell.
    out.reserve(static_cast<std::size_t>(std::max<std::int64_t>(shape.cells, static_cast<std::int64_t>(source.size()))));
    out.ReserveFillers(
        static_cast<std::size_t>(std::max<std::int64_t>(0, shape.cells - static_cast<std::int64_t>(source.size()))));
    walk_cells(
        RecordView(source), columns, shape.cells, [&](std::size_t i) { out.push_back(std::move(source[i])); },
        [&](std::int32_t x, std::int32_t top, bool before_last) {
            if (before_last)
                out.InsertFillerBeforeLast(x, top);
            else
                out.PushFiller(x, top);
        });
    out.LinkFillers();
    records = std::move(out);
    return row_count;
}

namespace {

// The grid's walk for VisitGrid and VisitFieldGrid: shapes `sorted` (in the grid's
// order) into `columns` and calls `cell(top, text)` for each entry of the grid in its
// order, a filler with its top and an empty text; returns the row count.
template <class View, class Cell>
std::int32_t visit_cells(const View& sorted, std::vector<std::int32_t>& columns, Cell&& cell)
{
    const GridShape shape = shape_cells(sorted, columns);
    const std::int32_t row_count = static_cast<std::int32_t>(std::min<std::int64_t>(shape.rows, INT32_MAX));
    if (shape.cells == 0) {
        for (std::size_t i = 0; i < sorted.size(); ++i)
            cell(sorted.top(i), sorted.text(i));
        return row_count;
    }
    // Fillers at the end go before the last record, which therefore comes last
    // whenever it took its place.
    static const std::string none;
    const std::size_t last = sorted.size() - 1;
    walk_cells(
        sorted, columns, shape.cells,
        [&](std::size_t i) {
            if (i != last)
                cell(sorted.top(i), sorted.text(i));
        },
        [&](std::int32_t, std::int32_t top, bool) { cell(top, none); });
    cell(sorted.top(last), sorted.text(last));
    return row_count;
}

} // namespace

std::int32_t VisitGrid(TVexERecordList& records, std::vector<std::int32_t>& columns,
    const std::function<void(std::int32_t top, const std::string& text)>& cell)
{
    SortRecords(records);
    return visit_cells(RecordView(records), columns, cell);
}

TVexEFieldList::Item& TVexEFieldList::push_back(const Item& item, std::string_view text)
{
    check_text_room(text.size());
    if (m_has_last && !m_sealed)
        m_places.push_back(place_of(m_last));
    m_sealed = false;
    m_last = item;
    m_last.TextAt = static_cast<std::uint32_t>(m_text.size());
    m_last.TextSize = static_cast<std::uint32_t>(text.size());
    m_has_last = true;
    m_text.insert(m_text.end(), text.begin(), text.end());
    return m_last;
}

void TVexEFieldList::Seal()
{
    if (m_has_last && !m_sealed) {
        m_places.push_back(place_of(m_last));
        m_sealed = true;
    }
}

void TVexEFieldList::clear()
{
    m_places.clear();
    m_last = {};
    m_has_last = false;
    m_sealed = false;
    decltype(m_text)().swap(m_text);
    decltype(m_fonts)().swap(m_fonts);
}

void TVexEFieldList::check_text_room(std::size_t more) const
{
    if (more > UINT32_MAX - m_text.size())
        throw Error(ErrorCategory::Limit, "Too much text in one table");
}

void TVexEFieldList::AppendText(Item& item, std::string_view text)
{
    if (item.TextAt + std::size_t { item.TextSize } != m_text.size()) {
        // A text cut short does not end where the texts do: it moves to the end first
        // (a copy, since growing the texts may move the characters it is copied from).
        const std::string had(Text(item));
        check_text_room(had.size() + text.size());
        item.TextAt = static_cast<std::uint32_t>(m_text.size());
        m_text.insert(m_text.end(), had.begin(), had.end());
    } else {
        check_text_room(text.size());
    }
    m_text.insert(m_text.end(), text.begin(), text.end());
    item.TextSize = static_cast<std::uint32_t>(m_text.size() - item.TextAt);
}

std::uint32_t TVexEFieldList::FontIndex(const std::shared_ptr<const TFont>& font)
{
    if (m_fonts.empty() || m_fonts.back() != font) {
        if (m_fonts.size() >= NoFont)
            throw Error(ErrorCategory::Limit, "Too many fonts in one table");
        m_fonts.push_back(font);
    }
    return static_cast<std::uint32_t>(m_fonts.size() - 1);
}

const TFont& TVexEFieldList::Font(const Item& item) const
{
    static const TFont plain;
    return item.Font < m_fonts.size() && m_fonts[item.Font] ? *m_fonts[item.Font] : plain;
}

namespace {

bool field_makes_column(const TVexEFieldList& fields, const TVexEFieldList::Place& place)
{
    return place.Kind == TVexRecordKind::rkText && !IsBlankText(fields.Text(place));
}

// The grid functions' view of field items in sorted order: places from the sort's
// keys, kinds and texts from the items.
class KeyedFieldView {
public:
    KeyedFieldView(const TVexEFieldList& fields, const SortKeys& keys)
        : m_fields(fields)
        , m_keys(keys)
    {
    }
    [[nodiscard]] std::size_t size() const { return m_keys.size(); }
    [[nodiscard]] std::int32_t top(std::size_t i) const { return m_keys[i].Top; }
    [[nodiscard]] std::int32_t left(std::size_t i) const { return m_keys[i].Left; }
    [[nodiscard]] std::string_view text(std::size_t i) const { return m_fields.Text(m_fields.Placed(m_keys[i].Index)); }
    [[nodiscard]] bool makes_column(std::size_t i) const
    {
        return field_makes_column(m_fields, m_fields.Placed(m_keys[i].Index));
    }

private:
    const TVexEFieldList& m_fields;
    const SortKeys& m_keys;
};

// The same of items that are in order already.
class FieldView {
public:
    explicit FieldView(const TVexEFieldList& fields)
        : m_fields(fields)
        , m_places(fields.Places())
    {
    }
    [[nodiscard]] std::size_t size() const { return m_fields.size(); }
    [[nodiscard]] std::int32_t top(std::size_t i) const { return m_places[i].Top; }
    [[nodiscard]] std::int32_t left(std::size_t i) const { return m_places[i].Left; }
    [[nodiscard]] std::string_view text(std::size_t i) const { return m_fields.Text(m_places[i]); }
    [[nodiscard]] bool makes_column(std::size_t i) const { return field_makes_column(m_fields, m_places[i]); }

private:
    const TVexEFieldList& m_fields;
    TVexEFieldList::PlaceCursor m_places;
};

// in_sort_order on the items themselves, which then need no keys.
bool fields_in_sort_order(const TVexEFieldList& fields)
{
    if (HorzTolerance < 0 || VertTolerance < 0)
        return false;
    const TVexEFieldList::PlaceCursor places = fields.Places();
    return in_sort_order(
        fields.size(),
        [&](std::size_t i) {
            const TVexEFieldList::Place& place = places[i];
            return SortKey { place.Left, place.Top, 0 };
        },
        { HorzTolerance, VertTolerance });
}

} // namespace

std::int32_t VisitFieldGrid(TVexEFieldList& fields, std::vector<std::int32_t>& columns, CsvCellWriter& out)
{
    fields.Seal();
    // As SortRecords and VisitGrid, on the items' keys, or on the items when they are
    // in order already (a table drawn row by row).
    auto put = [&out](std::int32_t top, std::string_view text) { out.Put(top, text); };
    if (fields_in_sort_order(fields))
        return visit_cells(FieldView(fields), columns, put);
    if (fields.size() > UINT32_MAX)
        throw Error(ErrorCategory::Limit, "Too many records to sort");
    SortKeys keys(fields.size());
    const TVexEFieldList::PlaceCursor places = fields.Places();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const TVexEFieldList::Place& place = places[i];
        keys[i] = { place.Left, place.Top, static_cast<std::uint32_t>(i) };
    }
    sort_keys(keys);
    return visit_cells(KeyedFieldView(fields, keys), columns, put);
}

} // namespace glyphmill
