#include "platform/gdi/font_resolver.h"

#include "platform/format/gdi_constants.h"
#include "platform/gdi/drawing.h"
#include "platform/io/errors.h"

#include "platform/gdi/graphics_libraries.h"

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

#include <unistd.h>

namespace glyphmill {

namespace {

// Builds the key form that the suffix and family tables are written in: lower-case ASCII without
// outer spaces. Non-ASCII units become '?', so a name that contains one matches no table entry and
// ends up as the default kind.
std::string ascii_lower(std::u16string_view face)
{
    std::string out;
    for (char16_t c : face) {
        // A face name may come from a fixed-size field, so whatever follows a NUL is not part of
        // it.
        if (c == 0)
            break;
        if (c < 0x80)
            out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
        else
            out.push_back('?');
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    while (!out.empty() && out.front() == ' ')
        out.erase(out.begin());
    return out;
}

// Windows ships script variants of its core faces under suffixed names ("Arial CE",
// "Times New Roman Cyr"); they share the metrics of the base face.
std::string strip_script_suffix(std::string name)
{
    static const char* const suffixes[] = { " ce", " cyr", " greek", " tur", " baltic", " (hebrew)", " (arabic)",
        " (vietnamese)" };
    for (const char* suffix : suffixes) {
        std::string s = suffix;
        // The strict size comparison keeps a name from being reduced to nothing. "arial ce" has 8
        // characters and the suffix 3, so the first 5 remain: "arial". One suffix at most is
        // removed.
        if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0)
            return name.substr(0, name.size() - s.size());
    }
    return name;
}

// The classes of face that get different substitutes. Symbol and Wide share one family in
// family_of but stay apart here, because MappedFamily lets a wide-script character set override
// the other kinds and not Symbol.
enum class Kind { Sans, SansNarrow, Serif, Mono, Symbol, Wide };

// Expects a name already lowered and stripped of its script suffix, since the lookup is exact. A
// new key must be written in that form or it can never match. Unknown names count as Sans.
Kind kind_of(const std::string& name)
{
    static const std::map<std::string, Kind> table = {
        { "arial", Kind::Sans }, { "helvetica", Kind::Sans }, { "ms sans serif", Kind::Sans },
        { "microsoft sans serif", Kind::Sans }, { "ms shell dlg", Kind::Sans }, { "ms shell dlg 2", Kind::Sans },
        { "tahoma", Kind::Sans }, { "verdana", Kind::Sans }, { "segoe ui", Kind::Sans }, { "calibri", Kind::Sans },
        { "system", Kind::Sans }, { "small fonts", Kind::Sans }, { "trebuchet ms", Kind::Sans },
        { "lucida sans unicode", Kind::Sans }, { "arial unicode ms", Kind::Sans }, { "century gothic", Kind::Sans },
        { "liberation sans", Kind::Sans }, { "sans-serif", Kind::Sans }, { "sans", Kind::Sans },
        { "arial narrow", Kind::SansNarrow }, { "liberation sans narrow", Kind::SansNarrow },
        { "times new roman", Kind::Serif }, { "times", Kind::Serif }, { "ms serif", Kind::Serif },
        { "georgia", Kind::Serif }, { "garamond", Kind::Serif }, { "book antiqua", Kind::Serif },
        { "palatino linotype", Kind::Serif }, { "cambria", Kind::Serif }, { "roman", Kind::Serif },
        { "century schoolbook", Kind::Serif }, { "liberation serif", Kind::Serif }, { "serif", Kind::Serif },
        { "courier new", Kind::Mono }, { "courier", Kind::Mono }, { "consolas", Kind::Mono },
        { "lucida console", Kind::Mono }, { "fixedsys", Kind::Mono }, { "terminal", Kind::Mono },
        { "liberation mono", Kind::Mono }, { "monospace", Kind::Mono },
        { "symbol", Kind::Symbol }, { "wingdings", Kind::Symbol }, { "wingdings 2", Kind::Symbol },
        { "wingdings 3", Kind::Symbol }, { "webdings", Kind::Symbol }, { "marlett", Kind::Symbol },
        { "opensymbol", Kind::Symbol }, { "dejavu sans", Kind::Wide },
    };
    auto it = table.find(name);
    return it == table.end() ? Kind::Sans : it->second;
}

// Character sets whose scripts Liberation does not cover ([MS-WMF] 2.1.1.5).
bool wide_script_charset(std::uint8_t charset)
{
    switch (charset) {
    case 128: // SHIFTJIS
    case 129: // HANGUL
    case 130: // JOHAB
    case 134: // GB2312
    case 136: // CHINESEBIG5
    case 177: // HEBREW
    case 178: // ARABIC
    case 222: // THAI
        return true;
    default:
        return false;
    }
}

// The names returned here are compared exactly with what fontconfig reports in match_family, and
// "DejaVu Sans" is also tested literally in ResolveFont, so a change of spelling has to be made in
// all of these places.
const char* family_of(Kind kind)
{
    switch (kind) {
    case Kind::SansNarrow:
        return "Liberation Sans Narrow";
    case Kind::Serif:
        return "Liberation Serif";
    case Kind::Mono:
        return "Liberation Mono";
    case Kind::Symbol:
    case Kind::Wide:
        return "DejaVu Sans";
    case Kind::Sans:
        break;
    }
    return "Liberation Sans";
}

// The Symbol font's encoding (codes 0x20 to 0xFF) as Unicode, so text set in Symbol
// shows its Greek letters and mathematical signs in a face that has them.
constexpr char16_t symbol_to_unicode[224] = {
    0x0020, 0x0021, 0x2200, 0x0023, 0x2203, 0x0025, 0x0026, 0x220B, 0x0028, 0x0029, 0x2217, 0x002B, 0x002C, 0x2212,
    0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x2245, 0x0391, 0x0392, 0x03A7, 0x0394, 0x0395, 0x03A6, 0x0393, 0x0397, 0x0399,
    0x03D1, 0x039A, 0x039B, 0x039C, 0x039D, 0x039F, 0x03A0, 0x0398, 0x03A1, 0x03A3, 0x03A4, 0x03A5, 0x03C2, 0x03A9,
    0x039E, 0x03A8, 0x0396, 0x005B, 0x2234, 0x005D, 0x22A5, 0x005F, 0x203E, 0x03B1, 0x03B2, 0x03C7, 0x03B4, 0x03B5,
    0x03C6, 0x03B3, 0x03B7, 0x03B9, 0x03D5, 0x03BA, 0x03BB, 0x03BC, 0x03BD, 0x03BF, 0x03C0, 0x03B8, 0x03C1, 0x03C3,
    0x03C4, 0x03C5, 0x03D6, 0x03C9, 0x03BE, 0x03C8, 0x03B6, 0x007B, 0x007C, 0x007D, 0x223C, 0x0020,
    // 0x80 to 0x9F are unassigned.
    0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020,
    0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020, 0x0020,
    0x0020, 0x0020, 0x0020, 0x0020,
    0x20AC, 0x03D2, 0x2032, 0x2264, 0x2044, 0x221E, 0x0192, 0x2663, 0x2666, 0x2665, 0x2660, 0x2194, 0x2190, 0x2191,
    0x2192, 0x2193, 0x00B0, 0x00B1, 0x2033, 0x2265, 0x00D7, 0x221D, 0x2202, 0x2022, 0x00F7, 0x2260, 0x2261, 0x2248,
    0x2026, 0x23D0, 0x23AF, 0x21B5, 0x2135, 0x2111, 0x211C, 0x2118, 0x2297, 0x2295, 0x2205, 0x2229, 0x222A, 0x2283,
    0x2287, 0x2284, 0x2282, 0x2286, 0x2208, 0x2209, 0x2220, 0x2207, 0x00AE, 0x00A9, 0x2122, 0x220F, 0x221A, 0x22C5,
    0x00AC, 0x2227, 0x2228, 0x21D4, 0x21D0, 0x21D1, 0x21D2, 0x21D3, 0x25CA, 0x2329, 0x00AE, 0x00A9, 0x2122, 0x2211,
    0x239B, 0x239C, 0x239D, 0x23A1, 0x23A2, 0x23A3, 0x23A7, 0x23A8, 0x23A9, 0x23AA, 0x0020, 0x232A, 0x222B, 0x2320,
    0x23AE, 0x2321, 0x239E, 0x239F, 0x23A0, 0x23A4, 0x23A5, 0x23A6, 0x23AB, 0x23AC, 0x23AD, 0x0020,
};

// cairo identifies user data by the address of its key, so this object needs static storage and
// its contents do not matter.
cairo_user_data_key_t ft_face_key;

} // namespace

struct LoadedFace {
    FT_Face face = nullptr;
    cairo_font_face_t* cairo = nullptr; // made when first asked for
    double legacy_average = 0; // font units
    // The first code points' glyphs and advances, without and with the symbol
    // mapping: ResolvedFont::table_entry.
    std::unique_ptr<std::array<std::atomic<std::uint64_t>, 256>> tables[2];
    std::atomic<bool> claimed { false }; // by a drawer, ResolvedFont::ClaimFace
};

namespace {

// What fontconfig found. The two style flags describe the file and not the request; ResolveFont
// compares them to decide what has to be synthesized.
struct Match {
    std::string family;
    std::string file;
    int index = 0;
    bool bold = false;
    bool italic = false;
};

// Process-wide: the FreeType library, the faces by file, the resolved fonts by
// request. Faces live as long as the process: cairo may hold its font faces in
// its own caches past any object of ours.
struct Resolver {
    FT_Library library = nullptr;
    FcConfig* config = nullptr;
    bool config_tried = false;
    std::map<std::tuple<std::string, int>, LoadedFace> files;
    // What each family and style resolved to (nullopt: not installed), asked once:
    // a picture asks for many sizes of few faces.
    std::map<std::tuple<std::string, bool, bool>, std::optional<Match>> matches;
    // The key lists every field of FontRequest, including those that do not change the metrics,
    // because a ResolvedFont also returns its request. A field added to FontRequest must be added
    // here and where the key is built, or different requests would share one object.
    std::map<std::tuple<std::u16string, std::int32_t, std::int32_t, std::int32_t, bool, bool, bool, std::uint8_t,
                 std::int32_t>,
        std::shared_ptr<const ResolvedFont>>
        fonts;
    std::mutex mutex;
    // Whether the exit handler may free fontconfig's data; KeepFontconfigAtExit clears it and
    // nothing sets it again.
    bool finalize = true;

