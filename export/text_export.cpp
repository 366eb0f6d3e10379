#include "export/vex_pictures.h"

#include "export/vex_layout.h"
#include "platform/io/file_stream.h"
#include "platform/runtime/codepage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace glyphmill {

GLYPHMILL_DEFINE_CLASS(TVexExportToText, TVexExport)

void TVexExportToText::DescribeProperties(TPropertyList& list)
{
    TVexExport::DescribeProperties(list);
    PublishBoolean(list, "RawUnits", RawUnits);
    PublishEnumeration(list, "Layout", Layout, LayoutNames());
}

namespace {

// TrimControl without the copy.
std::string_view trimmed(std::string_view text)
{
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && static_cast<unsigned char>(text[first]) <= 32)
        ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= 32)
        --last;
    return text.substr(first, last - first);
}

} // namespace

std::string TrimControl(const std::string& text)
{
    return std::string(trimmed(text));
}

std::string ReadRecordText(const EmfRecord& record)
{
    // [MS-EMF] 2.2.5 EmrText at 36: Reference (8), Chars at 44, offString at 48.
    std::uint32_t count = record.u32(44);
    std::uint32_t offset = record.u32(48);
    bool wide = record.type() == static_cast<std::uint32_t>(RecordType::EMR_EXTTEXTOUTW);
    std::uint64_t bytes = static_cast<std::uint64_t>(count) * (wide ? 2 : 1);
    if (count == 0 || !record.has(offset, static_cast<std::size_t>(bytes)) || bytes > record.size())
        return {};
    auto span = record.span(offset, static_cast<std::size_t>(bytes));
    if (wide)
        return Utf16LeBytesToAnsi(span);
    return std::string(span.begin(), span.end());
}

void TVexExportToText::BeginExport()
{
    TVexExport::BeginExport();
    clear_pieces();
    LineHeight = 16.0;
    CellWidth = 6.5;
    m_text_box = TextBoxState();
    m_table.Clear();
}

void TVexExportToText::EndExport()
{
    clear_pieces();
    m_table.Clear();
    TVexExport::EndExport();
}

void TVexExportToText::ProcessRecord(THandleTable* HandleTable, const EmfRecord& EMFRecord, int HandleCount, void* Data)
{
    TVexExport::ProcessRecord(HandleTable, EMFRecord, HandleCount, Data);
    auto type = EMFRecord.record_type();
    // A ruled page's borders, half of its records or more, change nothing of the text
    // box: straight to the rules.
    static_assert(!TextBoxState::RecordTypes.Contains(static_cast<std::uint32_t>(RecordType::EMR_POLYGON)));
    if (type == RecordType::EMR_POLYGON && Layout == TVexLayout::Table) {
        m_table.Apply(EMFRecord, m_text_box);
        return;
    }
    // Texts and shapes, most of a page's records, change nothing of the text box.
    if (TextBoxState::RecordTypes.Contains(EMFRecord.type()))
        m_text_box.Apply(EMFRecord);
    const bool is_text = type == RecordType::EMR_EXTTEXTOUTA || type == RecordType::EMR_EXTTEXTOUTW;
    // A text record draws no rule and creates no font: the table layout takes it in
    // AddText alone (most of a table's records are texts).
    if (Layout == TVexLayout::Table && !is_text)
        m_table.Apply(EMFRecord, m_text_box);
    if (is_text)
        add_text(EMFRecord);
}

const RecordTypeSet* TVexExportToText::TypesRead() const
{
    // The table layout reads the lines and boxes as well.
    static constexpr RecordTypeSet grid = TextBoxState::RecordTypes
        | RecordTypeSet { RecordType::EMR_EXTTEXTOUTA, RecordType::EMR_EXTTEXTOUTW };
    return Layout == TVexLayout::Grid ? &grid : nullptr;
}

