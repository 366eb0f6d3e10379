/*
 * Finds the MIME type and the small icon of a file name from the desktop's own files, and ties a
 * loaded program or library to a handle and a path. A type or icon question takes one lock, gets
 * the shared IconLookup for its set of directories, matches the name against the glob rules and,
 * for an icon, turns the type into candidate icon names that are sought through the theme, its
 * parents, hicolor and the plain icon directories. What is read on the way stays in the lookup's
 * maps, so the files are not read again until another set of directories is asked for or
 * ForgetDesktopDatabases drops the lookup. The module functions at the end are independent of this
 * and keep no state but the handle that HInstance computes once.
 */
#include "platform/runtime/shell.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>
#include <filesystem>
#include <fnmatch.h>
#include <fstream>
#include <link.h>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <unistd.h>

namespace glyphmill {

namespace {

namespace fs = std::filesystem;

// The databases are small text files; anything larger is not one of them.
constexpr std::uintmax_t MaxDatabaseFile = 16 * 1024 * 1024;
// The one size that lookups ask for. parse_theme_index sorts a theme's directories by it and
// lookup_in_theme tests against it, so both must use the same value.
constexpr int SmallIconSize = 16;

std::vector<std::string> read_lines(const std::string& path)
{
    std::vector<std::string> lines;
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    // A missing or oversized file gives no lines, just as an empty one does; callers cannot tell
    // these apart and treat them all as nothing to read.
    if (ec || size > MaxDatabaseFile)
        return lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // getline leaves the carriage return of a CRLF file on the line, where it would become
        // part of a pattern, a type or an icon name.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<std::string> split(std::string_view text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The test is <= so that an empty last field counts: "a:" gives "a" and "", and an empty text
    // gives one empty part. Callers therefore have to skip empty parts themselves. The parts are
    // copies, so the text may be a temporary.
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos)
            end = text.size();
        parts.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::string trim(std::string_view text)
{
    std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    std::size_t last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

// A name from a database becomes part of a path: it must stay one path component.
bool safe_component(std::string_view name)
{
    // Dots inside a longer name are allowed; only the two directory names are refused. A zero byte
    // would end the path early once it is passed on as a C string.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos
        && name.find('\0') == std::string_view::npos;
}

std::optional<int> parse_int(const std::string& text)
{
    // At most nine digits, so the largest value is 999999999, which fits an int, and stoi has no
    // reason to throw. Signs and blanks are refused too, which means a result is never negative.
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoi(text);
}

// ---- the shared MIME database ------------------------------------------------

struct GlobRule {
    int weight;
    std::string type;
    std::string pattern;
    bool case_sensitive;
    std::size_t dir_rank; // 0 = most important data directory
};

struct MimeDatabase {
    std::vector<GlobRule> globs;
    std::map<std::string, std::string> icons;         // mime/icons
    std::map<std::string, std::string> generic_icons; // mime/generic-icons
};

// Reads "type:icon name" lines into `map`. The split is at the first colon.
void read_type_map(const std::string& path, std::map<std::string, std::string>& map)
{
    for (const std::string& line : read_lines(path)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        // The more important directory was read first and keeps its entry.
        map.emplace(line.substr(0, colon), line.substr(colon + 1));
    }
}

// shared-mime-info's globs2: "weight:type:pattern[:flags]"; the older globs file
// has "type:pattern" with the default weight 50. "__NOGLOBS__" in a directory
// drops the type's patterns of less important directories.
MimeDatabase load_mime_database(const TDesktopDirs& dirs)
{
    MimeDatabase db;
    std::set<std::string> no_globs;
    // DataDirs is ordered from most to least important. The __NOGLOBS__ rule and the
    // first-entry-wins maps both depend on reading it in that order.
    for (std::size_t rank = 0; rank < dirs.DataDirs.size(); ++rank) {
        if (dirs.DataDirs[rank].empty())
            continue;
        std::string mime_dir = dirs.DataDirs[rank] + "/mime/";
        std::vector<GlobRule> rules;
        // Types dropped by this directory are held apart from no_globs until its file has been
        // read, because the marker spares the directory's own patterns. With
        // "50:text/plain:__NOGLOBS__" and "50:text/plain:*.foo" in the first directory, *.foo
        // stays, and text/plain patterns from the second directory on are left out.
        std::set<std::string> dropped_here;
        auto add = [&](int weight, std::string type, std::string pattern, bool cs) {
            if (pattern == "__NOGLOBS__") {
                dropped_here.insert(type);
                return;
            }
            if (!no_globs.contains(type) && !type.empty() && !pattern.empty())
                rules.push_back({ weight, std::move(type), std::move(pattern), cs, rank });
        };
        std::error_code ec;
        // The older globs file is read only where globs2 does not exist; reading both would add
        // the same patterns twice, once without their weights and flags.
        if (fs::exists(mime_dir + "globs2", ec)) {
            for (const std::string& line : read_lines(mime_dir + "globs2")) {
                if (line.empty() || line[0] == '#')
                    continue;
                std::vector<std::string> fields = split(line, ':');
                if (fields.size() < 3)
                    continue;
                auto weight = parse_int(fields[0]);
                if (!weight)
                    continue;
                bool cs = fields.size() > 3 && fields[3].find("cs") != std::string::npos;
                add(*weight, fields[1], fields[2], cs);
            }
        } else {
            for (const std::string& line : read_lines(mime_dir + "globs")) {
                if (line.empty() || line[0] == '#')
                    continue;
                std::size_t colon = line.find(':');
                if (colon != std::string::npos)
                    add(50, line.substr(0, colon), line.substr(colon + 1), false);
            }
        }
        db.globs.insert(db.globs.end(), rules.begin(), rules.end());
        no_globs.insert(dropped_here.begin(), dropped_here.end());
        read_type_map(mime_dir + "icons", db.icons);
        read_type_map(mime_dir + "generic-icons", db.generic_icons);
    }
    return db;
}

// Picks the matching rule with the greatest weight, then the longest pattern, then the most
// important directory; on a full tie the earlier rule stays. For "a.tar.gz" with "*.gz" and
// "*.tar.gz" both at weight 50, the second wins with 8 characters against 4. No match gives an
// empty string.
std::string match_mime_type(const MimeDatabase& db, std::string_view file_name)
{
    // fnmatch needs a zero-terminated string, which a string_view does not promise.
    std::string name(file_name);
    const GlobRule* best = nullptr;
    for (const GlobRule& rule : db.globs) {
        if (fnmatch(rule.pattern.c_str(), name.c_str(), rule.case_sensitive ? 0 : FNM_CASEFOLD) != 0)
            continue;
        if (!best || rule.weight > best->weight
            || (rule.weight == best->weight
                && (rule.pattern.size() > best->pattern.size()
                    || (rule.pattern.size() == best->pattern.size() && rule.dir_rank < best->dir_rank))))
            best = &rule;
    }
    return best ? best->type : std::string();
}

// ---- icon themes (the freedesktop icon theme layout) -----------------------

enum class DirType { Fixed, Scalable, Threshold };

struct ThemeDir {
    std::string path; // relative to the theme's directory
    DirType type = DirType::Threshold;
    int size = 0, min_size = 0, max_size = 0, threshold = 2, scale = 1;

    // Whether the directory serves icons of size `want` without falling back on the nearest one. A
    // Threshold directory of size 18 with threshold 2 covers 16 to 20 and so matches 16; one of
    // size 24 covers 22 to 26 and does not.
    [[nodiscard]] bool matches(int want) const
    {
        switch (type) {
        case DirType::Fixed:
            return size == want;
        case DirType::Scalable:
            return min_size <= want && want <= max_size;
        case DirType::Threshold:
            return size - threshold <= want && want <= size + threshold;
        }
        return false;
    }
    // How far the directory is from `want`, for ranking those that do not match. A Fixed directory
    // of size 48 is 32 away from 16; a Scalable one from 32 to 256 is 16 away, measured from the
    // nearer end of its range.
    [[nodiscard]] int distance(int want) const
    {
        switch (type) {
        case DirType::Fixed:
            return std::abs(size - want);
        case DirType::Scalable:
            return want < min_size ? min_size - want : want > max_size ? want - max_size : 0;
        case DirType::Threshold:
            return want < size - threshold ? min_size - want : want > size + threshold ? want - max_size : 0;
        }
        return INT_MAX;
    }
};

// The pointers in by_distance point at elements of dirs. Moving a Theme keeps them valid, since
// the vector hands over its storage, but a copy would still point into the source.
struct Theme {
    std::vector<ThemeDir> dirs;
    std::vector<std::string> parents;
    // The directories ordered by their distance from the small size, those that
    // match it first; stable, so the index's order breaks ties.
    std::vector<const ThemeDir*> by_distance;
};

// Reads an index.theme in two passes: first all sections into maps, then the "Icon Theme" section,
// whose Directories list names the other sections to use. Two passes let a directory's section
// stand anywhere in the file. Gives nullopt when the file is missing, empty or has no such
// section, and load_theme then tries the next icon directory.
std::optional<Theme> parse_theme_index(const std::string& path)
{
    std::vector<std::string> lines = read_lines(path);
    if (lines.empty())
        return std::nullopt;
    std::map<std::string, std::map<std::string, std::string>> sections;
    std::string section;
    for (const std::string& raw : lines) {
        std::string line = trim(raw);
        if (line.empty() || line[0] == '#')
            continue;
        // A line that passes both tests has at least two characters, so the length minus 2 below
        // cannot wrap.
        if (line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        std::size_t equals = line.find('=');
        // emplace keeps the first of two equal keys in a section. Keys ahead of any header land in
        // the section with the empty name, which the directory loop skips.
        if (equals != std::string::npos)
            sections[section].emplace(trim(line.substr(0, equals)), trim(line.substr(equals + 1)));
    }
    auto head = sections.find("Icon Theme");
    if (head == sections.end())
        return std::nullopt;
    Theme theme;
    auto value = [](const std::map<std::string, std::string>& keys, const char* key) {
        auto it = keys.find(key);
        return it == keys.end() ? std::string() : it->second;
    };
    for (const std::string& parent : split(value(head->second, "Inherits"), ',')) {
        // A missing Inherits key arrives here as one empty part, which this test refuses. Parent
        // names later become directory names, so the test is on the trimmed text that is stored.
        if (safe_component(trim(parent)))
            theme.parents.push_back(trim(parent));
    }
    for (const std::string& entry : split(value(head->second, "Directories"), ',')) {
        std::string dir = trim(entry);
        auto keys = sections.find(dir);
        // An entry counts only if it has a section of its own. Slashes inside are normal, as in
        // "16x16/apps", so safe_component would be too strict here; absolute paths and anything
        // with ".." are refused instead, to stay below the theme's directory.
        if (dir.empty() || keys == sections.end() || dir.find("..") != std::string::npos || dir[0] == '/')
            continue;
        ThemeDir d;
        d.path = dir;
        auto size = parse_int(value(keys->second, "Size"));
        // Size is the one key that must be there and be a plain number, as the defaults of MinSize
        // and MaxSize come from it.
        if (!size)
            continue;
        d.size = *size;
        std::string type = value(keys->second, "Type");
        d.type = type == "Fixed" ? DirType::Fixed : type == "Scalable" ? DirType::Scalable : DirType::Threshold;
        d.min_size = parse_int(value(keys->second, "MinSize")).value_or(d.size);
        d.max_size = parse_int(value(keys->second, "MaxSize")).value_or(d.size);
        d.threshold = parse_int(value(keys->second, "Threshold")).value_or(2);
        d.scale = parse_int(value(keys->second, "Scale")).value_or(1);
        // Directories meant for a display scale other than 1 are left out, so the lookup never has
        // to compare scales.
        if (d.scale == 1)
            theme.dirs.push_back(std::move(d));
    }
    // Taken only once dirs is complete: another push_back could move the elements and leave these
    // pointers dangling.
    for (const ThemeDir& dir : theme.dirs)
        theme.by_distance.push_back(&dir);
    // A match sorts as -1, ahead of a distance of 0 or more. Fixed directories of size 48, 16 and
    // 22 get the keys 32, -1 and 6 and end up in the order 16, 22, 48.
    std::stable_sort(theme.by_distance.begin(), theme.by_distance.end(), [](const ThemeDir* a, const ThemeDir* b) {
        int da = a->matches(SmallIconSize) ? -1 : a->distance(SmallIconSize);
        int db = b->matches(SmallIconSize) ? -1 : b->distance(SmallIconSize);
        return da < db;
    });
    return theme;
}

// GTK's icon-theme.cache beside a theme's index (format in GTK's docs/iconcache.txt):
// a hash table from icon names to the theme directories that hold them, with the
// file suffixes present. All numbers are big-endian. With it, a lookup needs no
// listing of the theme's directories, most of whose cost is names that are in none.
class ThemeCache {
public:
    // Reads and checks the cache of one theme root; `theme_root` must end in "/". Any doubt about
    // the file gives nullopt, and in_theme_directory then lists directories instead, so a bad
    // cache costs time but not the icon.
    static std::optional<ThemeCache> load(const std::string& theme_root)
    {
        // A cache older than its theme's directory is stale, and ignored, as GTK does.
        std::string file = theme_root + "icon-theme.cache";
        std::error_code ec;
        auto cache_time = fs::last_write_time(file, ec);
        if (ec)
            return std::nullopt;
        auto dir_time = fs::last_write_time(theme_root, ec);
        if (ec || cache_time < dir_time)
            return std::nullopt;
        auto size = fs::file_size(file, ec);
        // The header fields read below take up the first 12 bytes.
        if (ec || size < 12 || size > MaxDatabaseFile)
            return std::nullopt;
        ThemeCache cache;
        cache.m_data.resize(static_cast<std::size_t>(size));
        std::ifstream in(file, std::ios::binary);
        if (!in.read(reinterpret_cast<char*>(cache.m_data.data()), static_cast<std::streamsize>(size)))
            return std::nullopt;
        std::uint32_t major = cache.u16(0), hash = cache.u32(4), directories = cache.u32(8);
        if (major != 1 || !cache.m_ok)
            return std::nullopt;
        std::uint32_t count = cache.u32(directories);
        // An offset takes four bytes, so a file cannot hold more of them than a quarter of its
        // size. Checking this first keeps a damaged count from driving the loop below.
        if (!cache.m_ok || count > cache.m_data.size() / 4)
            return std::nullopt;
        // Image entries refer to directories by their position in this list, so each one is kept
        // in its place, even if it is empty or repeated.
        for (std::uint32_t i = 0; i < count; ++i)
            cache.m_directories.push_back(cache.string_at(cache.u32(directories + 4 + 4 * i)));
        cache.m_hash = hash;
        cache.m_buckets = cache.u32(hash);
        // Catches a directory name that ran past the end of the file as well as a bad hash table.
        // A bucket count of zero would make images_of divide by zero.
        if (!cache.m_ok || cache.m_buckets == 0 || cache.m_buckets > cache.m_data.size() / 4)
            return std::nullopt;
        return cache;
    }

    // Suffix flags of the icon `name` in directory `path`: 1 .xpm, 2 .svg, 4 .png.
    [[nodiscard]] unsigned flags(const std::string& name, const std::string& path)
    {
        // The same name is asked for once per theme directory, so the whole answer is kept after
        // the first time. An empty list is kept too, which makes a name the cache lacks just as
        // cheap.
        auto it = m_icons.find(name);
        if (it == m_icons.end())
            it = m_icons.emplace(name, images_of(name)).first;
        // `path` has to be spelled as in the cache's directory list, since this is a plain text
        // comparison. A directory that is not listed for the icon gives 0, that is, no file.
        for (const auto& [directory, flags] : it->second) {
            if (directory == path)
                return flags;
        }
        return 0;
    }

private:
    // Follows the chain of the name's hash bucket. A chain entry holds the offsets of the next
    // entry, of the name and of the image list, four bytes each; the image list is a count
    // followed by 8-byte items that begin with a directory index and the suffix flags.
    std::vector<std::pair<std::string, unsigned>> images_of(const std::string& name)
    {
        std::vector<std::pair<std::string, unsigned>> images;
        // The hash of GTK's cache: h = h * 31 + c over the name's bytes as signed chars.
        std::uint32_t h = 0;
        // The shift form is h * 31 modulo 2^32. "ab" gives 97 * 31 + 98 = 3105; with 11 buckets
        // that is bucket 3, whose offset lies at m_hash + 4 + 12. Bytes from 0x80 up must count as
        // negative (0xC3 as -61), or names with such bytes would be sought in the wrong bucket.
        if (!name.empty()) {
            h = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(name[0])));
            for (std::size_t i = 1; i < name.size(); ++i)
                h = (h << 5) - h + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(name[i])));
        }
        std::uint32_t offset = u32(m_hash + 4 + 4 * (h % m_buckets));
        // A chain can be no longer than the file has icon entries; a loop ends there.
        for (std::size_t steps = 0; m_ok && offset != 0xFFFFFFFF && steps < m_data.size() / 12; ++steps) {
            // Different names can share a bucket, so the text decides, not the hash.
            if (string_at(u32(offset + 4)) == name) {
                std::uint32_t list = u32(offset + 8);
                std::uint32_t count = u32(list);
                for (std::uint32_t i = 0; m_ok && i < count && i < m_data.size() / 8; ++i) {
                    std::uint16_t directory = u16(list + 4 + 8 * i);
                    unsigned flags = u16(list + 6 + 8 * i);
                    // A directory index beyond the list is passed over, and the remaining images
                    // are still used.
                    if (m_ok && directory < m_directories.size())
                        images.emplace_back(m_directories[directory], flags);
                }
                break;
            }
            offset = u32(offset);
        }
        m_ok = true; // a damaged entry spoils only its own lookup
        return images;
    }

