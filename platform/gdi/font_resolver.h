// Fonts for drawing and measuring: a LOGFONT-like request resolved to a FreeType face
// at the right pixel size, with GDI's metrics and advances.
//
// The classic Windows faces are mapped to metric-compatible faces picked by name
// (Liberation Sans for Arial and the sans-serif system faces, Liberation Serif for
// Times New Roman, Liberation Mono for Courier New), so text lays out the same on
// every machine whatever else it has installed. The few files these are come from
// where their packages install them when that is one file, otherwise from fontconfig,
// whose first start (reading the machine's whole configuration) costs more than a
// small picture's drawing.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

struct FT_FaceRec_;
struct _cairo_font_face;

namespace glyphmill {

class DevicePath;
struct XForm;
struct LoadedFace;

/// What a LOGFONT asks for ([MS-WMF] 2.2.1.2), with the height in device pixels.
struct FontRequest {
    std::u16string Face;
    /// lfHeight in device pixels: below 0 the character (em) height, above 0 the cell
    /// height (ascent + descent), 0 a default size.
    std::int32_t Height = 0;
    /// lfWidth: the average character width wanted, 0 for the face's own proportions.
    std::int32_t Width = 0;
    std::int32_t Weight = 400;
    bool Italic = false;
    bool Underline = false;
    bool StrikeOut = false;
    std::uint8_t Charset = 1; // DEFAULT_CHARSET
    /// Tenths of a degree, counter-clockwise; carried for the renderer, not used here.
    std::int32_t Escapement = 0;

    bool operator==(const FontRequest&) const = default;
};

/// TEXTMETRIC's vertical metrics and average width, in device pixels.
struct FontMetricsInfo {
    double Ascent = 0;
    double Descent = 0;
    double InternalLeading = 0;
    double AveCharWidth = 0;
};

/// A face at one size. Immutable once made; shared by everyone who asked for the same
/// request.
class ResolvedFont {
public:
    ~ResolvedFont();
    ResolvedFont(const ResolvedFont&) = delete;
    ResolvedFont& operator=(const ResolvedFont&) = delete;

    [[nodiscard]] FontMetricsInfo Metrics() const { return m_metrics; }
    /// The advance of one character in device pixels, rounded to whole pixels as GDI's
    /// character widths are, and stretched by the requested width.
    [[nodiscard]] double Advance(char32_t c) const
    {
        // Inline: every character of every text is measured here.
        if (c < TabledCodePoints) {
            if (double advance = m_table_advance[c].load(std::memory_order_relaxed); advance >= 0)
                return advance;
        }
        return advance_looked_up(c);
    }
    /// The advance of a glyph given by its index in the face, rounded and stretched alike.
    [[nodiscard]] double GlyphAdvance(std::uint32_t glyph) const;
    /// Appends the outline of a glyph to `path`: `to_device` maps the glyph's space
    /// (pixels at this size, x along the baseline, y down, origin on the baseline) to
    /// device space. False when the glyph has no outline.
    bool AppendGlyphOutline(std::uint32_t glyph, const XForm& to_device, DevicePath& path) const;
    /// The sum of the advances of a UTF-16 text (surrogate pairs joined).
    [[nodiscard]] double TextWidth(std::u16string_view text) const;
    /// The glyph that draws `c` (after the symbol-font mapping); 0 is the missing glyph.
    [[nodiscard]] std::uint32_t GlyphIndex(char32_t c) const
    {
        if (c < TabledCodePoints) {
            if (std::uint64_t entry = (*m_table)[c].load(std::memory_order_acquire))
                return static_cast<std::uint32_t>((entry >> 32) & 0x7FFFFFFF);
        }
        return glyph_looked_up(c);
    }

    /// Pixels per em vertically, and the horizontal stretch that lfWidth asks for.
    [[nodiscard]] double EmSize() const { return m_em; }
    [[nodiscard]] double WidthScale() const { return m_width_scale; }
    /// True when the file is not bold but the weight asks for bold, so the renderer
    /// emboldens it.
    [[nodiscard]] bool SyntheticBold() const { return m_synthetic_bold; }
    [[nodiscard]] bool SyntheticItalic() const { return m_synthetic_italic; }
    [[nodiscard]] const FontRequest& Request() const { return m_request; }
    /// The family and the file actually used.
    [[nodiscard]] const std::string& Family() const { return m_family; }
    [[nodiscard]] const std::string& FilePath() const { return m_file; }
    /// The face's index in its file (a collection holds several).
    [[nodiscard]] int FaceIndex() const { return m_index; }
    /// Underline and strike-out positions and thickness in device pixels (positive
    /// below the baseline for the underline, above it for the strike-out).
    [[nodiscard]] double UnderlinePosition() const { return m_underline_pos; }
    [[nodiscard]] double StrikeOutPosition() const { return m_strike_pos; }
    [[nodiscard]] double LineThickness() const { return m_line_thickness; }