    Resolver()
    {
        if (FT_Init_FreeType(&library) != 0)
            library = nullptr;
    }

    // fontconfig, started when a family is first not found where its package puts it.
    FcConfig* fontconfig()
    {
        if (!config_tried) {
            config_tried = true;
            config = FcInitLoadConfigAndFonts();
        }
        return config;
    }
};

Resolver& resolver()
{
    static Resolver* instance = [] {
        auto* r = new Resolver(); // never destroyed, see above
        // fontconfig's own caches are only freed by FcFini; without it every run would
        // end with a few hundred bytes that leak checkers report.
        std::atexit([] {
            Resolver& self = resolver();
            std::lock_guard lock(self.mutex);
            if (!self.finalize || !self.config_tried)
                return;
            if (self.config)
                FcConfigDestroy(self.config);
            self.config = nullptr;
            FcFini();
        });
        return r;
    }();
    return *instance;
}

// GDI's average character width of TrueType faces is OS/2 xAvgCharWidth, which the
// Windows faces still compute the old way: lower-case letters and the space, weighted
// by their frequency in English text. Newer tables (Liberation's among them) average
// all glyphs, so the value is computed here the old way from the advances.
double legacy_average_width(FT_Face face)
{
    // Weights for 'a' to 'z' and then the space. They add up to 1000, which is why the sum is
    // divided by 1000 at the end; if every advance were 500 units, the result would be 500.
    static const int weights[27]
        = { 64, 14, 27, 35, 100, 20, 14, 42, 63, 3, 6, 35, 20, 56, 56, 17, 4, 49, 56, 71, 31, 10, 18, 3, 18, 2, 166 };
    double sum = 0;
    for (int k = 0; k < 27; ++k) {
        char32_t c = k < 26 ? static_cast<char32_t>('a' + k) : U' ';
        FT_UInt glyph = FT_Get_Char_Index(face, c);
        FT_Fixed advance = 0;
        // One missing letter or unreadable advance would skew the weighted mean, so the partial
        // sum is dropped. The face's own OS/2 average is used instead, or half an em when there is
        // no such table.
        if (glyph == 0 || FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &advance) != 0) {
            if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2)))
                return os2->xAvgCharWidth;
            return face->units_per_EM / 2.0;
        }
        sum += static_cast<double>(advance) * weights[k];
    }
    return sum / 1000.0;
}

