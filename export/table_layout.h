// The table layout: texts placed as a reader sees them, from their reference points
// through the mapping, and read into rows and columns by what the rows share.
//
// Writers split and merge runs freely (a glyph run per record, or two cells in one run
// with an ordinary space), and their bounds and units vary by a factor of ten, so the
// layout never trusts stored bounds and measures every tolerance in the font's height:
//
//   1. Each text becomes a piece: its characters' left edges in device units, its
//      baseline and its font height (em). A run whose advances are spread evenly over
//      its characters gets its spaces back from the font's natural widths.
//   2. Lines: pieces whose baselines lie within 0.4 em. In a line, pieces closer than
//      a space are joined; a space wider than 0.8 em cuts.
//   3. Blocks: lines further apart than 2.5 em start a new table.
//   4. In a block, the edges of the gaps between the segments of each line are column
//      boundaries; a segment of another line that spans one is cut at its space
//      nearest the boundary. Columns are then what the segments' extents cover,
//      gutters what they leave free (left edges, right edges and centres alike).
//   5. Where the table draws rules, the vertical rules that cross a line and stand
//      between its cells are its column boundaries instead, lines that share them
//      are one table, and lines with no horizontal rule between them are one row.
//   6. A line of one segment that fits no column (titles, notes, page headers and
//      footers), and a rotated text, is a row of its own in the first column.
//
// Every step sorts or sweeps: O(n log n) in the number of texts.
#pragma once

#include "export/table_rules.h"
#include "export/text_box.h"
#include "platform/format/records.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace glyphmill {

class ResolvedFont;

/// A growing array of plain values that grows where it stands when it can (realloc,
/// which moves a large block's pages rather than copying them): a pool of millions
/// is not held twice over while it moves into a larger block.
template<typename T>
class GrowingPool {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    GrowingPool() = default;
    ~GrowingPool() { std::free(m_data); }
    GrowingPool(GrowingPool&& other) noexcept { swap(other); }
    GrowingPool& operator=(GrowingPool&& other) noexcept
    {
        GrowingPool gone;
        gone.swap(other);
        swap(gone);
        return *this;
    }
    GrowingPool(const GrowingPool&) = delete;
    GrowingPool& operator=(const GrowingPool&) = delete;

    [[nodiscard]] std::size_t size() const { return m_size; }
    [[nodiscard]] bool empty() const { return m_size == 0; }
    [[nodiscard]] T* begin() { return m_data; }
    [[nodiscard]] T* end() { return m_data + m_size; }
    [[nodiscard]] const T* begin() const { return m_data; }
    [[nodiscard]] const T* end() const { return m_data + m_size; }
    T& operator[](std::size_t i) { return m_data[i]; }
    const T& operator[](std::size_t i) const { return m_data[i]; }
    [[nodiscard]] T* data() { return m_data; }
    [[nodiscard]] const T* data() const { return m_data; }
    T& back() { return m_data[m_size - 1]; }
    void push_back(T value)
    {
        if (m_size == m_capacity)
            grow(m_size + 1);
        m_data[m_size++] = value;
    }
    /// `n` values from elsewhere (not from the pool itself, which may move).
    void append(const T* from, std::size_t n)
    {
        if (n > 0)
            std::memcpy(extend(n), from, n * sizeof(T));
    }
    /// `n` more values, left for the caller to write.
    T* extend(std::size_t n)
    {
        if (n > m_capacity - m_size) {
            if (n > SIZE_MAX / sizeof(T) - m_size)
                throw std::bad_alloc();
            grow(m_size + n);
        }
        m_size += n;
        return m_data + m_size - n;
    }
    /// `value` before the value at `at` (at most the size).
    void insert(std::size_t at, T value)
    {
        if (m_size == m_capacity)
            grow(m_size + 1);
        std::memmove(m_data + at + 1, m_data + at, (m_size - at) * sizeof(T));
        m_data[at] = value;
        ++m_size;
    }
    /// Drops the values past `n` (a pool never grows by it).
    void truncate(std::size_t n) { m_size = std::min(m_size, n); }
    void clear() { m_size = 0; }
    /// Clears and lets the memory go.
    void release()
    {
        GrowingPool gone;
        swap(gone);
    }
    void swap(GrowingPool& other) noexcept
    {
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
        std::swap(m_capacity, other.m_capacity);
    }

private:
    void grow(std::size_t need)
    {
        const std::size_t capacity = std::max({ need, m_capacity * 2, std::size_t { 256 } });
        if (capacity > SIZE_MAX / sizeof(T))
            throw std::bad_alloc();
        void* moved = std::realloc(m_data, capacity * sizeof(T));
        if (!moved)
            throw std::bad_alloc();
        m_data = static_cast<T*>(moved);
        m_capacity = capacity;
    }

