// The layout engine: positioned records collected from a metafile's text, font,
// colour, shape, line and picture records, and the cell grid built from them.
#pragma once

#include "export/table_layout.h"
#include "export/text_box.h"
#include "export/vex_export.h"
#include "platform/gdi/bitmap.h"
#include "platform/gdi/dc_mapping.h"
#include "platform/gdi/font.h"
#include "platform/io/large_chunks.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace glyphmill {

enum class TVexRecordKind : std::uint8_t { rkText, rkLine, rkRectangle, rkEllipse, rkPicture };

/// A set of record kinds; bit n stands for the kind of value n.
class TVexRecordKinds {
public:
    constexpr TVexRecordKinds() = default;
    constexpr TVexRecordKinds(std::initializer_list<TVexRecordKind> kinds)
    {
        for (auto k : kinds)
            m_bits = static_cast<std::uint8_t>(m_bits | (1u << static_cast<unsigned>(k)));
    }
    [[nodiscard]] constexpr bool Contains(TVexRecordKind k) const { return (m_bits >> static_cast<unsigned>(k)) & 1u; }
    [[nodiscard]] constexpr std::uint8_t Bits() const { return m_bits; }
    constexpr bool operator==(const TVexRecordKinds&) const = default;

private:
    std::uint8_t m_bits = 0;
};

/// One positioned item of the picture and, after the grid step, one grid cell.
/// Filler cells share the font of the record they were made from (`Font` is
/// shared and never changed after the record is made), so memory grows with the
/// cells, not with fonts.
class TVexERecord : public TPersistent {
public:
    GLYPHMILL_DECLARE_CLASS()
    TVexERecord();
    /// A record in `font` (the default font when null), without taking the default
    /// font first.
    explicit TVexERecord(std::shared_ptr<const TFont> font);

    /// Records come from a pool of blocks of their size, in large chunks: a run makes
    /// one per text and per filler cell, millions for a large table, and a general
    /// allocator would add its own bookkeeping to each.
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size) noexcept;

    TVexRecordKind Kind = TVexRecordKind::rkText;
    std::uint8_t Alignment = 0; // 0 left, 1 right, 2 centre
    TColor Color = 0;           // background colour when the record was made
    std::shared_ptr<const TFont> Font;
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::string Text;                 // ANSI, untrimmed
    std::unique_ptr<TBitmap> Picture; // rkPicture only: a 24-bit bitmap
    /// Line records: the end point (OffsetX/OffsetY included), so a writer knows the
    /// direction in which the line was drawn.
    std::int32_t EndX = 0;
    std::int32_t EndY = 0;
};

/// The records of a run in the order they were made and, once the grid is built, its
/// cells row-major. A grid cell that holds nothing (a filler) is not a record: it is
/// kept as its place (left, top) and reads as an empty text in the font, colour and
/// alignment of the record after it, so that a ragged grid, which may need as many
/// fillers as texts, costs a few bytes per filler rather than a record.
///
/// Reading (iteration, `operator[] const`) gives a `Cell`, a view of a record or of a
/// filler made up on the spot. A filler's view stays valid until the iterator moves
/// on, or, through `operator[] const`, until four more fillers are read (so one list
/// is read by one thread at a time, as each conversion has its own). Writing
/// (`operator[]`, `back()`) gives the slot; a filler written through it becomes a
/// record of its own.
class TVexERecordList {
public:
    class Cell {
    public:
        [[nodiscard]] const TVexERecord* operator->() const noexcept { return m_record; }
        [[nodiscard]] const TVexERecord& operator*() const noexcept { return *m_record; }
        [[nodiscard]] const TVexERecord* get() const noexcept { return m_record; }
        explicit operator bool() const noexcept { return m_record != nullptr; }

    private:
        friend class TVexERecordList;
        explicit Cell(const TVexERecord* record) noexcept
            : m_record(record)
        {
        }
        const TVexERecord* m_record;
    };