LoadedFace* open_face(Resolver& r, const std::string& file, int index)
{
    auto key = std::make_tuple(file, index);
    if (auto it = r.files.find(key); it != r.files.end())
        return &it->second;
    FT_Face face = nullptr;
    if (!r.library || FT_New_Face(r.library, file.c_str(), index, &face) != 0)
        return nullptr;
    if (!FT_IS_SCALABLE(face)) {
        FT_Done_Face(face);
        return nullptr;
    }
    LoadedFace& entry = r.files.try_emplace(key).first->second;
    entry.face = face;
    entry.legacy_average = legacy_average_width(face);
    return &entry;
}

// The files of the families the resolver maps to, where Debian's packages install
// them (fonts-liberation, fonts-liberation2, fonts-dejavu-core): the regular, bold,
// italic and bold italic names, by family.
struct KnownFamily {
    const char* family;
    const char* const* folders;
    const char* stem;
    const char* const* styles; // four, in that order
};

constexpr const char* liberation_folders[] = { "/usr/share/fonts/truetype/liberation/",
    "/usr/share/fonts/truetype/liberation2/", nullptr };
constexpr const char* dejavu_folders[] = { "/usr/share/fonts/truetype/dejavu/", nullptr };
constexpr const char* liberation_styles[4] = { "-Regular.ttf", "-Bold.ttf", "-Italic.ttf", "-BoldItalic.ttf" };
constexpr const char* dejavu_styles[4] = { ".ttf", "-Bold.ttf", "-Oblique.ttf", "-BoldOblique.ttf" };

