#include "platform/render/svg_canvas.h"

#include "platform/gdi/graphics_libraries.h"
#include "platform/render/image_codecs.h"
#include "platform/io/errors.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string_view>

namespace glyphmill {

// The literals of every glyph's definition and use, without a strlen each.
using namespace std::string_view_literals;

namespace {

std::int32_t to_pixel(double v) { return static_cast<std::int32_t>(std::floor(ClampCanvasCoordinate(v) + 0.5)); }

// A number as SVG reads it, to a thousandth of a pixel: finer than any reader's
// antialiasing, and far cheaper than printf's shortest form.
void put_number(std::string& out, double v)
{
    if (!std::isfinite(v))
        v = 0;
    // Rounded half away from zero, as llround rounds, without its call: below 2^53
    // the part past the truncation is exact.
    const double scaled = std::clamp(v, -1e12, 1e12) * 1000;
    auto q = static_cast<std::int64_t>(scaled);
    if (const double rest = scaled - static_cast<double>(q); rest >= 0.5)
        ++q;
    else if (rest <= -0.5)
        --q;
    // Gathered here and appended once: every position of every glyph is written here.
    char buffer[32];
    char* at = buffer;
    if (q < 0) {
        *at++ = '-';
        q = -q;
    }
    at = std::to_chars(at, buffer + 24, q / 1000).ptr;
    int frac = static_cast<int>(q % 1000);
    if (frac != 0) {
        at[0] = '.';
        at[1] = char('0' + frac / 100);
        at[2] = char('0' + frac / 10 % 10);
        at[3] = char('0' + frac % 10);
        int n = 4;
        while (at[n - 1] == '0')
            --n;
        at += n;
    }
    out.append(buffer, static_cast<std::size_t>(at - buffer));
}

void put_point(std::string& out, double x, double y)
{
    put_number(out, x);
    out.push_back(' ');
    put_number(out, y);
}

// A COLORREF (0x00BBGGRR) as #rrggbb.
void put_color(std::string& out, std::uint32_t c)
{
    static const char hex[] = "0123456789abcdef";
    std::uint32_t rgb = ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
    out.push_back('#');
    for (int shift = 20; shift >= 0; shift -= 4)
        out.push_back(hex[(rgb >> shift) & 0xF]);
}

std::string color_string(std::uint32_t c)
{
    std::string s;
    put_color(s, c);
    return s;
}

void base64(std::string& out, const std::string& bytes)
{
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t i = 0;
    out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
    for (; i + 2 < bytes.size(); i += 3) {
        std::uint32_t v = (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8)
            | std::uint8_t(bytes[i + 2]);
        out.push_back(table[v >> 18]);
        out.push_back(table[(v >> 12) & 63]);
        out.push_back(table[(v >> 6) & 63]);
        out.push_back(table[v & 63]);
    }
    if (i < bytes.size()) {
        std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size())
            v |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
        out.push_back(table[v >> 18]);
        out.push_back(table[(v >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
}

// The PNG of a picture, byte for byte as cairo's PNG writer made it from an image
// surface (which this replaces: loading cairo, pixman and the X11 libraries cost an
// SVG with a picture more than the rest of its conversion): the same libpng with its
// defaults, a white background chunk, 8-bit RGB for an opaque picture and otherwise
// RGBA with cairo's unpremultiplied rounding. libpng is loaded alone for it.
void png_append(png_structp png, png_bytep data, std::size_t length)
{
    bool failed = false;
    try {
        static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
    } catch (...) {
        failed = true;
    }
    // Out of the handler first: png_error leaves by longjmp.
    if (failed)
        png_error(png, "out of memory");
}

void png_no_flush(png_structp) { }

void png_failed(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void png_no_warning(png_structp, png_const_charp) { }

// libpng returns from its errors by longjmp: nothing here has a destructor to skip.
bool run_png_writer(std::string* out, std::uint32_t w, std::uint32_t h, bool rgba, png_bytep* rows)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_failed, png_no_warning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, png_append, png_no_flush);
    png_set_IHDR(png, info, w, h, 8, rgba ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color_16 white {};
    white.red = white.green = white.blue = white.gray = 255;
    png_set_bKGD(png, info, &white);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// ARGB pixels (premultiplied, cairo's layout) of a picture of at most 32,767 pixels a
// side, as PNG.
bool encode_png(const std::vector<std::uint32_t>& argb, std::uint32_t w, std::uint32_t h, bool opaque, std::string& out)
{
    const std::size_t channels = opaque ? 3 : 4;
    std::vector<std::uint8_t> bytes(std::size_t(w) * h * channels);
    std::uint8_t* at = bytes.data();
    for (std::size_t i = 0, n = std::size_t(w) * h; i < n; ++i) {
        const std::uint32_t p = argb[i];
        const std::uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF, a = p >> 24;
        if (opaque) {
            *at++ = static_cast<std::uint8_t>(r);
            *at++ = static_cast<std::uint8_t>(g);
            *at++ = static_cast<std::uint8_t>(b);
        } else if (a == 0) {
            at = std::fill_n(at, 4, std::uint8_t { 0 });
        } else {
            *at++ = static_cast<std::uint8_t>((r * 255 + a / 2) / a);
            *at++ = static_cast<std::uint8_t>((g * 255 + a / 2) / a);
            *at++ = static_cast<std::uint8_t>((b * 255 + a / 2) / a);
            *at++ = static_cast<std::uint8_t>(a);
        }
    }
    std::vector<png_bytep> rows(h);
    for (std::uint32_t y = 0; y < h; ++y)
        rows[y] = bytes.data() + std::size_t(y) * w * channels;
    return run_png_writer(&out, w, h, !opaque, rows.data());
}

// Glyph outlines, in 26.6 pixels with y up, as SVG path data with y down, into a
// buffer the caller sizes by the outline's points (`Capacity`).
struct OutlineWriter {
    char* at;
    char* end;
    bool open = false;
    bool overflow = false;

    // A command of at most three points, each of two coordinates of at most 12 digits,
    // a sign, a point and six decimals, with their spaces; the decomposition emits at
    // most two commands a point of the outline (a conic's implied on-curve points).
    static constexpr std::size_t CommandBytes = 1 + 3 * (2 * 21 + 2);
    static std::size_t Capacity(const FT_Outline& outline) { return (std::size_t(outline.n_points) * 2 + 2) * CommandBytes + 2; }

    void coordinate(FT_Pos v)
    {
        // 26.6 fixed point has at most six decimals; written exactly, without floating point.
        if (v < 0) {
            *at++ = '-';
            v = -v;
        }
        // A glyph's coordinates are a few hundred pixels at most: their digits are
        // written here, the rare larger ones by to_chars.
        const FT_Pos whole = v >> 6;
        if (whole < 1000) {
            const auto w = static_cast<unsigned>(whole);
            if (w >= 100)
                *at++ = static_cast<char>('0' + w / 100);
            if (w >= 10)
                *at++ = static_cast<char>('0' + w / 10 % 10);
            *at++ = static_cast<char>('0' + w % 10);
        } else {
            at = std::to_chars(at, at + 12, std::min<FT_Pos>(whole, 99999999999)).ptr;
        }
        // All eight bytes of the table's entry are copied and the unused ones written
        // over by what follows: a command's room counts seven for every fraction.
        const Fraction& f = fractions()[v & 63];
        std::memcpy(at, f.digits, sizeof f.digits);
        at += f.length;
    }
    // The 64 sixty-fourths as written after the integer part: "", ".015625", ".03125", ...
    struct Fraction {
        char digits[8];
        int length;
    };
    static const std::array<Fraction, 64>& fractions()
    {
        static const std::array<Fraction, 64> table = [] {
            std::array<Fraction, 64> t {};
            for (std::uint32_t i = 1; i < 64; ++i) {
                std::uint32_t frac = i * 15625u; // millionths
                int n = 6;
                while (frac % 10 == 0) {
                    frac /= 10;
                    --n;
                }
                t[i].digits[0] = '.';
                for (int k = n; k >= 1; --k, frac /= 10)
                    t[i].digits[k] = static_cast<char>('0' + frac % 10);
                t[i].length = n + 1;
            }
            return t;
        }();
        return table;
    }
    void point(const FT_Vector* v)
    {
        coordinate(v->x);
        *at++ = ' ';
        coordinate(-v->y);
    }
    // False (and the decomposition stopped) when the outline gave more commands than
    // its points allow.
    bool command(char c, const FT_Vector* a, const FT_Vector* b = nullptr, const FT_Vector* d = nullptr)
    {
        if (static_cast<std::size_t>(end - at) < CommandBytes) {
            overflow = true;
            return false;
        }
        *at++ = c;
        point(a);
        for (const FT_Vector* v : { b, d }) {
            if (!v)
                break;
            *at++ = ' ';
            point(v);
        }
        return true;
    }
};

int outline_move(const FT_Vector* to, void* user)
{
    auto* w = static_cast<OutlineWriter*>(user);
    if (w->open) {
        if (w->at == w->end) {
            w->overflow = true;
            return 1;
        }
        *w->at++ = 'Z';
    }
    w->open = true;
    return w->command('M', to) ? 0 : 1;
}

int outline_line(const FT_Vector* to, void* user)
{
    return static_cast<OutlineWriter*>(user)->command('L', to) ? 0 : 1;
}

int outline_conic(const FT_Vector* control, const FT_Vector* to, void* user)
{
    return static_cast<OutlineWriter*>(user)->command('Q', control, to) ? 0 : 1;
}

int outline_cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user)
{
    return static_cast<OutlineWriter*>(user)->command('C', c1, c2, to) ? 0 : 1;
}

} // namespace

// One face at one glyph matrix (xx, yx, xy, yy: glyph space, an em of one, to the
// page): its glyphs' outlines are the same wherever they are drawn, so each is
// defined once.
struct SvgCanvas::GlyphFont {
    GlyphFace* face = nullptr;
    FT_F26Dot6 x_size = 0, y_size = 0;
    FT_Matrix shape {};
    std::string prefix;
    std::map<std::uint32_t, std::string> glyphs; // id, empty for a glyph without outline
};

SvgCanvas::SvgCanvas(std::int32_t width, std::int32_t height)
    : m_width(std::max(width, 0))
    , m_height(std::max(height, 0))
{
    // Room the allocator maps on its own, so that a growing document is moved by the
    // kernel's page tables rather than copied.
    m_defs.reserve(std::size_t(1) << 18);
    m_body.reserve(std::size_t(1) << 18);
}

SvgCanvas::~SvgCanvas()
{
    for (auto& entry : m_faces) {
        GlyphFace& face = entry.second;
        if (face.claimed) {
            {
                std::lock_guard lock(FaceReads());
                if (face.size)
                    FT_Done_Size(face.size);
            }
            face.claimed->ReleaseFace();
        } else if (face.face) {
            FT_Done_Face(face.face);
        }
    }
    if (m_library)
        FT_Done_FreeType(m_library);
}

std::string SvgCanvas::next_id(char kind)
{
    std::string id(1, kind);
    char buffer[12];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, ++m_ids).ptr;
    id.append(buffer, end);
    return id;
}

void SvgCanvas::close_group()
{
    if (m_group_open)
        m_body += "</g>\n";
    m_group_open = false;
}

void SvgCanvas::SetClip(const Region* region)
{
    const Region page(RectI { 0, 0, m_width, m_height });
    if (region)
        m_clip = region->Combine(page, RegionOp::And);
    else
        m_clip.reset();
    // A clip of the whole page is no clip (the view box clips), and readers that size
    // a drawing by what it holds (LibreOffice) would count its path a pixel wider.
    if (m_clip && *m_clip == page)
        m_clip.reset();
    m_clip_changed = true;
}

bool SvgCanvas::begin_element()
{
    if (m_finished || m_width == 0 || m_height == 0)
        return false;
    if (m_clip && m_clip->Empty())
        return false;
    if (!m_clip_changed)
        return true;
    m_clip_changed = false;
    if (!m_clip) {
        close_group();
        return true;
    }
    if (m_group_open && m_written_clip && *m_written_clip == *m_clip)
        return true;
    close_group();
    if (!m_written_clip || *m_written_clip != *m_clip) {
        m_written_clip = m_clip;
        m_written_clip_id = next_id('c');
        m_defs += "<clipPath id=\"";
        m_defs += m_written_clip_id;
        m_defs += "\"><path d=\"";
        for (const RectI& r : m_clip->Rects()) {
            m_defs.push_back('M');
            put_point(m_defs, r.left, r.top);
            m_defs.push_back('H');
            put_number(m_defs, r.right);
            m_defs.push_back('V');
            put_number(m_defs, r.bottom);
            m_defs.push_back('H');
            put_number(m_defs, r.left);
            m_defs.push_back('Z');
        }
        m_defs += "\"/></clipPath>\n";
    }
    m_body += "<g clip-path=\"url(#";
    m_body += m_written_clip_id;
    m_body += ")\">\n";
    m_group_open = true;
    return true;
}

void SvgCanvas::write_path_data(const DevicePath& path, double offset)
{
    m_body += " d=\"";
    bool current = false;
    for (const auto& e : path.Elements()) {
        auto point = [&](const PointD& p) {
            put_point(m_body, ClampCanvasCoordinate(p.x + offset), ClampCanvasCoordinate(p.y + offset));
        };
        switch (e.verb) {
        case DevicePath::Verb::Move:
            m_body.push_back('M');
            point(e.p[0]);
            current = true;
            break;
        case DevicePath::Verb::Line:
            // Without a current point a line only moves there, as cairo draws it.
            m_body.push_back(current ? 'L' : 'M');
            point(e.p[0]);
            current = true;
            break;
        case DevicePath::Verb::Cubic:
            if (!current) {
                m_body.push_back('M');
                point(e.p[0]);
            }
            m_body.push_back('C');
            point(e.p[0]);
            m_body.push_back(' ');
            point(e.p[1]);
            m_body.push_back(' ');
            point(e.p[2]);
            current = true;
            break;
        case DevicePath::Verb::Close:
            if (current)
                m_body.push_back('Z');
            break;
        }
    }
    m_body.push_back('"');
}

void SvgCanvas::open_pattern(const std::string& id, const BrushDesc& brush, std::int32_t width, std::int32_t height)
{
    m_defs += "<pattern id=\"" + id + "\" patternUnits=\"userSpaceOnUse\" x=\"";
    put_number(m_defs, brush.OriginX);
    m_defs += "\" y=\"";
    put_number(m_defs, brush.OriginY);
    m_defs += "\" width=\"";
    put_number(m_defs, width);
    m_defs += "\" height=\"";
    put_number(m_defs, height);
    m_defs += "\">";
}

std::string SvgCanvas::fill_paint(const BrushDesc& brush)
{
    switch (brush.Style) {
    case BrushDesc::Kind::Hatched: {
        auto key = std::make_tuple(brush.Hatch, brush.Color, brush.BackgroundColor, brush.OpaqueBackground,
            brush.OriginX, brush.OriginY);
        auto it = m_hatches.find(key);
        if (it == m_hatches.end()) {
            std::string id = next_id('h');
            open_pattern(id, brush, 8, 8);
            if (brush.OpaqueBackground)
                m_defs += "<rect width=\"8\" height=\"8\" fill=\"" + color_string(brush.BackgroundColor) + "\"/>";
            m_defs += "<path fill=\"" + color_string(brush.Color) + "\" d=\"";
            for (int y = 0; y < 8; ++y) {
                for (int x = 0; x < 8; ++x) {
                    if (!HatchBit(brush.Hatch, x, y))
                        continue;
                    m_defs.push_back('M');
                    put_point(m_defs, x, y);
                    m_defs += "h1v1h-1Z";
                }
            }
            m_defs += "\"/></pattern>\n";
            it = m_hatches.emplace(key, std::move(id)).first;
        }
        return "url(#" + it->second + ")";
    }
    case BrushDesc::Kind::Pattern: {
        if (!brush.Pattern || brush.Pattern->Width <= 0 || brush.Pattern->Height <= 0
            || brush.Pattern->Pixels.size() < std::size_t(brush.Pattern->Width) * std::size_t(brush.Pattern->Height))
            return color_string(brush.Color);
        const DecodedDib& dib = *brush.Pattern;
        auto key = std::make_tuple(&dib, brush.OriginX, brush.OriginY);
        auto it = m_patterns.find(key);
        if (it == m_patterns.end()) {
            std::vector<std::uint32_t> argb(dib.Pixels.size());
            for (std::size_t i = 0; i < argb.size(); ++i)
                argb[i] = 0xFF000000u | (dib.Pixels[i] & 0xFFFFFF);
            const std::string uri = png_data_uri(argb, dib.Width, dib.Height, true);
            if (uri.empty())
                return color_string(brush.Color);
            std::string id = next_id('p');
            open_pattern(id, brush, dib.Width, dib.Height);
            m_defs += "<image width=\"";
            put_number(m_defs, dib.Width);
            m_defs += "\" height=\"";
            put_number(m_defs, dib.Height);
            m_defs += "\" xlink:href=\"";
            m_defs += uri;
            m_defs += "\"/></pattern>\n";
            m_held_patterns.push_back(brush.Pattern);
            it = m_patterns.emplace(key, std::move(id)).first;
        }
        return "url(#" + it->second + ")";
    }
    default:
        return color_string(brush.Color);
    }
}

void SvgCanvas::FillPath(const DevicePath& path, FillRule rule, const BrushDesc& brush)
{
    if (brush.Style == BrushDesc::Kind::Null || path.Empty() || m_rop2 == R2_NOP)
        return;
    double x0, y0, x1, y1;
    if (m_rop2 != R2_COPYPEN && !path.Bounds(x0, y0, x1, y1))
        return;
    std::string paint = fill_paint(brush);
    if (!begin_element())
        return;
    m_body += "<path fill=\"" + paint + "\"";
    if (rule != FillRule::Winding)
        m_body += " fill-rule=\"evenodd\"";
    write_path_data(path, 0);
    m_body += "/>\n";
}

void SvgCanvas::StrokePath(const DevicePath& path, const PenDesc& pen)
{
    if (pen.Null || path.Empty() || m_rop2 == R2_NOP)
        return;
    double x0, y0, x1, y1;
    if (m_rop2 != R2_COPYPEN && !path.Bounds(x0, y0, x1, y1))
        return;
    if (!begin_element())
        return;
    m_body += "<path fill=\"none\" stroke=\"";
    put_color(m_body, pen.Color);
    m_body += "\" stroke-width=\"";
    put_number(m_body, pen.Width);
    m_body.push_back('"');
    LineCap cap = pen.Cosmetic ? LineCap::Flat : pen.Cap;
    LineJoin join = pen.Cosmetic ? LineJoin::Miter : pen.Join;
    if (cap == LineCap::Round)
        m_body += " stroke-linecap=\"round\"";
    else if (cap == LineCap::Square)
        m_body += " stroke-linecap=\"square\"";
    if (join == LineJoin::Round)
        m_body += " stroke-linejoin=\"round\"";
    else if (join == LineJoin::Bevel)
        m_body += " stroke-linejoin=\"bevel\"";
    else {
        m_body += " stroke-miterlimit=\"";
        put_number(m_body, std::max(1.0, pen.MiterLimit));
        m_body.push_back('"');
    }
    if (!pen.Dashes.empty()) {
        m_body += " stroke-dasharray=\"";
        for (std::size_t i = 0; i < pen.Dashes.size(); ++i) {
            if (i)
                m_body.push_back(',');
            put_number(m_body, pen.Dashes[i]);
        }
        m_body.push_back('"');
    }
    // GDI's coordinates name pixel centres; SVG's name pixel corners.
    write_path_data(path, 0.5);
    m_body += "/>\n";
}

SvgCanvas::GlyphFont& SvgCanvas::glyph_font(const std::shared_ptr<const ResolvedFont>& resolved, const double (&matrix)[4])
{
    const ResolvedFont& font = *resolved;
    const FT_FaceRec_* key = font.FreeTypeFace();
    auto font_key = std::make_tuple(key, matrix[0], matrix[1], matrix[2], matrix[3]);
    if (auto found = m_glyph_fonts.find(font_key); found != m_glyph_fonts.end())
        return *found->second;
    auto made = std::make_unique<GlyphFont>();
    auto it = m_faces.find(key);
    if (it == m_faces.end()) {
        it = m_faces.emplace(key, GlyphFace {}).first;
        GlyphFace& entry = it->second;
        if (font.FreeTypeFace() && font.ClaimFace()) {
            entry.claimed = resolved;
            entry.face = font.FreeTypeFace();
        } else {
            FT_Face face = nullptr;
            if (!m_library && FT_Init_FreeType(&m_library) != 0)
                m_library = nullptr;
            // Over the resolver's mapping of the file when it has one: its pages are read
            // already, and the file is not parsed from the disk again.
            const FT_Face shared = font.FreeTypeFace();
            if (m_library && shared && shared->stream && shared->stream->base && shared->stream->size > 0) {
                if (FT_New_Memory_Face(m_library, shared->stream->base, static_cast<FT_Long>(shared->stream->size),
                        font.FaceIndex(), &face) != 0)
                    face = nullptr;
            } else if (m_library && FT_New_Face(m_library, font.FilePath().c_str(), font.FaceIndex(), &face) != 0) {
                face = nullptr;
            }
            entry.face = face;
        }
    }
    made->face = &it->second;
    // Sized as cairo sizes a face for a font matrix: the length of the image of the x
    // axis, and the area over it, at least a pixel each; the rest of the matrix (the
    // slant, a rotation, the stretch) as the face's transform after hinting.
    double xx = matrix[0], yx = matrix[1], xy = matrix[2], yy = matrix[3];
    double x_scale = std::hypot(xx, yx);
    double det = std::fabs(xx * yy - yx * xy);
    double y_scale = x_scale > 0 ? det / x_scale : 0;
    x_scale = std::max(x_scale, 1.0);
    y_scale = std::max(y_scale, 1.0);
    made->x_size = static_cast<FT_F26Dot6>(x_scale * 64.0 + .5);
    made->y_size = static_cast<FT_F26Dot6>(y_scale * 64.0 + .5);
    made->shape.xx = static_cast<FT_Fixed>(xx / x_scale * 65536.0);
    made->shape.yx = -static_cast<FT_Fixed>(yx / x_scale * 65536.0);
    made->shape.xy = -static_cast<FT_Fixed>(xy / y_scale * 65536.0);
    made->shape.yy = static_cast<FT_Fixed>(yy / y_scale * 65536.0);
    made->prefix = next_id('g');
    made->prefix.push_back('-');
    return *m_glyph_fonts.emplace(std::move(font_key), std::move(made)).first->second;
}

FT_Size SvgCanvas::size_for(GlyphFace& face, const GlyphFont& font)
{
    const auto key = std::make_tuple(long(font.x_size), long(font.y_size));
    if (face.size && face.size_holds == key)
        return face.size;
    if (!face.size && FT_New_Size(face.face, &face.size) != 0) {
        face.size = nullptr;
        return nullptr;
    }
    FT_Size previous = face.face->size;
    FT_Activate_Size(face.size);
    const bool set = FT_Set_Char_Size(face.face, font.x_size, font.y_size, 0, 0) == 0;
    FT_Activate_Size(previous);
    face.size_holds = set ? key : std::make_tuple(-1L, -1L);
    return set ? face.size : nullptr;
}

const std::string* SvgCanvas::glyph_id(GlyphFont& font, std::uint32_t glyph)
{
    auto it = font.glyphs.find(glyph);
    if (it == font.glyphs.end()) {
        std::string id;
        FT_Face face = font.face->face;
        std::unique_lock<std::mutex> lock;
        if (font.face->claimed)
            lock = std::unique_lock(FaceReads());
        FT_Size size = face && glyph < static_cast<std::uint32_t>(face->num_glyphs) ? size_for(*font.face, font) : nullptr;
        if (size) {
            // Hinted at the size drawn, as the raster picture's glyphs are; the face's
            // own size and transform are put back after, for the resolver's reads of a
            // face it shares.
            FT_Size previous = face->size;
            FT_Activate_Size(size);
            FT_Set_Transform(face, &font.shape, nullptr);
            const bool loaded = FT_Load_Glyph(face, glyph, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) == 0;
            FT_Set_Transform(face, nullptr, nullptr);
            FT_Activate_Size(previous);
            if (loaded
                && face->glyph->format == FT_GLYPH_FORMAT_OUTLINE && face->glyph->outline.n_points > 0) {
                const FT_Outline& outline = face->glyph->outline;
                // One buffer for every glyph, grown (and zeroed) only past the largest yet.
                if (m_outline.size() < OutlineWriter::Capacity(outline))
                    m_outline.resize(OutlineWriter::Capacity(outline));
                OutlineWriter writer { m_outline.data(), m_outline.data() + m_outline.size() };
                static const FT_Outline_Funcs funcs = { outline_move, outline_line, outline_conic, outline_cubic, 0, 0 };
                const bool written = FT_Outline_Decompose(const_cast<FT_Outline*>(&outline), &funcs, &writer) == 0;
                if (lock.owns_lock())
                    lock.unlock();
                if (written && !writer.overflow && writer.at != m_outline.data()) {
                    if (writer.open && writer.at != writer.end)
                        *writer.at++ = 'Z';
                    std::string_view data(m_outline.data(), static_cast<std::size_t>(writer.at - m_outline.data()));
                    id = font.prefix;
                    char buffer[12];
                    auto end = std::to_chars(buffer, buffer + sizeof buffer, glyph).ptr;
                    id.append(buffer, end);
                    m_defs += "<path id=\""sv;
                    m_defs += id;
                    m_defs += "\" d=\""sv;
                    m_defs += data;
                    m_defs += "\"/>\n"sv;
                }
            }
        }
        it = font.glyphs.emplace(glyph, std::move(id)).first;
    }
    return it->second.empty() ? nullptr : &it->second;
}

void SvgCanvas::DrawGlyphs(const GlyphRun& run)
{
    if (!run.Font || run.Glyphs.empty())
        return;
    const ResolvedFont& font = *run.Font;
    const GlyphPlacement placement = PlaceGlyphs(run, font);
    const double c = placement.Cos, s = placement.Sin;
    const double matrix[4] = { placement.Xx, placement.Yx, placement.Xy, placement.Yy };
    if (!begin_element())
        return;
    GlyphFont& glyphs = glyph_font(run.Font, matrix);
    bool degenerate = !(std::fabs(matrix[0] * matrix[3] - matrix[1] * matrix[2]) > 0);
    auto place = [&](double dx, double dy) {
        m_body += "<g fill=\"";
        put_color(m_body, run.Color);
        m_body += "\">\n";
        for (std::size_t i = 0; i < run.Glyphs.size() && i < run.Origins.size() && !degenerate; ++i) {
            if (!std::isfinite(run.Origins[i].x) || !std::isfinite(run.Origins[i].y))
                continue;
            const std::string* id = glyph_id(glyphs, run.Glyphs[i]);
            if (!id)
                continue;
            m_body += "<use xlink:href=\"#"sv;
            m_body += *id;
            m_body += "\" x=\""sv;
            put_number(m_body, ClampCanvasCoordinate(run.Origins[i].x) + dx);
            m_body += "\" y=\""sv;
            put_number(m_body, ClampCanvasCoordinate(run.Origins[i].y) + dy);
            m_body += "\"/>\n"sv;
        }
    };
    place(0, 0);
    if (font.SyntheticBold()) {
        double shift = placement.BoldShift;
        place(c * shift, -s * shift);
        m_body += "</g>\n";
    }
    ForEachDecorationBar(run, font, placement, [&](const PointD (&corners)[4]) {
        m_body += "<path d=\"M";
        put_point(m_body, corners[0].x, corners[0].y);
        for (int i = 1; i < 4; ++i) {
            m_body.push_back('L');
            put_point(m_body, corners[i].x, corners[i].y);
        }
        m_body += "Z\"/>\n";
    });
    m_body += "</g>\n";
}

// A vector drawing keeps no destination to combine with, so a raster operation is
// drawn as what it gives over white paper: the pattern for PATCOPY, black and white
// for BLACKNESS and WHITENESS; the operations that only change what is there (the
// inversions, the destination kept) draw nothing.
void SvgCanvas::parallelogram_fill(const PointD& o, const PointD& u, const PointD& v, std::uint32_t rop, const BrushDesc& brush)
{
    const std::uint32_t code = (rop >> 16) & 0xFF;
    std::string paint;
    if (code == 0xF0 && brush.Style != BrushDesc::Kind::Null)
        paint = fill_paint(brush);
    else if (code == 0x00)
        paint = "#000000";
    else if (code == 0xFF)
        paint = "#ffffff";
    else
        return;
    if (!begin_element())
        return;
    m_body += "<path fill=\"" + paint + "\" d=\"M";
    put_point(m_body, ClampCanvasCoordinate(o.x), ClampCanvasCoordinate(o.y));
    m_body.push_back('L');
    put_point(m_body, ClampCanvasCoordinate(o.x + u.x), ClampCanvasCoordinate(o.y + u.y));
    m_body.push_back('L');
    put_point(m_body, ClampCanvasCoordinate(o.x + u.x + v.x), ClampCanvasCoordinate(o.y + u.y + v.y));
    m_body.push_back('L');
    put_point(m_body, ClampCanvasCoordinate(o.x + v.x), ClampCanvasCoordinate(o.y + v.y));
    m_body += "Z\"/>\n";
}

void SvgCanvas::PatBlt(double x0, double y0, double x1, double y1, std::uint32_t rop, const BrushDesc& brush)
{
    std::int32_t l = to_pixel(std::min(x0, x1)), r = to_pixel(std::max(x0, x1));
    std::int32_t t = to_pixel(std::min(y0, y1)), b = to_pixel(std::max(y0, y1));
    parallelogram_fill({ double(l), double(t) }, { double(r - l), 0 }, { 0, double(b - t) }, rop, brush);
}

void SvgCanvas::SetPixel(std::int32_t x, std::int32_t y, std::uint32_t color)
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return;
    if (m_clip && !m_clip->Contains(x, y))
        return;
    if (!begin_element())
        return;
    m_body += "<path fill=\"";
    put_color(m_body, color);
    m_body += "\" d=\"M";
    put_point(m_body, x, y);
    m_body += "h1v1h-1Z\"/>\n";
}

std::string SvgCanvas::png_data_uri(const std::vector<std::uint32_t>& argb, std::int32_t w, std::int32_t h, bool opaque)
{
    // A picture past cairo's largest image (32,767 pixels a side) is left out, as
    // cairo's own SVG writer left it out. The callers hand over no empty picture and
    // all of its pixels; one that is not so is left out too, not read past its end.
    if (w <= 0 || h <= 0 || w > 32767 || h > 32767 || argb.size() < std::size_t(w) * std::size_t(h))
        return {};
    std::string uri = "data:image/png;base64,";
    base64(uri, SvgPicturePng(argb, w, h, opaque));
    return uri;
}

std::string SvgPicturePng(const std::vector<std::uint32_t>& argb, std::int32_t w, std::int32_t h, bool opaque)
{
    std::string png;
    if (w <= 0 || h <= 0 || w > 32767 || h > 32767 || argb.size() < std::size_t(w) * std::size_t(h)
        || !encode_png(argb, std::uint32_t(w), std::uint32_t(h), opaque, png))
        throw Error(ErrorCategory::General, "The SVG drawing could not be written: the PNG encoder failed");
    return png;
}

void SvgCanvas::embed_image(
    const std::vector<std::uint32_t>& argb, std::int32_t w, std::int32_t h, const double (&m)[6], double opacity)
{
    if (!begin_element())
        return;
    // A picture covers the pixels whose centres it covers, as GDI stretches it (and
    // as the raster canvas draws it): its edges are held to the box of those pixels,
    // so that a picture placed between pixels does not bleed a faint row into the next.
    double xs[4] = { m[4], m[4] + m[0] * w, m[4] + m[2] * h, m[4] + m[0] * w + m[2] * h };
    double ys[4] = { m[5], m[5] + m[1] * w, m[5] + m[3] * h, m[5] + m[1] * w + m[3] * h };
    double bx0 = *std::min_element(xs, xs + 4), bx1 = *std::max_element(xs, xs + 4);
    double by0 = *std::min_element(ys, ys + 4), by1 = *std::max_element(ys, ys + 4);
    double cx0 = std::ceil(bx0 - 0.5), cx1 = std::ceil(bx1 - 0.5), cy0 = std::ceil(by0 - 0.5), cy1 = std::ceil(by1 - 0.5);
    if (!(cx1 > cx0) || !(cy1 > cy0))
        return;
    const bool opaque = std::all_of(argb.begin(), argb.end(), [](std::uint32_t p) { return (p >> 24) == 0xFF; });
    const std::string uri = png_data_uri(argb, w, h, opaque);
    if (uri.empty())
        return;
    bool held = cx0 > bx0 || cx1 < bx1 || cy0 > by0 || cy1 < by1;
    if (held) {
        std::string id = next_id('c');
        m_defs += "<clipPath id=\"" + id + "\"><path d=\"M";
        put_point(m_defs, ClampCanvasCoordinate(cx0), ClampCanvasCoordinate(cy0));
        m_defs.push_back('H');
        put_number(m_defs, ClampCanvasCoordinate(cx1));
        m_defs.push_back('V');
        put_number(m_defs, ClampCanvasCoordinate(cy1));
        m_defs.push_back('H');
        put_number(m_defs, ClampCanvasCoordinate(cx0));
        m_defs += "Z\"/></clipPath>\n";
        m_body += "<g clip-path=\"url(#" + id + ")\">";
    }
    m_body += "<image width=\"";
    put_number(m_body, w);
    m_body += "\" height=\"";
    put_number(m_body, h);
    m_body += "\" transform=\"matrix(";
    for (int i = 0; i < 6; ++i) {
        if (i)
            m_body.push_back(' ');
        // The scale of a picture of many pixels is finer than a thousandth.
        if (i < 4) {
            char buffer[32];
            auto end = std::to_chars(buffer, buffer + sizeof buffer, std::isfinite(m[i]) ? m[i] : 0.0, std::chars_format::general, 9).ptr;
            m_body.append(buffer, end);
        } else {
            put_number(m_body, m[i]);
        }
    }
    m_body.push_back(')');
    m_body.push_back('"');
    if (opacity < 1) {
        m_body += " opacity=\"";
        put_number(m_body, opacity);
        m_body.push_back('"');
    }
    m_body += " xlink:href=\"";
    m_body += uri;
    m_body += held ? "\"/></g>\n" : "\"/>\n";
}

void SvgCanvas::DrawImage(const ImagePlacement& where, const DecodedDib* src, std::int32_t sx, std::int32_t sy,
    std::int32_t sw, std::int32_t sh, const ImageBlend& blend, const BrushDesc& brush)
{
    PointD o = where.TopLeft;
    PointD u { where.TopRight.x - o.x, where.TopRight.y - o.y };
    PointD v { where.BottomLeft.x - o.x, where.BottomLeft.y - o.y };
    if (!src) {
        if (blend.Kind == ImageBlend::Mode::Rop)
            parallelogram_fill(o, u, v, blend.Rop, brush);
        return;
    }
    if (sw == 0 || sh == 0)
        return;
    // The picture is embedded once, cut to the source rectangle, and placed by the
    // parallelogram's affine map. Operations that combine it with the destination are
    // drawn as they come out over the usual grounds: AND (a mask over white) leaves out
    // the white source pixels, OR and XOR (an image over black) the black ones.
    const DecodedDib& image = *src;
    std::int64_t cx0 = std::clamp<std::int64_t>(std::min<std::int64_t>(sx, std::int64_t(sx) + sw), 0, image.Width);
    std::int64_t cx1 = std::clamp<std::int64_t>(std::max<std::int64_t>(sx, std::int64_t(sx) + sw), 0, image.Width);
    std::int64_t cy0 = std::clamp<std::int64_t>(std::min<std::int64_t>(sy, std::int64_t(sy) + sh), 0, image.Height);
    std::int64_t cy1 = std::clamp<std::int64_t>(std::max<std::int64_t>(sy, std::int64_t(sy) + sh), 0, image.Height);
    if (cx0 >= cx1 || cy0 >= cy1 || image.Pixels.size() < std::size_t(image.Width) * std::size_t(image.Height))
        return;
    const std::uint32_t code = (blend.Rop >> 16) & 0xFF;
    enum class Drop { None, White, Black } drop = Drop::None;
    bool invert = false;
    if (blend.Kind == ImageBlend::Mode::Rop) {
        if (code == 0x88)
            drop = Drop::White; // SRCAND
        else if (code == 0xEE || code == 0x66)
            drop = Drop::Black; // SRCPAINT, SRCINVERT
        else if (code == 0x33)
            invert = true; // NOTSRCCOPY
        else if (code == 0xAA)
            return; // the destination unchanged
    }
    const auto w = static_cast<std::int32_t>(cx1 - cx0), h = static_cast<std::int32_t>(cy1 - cy0);
    std::vector<std::uint32_t> argb(std::size_t(w) * std::size_t(h));
    const std::vector<std::uint8_t>* alpha = blend.Kind == ImageBlend::Mode::Alpha && blend.SourceAlpha
            && blend.SourceAlpha->size() >= image.Pixels.size() ? blend.SourceAlpha.get() : nullptr;
    for (std::int32_t y = 0; y < h; ++y) {
        for (std::int32_t x = 0; x < w; ++x) {
            std::size_t index = std::size_t(cy0 + y) * std::size_t(image.Width) + std::size_t(cx0 + x);
            std::uint32_t p = image.Pixels[index] & 0xFFFFFF;
            if (invert)
                p ^= 0xFFFFFF;
            std::uint32_t a = 0xFF;
            if (alpha)
                a = (*alpha)[index]; // AC_SRC_ALPHA colours are premultiplied, as PNG's encoder here takes them
            else if (blend.Kind == ImageBlend::Mode::Transparent && p == (blend.TransparentRgb & 0xFFFFFF))
                a = 0, p = 0;
            else if ((drop == Drop::White && p == 0xFFFFFF) || (drop == Drop::Black && p == 0))
                a = 0, p = 0;
            argb[std::size_t(y) * std::size_t(w) + std::size_t(x)] = (a << 24) | p;
        }
    }
    // Cut-image pixel (i, j) to the page: o + (cx0 + i - sx) / sw * u + (cy0 + j - sy) / sh * v.
    const double m[6] = { u.x / sw, u.y / sw, v.x / sh, v.y / sh, o.x + (cx0 - sx) * u.x / sw + (cy0 - sy) * v.x / sh,
        o.y + (cx0 - sx) * u.y / sw + (cy0 - sy) * v.y / sh };
    if (!(std::fabs(m[0] * m[3] - m[1] * m[2]) > 0))
        return;
    embed_image(argb, w, h, m, blend.Kind == ImageBlend::Mode::Alpha ? blend.ConstantAlpha / 255.0 : 1.0);
}

void SvgCanvas::FillGradientRect(const GradientVertex& a, const GradientVertex& b, bool vertical)
{
    double x0 = ClampCanvasCoordinate(std::min(a.P.x, b.P.x)), x1 = ClampCanvasCoordinate(std::max(a.P.x, b.P.x));
    double y0 = ClampCanvasCoordinate(std::min(a.P.y, b.P.y)), y1 = ClampCanvasCoordinate(std::max(a.P.y, b.P.y));
    if (!(x1 > x0) || !(y1 > y0))
        return;
    if (!begin_element())
        return;
    std::string id = next_id('l');
    m_defs += "<linearGradient id=\"" + id + "\" gradientUnits=\"userSpaceOnUse\" x1=\"";
    put_number(m_defs, vertical ? 0 : ClampCanvasCoordinate(a.P.x));
    m_defs += "\" y1=\"";
    put_number(m_defs, vertical ? ClampCanvasCoordinate(a.P.y) : 0);
    m_defs += "\" x2=\"";
    put_number(m_defs, vertical ? 0 : ClampCanvasCoordinate(b.P.x));
    m_defs += "\" y2=\"";
    put_number(m_defs, vertical ? ClampCanvasCoordinate(b.P.y) : 0);
    m_defs += "\"><stop offset=\"0\" stop-color=\"" + color_string(a.Color) + "\"/><stop offset=\"1\" stop-color=\""
        + color_string(b.Color) + "\"/></linearGradient>\n";
    m_body += "<path fill=\"url(#" + id + ")\" d=\"M";
    put_point(m_body, x0, y0);
    m_body.push_back('H');
    put_number(m_body, x1);
    m_body.push_back('V');
    put_number(m_body, y1);
    m_body.push_back('H');
    put_number(m_body, x0);
    m_body += "Z\"/>\n";
}

// SVG 1.1 has no shading between three colours: the triangle is embedded as the
// picture of its pixels, each the mix of the corners at its centre.
void SvgCanvas::FillGradientTriangle(const GradientVertex& a, const GradientVertex& b, const GradientVertex& c)
{
    PointD p[3] = { { ClampCanvasCoordinate(a.P.x), ClampCanvasCoordinate(a.P.y) }, { ClampCanvasCoordinate(b.P.x), ClampCanvasCoordinate(b.P.y) },
        { ClampCanvasCoordinate(c.P.x), ClampCanvasCoordinate(c.P.y) } };
    double det = (p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[2].x - p[0].x) * (p[1].y - p[0].y);
    if (!(std::fabs(det) > 1e-12))
        return;
    // Only what the page (and the clip) shows is drawn.
    RectI shown { 0, 0, m_width, m_height };
    if (m_clip)
        shown = m_clip->Bounds();
    auto x0 = static_cast<std::int32_t>(std::max<double>(shown.left, std::floor(std::min({ p[0].x, p[1].x, p[2].x }))));
    auto y0 = static_cast<std::int32_t>(std::max<double>(shown.top, std::floor(std::min({ p[0].y, p[1].y, p[2].y }))));
    auto x1 = static_cast<std::int32_t>(std::min<double>(shown.right, std::ceil(std::max({ p[0].x, p[1].x, p[2].x }))));
    auto y1 = static_cast<std::int32_t>(std::min<double>(shown.bottom, std::ceil(std::max({ p[0].y, p[1].y, p[2].y }))));
    if (x0 >= x1 || y0 >= y1)
        return;
    const std::int32_t w = x1 - x0, h = y1 - y0;
    // The pictures of all triangles together are held to a page's pixels (at least
    // 16 million): past that a metafile of many large triangles would make a document
    // of many page-sized pictures, so the rest are filled with their corners' mean.
    const std::uint64_t budget = std::max<std::uint64_t>(std::uint64_t(m_width) * std::uint64_t(m_height), 1u << 24);
    if (m_shaded_pixels + std::uint64_t(w) * std::uint64_t(h) > budget) {
        std::uint32_t mean = 0;
        for (int shift = 0; shift <= 16; shift += 8)
            mean |= ((((a.Color >> shift) & 0xFF) + ((b.Color >> shift) & 0xFF) + ((c.Color >> shift) & 0xFF) + 1) / 3) << shift;
        if (!begin_element())
            return;
        m_body += "<path fill=\"";
        put_color(m_body, mean);
        m_body += "\" d=\"M";
        put_point(m_body, p[0].x, p[0].y);
        m_body.push_back('L');
        put_point(m_body, p[1].x, p[1].y);
        m_body.push_back('L');
        put_point(m_body, p[2].x, p[2].y);
        m_body += "Z\"/>\n";
        return;
    }
    m_shaded_pixels += std::uint64_t(w) * std::uint64_t(h);
    std::vector<std::uint32_t> argb(std::size_t(w) * std::size_t(h), 0);
    const std::uint32_t colors[3] = { a.Color, b.Color, c.Color };
    for (std::int32_t y = 0; y < h; ++y) {
        for (std::int32_t x = 0; x < w; ++x) {
            double px = x0 + x + 0.5, py = y0 + y + 0.5;
            double l1 = ((px - p[0].x) * (p[2].y - p[0].y) - (p[2].x - p[0].x) * (py - p[0].y)) / det;
            double l2 = ((p[1].x - p[0].x) * (py - p[0].y) - (px - p[0].x) * (p[1].y - p[0].y)) / det;
            double l0 = 1 - l1 - l2;
            if (l0 < 0 || l1 < 0 || l2 < 0)
                continue;
            std::uint32_t out = 0xFF000000u;
            for (int shift = 0; shift <= 16; shift += 8) {
                double value = l0 * ((colors[0] >> shift) & 0xFF) + l1 * ((colors[1] >> shift) & 0xFF) + l2 * ((colors[2] >> shift) & 0xFF);
                auto v = static_cast<std::uint32_t>(std::clamp(std::lround(value), 0L, 255L));
                out |= v << (16 - shift); // COLORREF's red is the pixel's high byte
            }
            argb[std::size_t(y) * std::size_t(w) + std::size_t(x)] = out;
        }
    }
    const double m[6] = { 1, 0, 0, 1, double(x0), double(y0) };
    embed_image(argb, w, h, m, 1.0);
}

void SvgCanvas::Finish()
{
    if (m_finished)
        return;
    close_group();
    m_finished = true;
    std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
                       "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"";
    put_number(head, m_width);
    head += "px\" height=\"";
    put_number(head, m_height);
    head += "px\" viewBox=\"0 0 ";
    put_number(head, m_width);
    head.push_back(' ');
    put_number(head, m_height);
    head += "\" version=\"1.1\">\n";
    if (!m_defs.empty()) {
        head += "<defs>\n";
        m_defs += "</defs>\n";
    }
    m_body += "</svg>\n";
    // In parts, as written: joining them would copy (and touch the pages of) the
    // whole document once more.
    m_document.clear();
    m_document.push_back(std::move(head));
    m_document.push_back(std::move(m_defs));
    m_document.push_back(std::move(m_body));
    m_defs = {};
    m_body = {};
}

} // namespace glyphmill
