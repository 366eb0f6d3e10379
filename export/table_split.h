// Two cells in one run: a number and the text after it ("51 Item 357", a right-aligned
// ID and the left-aligned label beside it), which a writer joined with an ordinary
// space. Nothing in such a row says where to cut it; the rows of its block may.
//
// Runs that start with a number, a space and a word are gathered by where the word
// starts. Where several rows' words start together, their runs can be one column only
// if the runs also start together (left-aligned), end together (right-aligned) or
// share their centres. When none of the three holds, and the numbers end together
// (right-aligned numbers beside left-aligned text), or the space between number and
// word is not the same in every row (the word stands at a column edge of its own),
// the rows show two columns, and each of those runs is cut at its space.
//
// Where the edges agree (IDs of one width beside labels of one length read as a
// left-aligned text column does), the numbers may still tell: whole numbers that count
// up by one from row to row, in reading order over at least four rows, are a row
// number or ID column. Not so when the same single word follows the number in every
// row ("1 year", "2 years", "5 pcs"): that is a quantity and its unit.
//
// What this cannot tell apart it leaves whole: numbers of one width beside words of
// one width ("12 months" in every row, "12 High Street") read the same as one column.
// A word followed by a number ("Item 357") is never cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace glyphmill {

/// A run that starts with a number, a space and a word, as the table layout measures
/// it: the x of its edges in device units.
struct LeadingNumber {
    double Left = 0;        // where the run, and its number, start
    double NumberRight = 0; // where the number ends
    double WordLeft = 0;    // where the word after the space starts
    double Right = 0;       // where the run ends
    double Em = 1;          // the font height
    std::uint32_t Line = 0, Segment = 0; // the caller's: which run of which line
    std::uint32_t Cut = 0;               // the character at which the space starts
    // Set by ReadLeadingNumber from the run's text:
    std::int64_t Whole = -1; // the number when it is digits only, else -1
    std::uint64_t Unit = 0;  // a key of the word after it when nothing follows that, else 0
};

/// Where a run's leading number ends and the word after it starts (character
/// indexes), if `text` starts with a number ("12", "-7.5", "1,250.00", "40%"), blanks,
/// and a word that starts with a letter; else nothing.
[[nodiscard]] std::optional<std::pair<std::size_t, std::size_t>> FindLeadingNumber(std::string_view text);

/// Sets `run.Whole` and `run.Unit` from the run's text, which FindLeadingNumber
/// accepts; a run not read so is judged by its edges only. The key of a unit ignores
/// case and a trailing "s", so "year" and "Years" share it.
void ReadLeadingNumber(std::string_view text, LeadingNumber& run);

/// Keeps those of `runs` (the runs of one block) that its rows show to hold two
/// columns, and drops the others; the kept ones come sorted by Line, then Segment.
/// O(n log n); `runs` is the only storage used.
void KeepSplitColumns(std::vector<LeadingNumber>& runs);

} // namespace glyphmill
