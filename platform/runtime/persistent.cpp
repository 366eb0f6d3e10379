/*
 * Lets an object's properties be read and written by name as text. The object describes itself as
 * a list of entries whose get and set functions are tied to its members; a look-up builds that
 * list, finds the entry and calls it. The publishing helpers pair a formatter with a reader for
 * the member's kind. A parser that rejects its text throws before the member is assigned, so the
 * old value stays. Entries hold references to the members and must not outlive the object.
 */
#include "platform/runtime/persistent.h"

#include "platform/io/errors.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fmt/format.h>

namespace glyphmill {

// The class registry compares these objects by address, so there must be one per class. The null
// parent ends an ancestor walk, and the null creator makes CreateRegisteredClass refuse the class
// as abstract.
const TClassInfo& TPersistent::StaticClass()
{
    static const TClassInfo info { "TPersistent", nullptr, nullptr };
    return info;
}

// Accepts no source at all: the call throws and names the source's class first, then this
// object's.
void TPersistent::Assign(const TPersistent& source)
{
    throw Error(ErrorCategory::Assign, fmt::format("Cannot assign a {} to a {}", source.ClassName(), ClassName()));
}

void TPersistent::DescribeProperties(TPropertyList&) { }

// Built anew at each call, so a caller may change or drop its copy without affecting the object.
TPropertyList TPersistent::PublishedProperties()
{
    TPropertyList list;
    DescribeProperties(list);
    return list;
}

// Names must match exactly, including case, and the first match wins. Errors from the entry's own
// parser pass through to the caller.
void TPersistent::SetPropertyByName(const std::string& name, const std::string& value)
{
    for (auto& property : PublishedProperties()) {
        if (property.Name == name) {
            property.Set(value);
            return;
        }
    }
    throw Error(ErrorCategory::Convert, fmt::format("{} has no published property {}", ClassName(), name));
}

std::string TPersistent::GetPropertyByName(const std::string& name)
{
    for (auto& property : PublishedProperties()) {
        if (property.Name == name)
            return property.Get();
    }
    throw Error(ErrorCategory::Convert, fmt::format("{} has no published property {}", ClassName(), name));
}

// Reads an optional sign, then 0x or $ for hexadecimal, then digits up to the end of the text:
// "-0x10" is -16 and "$FF" is 255. Values up to UINT32_MAX are accepted and wrap to the same 32
// bits, so "4294967295" gives -1; ParseColor relies on this for values with the top bit set.
std::int32_t ParseInteger(const std::string& name, const std::string& text)
{
    std::int64_t value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    int base = 10;
    bool negative = false;
    // The sign is taken off by hand because from_chars accepts no plus sign and a sign may stand
    // before a prefix.
    if (first != last && (*first == '-' || *first == '+')) {
        negative = *first == '-';
        ++first;
    }
    if (last - first > 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X')) {
        base = 16;
        first += 2;
    } else if (first != last && *first == '$') {
        base = 16;
        ++first;
    }
    auto [end, error] = std::from_chars(first, last, value, base);
    // An empty number, one too large for 64 bits and trailing characters, as in "12a", are all
    // refused here.
    if (first == last || error != std::errc() || end != last)
        throw Error(ErrorCategory::Convert, fmt::format("'{}' is not a valid integer value for {}", text, name));
    if (negative)
        value = -value;
    if (value < INT32_MIN || value > static_cast<std::int64_t>(UINT32_MAX))
        throw Error(ErrorCategory::Convert, fmt::format("'{}' is out of range for {}", text, name));
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

bool ParseBoolean(const std::string& name, const std::string& text)
{
    std::string lower = text;
    // Taken as unsigned char because tolower is undefined for negative values other than EOF.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "true" || lower == "1" || lower == "yes")
        return true;
    if (lower == "false" || lower == "0" || lower == "no")
        return false;
    throw Error(ErrorCategory::Convert, fmt::format("'{}' is not a valid Boolean value for {}", text, name));
}

// Named colours hold red in the lowest byte, so clRed is 0x0000FF. The names are case-sensitive;
// other text is read as a number, and the cast restores values such as 0x80000005 that
// ParseInteger returns as negative.
std::uint32_t ParseColor(const std::string& name, const std::string& text)
{
    static const std::pair<const char*, std::uint32_t> named[] = {
        { "clBlack", 0x000000 }, { "clMaroon", 0x000080 }, { "clGreen", 0x008000 }, { "clOlive", 0x008080 },
        { "clNavy", 0x800000 }, { "clPurple", 0x800080 }, { "clTeal", 0x808000 }, { "clGray", 0x808080 },
        { "clSilver", 0xC0C0C0 }, { "clRed", 0x0000FF }, { "clLime", 0x00FF00 }, { "clYellow", 0x00FFFF },
        { "clBlue", 0xFF0000 }, { "clFuchsia", 0xFF00FF }, { "clAqua", 0xFFFF00 }, { "clWhite", 0xFFFFFF },
        { "clWindow", 0x80000005 }, { "clWindowText", 0x80000008 }, { "clBtnFace", 0x8000000F },
    };
    for (const auto& [color_name, value] : named) {
        if (text == color_name)
            return value;
    }
    return static_cast<std::uint32_t>(ParseInteger(name, text));
}

// Returns the position in `names`, so their order must match the values the caller gives to the
// positions.
std::size_t ParseEnumeration(const std::string& name, const std::string& text, const std::vector<std::string>& names)
{
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == text)
            return i;
    }
    std::string choices;
    for (const auto& n : names)
        choices += (choices.empty() ? "" : ", ") + n;
    throw Error(ErrorCategory::Convert, fmt::format("'{}' is not a valid value for {} (one of {})", text, name, choices));
}