    T* m_data = nullptr;
    std::size_t m_size = 0, m_capacity = 0;
};

/// One cell of the table layout's result.
struct TableCell {
    std::int32_t Column = 0;
    /// The tag of the first piece in the cell (the caller's record index).
    std::uint32_t Tag = 0;
    std::string Text;
    double Left = 0, Right = 0; // device units
    std::uint8_t Alignment = 0; // 0 left, 1 right, 2 centre
};

struct TableRow {
    double Top = 0, Bottom = 0;   // device units
    std::vector<TableCell> Cells; // by column, at most one per column
};

struct TableResult {
    std::vector<TableRow> Rows;
    /// The left edge of each column (device units), strictly increasing.
    std::vector<double> ColumnLeft;
};

/// The rows of the table layout, made one at a time from its lines when they are read,
/// so that a writer that keeps no row need not hold them all: only the lines' segments
/// (views into the layout's text) are held. Rows come in the order and with the cells
/// that `TableLayout::Build` gives.
class TableRows {
public:
    TableRows();
    ~TableRows();
    TableRows(TableRows&&) noexcept;
    TableRows& operator=(TableRows&&) noexcept;

    /// The next row into `row`, whose cells and their strings are reused; false after
    /// the last one.
    bool Next(TableRow& row);

    /// A cell of a row with a view of its text, valid until the next row is read.
    struct CellView {
        std::int32_t Column = 0;
        std::uint8_t Alignment = 0; // 0 left, 1 right, 2 centre
        std::string_view Text;
        std::uint32_t Tag = 0; // the first piece's, as in TableCell
    };
    /// The next row as `Next` gives it, its cells as views: a writer that only reads the
    /// texts (plain text) has them not copied into cells, but where a cell joins texts.
    bool NextCells(std::vector<CellView>& cells);
    /// Whether a line is kept once its row is read, so that the rows can be read again
    /// after `Rewind`; by default each is let go.
    void Keep(bool keep);
    /// Back to the first row (of lines kept).
    void Rewind();

    /// The left edge of each column (device units), strictly increasing.
    [[nodiscard]] const std::vector<double>& ColumnLeft() const;
    /// At most the number of rows (one per line; a line that continues a row adds none).
    [[nodiscard]] std::size_t LineCount() const;

