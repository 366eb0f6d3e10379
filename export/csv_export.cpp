#include "export/vex_layout.h"

#include "platform/io/file_stream.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

namespace glyphmill {

GLYPHMILL_DEFINE_CLASS(TVexExportToCSV, TVexExportAttributes)

namespace {

// RFC 4180 section 2 with ";" as the separator: a field holding the separator, a
// quotation mark or a line break is enclosed in quotation marks, inner ones doubled.
constexpr bool quotes_field(char ch) { return ch == ';' || ch == '"' || ch == '\r' || ch == '\n'; }

// A quoted field is at most twice its text and its two quotation marks.
constexpr std::size_t most_field_size(std::size_t text_size) { return 2 * text_size + 2; }

// Writes the field of `text` at `out`, which has room for most_field_size; returns
// its length. The plain copy stops at the first character that needs quotes.
std::size_t put_field(char* out, std::string_view text)
{
    const std::size_t n = text.size();
    const char* in = text.data();
    std::size_t i = 0;
    for (; i < n && !quotes_field(in[i]); ++i)
        out[i] = in[i];
    if (i == n)
        return n;
    std::size_t at = 0;
    out[at++] = '"';
    for (i = 0; i < n; ++i) {
        if (in[i] == '"')
            out[at++] = '"';
        out[at++] = in[i];
    }
    out[at++] = '"';
    return at;
}

void append_field(std::string& out, std::string_view text)
{
    const std::size_t at = out.size();
    out.resize(at + most_field_size(text.size()));
    out.resize(at + put_field(out.data() + at, text));
}

} // namespace

std::string CsvField(const std::string& text)
{
    std::string out;
    append_field(out, text);
    return out;
}

namespace {

// The lines gathered in one buffer, each field put in place as its characters are
// checked, and written to the file in large pieces. The file is opened with the
// first piece: the grid, whose refusal must leave no file, is then known.
class FieldWriter {
public:
    explicit FieldWriter(const std::string& file_name)
        : m_file_name(file_name)
        , m_buffer(std::make_unique<char[]>(Size))
    {
    }

    void Put(char ch)
    {
        if (m_used == Size)
            Flush();
        m_buffer[m_used++] = ch;
    }

    void PutLineBreak()
    {
        if (Size - m_used < 2)
            Flush();
        m_buffer[m_used++] = '\r';
        m_buffer[m_used++] = '\n';
    }

    void PutField(std::string_view text)
    {
        const std::size_t most = most_field_size(text.size());
        if (Size - m_used < most) {
            Flush();
            if (Size < most) {
                std::string field;
                append_field(field, text);
                file().Write(field);
                return;
            }
        }
        m_used += put_field(m_buffer.get() + m_used, text);
    }

    void Flush()
    {
        file().Write({ m_buffer.get(), m_used });
        m_used = 0;
    }

    void Close()
    {
        Flush();
        file().Close();
    }

private:
    TTextFile& file()
    {
        if (!m_file)
            m_file.emplace(m_file_name);
        return *m_file;
    }

    static constexpr std::size_t Size = std::size_t { 1 } << 16;
    const std::string& m_file_name;
    std::optional<TTextFile> m_file;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_used = 0;
};

} // namespace

namespace {

// The fields of the cells in order: a new line where the top moves by more than the
// vertical tolerance, a separator otherwise.
class CellFields {
public:
    explicit CellFields(FieldWriter& out)
        : m_out(out)
        , m_tolerance(VertTolerance)
    {
    }
    void Put(std::int32_t top, std::string_view text)
    {
        if (m_started) {
            if (std::llabs(static_cast<std::int64_t>(m_top) - top) > m_tolerance)
                m_out.PutLineBreak();
            else
                m_out.Put(';');
        }
        m_out.PutField(text);
        m_top = top;
        m_started = true;
    }
    static void Visit(void* fields, std::int32_t top, std::string_view text)
    {
        static_cast<CellFields*>(fields)->Put(top, text);
    }

private:
    FieldWriter& m_out;
    const std::int64_t m_tolerance;
    std::int32_t m_top = 0;
    bool m_started = false;
};

} // namespace

void TVexExportToCSV::BeginExport()
{
    TVexExportAttributes::BeginExport();
    // In the grid layout only each cell's place and text are written.
    m_collects_fields = !TableMode();
}

void TVexExportToCSV::SaveToFile(const std::string& FileName)
{
    FieldWriter out(FileName);
    CellFields fields(out);
    if (TableMode()) {
        TVexExportAttributes::SaveToFile(FileName);
        Records.ForEachTopAndText([&](std::int32_t top, const std::string& text) { fields.Put(top, text); });
    } else if (m_collects_fields) {
        // The grid is walked, not made.
        TVexExport::SaveToFile(FileName);
        RowCount = VisitFieldGrid(Fields, Columns, &CellFields::Visit, &fields);
        ColCount = static_cast<std::int32_t>(Columns.size());
    } else {
        // Records collected without BeginExport's choice (a caller's own protocol).
        TVexExport::SaveToFile(FileName);
        RowCount = VisitGrid(Records, Columns, [&](std::int32_t top, const std::string& text) { fields.Put(top, text); });
        ColCount = static_cast<std::int32_t>(Columns.size());
    }
    out.Close();
}

} // namespace glyphmill
