// The SVG canvas: writes the player's calls as an SVG 1.1 document of the page's
// pixel size, one user unit a pixel. Paths stay paths; text is drawn as the glyph
// outlines of the face the raster picture uses (each glyph defined once and placed
// where it is drawn), so every viewer shows it as the page drew it, whether or not it
// has that font; pictures are embedded as PNG images.
//
// It needs FreeType only; libpng is loaded to encode a picture or a pattern brush
// that has pixels to embed, as the PNG cairo's writer made of them. A vector drawing has no pixels to read back, so
// what GDI computes from the destination is drawn as its nearest copy, as the raster
// canvas on a vector surface does.
#pragma once

#include "platform/render/gdi_canvas.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

struct FT_FaceRec_;
struct FT_LibraryRec_;
struct FT_SizeRec_;

namespace glyphmill {

class SvgCanvas final : public GdiCanvas {
public:
    SvgCanvas(std::int32_t width, std::int32_t height);
    ~SvgCanvas() override;
    SvgCanvas(const SvgCanvas&) = delete;
    SvgCanvas& operator=(const SvgCanvas&) = delete;

    [[nodiscard]] std::int32_t Width() const override { return m_width; }
    [[nodiscard]] std::int32_t Height() const override { return m_height; }

    void FillPath(const DevicePath& path, FillRule rule, const BrushDesc& brush) override;
    void StrokePath(const DevicePath& path, const PenDesc& pen) override;
    void DrawGlyphs(const GlyphRun& run) override;
    void DrawImage(const ImagePlacement& where, const DecodedDib* src, std::int32_t sx, std::int32_t sy, std::int32_t sw,
        std::int32_t sh, const ImageBlend& blend, const BrushDesc& brush) override;
    void PatBlt(double x0, double y0, double x1, double y1, std::uint32_t rop, const BrushDesc& brush) override;
    void SetPixel(std::int32_t x, std::int32_t y, std::uint32_t color) override;
    void FillGradientRect(const GradientVertex& a, const GradientVertex& b, bool vertical) override;
    void FillGradientTriangle(const GradientVertex& a, const GradientVertex& b, const GradientVertex& c) override;
    void SetClip(const Region* region) override;
    void SetRop2(std::int32_t rop2) override { m_rop2 = rop2; }
    void Finish() override;

    /// The document in its parts, to be written one after the other; complete once
    /// `Finish` has been called.
    [[nodiscard]] std::vector<std::string>& Document() { return m_document; }

private:
    struct GlyphFont;
    // A face with a size object of the canvas's own, set to the size of the font that
    // last drew with that face: FreeType runs the face's set-up program (the hinting's
    // control values) each time the size is set, and a page's runs alternate between
    // faces far more often than a face changes its size.
    struct GlyphFace {
        FT_FaceRec_* face = nullptr;
        std::shared_ptr<const ResolvedFont> claimed; // whose face this is, when the resolver's
        FT_SizeRec_* size = nullptr;
        std::tuple<long, long> size_holds { -1, -1 }; // width and height, 26.6 pixels
    };

    /// Opens the clip group the next element needs; false when the clip shows nothing.
    bool begin_element();
    void close_group();
    std::string fill_paint(const BrushDesc& brush);
    /// Opens a tile of the brush's origin and the given size in the definitions.
    void open_pattern(const std::string& id, const BrushDesc& brush, std::int32_t width, std::int32_t height);
    void write_path_data(const DevicePath& path, double offset);
    void parallelogram_fill(const PointD& o, const PointD& u, const PointD& v, std::uint32_t rop, const BrushDesc& brush);
    /// Embeds ARGB pixels (premultiplied, cairo's layout) placed by the affine map
    /// a, b, c, d, e, f from image pixels to the page, with an opacity.
    void embed_image(const std::vector<std::uint32_t>& argb, std::int32_t w, std::int32_t h, const double (&m)[6],
        double opacity);
    std::string png_data_uri(const std::vector<std::uint32_t>& argb, std::int32_t w, std::int32_t h, bool opaque);
    GlyphFont& glyph_font(const std::shared_ptr<const ResolvedFont>& font, const double (&matrix)[4]);
    const std::string* glyph_id(GlyphFont& font, std::uint32_t glyph);
    /// The size object of the face set to the font's size; null when it cannot be.
    static FT_SizeRec_* size_for(GlyphFace& face, const GlyphFont& font);
    std::string next_id(char kind);

    std::int32_t m_width, m_height;
    std::vector<std::string> m_document; // the header, the definitions, then the drawing
    std::string m_defs;
    std::string m_body;
    bool m_finished = false;
    std::uint32_t m_ids = 0;

    std::optional<Region> m_clip;
    bool m_clip_changed = false;
    bool m_group_open = false;
    std::optional<Region> m_written_clip;
    std::string m_written_clip_id;
    std::int32_t m_rop2 = R2_COPYPEN;
    std::uint64_t m_shaded_pixels = 0; // of the triangles drawn as pictures so far

    // Pattern brushes and hatches already defined, by what they draw.
    std::map<std::tuple<std::int32_t, std::uint32_t, std::uint32_t, bool, std::int32_t, std::int32_t>, std::string> m_hatches;
    std::map<std::tuple<const DecodedDib*, std::int32_t, std::int32_t>, std::string> m_patterns;
    std::vector<std::shared_ptr<const DecodedDib>> m_held_patterns; // keeps the keys' addresses taken

    // Glyph outlines come from the resolver's face when no other canvas holds it, read
    // under the resolver's lock, and otherwise from a face of the canvas's own:
    // FreeType faces are not to be used from two threads, and conversions run on several.
    FT_LibraryRec_* m_library = nullptr;
    // Faces by the resolver's (one a file and index, for the life of the process).
    std::map<const FT_FaceRec_*, GlyphFace> m_faces;
    // By that face and glyph matrix: a metafile may draw each of many runs at a size of its own.
    std::map<std::tuple<const FT_FaceRec_*, double, double, double, double>, std::unique_ptr<GlyphFont>> m_glyph_fonts;
    std::vector<char> m_outline; // a glyph's path data as it is written
};

/// The PNG an SVG embeds for premultiplied ARGB pixels (cairo's layout), `w` x `h` of
/// at most 32,767 a side: byte for byte what cairo's PNG writer makes of an image
/// surface of them (RGB24 when `opaque`, ARGB32 otherwise). Exposed for tests, which
/// hold the two to one answer. Throws Error(General) when the encoder fails.
[[nodiscard]] std::string SvgPicturePng(const std::vector<std::uint32_t>& argb, std::int32_t w, std::int32_t h, bool opaque);

} // namespace glyphmill
