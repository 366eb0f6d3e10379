// Builds small enhanced metafiles in code, so each test shows the bytes that matter.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace glyphmill::test {

/// Appends EMF records field by field; `bytes()` patches the header's size and
/// record count. Coordinates are record units.
class EmfBuilder {
public:
    /// The header: bounds in device units, frame in 0.01 mm, reference device
    /// `device_cx` x `device_cy` pixels over `mm_cx` x `mm_cy` millimetres.
    EmfBuilder& header(std::int32_t frame_right = 10000, std::int32_t frame_bottom = 5000,
        std::int32_t device_cx = 1024, std::int32_t device_cy = 768, std::int32_t mm_cx = 320,
        std::int32_t mm_cy = 240);
    EmfBuilder& eof();

    /// Any record: type, then the given 32-bit fields (size computed).
    EmfBuilder& record(std::uint32_t type, std::initializer_list<std::int32_t> fields);
    /// A record with raw body bytes (padded to 4).
    EmfBuilder& raw(std::uint32_t type, const std::vector<std::uint8_t>& body);

    /// EMR_EXTTEXTOUTW with bounds (l, t, r, b), reference point and options; the
    /// text is UTF-8 and written as UTF-16LE. `dx` is the spacing array (may be empty).
    EmfBuilder& text_w(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b, std::string_view utf8,
        std::int32_t ref_x = 0, std::int32_t ref_y = 0, std::uint32_t options = 0,
        const std::vector<std::int32_t>& dx = {});
    /// EMR_EXTTEXTOUTA with single-byte text.
    EmfBuilder& text_a(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b, std::string_view bytes,
        std::int32_t ref_x = 0, std::int32_t ref_y = 0, std::uint32_t options = 0,
        const std::vector<std::int32_t>& dx = {});
    /// EMR_EXTCREATEFONTINDIRECTW (LOGFONTW only).
    EmfBuilder& font(std::uint32_t handle, std::int32_t height, std::string_view face, std::int32_t weight = 400,
        std::uint8_t italic = 0, std::uint8_t underline = 0, std::uint8_t strike = 0, std::uint8_t charset = 0,
        std::uint8_t pitch_family = 0, std::int32_t escapement = 0);
    EmfBuilder& select_object(std::uint32_t handle);
    EmfBuilder& text_color(std::uint32_t color);
    EmfBuilder& bk_color(std::uint32_t color);
    EmfBuilder& text_align(std::uint32_t mode);
    EmfBuilder& move_to(std::int32_t x, std::int32_t y);
    EmfBuilder& line_to(std::int32_t x, std::int32_t y);
    EmfBuilder& rectangle(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b);
    EmfBuilder& ellipse(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b);
    EmfBuilder& map_mode(std::int32_t mode);
    EmfBuilder& window_org(std::int32_t x, std::int32_t y);
    EmfBuilder& window_ext(std::int32_t cx, std::int32_t cy);
    EmfBuilder& viewport_org(std::int32_t x, std::int32_t y);
    EmfBuilder& viewport_ext(std::int32_t cx, std::int32_t cy);
    EmfBuilder& world_transform(float m11, float m12, float m21, float m22, float dx, float dy);
    EmfBuilder& modify_world_transform(float m11, float m12, float m21, float m22, float dx, float dy, std::uint32_t mode);
    EmfBuilder& save_dc();
    EmfBuilder& restore_dc(std::int32_t relative);
    /// EMR_STRETCHDIBITS of a 24-bit bottom-up DIB given as rows of 0xRRGGBB, top row first.
    EmfBuilder& stretch_dibits_24(std::int32_t x, std::int32_t y, std::int32_t dest_w, std::int32_t dest_h,
        const std::vector<std::vector<std::uint32_t>>& rows_top_first, std::uint32_t rop = 0x00CC0020);
    /// EMR_BITBLT of a 24-bit DIB (rows of 0xRRGGBB, top row first).
    EmfBuilder& bitblt_24(std::int32_t x, std::int32_t y, const std::vector<std::vector<std::uint32_t>>& rows_top_first,
        std::uint32_t rop = 0x00CC0020, std::uint32_t bk_color = 0xFFFFFF);

    [[nodiscard]] std::vector<std::uint8_t> bytes() const;
    /// Writes bytes() to a file; returns the path.
    std::string write(const std::string& path) const;

    // Little-endian helpers for hand-made bodies.
    static void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v);
    static void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v);
    static void put_i32(std::vector<std::uint8_t>& out, std::int32_t v) { put_u32(out, static_cast<std::uint32_t>(v)); }
    static void put_f32(std::vector<std::uint8_t>& out, float v);

private:
    EmfBuilder& text_record(std::uint32_t type, std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b,
        const std::vector<std::uint8_t>& string_bytes, std::uint32_t chars, std::int32_t ref_x, std::int32_t ref_y,
        std::uint32_t options, const std::vector<std::int32_t>& dx);

    std::vector<std::uint8_t> m_bytes;
    std::uint32_t m_records = 0;
};

/// UTF-8 to UTF-16LE bytes.
[[nodiscard]] std::vector<std::uint8_t> utf16le(std::string_view utf8);

/// A fresh empty directory under the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::string& path() const { return m_path; }
    [[nodiscard]] std::string file(const std::string& name) const { return m_path + "/" + name; }
    /// The names of the files in the folder, sorted: what a run left behind.
    [[nodiscard]] std::vector<std::string> names() const;

private:
    std::string m_path;
};

[[nodiscard]] std::string read_file(const std::string& path);
[[nodiscard]] bool file_exists(const std::string& path);
void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);

} // namespace glyphmill::test