    // Reads outside the file give 0 and clear m_ok, here and in u32, so callers can make several
    // reads in a row and test the flag once. The offset is 64 bits wide, so adding the field's
    // length to a 32-bit offset cannot wrap.
    std::uint32_t u16(std::uint64_t at)
    {
        if (at + 2 > m_data.size()) {
            m_ok = false;
            return 0;
        }
        return static_cast<std::uint32_t>(m_data[at] << 8 | m_data[at + 1]);
    }
    std::uint32_t u32(std::uint64_t at)
    {
        if (at + 4 > m_data.size()) {
            m_ok = false;
            return 0;
        }
        return static_cast<std::uint32_t>(m_data[at]) << 24 | static_cast<std::uint32_t>(m_data[at + 1]) << 16
            | static_cast<std::uint32_t>(m_data[at + 2]) << 8 | m_data[at + 3];
    }
    // Collects bytes up to the terminating zero. Text that reaches the end of the file without one
    // clears m_ok.
    std::string string_at(std::uint64_t at)
    {
        std::string text;
        for (; at < m_data.size() && m_data[at] != 0; ++at)
            text += static_cast<char>(m_data[at]);
        if (at >= m_data.size())
            m_ok = false;
        return text;
    }

    std::vector<std::uint8_t> m_data;
    std::vector<std::string> m_directories;
    std::uint32_t m_hash = 0;
    std::uint32_t m_buckets = 0;
    // Stays false after a failed read until images_of sets it again; load gives up on the cache if
    // it is false at the end.
    bool m_ok = true;
    std::map<std::string, std::vector<std::pair<std::string, unsigned>>> m_icons;
};

