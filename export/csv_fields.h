// The CSV writer's fields and lines, apart so that the grid's walk writes them in
// line (export/cell_grid.cpp) as well as the writer itself.
#pragma once

#include "export/vex_export.h"
#include "platform/io/file_stream.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace glyphmill {

// RFC 4180 section 2 with ";" as the separator: a field holding the separator, a
// quotation mark or a line break is enclosed in quotation marks, inner ones doubled.
constexpr bool CsvQuotesField(char ch) { return ch == ';' || ch == '"' || ch == '\r' || ch == '\n'; }

// A quoted field is at most twice its text and its two quotation marks.
constexpr std::size_t CsvMostFieldSize(std::size_t text_size) { return 2 * text_size + 2; }

// Writes the field of `text` at `out`, which has room for CsvMostFieldSize; returns
// its length. The plain copy stops at the first character that needs quotes.
inline std::size_t CsvPutField(char* out, std::string_view text)
{
    const std::size_t n = text.size();
    const char* in = text.data();
    std::size_t i = 0;
    for (; i < n && !CsvQuotesField(in[i]); ++i)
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

inline void CsvAppendField(std::string& out, std::string_view text)
{
    const std::size_t at = out.size();
    out.resize(at + CsvMostFieldSize(text.size()));
    out.resize(at + CsvPutField(out.data() + at, text));
}

// The lines gathered in one buffer, each field put in place as its characters are
// checked, and written to the file in large pieces. The file is opened with the
// first piece: the grid, whose refusal must leave no file, is then known.
class CsvFieldWriter {
public:
    explicit CsvFieldWriter(const std::string& file_name)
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
        const std::size_t most = CsvMostFieldSize(text.size());
        if (Size - m_used < most) {
            Flush();
            if (Size < most) {
                std::string field;
                CsvAppendField(field, text);
                file().Write(field);
                return;
            }
        }
        m_used += CsvPutField(m_buffer.get() + m_used, text);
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

// The fields of the cells in order: a new line where the top moves by more than the
// vertical tolerance, a separator otherwise.
class CsvCellWriter {
public:
    explicit CsvCellWriter(CsvFieldWriter& out)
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
        // Most cells of a sparse grid are empty: only their separators are written.
        if (!text.empty())
            m_out.PutField(text);
        m_top = top;
        m_started = true;
    }

private:
    CsvFieldWriter& m_out;
    const std::int64_t m_tolerance;
    std::int32_t m_top = 0;
    bool m_started = false;
};

} // namespace glyphmill