    /// A slot as the owner sees it: the record, made real first if it was a filler.
    class Slot {
    public:
        [[nodiscard]] TVexERecord* get() const { return m_list->own(m_index).get(); }
        [[nodiscard]] TVexERecord* operator->() const { return get(); }
        [[nodiscard]] TVexERecord& operator*() const { return *get(); }
        explicit operator bool() const { return get() != nullptr; }
        /// Takes the record out, leaving the slot empty.
        operator std::unique_ptr<TVexERecord>() && { return std::move(m_list->own(m_index)); }
        Slot& operator=(std::unique_ptr<TVexERecord> record)
        {
            m_list->own(m_index) = std::move(record);
            return *this;
        }

    private:
        friend class TVexERecordList;
        Slot(TVexERecordList* list, std::size_t index)
            : m_list(list)
            , m_index(index)
        {
        }
        TVexERecordList* m_list;
        std::size_t m_index;
    };

    class const_iterator {
    public:
        using difference_type = std::ptrdiff_t;
        using value_type = Cell;
        const_iterator(const TVexERecordList* list, std::size_t index);
        const_iterator(const const_iterator& other);
        const_iterator& operator=(const const_iterator& other);
        ~const_iterator();
        [[nodiscard]] Cell operator*() const
        {
            if (const TVexERecord* record = m_list->m_slots[m_index].get())
                return Cell(record);
            return filler_cell();
        }
        const_iterator& operator++()
        {
            ++m_index;
            return *this;
        }
        [[nodiscard]] const_iterator operator+(std::ptrdiff_t n) const
        {
            return { m_list, static_cast<std::size_t>(static_cast<std::ptrdiff_t>(m_index) + n) };
        }
        bool operator==(const const_iterator& other) const { return m_index == other.m_index; }
        [[nodiscard]] std::size_t Index() const { return m_index; }

    private:
        [[nodiscard]] Cell filler_cell() const;
        const TVexERecordList* m_list;
        std::size_t m_index;
        mutable std::size_t m_filler = 0; // the first filler at or after m_index, once looked up
        mutable bool m_filler_known = false;
        mutable std::unique_ptr<TVexERecord> m_view;
    };

    TVexERecordList();
    ~TVexERecordList();
    TVexERecordList(TVexERecordList&& other) noexcept;
    TVexERecordList& operator=(TVexERecordList&& other) noexcept;
    TVexERecordList(const TVexERecordList&) = delete;
    TVexERecordList& operator=(const TVexERecordList&) = delete;

    [[nodiscard]] std::size_t size() const { return m_slots.size(); }
    [[nodiscard]] bool empty() const { return m_slots.empty(); }
    void reserve(std::size_t n) { m_slots.reserve(n); }
    void shrink_to_fit();
    void clear();
    void push_back(std::unique_ptr<TVexERecord> record) { m_slots.push_back(std::move(record)); }
    void pop_back();
    /// Puts `record` before the entry at `at`.
    void insert(const const_iterator& at, std::unique_ptr<TVexERecord> record);

    [[nodiscard]] const_iterator begin() const { return { this, 0 }; }
    [[nodiscard]] const_iterator end() const { return { this, m_slots.size() }; }
    [[nodiscard]] Cell operator[](std::size_t index) const
    {
        if (const TVexERecord* record = m_slots[index].get())
            return Cell(record);
        return filler_view(index);
    }
    [[nodiscard]] Slot operator[](std::size_t index) { return { this, index }; }
    [[nodiscard]] Slot back() { return { this, m_slots.size() - 1 }; }
    [[nodiscard]] Cell back() const { return (*this)[m_slots.size() - 1]; }
    /// True when the entry at `index` is a filler.
    [[nodiscard]] bool IsFiller(std::size_t index) const;

    // The grid step's own: a filler at the end, or before the last entry; then, once
    // every entry is in, each filler's model is the record after it.
    void PushFiller(std::int32_t left, std::int32_t top)
    {
        if (m_slots.size() >= UINT32_MAX)
            TooManyCells();
        m_fillers.push_back({ static_cast<std::uint32_t>(m_slots.size()), 0, left, top });
        m_slots.emplace_back();
    }
    void InsertFillerBeforeLast(std::int32_t left, std::int32_t top);
    void ReserveFillers(std::size_t n) { m_fillers.reserve(n); }
    void LinkFillers();
    /// The table layout's: a filler at the end whose model is the entry at `model`
    /// (of its row, a record once the row is in), read left-aligned as the table's
    /// empty cells are. A list holds fillers of one kind: the grid's or these.
    void PushLeftFiller(std::int32_t left, std::int32_t top, std::size_t model);