// Apart from ProcessRecord, whose other records (most of a file's) then need none of
// its registers saved.
void TVexExportToText::add_text(const EmfRecord& EMFRecord)
{
    std::string text = ReadRecordText(EMFRecord);
    // Glyph indexes are no characters: such a text is left out and counted.
    if (IsGlyphIndexText(EMFRecord)) {
        if (!text.empty())
            ++SkippedGlyphTexts;
        return;
    }
    if (IsBlankText(text))
        return;
    if (Layout == TVexLayout::Table) {
        const std::uint32_t mode = m_text_box.AlignMode() & 6;
        m_table.AddText(EMFRecord, m_text_box, text, mode == 6 ? 2 : mode == 2 ? 1 : 0, 0);
        return;
    }
    DeviceRect bounds = TextBounds(EMFRecord, m_text_box, RawUnits ? TextUnits::Raw : TextUnits::Mended);
    std::int32_t grown_left = static_cast<std::int32_t>(std::max<std::int64_t>(INT32_MIN, std::int64_t { bounds.left } - 1));
    std::int32_t grown_top = static_cast<std::int32_t>(std::max<std::int64_t>(INT32_MIN, std::int64_t { bounds.top } - 1));
    PlaceText(grown_left, grown_top, text);
}

namespace {

std::u32string to_code_points(const std::u16string& text)
{
    std::u32string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        out += c;
    }
    return out;
}

std::string from_code_points(const std::u32string& text)
{
    std::u16string units;
    for (char32_t c : text) {
        if (c >= 0x10000) {
            units += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            units += static_cast<char16_t>(c);
        }
    }
    return Utf16ToAnsi(units);
}

// Puts `text` over `line` from column `col` (1-based; 0 or less inserts it in front).
template<typename Text, typename Part>
void place(Text& line, const Part& text, std::int64_t col)
{
    if (col >= 1) {
        auto position = static_cast<std::size_t>(col - 1); // 0-based start of the text
        if (line.size() < position)
            line.append(position - line.size(), ' ');
        std::size_t removable = std::min(text.size(), line.size() - position);
        line.replace(position, removable, text);
    } else {
        line.insert(0, text);
    }
}

} // namespace

void TVexExportToText::PlaceText(std::int32_t grown_left, std::int32_t grown_top, const std::string& text)
{
    // nearbyint rounds ties to even under the default rounding mode.
    double row_q = std::nearbyint((static_cast<double>(OffsetY) + grown_top) / LineHeight);
    double col_q = std::nearbyint((static_cast<double>(OffsetX) + grown_left) / CellWidth);
    // A quotient that does not fit a 32-bit integer skips the text, as the
    // conversion error would.
    if (!(row_q >= INT32_MIN && row_q <= INT32_MAX && col_q >= INT32_MIN && col_q <= INT32_MAX))
        return;
    std::int64_t row = static_cast<std::int64_t>(row_q);
    std::int64_t col = static_cast<std::int64_t>(col_q);
    if (row < 0)
        row = 0;
    // A grid row or column this far out would take gigabytes of blanks; the design's
    // string handling would fail there too, so the text is skipped.
    constexpr std::int64_t max_extent = 1 << 20;
    if (row > max_extent || col > max_extent)
        return;
    if (m_pieces.size() >= UINT32_MAX)
        throw Error(ErrorCategory::Limit, "Too many texts for the text grid");
    m_line_count = std::max(m_line_count, static_cast<std::size_t>(row) + 1);
    if (text.size() > UINT32_MAX - sizeof(std::uint32_t))
        throw Error(ErrorCategory::Limit, "A text is too long for the text grid");
    m_pieces.push_back({ m_piece_text.Add(text), static_cast<std::uint32_t>(row),
        static_cast<std::int32_t>(std::max<std::int64_t>(col, 0)) });
    m_rows_indexed = false;
}

