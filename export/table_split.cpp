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

bool by_reading_order(const LeadingNumber& a, const LeadingNumber& b)
{
    return a.Line != b.Line ? a.Line < b.Line : a.Segment < b.Segment;
}

// Whether the numbers of the runs [first, last) count rows: most of them in chains of
// at least MinRows that go up by one in reading order. The same unit after each is a
// quantity column instead.
bool counts_rows(LeadingNumber* first, LeadingNumber* last)
{
    const auto n = static_cast<std::size_t>(last - first);
    if (first->Unit != 0 && std::all_of(first, last, [&](const LeadingNumber& r) { return r.Unit == first->Unit; }))
        return false;
    std::sort(first, last, by_reading_order);
    std::size_t counted = 0, chain = 1;
    for (std::size_t i = 1; i <= n; ++i) {
        if (i < n && first[i - 1].Whole >= 0 && first[i].Whole == first[i - 1].Whole + 1) {
            ++chain;
            continue;
        }
        if (chain >= MinRows)
            counted += chain;
        chain = 1;
    }
    return 2 * counted > n;
}

// Whether the runs [first, last), whose words start together, hold two columns.
bool two_columns(LeadingNumber* first, LeadingNumber* last)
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
    if (number.span() <= 2 * Agree * em && left.span() >= Differ * em && right.span() >= Differ * em
        && centre.span() >= Differ * em)
        return true;
    return counts_rows(first, last);
}

// The byte of a letter in lower case (ASCII, and the Western code pages' capitals).
unsigned char folded(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') || (u >= 0xC0 && u <= 0xDE && u != 0xD7) ? static_cast<unsigned char>(u + 0x20) : u;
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

void ReadLeadingNumber(std::string_view text, LeadingNumber& run)
{
    run.Whole = -1;
    run.Unit = 0;
    const auto at = FindLeadingNumber(text);
    if (!at)
        return;
    // Up to 18 digits, so that one more still fits.
    const std::string_view number = text.substr(0, at->first);
    if (number.size() <= 18 && std::all_of(number.begin(), number.end(), is_digit)) {
        run.Whole = 0;
        for (char c : number)
            run.Whole = run.Whole * 10 + (c - '0');
    }
    std::string_view word = text.substr(at->second);
    while (!word.empty() && word.back() == ' ')
        word.remove_suffix(1);
    if (word.find(' ') != std::string_view::npos)
        return;
    if (word.size() > 1 && folded(word.back()) == 's')
        word.remove_suffix(1);
    // FNV-1a; a clash only keeps a column whole.
    std::uint64_t key = 14695981039346656037ull;
    for (char c : word)
        key = (key ^ folded(c)) * 1099511628211ull;
    run.Unit = key == 0 ? 1 : key;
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
    std::sort(runs.begin(), runs.end(), by_reading_order);
}

} // namespace glyphmill