// Everything read for one set of directories, kept for the process: the registry
// asks thirteen times in a row, and each answer would read the same files.
class IconLookup {
public:
    // m_mime is built from m_dirs, not from the parameter, which has been moved from by then. This
    // needs m_dirs to be declared before m_mime. The extra icon directories go ahead of the data
    // directories, so a user's own icon is found first.
    explicit IconLookup(TDesktopDirs dirs)
        : m_dirs(std::move(dirs))
        , m_mime(load_mime_database(m_dirs))
    {
        for (const std::string& dir : m_dirs.ExtraIconDirs) {
            if (!dir.empty())
                m_icon_dirs.push_back(dir);
        }
        for (const std::string& data : m_dirs.DataDirs) {
            if (!data.empty())
                m_icon_dirs.push_back(data + "/icons");
        }
    }

    [[nodiscard]] const TDesktopDirs& dirs() const { return m_dirs; }
    [[nodiscard]] std::string mime_type(std::string_view file_name) const { return match_mime_type(m_mime, file_name); }

    // Tries icon names from specific to general. For image/png these are the entry in the icons
    // map, "image-png", the entry in the generic-icons map and "image-x-generic". An unknown type
    // gives an empty result; a known type without an icon still gives its MimeType.
    TShellIcon icon_for(std::string_view file_name)
    {
        TShellIcon icon;
        icon.MimeType = mime_type(file_name);
        if (icon.MimeType.empty())
            return icon;
        std::vector<std::string> names;
        if (auto it = m_mime.icons.find(icon.MimeType); it != m_mime.icons.end())
            names.push_back(it->second);
        std::string dashed = icon.MimeType;
        std::replace(dashed.begin(), dashed.end(), '/', '-');
        names.push_back(dashed);
        if (auto it = m_mime.generic_icons.find(icon.MimeType); it != m_mime.generic_icons.end())
            names.push_back(it->second);
        names.push_back(icon.MimeType.substr(0, icon.MimeType.find('/')) + "-x-generic");
        for (const std::string& name : names) {
            // The names come from the databases or are built from a type found there, and they go
            // into a path next.
            if (!safe_component(name))
                continue;
            std::string file = find_icon(name);
            if (!file.empty()) {
                icon.IconName = name;
                icon.FileName = file;
                return icon;
            }
        }
        return icon;
    }

private:
    std::string find_icon(const std::string& name)
    {
        // Shared by both tree searches: if the chosen theme already led to hicolor through its
        // parents, the second search returns at once.
        std::set<std::string> visited;
        if (safe_component(m_dirs.Theme)) {
            std::string found = find_in_theme_tree(name, m_dirs.Theme, visited);
            if (!found.empty())
                return found;
        }
        std::string found = find_in_theme_tree(name, "hicolor", visited);
        if (!found.empty())
            return found;
        // The last resort is icons outside any theme, lying directly in the icon directories and
        // then in the pixmap directories.
        std::vector<std::string> bases = m_icon_dirs;
        bases.insert(bases.end(), m_dirs.PixmapDirs.begin(), m_dirs.PixmapDirs.end());
        for (const std::string& base : bases) {
            if (base.empty())
                continue;
            if (std::string file = in_directory(base, name); !file.empty())
                return file;
        }
        return {};
    }

