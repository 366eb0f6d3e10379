#include "platform/render/emfplus_text.h"

#include "platform/gdi/font_resolver.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <string_view>

namespace glyphmill {

namespace {

// Widths are measured at an em of this many pixels and scaled: GDI rounds each
// advance to a whole pixel, which at this size is far below what anyone sees.
constexpr double MeasureEm = 1024;

class Measure {
public:
    explicit Measure(const StringLayoutRequest& request)
        : m_scale(request.Em / MeasureEm)
    {
        FontRequest font;
        font.Face = request.Family.empty() ? u"Arial" : request.Family;
        font.Height = -static_cast<std::int32_t>(MeasureEm);
        font.Weight = request.Bold ? 700 : 400;
        font.Italic = request.Italic;
        try {
            m_font = ResolveFont(font);
        } catch (const std::exception&) {
            m_font.reset(); // no font at all: an average width stands in
        }
        // The line spacing of the face's horizontal header (ascender, descender and
        // line gap), as GDI+ takes it; TrueType faces always have it.
        m_line = request.Em * 1.15;
        if (m_font && m_font->FreeTypeFace() && m_font->FreeTypeFace()->units_per_EM > 0
            && m_font->FreeTypeFace()->height > 0)
            m_line = request.Em * m_font->FreeTypeFace()->height / m_font->FreeTypeFace()->units_per_EM;
    }

    [[nodiscard]] double Width(std::u16string_view text) const
    {
        if (!m_font)
            return static_cast<double>(text.size()) * MeasureEm / 2 * m_scale;
        return m_font->TextWidth(text) * m_scale;
    }
    [[nodiscard]] double Line() const { return m_line; }

private:
    std::shared_ptr<const ResolvedFont> m_font;
    double m_scale = 1;
    double m_line = 0;
};

bool is_space(char16_t c) { return c == u' ' || c == 0x3000 || c == 0x00A0; }

std::u16string_view trim_end(std::u16string_view s)
{
    while (!s.empty() && is_space(s.back()))
        s.remove_suffix(1);
    return s;
}

// Breaks one paragraph into lines no wider than `room`: at the last space that fits,
// else after as many characters as fit (at least one), the spaces at the break
// dropped.
void wrap(std::u16string_view paragraph, double room, const Measure& measure, std::vector<std::u16string>& lines)
{
    while (!paragraph.empty()) {
        if (measure.Width(trim_end(paragraph)) <= room) {
            lines.emplace_back(paragraph); // its trailing spaces go, or not, with every line's
            return;
        }
        std::size_t fit = 0; // characters that fit
        std::size_t lo = 1, hi = paragraph.size();
        while (lo <= hi) { // widths grow with length: the longest prefix that fits
            std::size_t mid = lo + (hi - lo) / 2;
            if (measure.Width(trim_end(paragraph.substr(0, mid))) <= room) {
                fit = mid;
                lo = mid + 1;
            } else {
                hi = mid - 1;
            }
        }
        std::size_t cut = 0;
        for (std::size_t i = std::min(fit, paragraph.size() - 1) + 1; i-- > 1;) {
            if (is_space(paragraph[i])) {
                cut = i;
                break;
            }
        }
        if (cut == 0 || trim_end(paragraph.substr(0, cut)).empty())
            cut = std::max<std::size_t>(fit, 1);
        lines.emplace_back(trim_end(paragraph.substr(0, cut)));
        paragraph.remove_prefix(cut);
        while (!paragraph.empty() && is_space(paragraph.front()))
            paragraph.remove_prefix(1);
    }
}

// The tab stop after `x` (from the line's start).
double next_tab(const StringLayoutRequest& request, double x)
{
    double stop = request.FirstTabOffset;
    double step = 0;
    for (double t : request.TabStops) {
        step = t;
        stop += t;
        if (stop > x + 1e-9)
            return stop;
    }
    if (!(step > 0))
        return x;
    return stop + std::ceil((x - stop + 1e-9) / step) * step;
}

} // namespace

StringLayout LayOutString(const StringLayoutRequest& request)
{
    StringLayout out;
    Measure measure(request);
    double em = std::fabs(request.Em);
    double margin = em / 6;
    out.LineHeight = measure.Line();
    bool sized = request.Width > 0 && request.Height > 0;
    bool wraps = !(request.Flags & StringFormatNoWrap) && request.Width > 0;
    double room = request.Width - 2 * margin;
    std::vector<std::u16string> lines;
    std::u16string_view rest = request.Text;
    for (;;) {
        std::size_t end = rest.find(u'\n');
        std::u16string_view paragraph = rest.substr(0, end);
        if (!paragraph.empty() && paragraph.back() == u'\r')
            paragraph.remove_suffix(1);
        if (wraps && paragraph.find(u'\t') == std::u16string_view::npos && !paragraph.empty())
            wrap(paragraph, room, measure, lines);
        else
            lines.emplace_back(paragraph);
        if (end == std::u16string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    // Spaces that end a line take no room unless the format measures them.
    if (!(request.Flags & StringFormatMeasureTrailingSpaces)) {
        for (std::u16string& l : lines)
            l.erase(trim_end(l).size());
    }
    double line = out.LineHeight;
    double total = line * static_cast<double>(lines.size());
    double top = request.Y;
    if (request.LineAlign == 1)
        top += request.Height > 0 ? (request.Height - total) / 2 : -total / 2;
    else if (request.LineAlign == 2)
        top += request.Height > 0 ? request.Height - total : -total;
    std::uint32_t align = request.Align <= 2 ? request.Align : 0;
    if ((request.Flags & StringFormatDirectionRightToLeft) && align != 1)
        align = 2 - align;
    double x = request.X + margin;
    if (align == 1)
        x = request.X + request.Width / 2;
    else if (align == 2)
        x = request.X + request.Width - margin;
    out.Clip = sized && !(request.Flags & StringFormatNoClip);
    double bottom = request.Y + request.Height;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        double y = top + line * static_cast<double>(i);
        if (sized && (request.Flags & StringFormatLineLimit) && y + line > bottom + 1e-6)
            break;
        if (out.Clip && (y >= bottom || y + line <= request.Y))
            continue;
        std::u16string_view text = lines[i];
        if (text.empty())
            continue;
        // Tabs split a near-aligned line into pieces, each starting at its stop.
        if (align == 0 && text.find(u'\t') != std::u16string_view::npos && !request.TabStops.empty()) {
            double along = 0;
            for (;;) {
                std::size_t tab = text.find(u'\t');
                std::u16string_view piece = text.substr(0, tab);
                if (!piece.empty())
                    out.Pieces.push_back({ std::u16string(piece), x + along, y, 0 });
                if (tab == std::u16string_view::npos)
                    break;
                along = next_tab(request, along + measure.Width(piece));
                text.remove_prefix(tab + 1);
            }
            continue;
        }
        std::u16string flat(text);
        std::replace(flat.begin(), flat.end(), u'\t', u' ');
        out.Pieces.push_back({ std::move(flat), x, y, align });
    }
    return out;
}

} // namespace glyphmill
