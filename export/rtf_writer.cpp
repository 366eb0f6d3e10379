// The RTF writer: one table of the cell grid, with font and colour tables and
// pictures as device-independent bitmaps (RTF 1.9.1: "\trowd", "\cellx", "\cell",
// "\row", "\pict\dibitmap").
#include "export/vex_documents.h"

#include "export/vex_pictures.h"
#include "platform/io/errors.h"
#include "platform/io/file_stream.h"
#include "platform/runtime/codepage.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <unistd.h>
#include <limits>
#include <unordered_map>

namespace glyphmill {

namespace {

constexpr std::string_view CRLF = "\r\n";
constexpr std::string_view CellBorders = "\\clbrdrl\\brdrth \\clbrdrr\\brdrth \\clbrdrt\\brdrth \\clbrdrb\\brdrth \\cellx";

std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

/// The body file: created exclusively (so an existing file or a link planted under
/// its name is never truncated), read back into the target, and deleted by the
/// destructor whatever happened.
class BodyFile final : public ByteSink {
public:
    explicit BodyFile(const std::string& preferred)
    {
        // The name beside the target first; if it is taken, numbered variants.
        std::string stem = preferred.substr(0, preferred.size() - 4);
        for (int attempt = 0; attempt < 100 && !m_file; ++attempt) {
            std::string name = attempt == 0 ? preferred : fmt::format("{}-{}.$$$", stem, attempt);
            m_file = std::fopen(name.c_str(), "w+bx");
            if (m_file)
                m_name = name;
            else if (errno != EEXIST)
                break;
        }
        if (!m_file)
            throw Error(ErrorCategory::FileCreate, fmt::format("Cannot create file {}", preferred));
    }
    ~BodyFile() override
    {
        std::fclose(m_file);
        ::unlink(m_name.c_str()); // a body file that cannot be deleted stays behind
    }
    BodyFile(const BodyFile&) = delete;
    BodyFile& operator=(const BodyFile&) = delete;

    using ByteSink::Write;
    void Write(std::span<const std::uint8_t> bytes) override
    {
        if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), m_file) != bytes.size())
            throw InOutError(errno, InOutMessage(errno));
        m_pos += bytes.size();
    }
    [[nodiscard]] std::uint64_t Position() const override { return m_pos; }

    void CopyTo(ByteSink& target)
    {
        if (std::fflush(m_file) != 0 || std::fseek(m_file, 0, SEEK_SET) != 0)
            throw InOutError(errno, InOutMessage(errno));
        std::vector<std::uint8_t> chunk(1 << 16);
        for (;;) {
            std::size_t got = std::fread(chunk.data(), 1, chunk.size(), m_file);
            if (got > 0)
                target.Write(std::span<const std::uint8_t>(chunk.data(), got));
            if (got < chunk.size()) {
                if (std::ferror(m_file))
                    throw InOutError(errno, InOutMessage(errno));
                break;
            }
        }
    }

private:
    std::FILE* m_file = nullptr;
    std::string m_name;
    std::uint64_t m_pos = 0;
};

/// A list of keys in order of first use, with a hash index so that a large grid
/// does not search the list once per cell.
class TableList {
public:
    /// Position of the key (appended when new).
    std::size_t Index(const std::string& key, const std::string& entry)
    {
        auto [it, added] = m_index.try_emplace(key, m_entries.size());
        if (added)
            m_entries.push_back(entry);
        return it->second;
    }
    [[nodiscard]] const std::vector<std::string>& Entries() const { return m_entries; }

private:
    std::unordered_map<std::string, std::size_t> m_index;
    std::vector<std::string> m_entries;
};

/// Writes a font or colour table: entries joined on lines shorter than 255
/// characters (an entry that would reach 255 starts a new line), then "}".
void write_table(ByteSink& target, std::string line, const std::vector<std::string>& entries)
{
    for (const std::string& entry : entries) {
        if (line.size() + entry.size() >= 255) {
            target.Write(line);
            target.Write(CRLF);
            line = entry;
        } else {
            line += entry;
        }
    }
    target.Write(line);
    target.Write("}");
    target.Write(CRLF);
}

/// Whether a record starts a new table row after a record at `previous_top`.
bool StartsRow(std::int32_t previous_top, std::int32_t top)
{
    return std::abs(std::int64_t { top } - previous_top) > VertTolerance;
}