    std::string find_in_theme_tree(const std::string& name, const std::string& theme_name, std::set<std::string>& visited)
    {
        // Themes may inherit from each other in a circle or share a parent; visiting a theme once
        // per search ends the recursion and saves repeats.
        if (!visited.insert(theme_name).second)
            return {};
        const Theme* theme = load_theme(theme_name);
        if (!theme)
            return {};
        if (std::string found = lookup_in_theme(name, theme_name, *theme); !found.empty())
            return found;
        // Depth first: a parent's own ancestors are searched before the next parent. `theme` stays
        // valid while the recursion loads more themes, because adding to m_themes does not move
        // its entries.
        for (const std::string& parent : theme->parents) {
            if (std::string found = find_in_theme_tree(name, parent, visited); !found.empty())
                return found;
        }
        return {};
    }

    std::string lookup_in_theme(const std::string& name, const std::string& theme_name, const Theme& theme)
    {
        const std::vector<std::string>& roots = theme_roots(theme_name);
        for (const ThemeDir* dir : theme.by_distance) {
            // Ends this pass at the first directory that does not match, relying on the order of
            // by_distance. Within one directory the roots are tried in order, so the size decides
            // before the place does.
            if (!dir->matches(SmallIconSize))
                break;
            for (const std::string& root : roots) {
                if (std::string file = in_theme_directory(root, dir->path, name); !file.empty())
                    return file;
            }
        }
        // No icon at the size: the nearest one; the directories are sorted by their
        // distance from it, so the first found is the nearest.
        for (const ThemeDir* dir : theme.by_distance) {
            for (const std::string& root : roots) {
                if (std::string file = in_theme_directory(root, dir->path, name); !file.empty())
                    return file;
            }
        }
        return {};
    }