const char* TVexExportToText::TextBlocks::Add(std::string_view text)
{
    constexpr std::size_t first_block = std::size_t { 64 } << 10;
    const auto length = static_cast<std::uint32_t>(text.size()); // PlaceText bounds it
    const std::size_t need = sizeof length + text.size();
    auto put = [&](char* at) {
        std::memcpy(at, &length, sizeof length);
        std::copy(text.begin(), text.end(), at + sizeof length);
        return at;
    };
    if (need > m_room - m_used) {
        if (need > LargeChunkSize) {
            // A text longer than a chunk has a block of its own.
            m_long.push_back(std::make_unique_for_overwrite<char[]>(need));
            return put(m_long.back().get());
        }
        if (!m_first && need <= first_block) {
            m_first = std::make_unique_for_overwrite<char[]>(first_block);
            m_block = m_first.get();
            m_room = first_block;
        } else {
            m_chunks.reserve(m_chunks.size() + 1);
            m_chunks.push_back(static_cast<char*>(AllocateLargeChunks(LargeChunkSize)));
            m_block = m_chunks.back();
            m_room = LargeChunkSize;
        }
        m_used = 0;
    }
    char* at = put(m_block + m_used);
    m_used += need;
    return at;
}

std::string_view TVexExportToText::TextBlocks::View(const char* added)
{
    std::uint32_t length = 0;
    std::memcpy(&length, added, sizeof length);
    return { added + sizeof length, length };
}

void TVexExportToText::TextBlocks::Clear()
{
    for (char* chunk : m_chunks)
        FreeLargeChunks(chunk);
    std::vector<char*>().swap(m_chunks);
    std::vector<std::unique_ptr<char[]>>().swap(m_long);
    m_first.reset();
    m_block = nullptr;
    m_used = 0;
    m_room = 0;
}

void TVexExportToText::clear_pieces()
{
    m_pieces.clear();
    m_piece_text.Clear();
    m_line_count = 0;
    m_row_start.clear();
    m_row_start.shrink_to_fit();
    m_row_pieces.clear();
    m_row_pieces.shrink_to_fit();
    m_rows_indexed = false;
}

void TVexExportToText::index_rows() const
{
    if (m_rows_indexed)
        return;
    // A counting sort by row keeps each row's pieces in the order they were placed:
    // each row's count becomes where the row ends, and the pieces, taken from the
    // last, move it back to where the row starts.
    m_row_start.assign(m_line_count + 1, 0);
    for (std::size_t i = 0; i < m_pieces.size(); ++i)
        ++m_row_start[m_pieces[i].Row];
    for (std::size_t r = 1; r < m_line_count; ++r)
        m_row_start[r] += m_row_start[r - 1];
    m_row_start[m_line_count] = static_cast<std::uint32_t>(m_pieces.size());
    m_row_pieces.resize(m_pieces.size());
    for (std::size_t i = m_pieces.size(); i-- > 0;)
        m_row_pieces[--m_row_start[m_pieces[i].Row]] = static_cast<std::uint32_t>(i);
    m_rows_indexed = true;
}

void TVexExportToText::render(std::size_t row, std::string& line) const
{
    line.clear();
    if (row >= m_line_count)
        return;
    index_rows();
    const bool utf8 = IsUtf8CodePage();
    for (std::uint32_t k = m_row_start[row]; k < m_row_start[row + 1]; ++k) {
        const Piece& piece = m_pieces[m_row_pieces[k]];
        const std::string_view text = TextBlocks::View(piece.Text);
        if (utf8) {
            // The grid's cells are characters, not bytes: the same placement on code points.
            std::u32string cells = to_code_points(AnsiToUtf16(line));
            const std::u32string part = to_code_points(AnsiToUtf16(text));
            place(cells, part, piece.Column);
            line = from_code_points(cells);
        } else {
            place(line, text, piece.Column);
        }
    }
}

