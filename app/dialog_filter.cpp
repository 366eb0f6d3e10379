/*
 * Turns a '|'-separated list of names and patterns into FLTK's tab and newline form. The text is
 * cut at each '|', each pattern list is cut again at ';', and each pair becomes one line.
 */
#include "app/dialog_filter.h"

#include <vector>

namespace glyphmill {

namespace {

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The test is <= so that text ending in a separator still gives its last, empty part: "a|"
    // yields "a" and "", and empty text yields one empty part.
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string::npos)
            end = text.size();
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// FLTK shows each pattern after its name itself, so a name's own "(*.emf)" would
// appear twice.
std::string without_pattern_suffix(const std::string& name)
{
    // The last " (" is taken, so "Text (old) (*.txt)" keeps "Text (old)".
    std::size_t open = name.rfind(" (");
    if (open != std::string::npos && !name.empty() && name.back() == ')')
        return name.substr(0, open);
    return name;
}

std::string fltk_pattern(const std::string& pattern) { return pattern == "*.*" ? "*" : pattern; }

} // namespace

std::string FltkFilter(const std::string& filter)
{
    std::vector<std::string> parts = split(filter, '|');
    std::string out;
    // A last name with no pattern after it is dropped.
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        std::vector<std::string> each = split(parts[i + 1], ';');
        std::string patterns;
        if (each.size() == 1) {
            patterns = fltk_pattern(each[0]);
        } else {
            // Several patterns become FLTK's "{a,b}" alternatives.
            patterns.push_back('{');
            for (std::size_t k = 0; k < each.size(); ++k) {
                if (k > 0)
                    patterns += ',';
                patterns += fltk_pattern(each[k]);
            }
            patterns += '}';
        }
        if (!out.empty())
            out += '\n';
        out += without_pattern_suffix(parts[i]);
        out += '\t';
        out += patterns;
    }
    return out;
}

} // namespace glyphmill