const KnownFamily known_families[] = {
    { "Liberation Sans", liberation_folders, "LiberationSans", liberation_styles },
    { "Liberation Sans Narrow", liberation_folders, "LiberationSansNarrow", liberation_styles },
    { "Liberation Serif", liberation_folders, "LiberationSerif", liberation_styles },
    { "Liberation Mono", liberation_folders, "LiberationMono", liberation_styles },
    { "DejaVu Sans", dejavu_folders, "DejaVuSans", dejavu_styles },
};

// The family's file in that style where its package puts it, when exactly one such
// file is there and it names that family and style itself; otherwise fontconfig
// decides (other places, two versions installed, a configuration of the user's own).
std::optional<Match> known_file(Resolver& r, const std::string& family, bool bold, bool italic)
{
    if (std::getenv("FONTCONFIG_FILE") || std::getenv("FONTCONFIG_PATH") || std::getenv("FONTCONFIG_SYSROOT"))
        return std::nullopt;
    for (const KnownFamily& known : known_families) {
        if (family != known.family)
            continue;
        std::string found;
        for (const char* const* folder = known.folders; *folder; ++folder) {
            std::string file = std::string(*folder) + known.stem + known.styles[(bold ? 1 : 0) + (italic ? 2 : 0)];
            if (access(file.c_str(), R_OK) != 0)
                continue;
            if (!found.empty())
                return std::nullopt;
            found = std::move(file);
        }
        if (found.empty())
            return std::nullopt;
        LoadedFace* face = open_face(r, found, 0);
        if (!face || !face->face->family_name || family != face->face->family_name
            || ((face->face->style_flags & FT_STYLE_FLAG_BOLD) != 0) != bold
            || ((face->face->style_flags & FT_STYLE_FLAG_ITALIC) != 0) != italic)
            return std::nullopt;
        return Match { family, found, 0, bold, italic };
    }
    return std::nullopt;
}