void TVexExportToText::append_row(std::size_t row, std::string& out) const
{
    if (IsUtf8CodePage()) {
        std::string line;
        render(row, line);
        out += line;
        return;
    }
    if (row >= m_line_count)
        return;
    index_rows();
    // render() in place at the end of `out`: the line is not made apart and copied.
    const std::size_t base = out.size();
    for (std::uint32_t k = m_row_start[row]; k < m_row_start[row + 1]; ++k) {
        const Piece& piece = m_pieces[m_row_pieces[k]];
        const std::string_view text = TextBlocks::View(piece.Text);
        if (piece.Column >= 1) {
            const std::size_t position = base + static_cast<std::size_t>(piece.Column - 1);
            if (out.size() <= position) {
                // At or past the line's end (most pieces): what replace would do there.
                out.append(position - out.size(), ' ');
                out.append(text);
                continue;
            }
            out.replace(position, std::min(text.size(), out.size() - position), text);
        } else {
            out.insert(base, text);
        }
    }
}

std::string TVexExportToText::Line(std::size_t row) const
{
    std::string line;
    render(row, line);
    return line;
}

namespace {

// Widens `widths` (one per column) to the cells of a row (by column, with their text)
// in plain text.
template<typename Cells>
void widen(std::vector<std::size_t>& widths, const Cells& cells)
{
    // A lone cell in the first column (a title, a note) does not widen it.
    if (cells.size() == 1 && cells.front().Column == 0)
        return;
    for (const auto& cell : cells) {
        auto c = static_cast<std::size_t>(cell.Column);
        if (c < widths.size())
            widths[c] = std::max(widths[c], trimmed(cell.Text).size());
    }
}

// Runs of spaces up to this long are written whole, past the end of the run.
constexpr std::size_t ShortSpaces = 16;

// Every column's width and gap: what padded_bound counts once for the columns left
// between a row's cells.
std::size_t all_columns_width(const std::vector<std::size_t>& widths)
{
    std::size_t all_columns = 0;
    for (const std::size_t w : widths)
        all_columns += w + 2;
    return all_columns;
}

// The room `write_padded` needs for a row's `cells`.
template<typename Cells>
std::size_t padded_bound(const Cells& cells, const std::vector<std::size_t>& widths, std::size_t all_columns)
{
    // Each column left between cells once (all_columns: every column's width and gap),
    // each cell at most its column's width, its text and its gap; and a short run of
    // spaces written whole at the end.
    std::size_t bound = all_columns + ShortSpaces;
    for (const auto& cell : cells)
        bound += widths[std::min(static_cast<std::size_t>(cell.Column), widths.size() - 1)] + cell.Text.size() + 2;
    return bound;
}

// A row's cells (by column, with their alignment and text) as a line of cells padded
// to `widths`, written from `p` (room for padded_bound) without its trailing blanks;
// returns its end. A blank line writes nothing: a cell's text is trimmed of blanks.
template<typename Cells>
char* write_padded(const Cells& cells, const std::vector<std::size_t>& widths, char* p)
{
    char* const begin = p;
    auto spaces = [&p](std::size_t n) {
        static constexpr char blank[ShortSpaces + 1] = "                ";
        if (n <= ShortSpaces)
            std::memcpy(p, blank, ShortSpaces);
        else
            std::memset(p, ' ', n);
        p += n;
    };
    std::size_t column = 0;
    for (const auto& cell : cells) {
        const auto c = std::min(static_cast<std::size_t>(cell.Column), widths.size() - 1);
        for (; column < c; ++column)
            spaces(widths[column] + 2);
        const std::string_view text = trimmed(cell.Text);
        const std::size_t pad = widths[c] > text.size() ? widths[c] - text.size() : 0;
        if (cell.Alignment == 1)
            spaces(pad);
        else if (cell.Alignment == 2)
            spaces(pad / 2);
        std::memcpy(p, text.data(), text.size());
        p += text.size();
        if (cell.Alignment == 0)
            spaces(pad);
        else if (cell.Alignment == 2)
            spaces(pad - pad / 2);
        spaces(2);
        column = c + 1;
    }
    while (p > begin && p[-1] == ' ')
        --p;
    return p;
}

// The same line into `line`; `all_columns` is all_columns_width(widths).
template<typename Cells>
void padded_line(const Cells& cells, const std::vector<std::size_t>& widths, std::size_t all_columns, std::string& line)
{
    line.resize(padded_bound(cells, widths, all_columns));
    line.resize(static_cast<std::size_t>(write_padded(cells, widths, line.data()) - line.data()));
}

} // namespace

