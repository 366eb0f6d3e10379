// Builds small placeable Windows metafiles in code, so each test shows the bytes that
// matter, broken ones included.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace glyphmill::test {

/// Appends WMF records field by field. `bytes()` writes the placeable header (with
/// its checksum), META_HEADER (size, largest record and object count computed unless
/// overridden) and the records, then META_EOF unless `no_eof()` was called.
/// Parameters are given in file order (WMF stores many coordinates y first).
class WmfBuilder {
public:
    WmfBuilder& placeable(std::int16_t left, std::int16_t top, std::int16_t right, std::int16_t bottom, std::uint16_t inch);

    /// Any record: function, then 16-bit parameter words.
    WmfBuilder& record(std::uint16_t function, std::initializer_list<std::int16_t> words);
    /// A record with raw parameter bytes (padded to an even count).
    WmfBuilder& raw(std::uint16_t function, std::span<const std::uint8_t> params);
    /// A record whose RecordSize field says `size_words`, whatever follows.
    WmfBuilder& sized(std::uint32_t size_words, std::uint16_t function, std::span<const std::uint8_t> params);
    /// Bytes appended as they are (a cut record, garbage).
    WmfBuilder& append(std::span<const std::uint8_t> bytes);

    WmfBuilder& map_mode(std::int16_t mode);
    WmfBuilder& window_org(std::int16_t x, std::int16_t y);
    WmfBuilder& window_ext(std::int16_t x, std::int16_t y);
    WmfBuilder& viewport_org(std::int16_t x, std::int16_t y);
    WmfBuilder& viewport_ext(std::int16_t x, std::int16_t y);
    WmfBuilder& save_dc();
    WmfBuilder& restore_dc(std::int16_t relative);
    /// META_CREATEFONTINDIRECT; `face` is written as bytes, NUL-padded to 32.
    WmfBuilder& font(std::int16_t height, std::string_view face, std::uint8_t charset = 0, std::int16_t escapement = 0,
        std::int16_t weight = 400, std::uint8_t italic = 0);
    WmfBuilder& pen(std::uint16_t style, std::int16_t width, std::uint32_t color);
    WmfBuilder& brush(std::uint16_t style, std::uint32_t color, std::uint16_t hatch = 0);
    WmfBuilder& select_object(std::uint16_t index);
    WmfBuilder& delete_object(std::uint16_t index);
    WmfBuilder& text_align(std::uint16_t mode);
    WmfBuilder& text_color(std::uint32_t color);
    WmfBuilder& move_to(std::int16_t x, std::int16_t y);
    WmfBuilder& line_to(std::int16_t x, std::int16_t y);
    WmfBuilder& rectangle(std::int16_t l, std::int16_t t, std::int16_t r, std::int16_t b);
    WmfBuilder& polygon(std::initializer_list<std::int16_t> xy);
    /// META_TEXTOUT of single-byte text.
    WmfBuilder& text_out(std::int16_t x, std::int16_t y, std::string_view bytes);
    /// META_EXTTEXTOUT; `rect` is written when given (l, t, r, b), `dx` when not empty.
    WmfBuilder& ext_text_out(std::int16_t x, std::int16_t y, std::string_view bytes, std::uint16_t options = 0,
        std::optional<std::vector<std::int16_t>> rect = std::nullopt, const std::vector<std::int16_t>& dx = {});
    /// META_ESCAPE with an escape function and its data.
    WmfBuilder& escape(std::uint16_t function, std::span<const std::uint8_t> data);

    WmfBuilder& no_eof();
    WmfBuilder& header_size_words(std::uint32_t words);
    WmfBuilder& header_objects(std::uint16_t objects);
    WmfBuilder& header_max_record(std::uint32_t words);

    [[nodiscard]] std::vector<std::uint8_t> bytes() const;

private:
    std::int16_t m_left = 0, m_top = 0, m_right = 1000, m_bottom = 1000;
    std::uint16_t m_inch = 1000;
    std::vector<std::uint8_t> m_records;
    std::uint32_t m_max_record = 3;
    std::uint16_t m_objects = 0;
    bool m_eof = true;
    std::optional<std::uint32_t> m_size_override, m_max_record_override;
    std::optional<std::uint16_t> m_objects_override;
};

} // namespace glyphmill::test