    /// Calls `fn(top, text)` for every entry in order, a filler with its top and an
    /// empty text: all that a writer of plain fields reads, without a view made up
    /// for each filler.
    template <class Fn>
    void ForEachTopAndText(Fn&& fn) const
    {
        static const std::string none;
        std::size_t f = 0;
        for (std::size_t i = 0; i < m_slots.size(); ++i) {
            if (const TVexERecord* record = m_slots[i].get()) {
                fn(record->Top, record->Text);
                continue;
            }
            while (f < m_fillers.size() && m_fillers[f].Slot < i)
                ++f;
            if (f < m_fillers.size() && m_fillers[f].Slot == i)
                fn(m_fillers[f].Top, none);
        }
    }

private:
    struct Filler {
        std::uint32_t Slot;  // where it stands in the list
        std::uint32_t Model; // the record whose font, colour and alignment it takes
        std::int32_t Left;
        std::int32_t Top;
    };
    friend class const_iterator;
    [[noreturn]] static void TooManyCells();
    /// The filler at `index`, if there is one there (a binary search).
    [[nodiscard]] const Filler* filler_at(std::size_t index) const;
    /// The view of the filler at `index`, or null when none stands there.
    [[nodiscard]] Cell filler_view(std::size_t index) const;
    /// Makes `view` the filler `f` would be.
    void show(const Filler& f, std::unique_ptr<TVexERecord>& view) const;
    std::unique_ptr<TVexERecord>& own(std::size_t index)
    {
        std::unique_ptr<TVexERecord>& slot = m_slots[index];
        return slot ? slot : own_filler(index);
    }
    /// Makes the filler at `index` a record of its own, if one stands there.
    std::unique_ptr<TVexERecord>& own_filler(std::size_t index);

    std::vector<std::unique_ptr<TVexERecord>, LargeChunkAllocator<std::unique_ptr<TVexERecord>>> m_slots; // null where a filler stands
    std::vector<Filler> m_fillers;                      // by Slot, ascending
    bool m_left_fillers = false;                        // fillers read left-aligned, whatever their model
    mutable std::array<std::unique_ptr<TVexERecord>, 4> m_views;
    mutable std::size_t m_next_view = 0;
};


/// The items of a run as a writer of plain fields reads them (CSV in the grid layout):
/// each item's kind, place and text, 20 bytes an item with the texts in one buffer,
/// where a record is a heap object of 96 bytes beside its slot. What joining texts into
/// runs compares (colour, alignment, font, width) is read of the last item only, which
/// is kept whole until the next one comes. The items' fonts are kept by the list.
class TVexEFieldList {
public:
    /// An item as it is made, and the last one as it may still change.
    struct Item {
        TVexRecordKind Kind = TVexRecordKind::rkText;
        std::uint8_t Alignment = 0;
        TColor Color = 0;
        std::uint32_t Font = NoFont; // an index into the list's fonts
        std::int32_t Left = 0;
        std::int32_t Top = 0;
        std::int32_t Width = 0;
        std::uint32_t TextAt = 0;
        std::uint32_t TextSize = 0;
    };
    /// What the grid reads of an item.
    struct Place {
        std::int32_t Left = 0;
        std::int32_t Top = 0;
        std::uint32_t TextAt = 0;
        std::uint32_t TextSize = 0;
        TVexRecordKind Kind = TVexRecordKind::rkText;
    };
    static constexpr std::uint32_t NoFont = UINT32_MAX;