/// The most cells that one table row holds.
std::size_t WidestRow(const TVexERecordList& records)
{
    std::size_t widest = 0;
    std::size_t cells = 0;
    bool first = true;
    std::int32_t previous_top = 0;
    for (const auto& record : records) {
        if (!first && StartsRow(previous_top, record->Top)) {
            widest = std::max(widest, cells);
            cells = 0;
        }
        first = false;
        previous_top = record->Top;
        ++cells;
    }
    return std::max(widest, cells);
}

void write_picture_group(ByteSink& body, const TBitmap& picture)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    body.Write("{\\pict\\dibitmap ");
    std::string hex;
    auto put = [&](const std::vector<std::uint8_t>& bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            hex += digits[bytes[i] >> 4];
            hex += digits[bytes[i] & 0xF];
            if (hex.size() >= (1u << 16)) {
                body.Write(hex);
                hex.clear();
            }
        }
    };
    put(picture.DIBHeader());
    put(picture.DIBBits());
    body.Write(hex);
    body.Write(" }");
}

// The document's start: the RTF header goes to the target, the info group, the page
// header and the start of the table's row to the body.
void write_document_start(ByteSink& target, ByteSink& body, const std::string& title)
{
    target.Write(fmt::format("{{\\rtf1\\ansi\\ansicpg{}\\uc1", AnsiCodePage()));
    target.Write(CRLF);
    body.Write("{\\info{\\operator " + title + "}}");
    body.Write(CRLF);
    body.Write("{\\header \\pard\\plain {" + title + " \\par }}");
    body.Write(CRLF);
    body.Write("\\par");
    body.Write(CRLF);
    body.Write("\\trowd\\trql\\trgaph0\\trleft36");
    body.Write(CRLF);
}

// The cell boundaries of the table's row definition.
void write_row_definition(ByteSink& body, const std::vector<std::int32_t>& columns, const TVexERecordList& records)
{
    // A boundary closes each cell at the left edge of the next column, and one
    // more closes the last column at the table's right edge: without it readers
    // drop the last cell of every row, and a one-column table altogether.
    std::int64_t last_boundary = 0;
    for (std::size_t i = 1; i < columns.size(); ++i) {
        last_boundary = TVexExportToRTF::ToTwips(columns[i]);
        body.Write(fmt::format("{}{}", CellBorders, last_boundary));
        body.Write(CRLF);
    }
    if (!records.empty()) {
        std::int64_t right = std::numeric_limits<std::int64_t>::min();
        for (const auto& record : records)
            right = std::max(right, std::int64_t { record->Left } + record->Width);
        std::int64_t boundary = TVexExportToRTF::ToTwips(right);
        if (columns.size() > 1 && boundary <= last_boundary)
            boundary = last_boundary + 1;
        body.Write(fmt::format("{}{}", CellBorders, boundary));
        body.Write(CRLF);
        // A row can hold more cells than the grid has columns (records that share
        // a column each take a cell). Readers drop the cells past the last
        // boundary, so such rows get one more boundary per extra cell, an inch
        // apart beyond the table's right edge.
        std::size_t defined = columns.size() > 1 ? columns.size() : 1;
        for (std::size_t extra = defined; extra < WidestRow(records); ++extra) {
            boundary += 1440;
            body.Write(fmt::format("{}{}", CellBorders, boundary));
            body.Write(CRLF);
        }
    }
}

// One cell per record, its font and colour entered in the tables; then the end of
// the table and of the document.
void write_cells(ByteSink& body, const TVexERecordList& records, TableList& fonts, TableList& colors)
{
    // Cells go to the body as they are made; a row is open from its first cell
    // to its "\row". A row ends where Top moves by more than the tolerance from
    // the record before, whatever that record's Top was.
    bool has_previous = false;
    std::int32_t previous_top = 0;
    bool row_open = false;
    for (const auto& record : records) {
        if (has_previous && StartsRow(previous_top, record->Top) && row_open) {
            body.Write("\\row");
            body.Write(CRLF);
            row_open = false;
        }
        has_previous = true;
        previous_top = record->Top;

        body.Write("\\pard\\intbl\\li30\\ri30");
        if (record->Kind == TVexRecordKind::rkText && !IsBlankText(record->Text)) {
            static const TFont default_font;
            const TFont& font = record->Font ? *record->Font : default_font;
            std::size_t font_number = fonts.Index(ascii_lower(font.Name), TVexExportToRTF::EscapeText(font.Name));
            // A negative size in points (a positive logical height) is not valid
            // RTF; its magnitude is the size meant.
            std::int64_t half_points = 2 * std::abs(std::int64_t { font.Size() });
            std::string cell = fmt::format(
                "{}{{\\f{}\\fs{}{}", TVexExportToRTF::AlignmentTag(record->Alignment), font_number, half_points, TVexExportToRTF::StyleTags(font.Style));
            if (font.Color != clWhite) {
                std::string key = std::to_string(font.Color);
                std::string entry = fmt::format("\\red{}\\green{}\\blue{};", GetRValue(font.Color),
                    GetGValue(font.Color), GetBValue(font.Color));
                cell += fmt::format("\\cf{}", colors.Index(key, entry) + 1);
            }
            body.Write(cell);
            body.Write(" ");
            body.Write(TVexExportToRTF::EscapeText(record->Text));
            body.Write("}");
        } else if (record->Kind == TVexRecordKind::rkPicture && record->Picture && !record->Picture->Empty()) {
            write_picture_group(body, *record->Picture);
        }
        body.Write(" \\cell ");
        row_open = true;
    }
    if (row_open) {
        body.Write("\\row");
        body.Write(CRLF);
    }
    body.Write("\\pard\\par}");
}