// Asks fontconfig for one named family; accepts the answer only when it is that
// family, so a machine's substitutes never decide what is drawn.
bool fontconfig_match(Resolver& r, const std::string& family, bool bold, bool italic, Match& out)
{
    FcConfig* config = r.fontconfig();
    if (!config)
        return false;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddInteger(pattern, FC_WIDTH, FC_WIDTH_NORMAL);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* found = FcFontMatch(config, pattern, &result);
    FcPatternDestroy(pattern);
    if (!found)
        return false;
    bool ok = false;
    FcChar8* name = nullptr;
    for (int i = 0; FcPatternGetString(found, FC_FAMILY, i, &name) == FcResultMatch; ++i) {
        if (family == reinterpret_cast<const char*>(name)) {
            ok = true;
            break;
        }
    }
    FcChar8* file = nullptr;
    if (ok && FcPatternGetString(found, FC_FILE, 0, &file) == FcResultMatch) {
        out.family = family;
        out.file = reinterpret_cast<const char*>(file);
        int index = 0;
        FcPatternGetInteger(found, FC_INDEX, 0, &index);
        out.index = index;
        int weight = FC_WEIGHT_REGULAR;
        FcPatternGetInteger(found, FC_WEIGHT, 0, &weight);
        int slant = FC_SLANT_ROMAN;
        FcPatternGetInteger(found, FC_SLANT, 0, &slant);
        out.bold = weight >= FC_WEIGHT_DEMIBOLD;
        out.italic = slant != FC_SLANT_ROMAN;
    } else {
        ok = false;
    }
    FcPatternDestroy(found);
    return ok;
}

// One family in one style, looked up once a process.
const Match* match_family(Resolver& r, const std::string& family, bool bold, bool italic)
{
    auto key = std::make_tuple(family, bold, italic);
    auto it = r.matches.find(key);
    if (it == r.matches.end()) {
        std::optional<Match> found = known_file(r, family, bold, italic);
        if (!found) {
            Match m;
            if (fontconfig_match(r, family, bold, italic, m))
                found = std::move(m);
        }
        it = r.matches.emplace(key, std::move(found)).first;
    }
    return it->second ? &*it->second : nullptr;
}

// Halves go up for negative values too: 2.5 gives 3 and -2.5 gives -2, whereas std::round would
// give -3.
double round_half_up(double v) { return std::floor(v + 0.5); }

// Reads one code point at `i` and moves `i` past it; `i` must be below the text's size. D83D DE00
// becomes 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. An unpaired surrogate is returned as it
// stands, so the caller's loop still advances.
char32_t next_code_point(std::u16string_view text, std::size_t& i)
{
    char32_t c = text[i++];
    if (c >= 0xD800 && c < 0xDC00 && i < text.size() && text[i] >= 0xDC00 && text[i] < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (text[i] - 0xDC00);
        ++i;
    }
    return c;
}

} // namespace

std::string MappedFamily(std::u16string_view face, std::uint8_t charset)
{
    std::string name = strip_script_suffix(ascii_lower(face));
    Kind kind = kind_of(name);
    // The symbol character set does not move a known serif or mono face: "courier new" keeps
    // Liberation Mono. A wide-script character set does move it, to DejaVu Sans, and leaves only
    // symbol faces where they are.
    if (charset == SYMBOL_CHARSET && kind != Kind::Mono && kind != Kind::Serif)
        kind = Kind::Symbol;
    else if (wide_script_charset(charset) && kind != Kind::Symbol)
        kind = Kind::Wide;
    return family_of(kind);
}

// Frees neither the FreeType nor the cairo face: both belong to the resolver's file entries and
// may serve other sizes.
ResolvedFont::~ResolvedFont() = default;

namespace {

// FreeType's faces are not to be read by two threads at once (the stream's position,
// the glyph slot), and conversions run on several: the resolver's own reads of its
// faces take this lock, and so does the drawer that claims one. cairo draws with a
// face of its own (CairoFace).
std::mutex& face_reads()
{
    static std::mutex lock;
    return lock;
}

} // namespace

std::mutex& FaceReads() { return face_reads(); }

bool ResolvedFont::ClaimFace() const
{
    bool expected = false;
    return m_loaded->claimed.compare_exchange_strong(expected, true, std::memory_order_acquire);
}

void ResolvedFont::ReleaseFace() const { m_loaded->claimed.store(false, std::memory_order_release); }

std::uint32_t ResolvedFont::glyph_looked_up(char32_t c) const
{
    if (c < TabledCodePoints)
        return static_cast<std::uint32_t>((table_entry(c) >> 32) & 0x7FFFFFFF);
    std::lock_guard lock(face_reads());
    return lookup_glyph(c);
}