    // The icon in one directory of a theme root: from the root's cache when it has a
    // valid one, else from a listing of the directory.
    std::string in_theme_directory(const std::string& root, const std::string& path, const std::string& name)
    {
        auto it = m_caches.find(root);
        // A failed load is stored as nullopt, so a root without a usable cache is not tried again
        // for each icon.
        if (it == m_caches.end())
            it = m_caches.emplace(root, ThemeCache::load(root)).first;
        if (!it->second)
            return in_directory(root + path, name);
        // The cache's word is taken as it is: the path is put together from the flags without
        // looking at the disk, and flags of 0 mean no icon here without a listing. The suffix
        // order is the same as in in_directory, so both ways prefer .png.
        unsigned flags = it->second->flags(name, path);
        for (auto [bit, extension] : { std::pair { 4u, ".png" }, { 2u, ".svg" }, { 1u, ".xpm" } }) {
            if (flags & bit)
                return root + path + "/" + name + extension;
        }
        return {};
    }

    // The theme's directory under each icon directory that has one, ending in "/".
    const std::vector<std::string>& theme_roots(const std::string& theme_name)
    {
        // The roots keep the order of m_icon_dirs, which is what lets a user's copy of a theme
        // come before the system's. The final "/" is needed by ThemeCache::load and by the paths
        // built from a root.
        auto it = m_roots.find(theme_name);
        if (it == m_roots.end()) {
            std::vector<std::string> roots;
            for (const std::string& base : m_icon_dirs) {
                std::error_code ec;
                if (fs::is_directory(base + "/" + theme_name, ec))
                    roots.push_back(base + "/" + theme_name + "/");
            }
            it = m_roots.emplace(theme_name, std::move(roots)).first;
        }
        return it->second;
    }

