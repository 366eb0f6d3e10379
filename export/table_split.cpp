#include "export/table_split.h"

#include <algorithm>
#include <cmath>

namespace glyphmill {

namespace {

// In font heights (em). Edges closer than Agree line up; edges further apart than
// Differ do not: a digit is about half an em wide, a point or a comma a quarter.
constexpr double Agree = 0.15;
constexpr double Differ = 0.25;
// A column is seen in several rows, never in one or two.
constexpr std::size_t MinRows = 4;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ASCII letters, and the letters of the Western code pages (0xC0 and up, where the
// ANSI text the layout reads keeps them), but not the multiplication and division signs.
bool is_letter(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= 0xC0 && u != 0xD7 && u != 0xF7);
}

struct Range {
    double lo = INFINITY, hi = -INFINITY;
    void add(double v)
    {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    [[nodiscard]] double span() const { return hi - lo; }
};

// Whether the runs [first, last), whose words start together, hold two columns.
bool two_columns(const LeadingNumber* first, const LeadingNumber* last)
{
    if (static_cast<std::size_t>(last - first) < MinRows)
        return false;
    double em = 0;
    Range word, left, right, centre, number, gap;
    for (const LeadingNumber* r = first; r != last; ++r) {
        em = std::max(em, r->Em);
        word.add(r->WordLeft);
        left.add(r->Left);
        right.add(r->Right);
        centre.add((r->Left + r->Right) / 2);
        number.add(r->NumberRight);
        gap.add(r->WordLeft - r->NumberRight);
    }
    // A chain of near neighbours that drifts is no edge.
    if (word.span() > 2 * Agree * em)
        return false;
    // Words that line up while the spaces before them do not: each word stands at an
    // edge of its own, whatever the numbers do.
    if (gap.span() >= Differ * em)
        return true;
    // Numbers that end together beside words that start together, in runs that start
    // apart, end apart and are not centred alike: no one column is aligned so.
    return number.span() <= 2 * Agree * em && left.span() >= Differ * em && right.span() >= Differ * em
        && centre.span() >= Differ * em;
}

} // namespace

std::optional<std::pair<std::size_t, std::size_t>> FindLeadingNumber(std::string_view text)
{
    const std::size_t n = text.size();
    std::size_t i = 0;
    if (i < n && (text[i] == '-' || text[i] == '+'))
        ++i;
    if (i == n || !is_digit(text[i]))
        return std::nullopt;
    while (i < n && is_digit(text[i]))
        ++i;
    // Decimal and thousands separators between digits.
    while (i + 1 < n && (text[i] == '.' || text[i] == ',') && is_digit(text[i + 1])) {
        i += 2;
        while (i < n && is_digit(text[i]))
            ++i;
    }
    if (i < n && text[i] == '%')
        ++i;
    if (i == n || text[i] != ' ')
        return std::nullopt;
    std::size_t j = i;
    while (j < n && text[j] == ' ')
        ++j;
    if (j == n || !is_letter(text[j]))
        return std::nullopt;
    return std::pair { i, j };
}

void KeepSplitColumns(std::vector<LeadingNumber>& runs)
{
    // Edges past any page (an absurd mapping) are no evidence, and would not sort.
    std::erase_if(runs, [](const LeadingNumber& r) {
        return !std::isfinite(r.Left) || !std::isfinite(r.NumberRight) || !std::isfinite(r.WordLeft)
            || !std::isfinite(r.Right) || !std::isfinite(r.Em);
    });
    std::sort(runs.begin(), runs.end(),
        [](const LeadingNumber& a, const LeadingNumber& b) { return a.WordLeft < b.WordLeft; });
    std::size_t kept = 0;
    for (std::size_t begin = 0; begin < runs.size();) {
        std::size_t end = begin + 1;
        while (end < runs.size()
            && runs[end].WordLeft - runs[end - 1].WordLeft <= Agree * std::max(runs[end].Em, runs[end - 1].Em))
            ++end;
        if (two_columns(runs.data() + begin, runs.data() + end)) {
            std::move(runs.begin() + static_cast<std::ptrdiff_t>(begin), runs.begin() + static_cast<std::ptrdiff_t>(end),
                runs.begin() + static_cast<std::ptrdiff_t>(kept));
            kept += end - begin;
        }
        begin = end;
    }
    runs.resize(kept);
    std::sort(runs.begin(), runs.end(), [](const LeadingNumber& a, const LeadingNumber& b) {
        return a.Line != b.Line ? a.Line < b.Line : a.Segment < b.Segment;
    });
}

} // namespace glyphmill
