// Where a text-output record lies when its bounds rectangle says nothing: writers
// other than the Windows GDI often leave it empty or never computed (0, 0, -1, -1 or
// 0, 0, 0, 0), which would put every such text at one point.
#pragma once

#include "platform/format/records.h"
#include "platform/gdi/dc_mapping.h"

#include <cstdint>
#include <optional>

namespace glyphmill {

/// A rectangle in device units, as a record's bounds rectangle holds it.
struct DeviceRect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const DeviceRect&) const = default;
};

/// [MS-EMF] 2.1.11 ExtTextOutOptions: the string holds glyph indexes, not characters.
constexpr std::uint32_t ETO_GLYPH_INDEX = 0x0010;
/// The spacing array holds an x and a y advance per character.
constexpr std::uint32_t ETO_PDY = 0x2000;

/// The part of the drawing state that places a text without bounds: the mapping in
/// force, the text alignment flags and the latest font's height and width (a font
/// takes effect when it is created, as the layout engine reads fonts). Feed it every
/// record in file order.
class TextBoxState {
public:
    TextBoxState();

    /// Updates the state from one record; the header record resets it to a fresh
    /// device context of the header's reference device.
    void Apply(const EmfRecord& record);

    [[nodiscard]] const DcMapping& Mapping() const { return m_mapping; }
    [[nodiscard]] std::uint32_t AlignMode() const { return m_align; }
    [[nodiscard]] std::int32_t FontHeight() const { return m_font_height; }

private:
    DcMapping m_mapping;
    std::uint32_t m_align = 0;
    std::int32_t m_font_height = 0;
    std::int32_t m_font_width = 0;

    friend DeviceRect ReferenceTextBox(const EmfRecord& record, const TextBoxState& state);
};

/// True when the bounds rectangle at 8 of a text-output record is empty or was never
/// computed (right <= left or bottom <= top).
[[nodiscard]] bool HasEmptyTextBounds(const EmfRecord& record);

/// The device-unit box of an EMR_EXTTEXTOUTA/W record taken from its reference point:
/// left and top from the reference point adjusted for the alignment flags with the
/// font's height, width from the spacing array (else estimated from the font), height
/// from the font; the corners are mapped through the mapping in force and the box is
/// their bounding box.
[[nodiscard]] DeviceRect ReferenceTextBox(const EmfRecord& record, const TextBoxState& state);

/// The record's bounds rectangle, or the reference box when the bounds are empty.
[[nodiscard]] DeviceRect TextBounds(const EmfRecord& record, const TextBoxState& state);

/// True for a text-output record drawn with glyph indexes (ETO_GLYPH_INDEX).
[[nodiscard]] bool IsGlyphIndexText(const EmfRecord& record);

} // namespace glyphmill