std::uint32_t ResolvedFont::lookup_glyph(char32_t c) const
{
    // Both forms of a symbol code meet here: U+F061 is first reduced to 0x61, and 0x61 then
    // becomes U+03B1, the Greek alpha. Code points outside the two ranges are looked up unchanged.
    if (m_symbol_pua) {
        if (c >= 0xF020 && c <= 0xF0FF)
            c -= 0xF000;
        if (c >= 0x20 && c <= 0xFF)
            c = symbol_to_unicode[c - 0x20];
    }
    return FT_Get_Char_Index(m_face, c);
}

double ResolvedFont::advance_looked_up(char32_t c) const
{
    if (c >= TabledCodePoints) {
        std::lock_guard lock(face_reads());
        return glyph_advance(lookup_glyph(c));
    }
    // Every thread that gets here writes the same value.
    std::uint64_t units = table_entry(c) & 0xFFFFFFFF;
    double advance = units == 0 ? 0 : scaled_advance(static_cast<double>(units - 1));
    m_table_advance[c].store(advance, std::memory_order_relaxed);
    return advance;
}

// An entry: 0 until looked up; then bit 63, the glyph in bits 32 to 62 and the advance
// in font units plus one in the low bits (0: no advance). Looked up under the lock of
// the faces' reads, read without it.
std::uint64_t ResolvedFont::table_entry(char32_t c) const
{
    std::atomic<std::uint64_t>& slot = (*m_table)[c];
    if (std::uint64_t entry = slot.load(std::memory_order_acquire))
        return entry;
    std::lock_guard lock(face_reads());
    if (std::uint64_t entry = slot.load(std::memory_order_relaxed))
        return entry;
    std::uint32_t glyph = lookup_glyph(c);
    FT_Fixed units = 0;
    std::uint64_t advance = 0;
    if (glyph < static_cast<std::uint32_t>(m_face->num_glyphs) && FT_Get_Advance(m_face, glyph, FT_LOAD_NO_SCALE, &units) == 0)
        advance = static_cast<std::uint64_t>(std::clamp<FT_Fixed>(units, 0, 0x7FFFFFFF)) + 1;
    std::uint64_t entry = (std::uint64_t(1) << 63) | (std::uint64_t(glyph & 0x7FFFFFFF) << 32) | advance;
    slot.store(entry, std::memory_order_release);
    return entry;
}

double ResolvedFont::GlyphAdvance(std::uint32_t glyph) const
{
    std::lock_guard lock(face_reads());
    return glyph_advance(glyph);
}

double ResolvedFont::glyph_advance(std::uint32_t glyph) const
{
    FT_Fixed units = 0;
    if (glyph >= static_cast<std::uint32_t>(m_face->num_glyphs) || FT_Get_Advance(m_face, glyph, FT_LOAD_NO_SCALE, &units) != 0)
        return 0;
    return scaled_advance(static_cast<double>(units));
}

double ResolvedFont::scaled_advance(double units) const
{
    return round_half_up(units * m_em / m_units_per_em * m_width_scale);
}

namespace {

// State passed through FreeType's outline callbacks. `last` is the current point in device space,
// kept because FreeType passes a curve's control and end points but not its start. The two
// pointers are borrowed for the length of one decomposition.
struct OutlineSink {
    const XForm* to_device;
    DevicePath* path;
    double scale;
    PointD last;
    bool open = false;

    // Font units have y pointing up and the glyph space has it pointing down, hence the minus
    // sign.
    [[nodiscard]] PointD map(const FT_Vector* v) const { return to_device->Apply(v->x * scale, -v->y * scale); }
};

int outline_move(const FT_Vector* to, void* user)
{
    auto* s = static_cast<OutlineSink*>(user);
    // FreeType does not announce the end of a contour. Each move therefore closes the contour
    // before it, and AppendGlyphOutline closes the last one. The callbacks return 0 because any
    // other value stops the decomposition.
    if (s->open)
        s->path->Close();
    s->last = s->map(to);
    s->path->MoveTo(s->last);
    s->open = true;
    return 0;
}

int outline_line(const FT_Vector* to, void* user)
{
    auto* s = static_cast<OutlineSink*>(user);
    s->last = s->map(to);
    s->path->LineTo(s->last);
    return 0;
}

int outline_conic(const FT_Vector* control, const FT_Vector* to, void* user)
{
    // A quadratic segment as the cubic that traces it.
    auto* s = static_cast<OutlineSink*>(user);
    PointD c = s->map(control), e = s->map(to), p = s->last;
    // Each cubic control point lies two thirds of the way from an end point to the quadratic's
    // control point. From (0,0) through (3,3) to (6,0) they are (2,2) and (4,2).
    s->path->CubicTo({ p.x + 2.0 / 3 * (c.x - p.x), p.y + 2.0 / 3 * (c.y - p.y) },
        { e.x + 2.0 / 3 * (c.x - e.x), e.y + 2.0 / 3 * (c.y - e.y) }, e);
    s->last = e;
    return 0;
}

int outline_cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user)
{
    auto* s = static_cast<OutlineSink*>(user);
    s->last = s->map(to);
    s->path->CubicTo(s->map(c1), s->map(c2), s->last);
    return 0;
}

} // namespace