// The font and colour tables, known only now, go to the target, then the body.
void write_tables_and_body(ByteSink& target, const TableList& fonts, const TableList& colors, BodyFile& body)
{
    std::vector<std::string> font_entries;
    const auto& names = fonts.Entries();
    for (std::size_t i = 0; i < names.size(); ++i)
        font_entries.push_back(fmt::format("{{\\f{} {}}}", i, names[i]));
    if (!font_entries.empty())
        write_table(target, "{\\fonttbl", font_entries);
    if (!colors.Entries().empty())
        write_table(target, "{\\colortbl;", colors.Entries());
    body.CopyTo(target);
}

} // namespace

GLYPHMILL_DEFINE_CLASS(TVexExportToRTF, TVexExportAttributes)

TVexExportToRTF::TVexExportToRTF()
{
    Kinds = { TVexRecordKind::rkText, TVexRecordKind::rkLine, TVexRecordKind::rkRectangle, TVexRecordKind::rkEllipse,
        TVexRecordKind::rkPicture };
}

std::string TVexExportToRTF::EscapeText(std::string_view text)
{
    // RTF 1.9.1: "\\'hh: a hexadecimal value, based on the specified character set
    // (may be used to identify 8-bit values)". Written raw, bytes above 127 are
    // dropped by readers that take RTF as the 7-bit format it is defined as.
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte > 127) {
            out += "\\'";
            out += digits[byte >> 4];
            out += digits[byte & 0xF];
            continue;
        }
        if (c == '\\' || c == '{' || c == '}')
            out += '\\';
        out += c;
    }
    return out;
}

std::string TVexExportToRTF::AlignmentTag(std::uint8_t alignment)
{
    switch (alignment) {
    case 1:
        return "\\qr";
    case 2:
        return "\\qc";
    default:
        return "";
    }
}

std::string TVexExportToRTF::StyleTags(const TFontStyles& style)
{
    std::string tags;
    if (style.Italic)
        tags += "\\i";
    if (style.Bold)
        tags += "\\b";
    if (style.Underline)
        tags += "\\ul";
    return tags;
}

std::int64_t TVexExportToRTF::ToTwips(std::int64_t coordinate) { return coordinate * 144 / 10; }

std::string TVexExportToRTF::BodyFileName(const std::string& target)
{
    std::size_t slash = target.find_last_of('/');
    std::size_t dot = target.find_last_of('.');
    std::string stem = (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        ? target
        : target.substr(0, dot);
    std::string name = stem + ".$$$";
    // A target named like its own body file keeps its name: the body gets another.
    return name == target ? target + ".$$$" : name;
}

void TVexExportToRTF::SaveToFile(const std::string& FileName)
{
    TVexExportAttributes::SaveToFile(FileName);

    TableList fonts;
    TableList colors;
    TFileStream target(FileName, TFileStream::Mode::Create);
    BodyFile body(BodyFileName(FileName));
    try {
        write_document_start(target, body, EscapeText(DefaultTitle()));
        write_row_definition(body, Columns, Records);
        write_cells(body, Records, fonts, colors);
    } catch (...) {
        // What was written still reaches the target; the first failure is reported.
        try {
            write_tables_and_body(target, fonts, colors, body);
        } catch (...) {
        }
        throw;
    }
    write_tables_and_body(target, fonts, colors, body);
    target.Close();
}

} // namespace glyphmill