    [[nodiscard]] std::size_t size() const { return m_places.size() + (m_has_last && !m_sealed ? 1 : 0); }
    [[nodiscard]] bool empty() const { return !m_has_last; }
    /// The last item, which stays where it is until the next one is added.
    [[nodiscard]] Item& Last() { return m_last; }
    [[nodiscard]] Place At(std::size_t i) const { return i < m_places.size() ? m_places[i] : place_of(m_last); }
    /// Puts the last item's place with the others' (it stays the last item, whose place
    /// then no longer changes), after which Placed reads any item's.
    void Seal();
    [[nodiscard]] const Place& Placed(std::size_t i) const { return m_places[i]; }
    /// Placed for reads mostly in order (the grid's walks).
    using PlaceCursor = ChunkedList<Place>::Cursor;
    [[nodiscard]] PlaceCursor Places() const { return PlaceCursor(m_places); }
    /// Adds `item` with `text` and gives it back as the last one.
    Item& push_back(const Item& item, std::string_view text);
    void clear();

    [[nodiscard]] std::string_view Text(const Item& item) const { return { m_text.data() + item.TextAt, item.TextSize }; }
    [[nodiscard]] std::string_view Text(const Place& place) const { return { m_text.data() + place.TextAt, place.TextSize }; }
    void AppendText(Item& item, std::string_view text);
    /// Keeps the first `size` characters of the item's text.
    static void TruncateText(Item& item, std::size_t size)
    {
        item.TextSize = static_cast<std::uint32_t>(std::min<std::size_t>(size, item.TextSize));
    }
    /// The index of `font`, the font of the last item that took one or a new one.
    [[nodiscard]] std::uint32_t FontIndex(const std::shared_ptr<const TFont>& font);
    [[nodiscard]] const TFont& Font(const Item& item) const;

private:
    static Place place_of(const Item& item) { return { item.Left, item.Top, item.TextAt, item.TextSize, item.Kind }; }
    /// Refuses `more` characters past the texts' 32-bit positions.
    void check_text_room(std::size_t more) const;

    ChunkedList<Place> m_places; // every item but the last
    Item m_last;
    bool m_has_last = false;
    bool m_sealed = false; // the last item's place is with the others
    std::vector<char, LargeChunkAllocator<char>> m_text;
    std::vector<std::shared_ptr<const TFont>> m_fonts;
};

/// Sort order of two records within the tolerances: negative, 0 or positive.
[[nodiscard]] int CompareRecords(const TVexERecord& A, const TVexERecord& B);

/// Base of every exporter that rebuilds the picture's content as positioned records
/// (CSV, the table writers, RTF, PDF). `ProcessRecord` collects records; its
/// `SaveToFile` builds the grid (sort, columns, rows, fillers) and writes no file.
class TVexExportAttributes : public TVexExport {
public:
    GLYPHMILL_DECLARE_CLASS()
    TVexExportAttributes();

    std::int32_t ColCount = 0;
    std::int32_t RowCount = 0;
    TVexRecordKinds Kinds { TVexRecordKind::rkText, TVexRecordKind::rkPicture };
    std::unique_ptr<TFont> CurrentFont;
    std::uint8_t TextAlign = 0;
    TColor BkColor = clWhite;
    std::int32_t CurrentX = 0;
    std::int32_t CurrentY = 0;
    TVexERecordList Records;
    std::vector<std::int32_t> Columns;

    // Published.
    /// The stored text bounds and font heights as they are, without the mends for
    /// logical units (TextUnits::Raw).
    bool RawUnits = false;
    TVexLayout Layout = TVexLayout::Grid;

    void DescribeProperties(TPropertyList& list) override;
    void BeginExport() override;
    void EndExport() override;
    void ProcessRecord(THandleTable* HandleTable, const EmfRecord& EMFRecord, int HandleCount, void* Data) override;
    void SaveToFile(const std::string& FileName) override;

protected:
    /// The state that places texts whose bounds rectangle is empty.
    TextBoxState m_text_box;
    /// Set in BeginExport by a writer that reads only each cell's place and text: the
    /// run then collects Fields, and Records stays empty.
    bool m_collects_fields = false;
    TVexEFieldList Fields;
    /// False for writers that keep positions (PDF): they ignore Layout.
    bool m_layout_applies = true;
    /// Set in BeginExport by a writer that reads the table layout's rows itself
    /// (TakeTableRows): a text is then only a piece of the layout, not a record, and
    /// Records holds the pictures and shapes alone.
    bool m_reads_table_rows = false;
    /// The tag of such a text: one that no record has.
    static constexpr std::uint32_t NoRecordTag = UINT32_MAX;
    /// The table layout's rows, for a writer that reads them itself; the layout is
    /// empty afterwards.
    [[nodiscard]] TableRows TakeTableRows();