    struct State;

private:
    friend class TableLayout;
    explicit TableRows(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

/// Collects pieces from the records of one run and builds the table. Feed `Apply`
/// every record in file order, and `AddText` each text-output record after it.
class TableLayout {
public:
    /// Tracks the font (face, weight, escapement) that natural widths and rotation
    /// need; a font takes effect when it is created, as the layout engine reads fonts.
    void Apply(const EmfRecord& record);
    /// The same, and collects the rules a drawing record draws, through the mapping
    /// of `state` (the table's own rules are column and row evidence).
    void Apply(const EmfRecord& record, const TextBoxState& state);

    /// A text-output record whose text (ANSI, one byte a character) is `text`, placed
    /// from its reference point through the mapping of `state`. `alignment` is 0 left,
    /// 1 right, 2 centre; `tag` comes back in the cells.
    void AddText(const EmfRecord& record, const TextBoxState& state, const std::string& text, std::uint8_t alignment,
        std::uint32_t tag);

    /// A picture or other box that takes a cell of its own and joins no text.
    void AddBox(const DeviceRect& box, std::uint32_t tag);

    /// The table of every piece added. `max_cells` bounds rows x columns: columns past
    /// what fits are joined into the last one. The pieces are used up (the layout is
    /// empty afterwards), so that they and the table are not held at once.
    [[nodiscard]] TableResult Build(std::int64_t max_cells);
    /// The same table as rows read one at a time; the layout is empty afterwards.
    [[nodiscard]] TableRows Rows(std::int64_t max_cells);

    [[nodiscard]] std::size_t PieceCount() const { return m_pieces.size(); }
    void Clear();

    /// A run of text as placed, for a writer that keeps texts where they are drawn:
    /// texts of one line and font height that meet, joined as a line's pieces are
    /// (a space where they stand apart), cut at spaces as wide as a gutter, and
    /// where its first character starts (device units).
    struct PlacedRun {
        std::uint32_t Tag = 0; // the first piece's
        double Left = 0, Baseline = 0, Em = 1;
        std::string Text;
    };
    /// The runs of the texts added so far, in the order added; a piece joins the run
    /// before it only where `joinable(tag before, its tag)`. `placed` gets the tag of
    /// every piece in a run, in order (rotated texts and boxes are in none). The
    /// pieces stay, and the last one may still change when the next starts inside it.
    [[nodiscard]] std::vector<PlacedRun> Runs(
        const std::function<bool(std::uint32_t, std::uint32_t)>& joinable, std::vector<std::uint32_t>& placed);

    /// A piece: one text (or box) placed. Its character boundaries are kept only
    /// where they can matter, for texts holding a space or whose boundaries go back
    /// somewhere, and every text after a rule is drawn (a rule cuts at any character)
    /// but a word of one width, which its ends give back: of a plain word otherwise
    /// only the two ends are ever read.
    ///
    /// A piece is 40 bytes, as a page holds every one of them at once: its font height is
    /// its place among the page's heights (a page has few), and a piece that keeps its
    /// boundaries finds where its text starts at their head. Of a piece that does not,
    /// the last boundary is float(Right - Left), never less than 0.
    struct Piece {
        double Left = 0, Right = 0, Baseline = 0;
        /// The most characters a piece holds: the count shares a word with the flags.
        static constexpr std::uint32_t MaxCount = (std::uint32_t { 1 } << 27) - 1;
        std::uint32_t Tag = 0;
        /// Boundaries: the first of Count + 1 in the pool; otherwise the first character
        /// in the text pool.
        std::uint32_t At = 0;
        std::uint32_t Count : 27 = 0; // characters
        std::uint32_t Alignment : 2 = 0;
        std::uint32_t Boundaries : 1 = 0;
        std::uint32_t Rotated : 1 = 0;
        std::uint32_t Box : 1 = 0;
        std::uint32_t Em = 0; // the font height, by its place among the layout's
    };
    static_assert(sizeof(Piece) == 40);

    /// The pool of kept boundaries holds each piece's after a head of this many words,
    /// its left edge (a double's bits); then the boundaries relative to that edge
    /// (floats' bits), but for the first, which is 0 and whose place holds where the
    /// piece's text starts in the text pool: by these a segment of part of the piece
    /// finds its own boundaries.
    static constexpr std::uint32_t BoundaryHead = 2;
    /// A piece whose characters are of one width keeps, after its text's start, this
    /// mark (a float NaN's bits, which no offset is) and that width (a double's bits)
    /// instead of its boundaries.
    static constexpr std::uint32_t EvenMark = 0xFFFFFFFFu;
    static constexpr std::uint32_t EvenWords = 4;
    /// Boundary `k` (k > 0) of such a piece, relative to its left edge; `bounds` is
    /// its record past the head.
    [[nodiscard]] static float even_offset(const std::uint32_t* bounds, std::size_t k)
    {
        const auto step = std::bit_cast<double>(std::array<std::uint32_t, 2> { bounds[2], bounds[3] });
        return static_cast<float>(static_cast<double>(k) * step);
    }
    /// Boundary `k` (k > 0) of a piece of `n` evenly wide characters over `width`,
    /// relative to its left edge: what even_offset gives of the width kept.
    [[nodiscard]] static float even_offset(double width, std::size_t n, std::size_t k)
    {
        return static_cast<float>(static_cast<double>(k) * (width / static_cast<double>(n)));
    }
    /// Boundary `k` (k > 0) of any piece that keeps its boundaries, relative to its
    /// left edge; `bounds` is its record past the head.
    [[nodiscard]] static float boundary_offset(const std::uint32_t* bounds, std::size_t k)
    {
        return bounds[1] == EvenMark ? even_offset(bounds, k) : std::bit_cast<float>(bounds[k]);
    }

private:
    /// The pieces, in chunks of a fixed size: adding one never moves the others, and
    /// reading them from the front lets each chunk go once it is read.
    class PieceList {
    public:
        // 2048 pieces (96 KiB), under the size past which the allocator maps a block of
        // its own: a chunk let go is taken again by the segments made after it, where a
        // mapped one would go back to the system and the segments fault in new pages.
        static constexpr std::size_t ChunkBits = 11;
        static constexpr std::size_t ChunkSize = std::size_t { 1 } << ChunkBits;

        class iterator {
        public:
            using iterator_category = std::random_access_iterator_tag;
            using value_type = Piece;
            using difference_type = std::ptrdiff_t;
            using pointer = Piece*;
            using reference = Piece&;
            iterator() = default;
            iterator(PieceList* list, std::size_t index) : m_list(list), m_index(index) { }
            reference operator*() const { return (*m_list)[m_index]; }
            pointer operator->() const { return &(*m_list)[m_index]; }
            reference operator[](difference_type n) const { return (*m_list)[m_index + static_cast<std::size_t>(n)]; }
            iterator& operator++() { ++m_index; return *this; }
            iterator& operator--() { --m_index; return *this; }
            iterator operator++(int) { iterator old = *this; ++m_index; return old; }
            iterator operator--(int) { iterator old = *this; --m_index; return old; }
            iterator& operator+=(difference_type n) { m_index += static_cast<std::size_t>(n); return *this; }
            iterator& operator-=(difference_type n) { m_index -= static_cast<std::size_t>(n); return *this; }
            friend iterator operator+(iterator it, difference_type n) { return it += n; }
            friend iterator operator+(difference_type n, iterator it) { return it += n; }
            friend iterator operator-(iterator it, difference_type n) { return it -= n; }
            friend difference_type operator-(const iterator& a, const iterator& b)
            {
                return static_cast<difference_type>(a.m_index) - static_cast<difference_type>(b.m_index);
            }
            friend bool operator==(const iterator& a, const iterator& b) { return a.m_index == b.m_index; }
            friend auto operator<=>(const iterator& a, const iterator& b) { return a.m_index <=> b.m_index; }

        private:
            PieceList* m_list = nullptr;
            std::size_t m_index = 0;
        };

        [[nodiscard]] bool empty() const { return m_first == m_end; }
        [[nodiscard]] std::size_t size() const { return m_end - m_first; }
        Piece& operator[](std::size_t index)
        {
            return m_chunks[index >> ChunkBits].get()[index & (ChunkSize - 1)];
        }
        [[nodiscard]] Piece& front() { return (*this)[m_first]; }
        [[nodiscard]] Piece& back() { return (*this)[m_end - 1]; }
        [[nodiscard]] iterator begin() { return { this, m_first }; }
        [[nodiscard]] iterator end() { return { this, m_end }; }
        void push_back(const Piece& piece)
        {
            if ((m_end & (ChunkSize - 1)) == 0 && (m_end >> ChunkBits) == m_chunks.size())
                add_chunk();
            ::new (static_cast<void*>(&(*this)[m_end])) Piece(piece);
            ++m_end;
        }
        /// Drops the front piece, and its chunk once every piece of it is dropped.
        void pop_front();
        void clear();

    private:
        // Raw storage: a piece is made in its place as it is added, so that a chunk is
        // written once, not cleared first (pieces need no destructor).
        struct Release {
            void operator()(Piece* chunk) const { ::operator delete(static_cast<void*>(chunk)); }
        };
        void add_chunk();
        std::vector<std::unique_ptr<Piece, Release>> m_chunks;
        std::size_t m_first = 0, m_end = 0; // indexes counted from the first chunk's start
    };

    /// The order of lines, then of pieces in a line.
    static bool before(const Piece& a, const Piece& b)
    {
        if (a.Baseline != b.Baseline)
            return a.Baseline < b.Baseline;
        return a.Left < b.Left;
    }
    [[nodiscard]] double em(const Piece& piece) const { return m_ems[piece.Em]; }
    /// Where the piece's text starts in the text pool.
    [[nodiscard]] std::uint32_t text_at(const Piece& piece) const
    {
        return piece.Boundaries ? m_offsets[piece.At] : piece.At;
    }
    /// The words of the pool a piece that keeps its boundaries holds past its head.
    [[nodiscard]] std::size_t boundary_words(const Piece& piece) const
    {
        return piece.Count > 0 && m_offsets[piece.At + 1] == EvenMark ? EvenWords : std::size_t { piece.Count } + 1;
    }
    /// The place of font height `value` among the page's, added when it is new: the
    /// last one asked for is checked first, then a hash of the height's bits.
    [[nodiscard]] std::uint32_t em_of(double value)
    {
        return !m_ems.empty() && m_ems[m_last_em] == value ? m_last_em : add_em(value);
    }
    [[nodiscard]] std::uint32_t add_em(double value);
    void push(const Piece& piece)
    {
        if (!m_pieces.empty() && !before(m_pieces.back(), piece))
            m_out_of_order = true;
        m_pieces.push_back(piece);
    }
    /// Keeps `piece`'s boundaries `edges` (device units, Count + 1 of them) as the
    /// pieces keep theirs: all of them, or only the last; its text starts at `text`.
    void keep_boundaries(Piece& piece, const std::vector<double>& edges, std::uint32_t text);
    /// The same, for a piece whose text holds a space when `spaced`.
    void keep_boundaries(Piece& piece, const std::vector<double>& edges, std::uint32_t text, bool spaced);

    TableRules m_rules;
    bool m_keep_boundaries = false; // a rule was drawn: texts keep every boundary
    // Where in the text pool the texts added since the first rule start. Of those, a
    // word without a space whose characters are of one width keeps nothing at all
    // (Boundaries false): its ends and count give every boundary back (even_offset).
    std::uint32_t m_even_from = UINT32_MAX;
    /// Whether `piece` is such a word: it keeps no boundary, yet each is read.
    [[nodiscard]] bool even_piece(const Piece& piece) const
    {
        return !piece.Boundaries && !piece.Box && piece.At >= m_even_from;
    }
    PieceList m_pieces; // Build frees it from the front as it reads
    bool m_out_of_order = false; // some piece is not after the one before it by baseline, then left
    /// The character boundaries of the pieces that keep them (BoundaryHead).
    GrowingPool<std::uint32_t> m_offsets;
    // The pieces' font heights, each once.
    std::vector<double> m_ems;
    std::unordered_map<std::uint64_t, std::uint32_t> m_em_index;
    std::uint32_t m_last_em = 0;
    // Every piece's characters, one after another; grown in place like the boundaries
    // (a string's growth copies it into fresh pages, several times over).
    GrowingPool<char> m_text;
    // Scratch of AddText, kept so that a text costs no allocations of its own.
    std::vector<double> m_advance, m_dx, m_xs;
    /// The font of the last piece when its advances were spread evenly (Pending), to
    /// measure it in the font's widths if the next piece starts inside it.
    struct SpreadFont {
        bool Pending = false;
        std::u16string Face;
        std::uint64_t FaceSerial = 0; // the m_face_serial of Face
        std::int32_t Weight = 400;
        bool Italic = false;
        double Height = 0, Scale = 1; // logical font height; device units per logical unit
    } m_spread;
    void MendSpreadRun(double next_left, double baseline, double em);
    // MendSpreadRun's scratch, kept so that a mended piece costs no allocations of its own.
    std::vector<double> m_mend_advance, m_mend_edges;
    /// The face natural widths are measured in (at MeasureSize): the same one is asked
    /// for text after text, and resolved once while it stays the same.
    [[nodiscard]] std::shared_ptr<const ResolvedFont> measure_font(const std::u16string& face, std::int32_t weight, bool italic);
    struct MeasureFace {
        bool Known = false;
        std::u16string Face;
        std::int32_t Weight = 400;
        bool Italic = false;
        std::shared_ptr<const ResolvedFont> Font;
    } m_measure;
    std::u16string m_face;
    // Counts every change of m_face (never reset), so that a text need not compare
    // faces to know whether the spread run's is still its own.
    std::uint64_t m_face_serial = 0;
    std::int32_t m_weight = 400;
    std::int32_t m_escapement = 0;
    bool m_italic = false;
};

} // namespace glyphmill