    // The first icon directory with a usable index.theme defines the theme, even though its icons
    // may lie under several roots. Themes that are not found are remembered as nullopt and give a
    // null pointer.
    const Theme* load_theme(const std::string& theme_name)
    {
        auto it = m_themes.find(theme_name);
        if (it == m_themes.end()) {
            std::optional<Theme> theme;
            for (const std::string& base : m_icon_dirs) {
                theme = parse_theme_index(base + "/" + theme_name + "/index.theme");
                if (theme)
                    break;
            }
            it = m_themes.emplace(theme_name, std::move(theme)).first;
        }
        return it->second ? &*it->second : nullptr;
    }

    // The icon file `name`.png, .svg or .xpm in `directory`, from one listing of it.
    std::string in_directory(const std::string& directory, const std::string& name)
    {
        auto it = m_listings.find(directory);
        if (it == m_listings.end()) {
            std::unordered_set<std::string> files;
            // A directory that cannot be opened keeps an empty listing, so it is not tried again.
            // Files added after the listing stay unseen for the life of this lookup.
            if (DIR* dir = opendir(directory.c_str())) {
                while (const dirent* entry = readdir(dir))
                    files.emplace(entry->d_name);
                closedir(dir);
            }
            it = m_listings.emplace(directory, std::move(files)).first;
        }
        for (const char* extension : { ".png", ".svg", ".xpm" }) {
            if (it->second.contains(name + extension))
                return directory + "/" + name + extension;
        }
        return {};
    }