    /// True while this run collects for the table layout.
    [[nodiscard]] bool TableMode() const { return m_layout_applies && Layout == TVexLayout::Table; }

    /// For writers that keep positions (PDF): unless `RawUnits`, a text in a font of
    /// fewer than SmallFontPixels device pixels is also placed as the table layout
    /// places it, and is a record of its own (see ExactRuns).
    bool m_places_small_texts = false;
    /// The runs of the texts placed so (see TableLayout::Runs; tags are record
    /// indexes), read once the records are in.
    [[nodiscard]] std::vector<TableLayout::PlacedRun> ExactRuns(
        const std::function<bool(std::uint32_t, std::uint32_t)>& joinable, std::vector<std::uint32_t>& placed)
    {
        return m_table.Runs(joinable, placed);
    }

private:
    void AddText(const EmfRecord& record);
    /// AddText's placing and joining, into `texts` (the records or the fields).
    template <class Texts>
    void PlaceText(Texts& texts, const EmfRecord& record, const std::string& text);
    /// Mends an evenly spread run that the text at `bounds` starts inside of; true
    /// when the text was placed so (see the definition), with the left edge and the
    /// natural advances of what now stands before it in its record.
    template <class Texts>
    bool JoinIntoSpreadRun(Texts& texts, const std::string& text, const DeviceRect& bounds, std::int32_t top,
        double& run_left, std::vector<double>& head);
    /// Remembers the last text record as a spread run when `record` may be one (its
    /// text after the characters of `head`, the record starting at `run_left`), or
    /// forgets; MeasureSpreadRun tells. `count` is how many records there are.
    void NoteSpreadRun(const EmfRecord& record, const DeviceRect& bounds, double run_left, std::vector<double> head,
        std::size_t count);
    /// While the run collects fields, moves the record just made into them.
    void RecordToField();
    void AddShape(const EmfRecord& record, TVexRecordKind kind);
    void AddLine(const EmfRecord& record);
    void AddPicture(const EmfRecord& record);
    void ApplyFont(const EmfRecord& record);
    void WalkEnded() override;
    /// The current font as a shared, unchanging copy; made again only when the
    /// current font has changed since the last copy.
    [[nodiscard]] const std::shared_ptr<const TFont>& FontSnapshot();

    std::shared_ptr<const TFont> m_font_snapshot;
    /// Whether the current font may differ from the snapshot: set where this class
    /// changes it, and the font the snapshot was last checked against.
    bool m_font_changed = true;
    const TFont* m_font_seen = nullptr;
    /// The text record that glyphs without advances are being joined into (its index
    /// in Records plus one, 0 for none) and the device x where its last glyph ends.
    std::size_t m_glyph_run = 0;
    std::int64_t m_glyph_run_end = 0;
    /// The text record (index plus one, 0 for none) that an evenly spread run made,
    /// its device left and spread end, and its characters' natural advances in device
    /// units.
    std::size_t m_spread_run = 0;
    double m_spread_left = 0, m_spread_end = 0;
    std::vector<double> m_spread_advances;
    /// Measuring a run asks the font files, so it waits until a text starts inside
    /// the run (rare): meanwhile the run's record and what it is measured with.
    [[nodiscard]] bool MeasureSpreadRun();
    bool m_spread_pending = false;
    /// The run's record: a view of the walked record while Execute walks, else (or
    /// once the walk ends) of m_spread_record, a copy.
    std::span<const std::uint8_t> m_spread_view;
    std::vector<std::uint8_t> m_spread_record;
    MeasureFont m_spread_font;
    std::int32_t m_spread_font_height = 0;
    XForm m_spread_transform;
    // The converted name of the last face m_text_box read.
    std::string m_face;
    /// The LogFont that ApplyFont last applied (from its height to the end of its
    /// face), the mapping it applied it under and the font it went into.
    static constexpr std::size_t LastFontBytes = 92;
    std::array<std::uint8_t, LastFontBytes> m_last_font {};
    bool m_last_font_known = false;
    XForm m_last_font_transform;
    const TFont* m_last_font_target = nullptr;
    std::uint64_t m_picture_pixels = 0;
    /// The record (index plus one, 0 for none) of the last text placed exactly, which
    /// no text continues.
    std::size_t m_exact_text = 0;
    TableLayout m_table;
};