std::vector<std::string> TVexExportToText::PaddedLines(const TableResult& table)
{
    std::vector<std::size_t> widths(std::max<std::size_t>(1, table.ColumnLeft.size()), 0);
    for (const auto& row : table.Rows)
        widen(widths, row.Cells);
    const std::size_t all_columns = all_columns_width(widths);
    std::vector<std::string> lines(table.Rows.size());
    for (std::size_t r = 0; r < table.Rows.size(); ++r)
        padded_line(table.Rows[r].Cells, widths, all_columns, lines[r]);
    return lines;
}

void TVexExportToText::SaveToFile(const std::string& FileName)
{
    TVexExport::SaveToFile(FileName);
    if (Layout == TVexLayout::Table) {
        // The rows are read twice, for the columns' widths and then for the lines, their
        // cells as views of the layout's text, and each line written at once: only the
        // layout's lines are held, never the table's cells or a copy of its text.
        TableRows rows = m_table.Rows(MaxGridCells);
        std::vector<std::size_t> widths(std::max<std::size_t>(1, rows.ColumnLeft().size()), 0);
        std::vector<TableRows::CellView> row;
        rows.Keep(true);
        while (rows.NextCells(row))
            widen(widths, row);
        rows.Keep(false);
        rows.Rewind();
        TTextFile file(FileName);
        // Lines are written one after another into pieces of about 1 MiB, each in its
        // place (a line of every text on one baseline makes a piece of its own). Blank
        // lines are written once a line with text follows: none end the file.
        constexpr std::size_t Batch = std::size_t { 1 } << 20;
        const std::size_t all_columns = all_columns_width(widths);
        GrowingPool<char> out;
        std::size_t blanks = 0;
        while (rows.NextCells(row)) {
            const std::size_t start = out.size();
            char* at = out.extend(padded_bound(row, widths, all_columns));
            const auto size = static_cast<std::size_t>(write_padded(row, widths, at) - at);
            out.truncate(start + size);
            if (size == 0) {
                ++blanks;
                continue;
            }
            if (blanks > 0) {
                // The blank lines before it go first.
                char* moved = out.extend(2 * blanks);
                std::memmove(moved - size + 2 * blanks, moved - size, size);
                for (char* b = moved - size; blanks > 0; --blanks, b += 2)
                    std::memcpy(b, "\r\n", 2);
            }
            std::memcpy(out.extend(2), "\r\n", 2);
            if (out.size() >= Batch) {
                file.Write(std::string_view(out.data(), out.size()));
                out.clear();
            }
        }
        file.Write(std::string_view(out.data(), out.size()));
        file.Close();
    } else {
        TTextFile file(FileName);
        // Blank lines at the end are left out.
        std::string line;
        std::size_t count = m_line_count;
        for (; count > 0; --count) {
            render(count - 1, line);
            if (!IsBlankText(line))
                break;
        }
        // Lines are gathered into pieces about the size of the file's buffer, in one
        // string that grows only for a line longer than an eighth of it.
        constexpr std::size_t piece = std::size_t { 256 } << 10;
        std::string out;
        out.reserve(piece);
        for (std::size_t row = 0; row < count; ++row) {
            if (out.size() >= piece - (piece >> 3)) {
                file.Write(out);
                out.clear();
            }
            append_row(row, out);
            out += "\r\n";
        }
        file.Write(out);
        file.Close();
    }
    clear_pieces();
}

} // namespace glyphmill
