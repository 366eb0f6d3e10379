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

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace glyphmill {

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

    [[nodiscard]] std::size_t PieceCount() const { return m_pieces.size(); }
    void Clear();

    /// A piece: one text (or box) placed. Its character boundaries are kept only
    /// where they can matter, for texts holding a space or whose boundaries go back
    /// somewhere, and every text after a rule is drawn (a rule cuts at any character):
    /// of a plain word otherwise only the two ends are ever read.
    struct Piece {
        double Left = 0, Right = 0, Baseline = 0, Em = 1;
        std::uint32_t Tag = 0;
        std::uint32_t TextOffset = 0; // first character in the text pool
        std::uint32_t Count = 0;      // characters
        union {
            std::uint32_t First = 0; // Boundaries: the first of Count + 1 in the pool
            float Width;             // otherwise: the last boundary, relative to Left
        };
        std::uint8_t Alignment = 0;
        bool Boundaries = false;
        bool Rotated = false;
        bool Box = false;
    };

private:
    void push(const Piece& piece);
    /// Keeps `piece`'s boundaries `edges` (device units, Count + 1 of them) as the
    /// pieces keep theirs: all of them, or only the last.
    void keep_boundaries(Piece& piece, const std::vector<double>& edges);

    TableRules m_rules;
    bool m_keep_boundaries = false; // a rule was drawn: texts keep every boundary
    std::deque<Piece> m_pieces; // a deque: Build frees it from the front as it reads
    bool m_out_of_order = false; // some piece is not after the one before it by baseline, then left
    std::vector<float> m_offsets; // character boundaries, relative to the piece's left
    std::string m_text;           // every piece's characters, one after another
    // Scratch of AddText, kept so that a text costs no allocations of its own.
    std::vector<double> m_advance, m_dx, m_xs;
    /// The font of the last piece when its advances were spread evenly (Pending), to
    /// measure it in the font's widths if the next piece starts inside it.
    struct SpreadFont {
        bool Pending = false;
        std::u16string Face;
        std::int32_t Weight = 400;
        bool Italic = false;
        double Height = 0, Scale = 1; // logical font height; device units per logical unit
    } m_spread;
    void MendSpreadRun(double next_left, double baseline, double em);
    std::u16string m_face;
    std::int32_t m_weight = 400;
    std::int32_t m_escapement = 0;
    bool m_italic = false;
};

} // namespace glyphmill