/// A font of fewer device pixels than this is small: a whole device unit is a large
/// part of its characters, words apart in a font of one or two pixels.
constexpr std::int64_t SmallFontPixels = 5;

/// Sorts `records` in place with CompareRecords by the one quicksort whose result the
/// grid depends on (the comparison is not a consistent order, so no other sort gives
/// the same grid).
void SortRecords(TVexERecordList& records);

/// Most cells a grid may have (65536 rows of 256 columns, a worksheet's size).
constexpr std::int64_t MaxGridCells = 1 << 24;

/// Builds the grid from `records` (any order): sorts them, fills `columns` with the
/// left edges of the columns and returns the row count; `records` becomes the grid,
/// row-major, with filler cells. Throws Error(Limit) for more than MaxGridCells
/// cells. Used by TVexExportAttributes::SaveToFile.
std::int32_t BuildGrid(TVexERecordList& records, std::vector<std::int32_t>& columns);

/// The grid BuildGrid would make, without making it: sorts `records`, fills
/// `columns`, calls `cell(top, text)` for each entry the grid would hold in its
/// order (a filler with its top and an empty text) and returns the row count.
/// `records` is left sorted. For writers that read only that much of a cell.
std::int32_t VisitGrid(TVexERecordList& records, std::vector<std::int32_t>& columns,
    const std::function<void(std::int32_t top, const std::string& text)>& cell);

class CsvCellWriter;

/// VisitGrid for the items of `fields`, into CSV: `out.Put(top, text)` for each entry of
/// the grid the items would make, in its order; `fields` is left as it was, sealed.
std::int32_t VisitFieldGrid(TVexEFieldList& fields, std::vector<std::int32_t>& columns, CsvCellWriter& out);

/// Turns the table layout's `table` into the grid form that the table writers read:
/// `records` (the records whose indexes the cells' tags are) becomes row-major, a cell
/// per column with fillers (marks reading their row's last cell, left-aligned; records
/// with the plain font in a row without cells), each row's Top apart from the previous
/// one by more than VertTolerance; `columns` gets the columns' left edges. Records in
/// no cell are dropped. Returns the row count. `table` is used up row by row, so that it and the
/// grid are not held whole at once.
std::int32_t BuildTableGrid(TVexERecordList& records, TableResult&& table, std::vector<std::int32_t>& columns,
    std::int32_t offset_x, std::int32_t offset_y);

/// Writes the grid as lines of fields separated by ";", a line per row (a new line
/// where `Top` changes by more than VertTolerance), CR LF between lines and none at
/// the end. A field holding ";", a quotation mark, CR or LF is quoted, with inner
/// quotation marks doubled; other fields are written as they are.
class TVexExportToCSV : public TVexExportAttributes {
public:
    GLYPHMILL_DECLARE_CLASS()
    void BeginExport() override;
    void SaveToFile(const std::string& FileName) override;
    /// In the grid layout: the records TVexExportAttributes::ProcessRecord reads.
    [[nodiscard]] const RecordTypeSet* TypesRead() const override;

private:
    /// The table layout's rows into `fields`; returns the row count.
    std::int32_t WriteTableRows(CsvCellWriter& fields);
};

/// One CSV field as the CSV exporter writes it.
[[nodiscard]] std::string CsvField(const std::string& text);

} // namespace glyphmill