    /// The FreeType face and the cairo face over it; owned by the resolver, valid for
    /// the life of the process. The cairo face is made (and cairo loaded) on the first
    /// call: the formats that do not draw with cairo never need it.
    [[nodiscard]] FT_FaceRec_* FreeTypeFace() const { return m_face; }
    [[nodiscard]] _cairo_font_face* CairoFace() const;

    /// The FreeType face for the hinted glyphs of one drawer at a time (the SVG
    /// canvas), which reads it only while it holds `FaceReads()`, with size objects of
    /// its own, and leaves the face's size and transform as it found them: true when the
    /// caller now holds it, false when another drawer does (which opens a face of its
    /// own). A second face of the file cost a page of text a twentieth of its work.
    [[nodiscard]] bool ClaimFace() const;
    /// Gives back what `ClaimFace` gave, once the drawer's size objects are done.
    void ReleaseFace() const;

private:
    friend std::shared_ptr<const ResolvedFont> ResolveFont(const FontRequest&);
    ResolvedFont() = default;

    FontRequest m_request;
    std::string m_family;
    std::string m_file;
    int m_index = 0;
    FT_FaceRec_* m_face = nullptr;
    LoadedFace* m_loaded = nullptr;
    double m_em = 0;
    double m_width_scale = 1;
    double m_units_per_em = 2048;
    bool m_symbol_pua = false; // symbol faces: U+F020..U+F0FF stand for 0x20..0xFF
    bool m_synthetic_bold = false;
    bool m_synthetic_italic = false;
    double m_underline_pos = 0, m_strike_pos = 0, m_line_thickness = 1;
    FontMetricsInfo m_metrics;
    // The glyphs and advances (in font units) of the first 256 code points, each looked
    // up once a face when first asked for: text is measured per character, most of it
    // is Latin, and a picture uses a few dozen of them in many sizes.
    static constexpr char32_t TabledCodePoints = 256;
    std::array<std::atomic<std::uint64_t>, TabledCodePoints>* m_table = nullptr; // the face's
    // This size's advances of them, below 0 until first asked for.
    mutable std::array<std::atomic<double>, TabledCodePoints> m_table_advance;
    [[nodiscard]] std::uint64_t table_entry(char32_t c) const;
    // Past the tables, or the first time in them.
    [[nodiscard]] double advance_looked_up(char32_t c) const;
    [[nodiscard]] std::uint32_t glyph_looked_up(char32_t c) const;
    // Both without the lock of the faces' reads, which the caller holds.
    [[nodiscard]] std::uint32_t lookup_glyph(char32_t c) const;
    [[nodiscard]] double glyph_advance(std::uint32_t glyph) const;
    // An advance in font units as this font draws it, in device pixels.
    [[nodiscard]] double scaled_advance(double units) const;
};

/// The lock under which the resolver reads its faces, and a drawer that has claimed
/// one reads it (ResolvedFont::ClaimFace): FreeType's faces are not to be read by two
/// threads at once, and conversions run on several.
[[nodiscard]] std::mutex& FaceReads();

/// Resolves a request; the same request gives the same object (cached). Throws
/// Error(Unsupported) when none of the faces it falls back on is installed.
[[nodiscard]] std::shared_ptr<const ResolvedFont> ResolveFont(const FontRequest& request);

/// The resolver frees fontconfig's caches at exit (FcFini), which fontconfig allows
/// only when nobody else in the process holds them: a host whose toolkit draws with
/// fontconfig too (FLTK with Xft) calls this once, and the caches stay.
void KeepFontconfigAtExit();

/// Where the file of `family` in that style is found: `Any` as the resolver looks
/// (the packages' places first, then fontconfig), `Fontconfig` by fontconfig alone;
/// empty when it is not found. Exposed for tests, which hold the two to one answer.
enum class FontLookup { Any, Fontconfig };
[[nodiscard]] std::string FontFileFor(const std::string& family, bool bold, bool italic, FontLookup how);

/// The family a face name maps to ("Liberation Sans" for "Arial", ...), before
/// checking what is installed; exposed for tests.
[[nodiscard]] std::string MappedFamily(std::u16string_view face, std::uint8_t charset);

} // namespace glyphmill