    TDesktopDirs m_dirs;
    MimeDatabase m_mime;
    std::vector<std::string> m_icon_dirs;
    std::map<std::string, std::optional<Theme>> m_themes; // node-based: by_distance points into it
    std::map<std::string, std::vector<std::string>> m_roots;
    std::unordered_map<std::string, std::unordered_set<std::string>> m_listings;
    std::map<std::string, std::optional<ThemeCache>> m_caches;
};

// Guards g_lookup and everything inside it. Even a question about an icon changes the lookup, as
// it fills the maps, so readers need the lock too.
std::mutex g_lookup_mutex;
std::optional<IconLookup> g_lookup;

// Call with g_lookup_mutex held, and use the reference only while holding it: a call with other
// directories destroys the object. Only one set is kept, so switching back and forth between two
// sets reads the files each time.
IconLookup& lookup_for(const TDesktopDirs& dirs)
{
    if (!g_lookup || g_lookup->dirs() != dirs)
        g_lookup.emplace(dirs);
    return *g_lookup;
}

// Splits a colon-separated path list, dropping relative and empty entries. "/a/:b:/" gives "/a"
// and "/": trailing slashes go, but the root keeps its own. A null `list`, which getenv returns
// for an unset variable, gives no entries.
std::vector<std::string> absolute_entries(const char* list)
{
    std::vector<std::string> dirs;
    if (!list)
        return dirs;
    for (std::string& dir : split(list, ':')) {
        while (dir.size() > 1 && dir.back() == '/')
            dir.pop_back();
        if (!dir.empty() && dir[0] == '/')
            dirs.push_back(dir);
    }
    return dirs;
}

} // namespace

// The linker's symbol for the ELF header of the object being linked (the program or
// the shared library this code is in); weak, for a linker that does not define it.
extern "C" [[gnu::weak, gnu::visibility("hidden")]] const char __ehdr_start;

HMODULE HInstance()
{
    // Asked once for every format registered at start-up. The object's header is where
    // its mapping begins, dladdr's base address, which dladdr finds by walking the loaded
    // objects' symbol tables (50 k instructions of every run).
    static const HMODULE module = []() -> HMODULE {
        // A weak symbol that was not defined has a null address; dladdr then takes over. If that
        // fails as well, the handle is null, and it stays so because the result is kept.
        if (&__ehdr_start)
            return static_cast<HMODULE>(&__ehdr_start);
        Dl_info info {};
        return dladdr(reinterpret_cast<void*>(&HInstance), &info) == 0 ? nullptr : info.dli_fbase;
    }();
    return module;
}