// The member is captured by reference, but the name is copied because the setter runs long after
// the caller's string may be gone.
void PublishInteger(TPropertyList& list, const std::string& name, std::int32_t& member)
{
    list.push_back({ name, TPropertyKind::Integer, {}, [&member] { return std::to_string(member); },
        [&member, name](const std::string& text) { member = ParseInteger(name, text); } });
}

// Writes "True" or "False", which ParseBoolean reads back since it ignores case.
void PublishBoolean(TPropertyList& list, const std::string& name, bool& member)
{
    list.push_back({ name, TPropertyKind::Boolean, {}, [&member] { return std::string(member ? "True" : "False"); },
        [&member, name](const std::string& text) { member = ParseBoolean(name, text); } });
}

void PublishString(TPropertyList& list, const std::string& name, std::string& member)
{
    list.push_back({ name, TPropertyKind::String, {}, [&member] { return member; },
        [&member](const std::string& text) { member = text; } });
}

// Eight hexadecimal digits with 0x are a form that ParseColor reads back to the same value.
void PublishColor(TPropertyList& list, const std::string& name, std::uint32_t& member)
{
    list.push_back({ name, TPropertyKind::Color, {}, [&member] { return fmt::format("0x{:08X}", member); },
        [&member, name](const std::string& text) { member = ParseColor(name, text); } });
}

void PublishStrings(TPropertyList& list, const std::string& name, std::vector<std::string>& member)
{
    // Lines separated by "\n" in the text form, as a host would pass a multi-line value.
    list.push_back({ name, TPropertyKind::Strings, {},
        [&member] {
            std::string text;
            for (std::size_t i = 0; i < member.size(); ++i)
                text += (i ? "\n" : "") + member[i];
            return text;
        },
        [&member](const std::string& text) {
            member.clear();
            std::size_t start = 0;
            // Empty text leaves the list empty instead of adding one empty line. `start` may equal
            // the size, so a final line break counts: "a\n" gives "a" and an empty line.
            while (start <= text.size() && !text.empty()) {
                std::size_t end = text.find('\n', start);
                if (end == std::string::npos) {
                    member.push_back(text.substr(start));
                    break;
                }
                member.push_back(text.substr(start, end - start));
                start = end + 1;
            }
        } });
}

} // namespace glyphmill