bool ResolvedFont::AppendGlyphOutline(std::uint32_t glyph, const XForm& to_device, DevicePath& path) const
{
    if (glyph >= static_cast<std::uint32_t>(m_face->num_glyphs))
        return false;
    std::lock_guard lock(face_reads());
    if (FT_Load_Glyph(m_face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) != 0
        || m_face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
        return false;
    static const FT_Outline_Funcs funcs = { outline_move, outline_line, outline_conic, outline_cubic, 0, 0 };
    OutlineSink sink { &to_device, &path, m_em / m_units_per_em, {}, false };
    if (FT_Outline_Decompose(&m_face->glyph->outline, &funcs, &sink) != 0)
        return false;
    if (sink.open)
        path.Close();
    return true;
}

// Adds advances that are already rounded, as GDI does, so the total can differ from the rounded
// width of the unrounded text.
double ResolvedFont::TextWidth(std::u16string_view text) const
{
    double width = 0;
    for (std::size_t i = 0; i < text.size();)
        width += Advance(next_code_point(text, i));
    return width;
}

std::shared_ptr<const ResolvedFont> ResolveFont(const FontRequest& request)
{
    Resolver& r = resolver();
    std::lock_guard lock(r.mutex);
    auto key = std::make_tuple(request.Face, request.Height, request.Width, request.Weight, request.Italic,
        request.Underline, request.StrikeOut, request.Charset, request.Escapement);
    if (auto it = r.fonts.find(key); it != r.fonts.end())
        return it->second;

    bool bold = request.Weight >= 550;
    std::string wanted = MappedFamily(request.Face, request.Charset);
    const Match* match = nullptr;
    LoadedFace* file = nullptr;
    for (const std::string& family : { wanted, std::string("Liberation Sans"), std::string("DejaVu Sans") }) {
        match = match_family(r, family, bold, request.Italic);
        if (match && (file = open_face(r, match->file, match->index)))
            break;
    }
    if (!file)
        throw Error(ErrorCategory::Unsupported,
            "No font to draw text with: the Liberation fonts (fonts-liberation) are not installed");

    auto font = std::shared_ptr<ResolvedFont>(new ResolvedFont());
    font->m_request = request;
    font->m_family = match->family;
    font->m_file = match->file;
    font->m_index = match->index;
    font->m_face = file->face;
    font->m_loaded = file;
    font->m_units_per_em = file->face->units_per_EM > 0 ? file->face->units_per_EM : 2048;
    font->m_symbol_pua = match->family == "DejaVu Sans" && MappedFamily(request.Face, request.Charset) == "DejaVu Sans"
        && (request.Charset == SYMBOL_CHARSET || strip_script_suffix(ascii_lower(request.Face)) == "symbol");
    font->m_synthetic_bold = bold && !match->bold;
    font->m_synthetic_italic = request.Italic && !match->italic;

    // GDI's cell is usWinAscent + usWinDescent; a positive height asks for that cell.
    double upem = font->m_units_per_em;
    double win_ascent = file->face->ascender;
    double win_descent = -file->face->descender;
    if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(file->face, FT_SFNT_OS2))) {
        if (os2->usWinAscent + os2->usWinDescent > 0) {
            win_ascent = os2->usWinAscent;
            win_descent = os2->usWinDescent;
        }
    }
    if (win_ascent + win_descent <= 0) {
        win_ascent = upem * 0.8;
        win_descent = upem * 0.2;
    }
    std::int64_t height = request.Height;
    double em;
    if (height < 0)
        em = static_cast<double>(-height);
    else if (height > 0)
        em = static_cast<double>(height) * upem / (win_ascent + win_descent);
    else
        em = 16.0 * upem / (win_ascent + win_descent); // the default font's 16-pixel cell
    // A face past a few thousand pixels per em draws nothing that a page can show, and
    // one below a pixel draws nothing at all; both are held to a sane range.
    em = std::clamp(em, 0.5, 16384.0);
    font->m_em = em;
    double scale = em / upem;

    double natural_average = file->legacy_average * scale;
    if (request.Width != 0 && natural_average > 0) {
        double wanted_width = std::fabs(static_cast<double>(request.Width));
        font->m_width_scale = std::clamp(wanted_width / natural_average, 1.0 / 64, 64.0);
    }

    FontMetricsInfo& m = font->m_metrics;
    m.Ascent = round_half_up(win_ascent * scale);
    m.Descent = round_half_up(win_descent * scale);
    m.InternalLeading = std::max(0.0, m.Ascent + m.Descent - round_half_up(em));
    m.AveCharWidth = round_half_up(natural_average * font->m_width_scale);

    const auto* post = static_cast<const TT_Postscript*>(FT_Get_Sfnt_Table(file->face, FT_SFNT_POST));
    double thickness = file->face->underline_thickness > 0 ? file->face->underline_thickness : upem / 14.0;
    font->m_line_thickness = std::max(1.0, round_half_up(thickness * scale));
    font->m_underline_pos = std::max(1.0, round_half_up(-(post ? post->underlinePosition : file->face->underline_position) * scale));
    double strike = upem * 0.26;
    if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(file->face, FT_SFNT_OS2))) {
        if (os2->yStrikeoutPosition > 0)
            strike = os2->yStrikeoutPosition;
    }
    font->m_strike_pos = round_half_up(strike * scale);
    auto& table = file->tables[font->m_symbol_pua ? 1 : 0];
    if (!table)
        table = std::make_unique<std::array<std::atomic<std::uint64_t>, 256>>();
    font->m_table = table.get();
    for (auto& advance : font->m_table_advance)
        advance.store(-1, std::memory_order_relaxed);

    // Bounded: a metafile that asks for a million sizes gets them resolved afresh
    // instead of held.
    if (r.fonts.size() > 4096)
        r.fonts.clear();
    r.fonts.emplace(key, font);
    return font;
}