// Walks the loaded objects and compares each one's start of mapping with `module`, so the handle
// must be a base address such as HInstance returns. A handle that fits no object gives an empty
// string.
std::string ModuleFileName(HMODULE module)
{
    struct Search {
        HMODULE module;
        std::string name;
        bool found = false;
    } search { module, {}, false };
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            // All bits set stands for "no loadable segment yet"; an object that still has it after
            // the loop is skipped.
            ElfW(Addr) lowest = ~ElfW(Addr) { 0 };
            for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
                if (info->dlpi_phdr[i].p_type == PT_LOAD)
                    lowest = std::min(lowest, info->dlpi_phdr[i].p_vaddr);
            }
            if (lowest == ~ElfW(Addr) { 0 })
                return 0;
            auto page = static_cast<ElfW(Addr)>(sysconf(_SC_PAGESIZE));
            // The load address plus the lowest segment address, rounded down to a page, is where
            // the mapping begins. A program linked to a fixed address has dlpi_addr 0 and, say, a
            // lowest segment at 0x400000, which gives 0x400000; a shared library usually has its
            // lowest segment at 0, so the load address itself is the base.
            ElfW(Addr) base = (info->dlpi_addr + lowest) & ~(page - 1);
            if (reinterpret_cast<HMODULE>(base) != s->module)
                return 0;
            s->name = info->dlpi_name ? info->dlpi_name : "";
            s->found = true;
            // A nonzero result ends the walk; 0 goes on to the next object.
            return 1;
        },
        &search);
    // `found` tells the program, which matched without a name, from a handle that matched nothing;
    // only the first may take the path of the running executable.
    if (search.found && search.name.empty()) {
        // The program itself has no name in the loader's list.
        std::error_code ec;
        search.name = fs::read_symlink("/proc/self/exe", ec).string();
    }
    return search.name;
}

// Builds the directories in order of importance, which the MIME and icon lookups rely on: the
// user's data directory, then the system's. HOME counts only if it is absolute, and without it
// there is no fallback for XDG_DATA_HOME and no .icons directory. Theme is not set here.
TDesktopDirs DesktopDirsFromEnvironment()
{
    TDesktopDirs dirs;
    const char* home = std::getenv("HOME");
    bool has_home = home && home[0] == '/';
    std::vector<std::string> data_home = absolute_entries(std::getenv("XDG_DATA_HOME"));
    if (!data_home.empty())
        dirs.DataDirs.push_back(data_home.front());
    else if (has_home)
        dirs.DataDirs.push_back(std::string(home) + "/.local/share");
    std::vector<std::string> data_dirs = absolute_entries(std::getenv("XDG_DATA_DIRS"));
    // Also applies when the variable is set but holds no absolute path.
    if (data_dirs.empty())
        data_dirs = { "/usr/local/share", "/usr/share" };
    dirs.DataDirs.insert(dirs.DataDirs.end(), data_dirs.begin(), data_dirs.end());
    if (has_home)
        dirs.ExtraIconDirs.push_back(std::string(home) + "/.icons");
    dirs.PixmapDirs.push_back("/usr/share/pixmaps");
    return dirs;
}

std::string MimeTypeOfFileName(std::string_view file_name, const TDesktopDirs& dirs)
{
    // Taking the lock and building the lookup are inside the try, so any failure comes out as an
    // empty string, the same answer as for an unknown type.
    try {
        std::lock_guard lock(g_lookup_mutex);
        return lookup_for(dirs).mime_type(file_name);
    } catch (...) {
        return {};
    }
}

TShellIcon ShellFileTypeIcon(std::string_view file_name, const TDesktopDirs& dirs)
{
    try {
        std::lock_guard lock(g_lookup_mutex);
        return lookup_for(dirs).icon_for(file_name);
    } catch (...) {
        // No icon is a valid answer; a failure to read the desktop's files is one.
        return {};
    }
}

// Reads the environment on each call, so a changed variable leads to a different set of
// directories and with it a fresh lookup.
TShellIcon ShellFileTypeIcon(std::string_view file_name) { return ShellFileTypeIcon(file_name, DesktopDirsFromEnvironment()); }

// Makes the next question read the files again, for example after icons or types were installed.
// It waits for a lookup in progress; answers already given are values of their own and stay valid.
void ForgetDesktopDatabases()
{
    std::lock_guard lock(g_lookup_mutex);
    g_lookup.reset();
}

} // namespace glyphmill