cairo_font_face_t* ResolvedFont::CairoFace() const
{
    Resolver& r = resolver();
    std::lock_guard lock(r.mutex);
    if (!m_loaded->cairo) {
        // A face of cairo's own, over the same mapping of the file: cairo sizes the
        // faces it draws with and reads them under its own lock, not the resolver's.
        FT_Face own = nullptr;
        const FT_StreamRec_* stream = m_face->stream;
        bool opened = stream && stream->base && stream->size > 0
            ? FT_New_Memory_Face(r.library, stream->base, static_cast<FT_Long>(stream->size), m_index, &own) == 0
            : FT_New_Face(r.library, m_file.c_str(), m_index, &own) == 0;
        if (!opened)
            own = nullptr;
        m_loaded->cairo = cairo_ft_font_face_create_for_ft_face(own ? own : m_face, 0);
        if (own)
            cairo_font_face_set_user_data(
                m_loaded->cairo, &ft_face_key, own, [](void* f) { FT_Done_Face(static_cast<FT_Face>(f)); });
    }
    return m_loaded->cairo;
}

std::string FontFileFor(const std::string& family, bool bold, bool italic, FontLookup how)
{
    Resolver& r = resolver();
    std::lock_guard lock(r.mutex);
    Match m;
    if (how == FontLookup::Fontconfig)
        return fontconfig_match(r, family, bold, italic, m) ? m.file : std::string();
    const Match* found = match_family(r, family, bold, italic);
    return found ? found->file : std::string();
}

// Has to be called before the process exits, as the flag is read only by the exit handler. It
// creates the resolver if nothing has been resolved yet.
void KeepFontconfigAtExit()
{
    Resolver& self = resolver();
    std::lock_guard lock(self.mutex);
    self.finalize = false;
}

} // namespace glyphmill
