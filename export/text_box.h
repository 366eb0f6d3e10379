// Where a text-output record lies when its bounds rectangle says nothing: writers
// other than the Windows GDI often leave it empty or never computed (0, 0, -1, -1 or
// 0, 0, 0, 0), which would put every such text at one point.
#pragma once

#include "platform/format/gdi_constants.h"
#include "platform/format/records.h"
#include "platform/gdi/dc_mapping.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace glyphmill {

/// A rectangle in device units, as a record's bounds rectangle holds it.
struct DeviceRect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const DeviceRect&) const = default;
};

/// How a text's stored bounds and a record font's height are read.
enum class TextUnits {
    /// Bounds that hold logical units are mapped to device units, and font heights
    /// are taken through the mapping's vertical scale.
    Mended,
    /// The stored values as they are (`--raw-units`).
    Raw,
};

/// The face, weight and slant of a font record, which natural widths are measured in.
struct MeasureFont {
    std::u16string Face;
    std::int32_t Weight = 400;
    bool Italic = false;
};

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
    /// The record types Apply reads.
    static constexpr RecordTypeSet RecordTypes = RecordTypeSet { RecordType::EMR_HEADER, RecordType::EMR_SETTEXTALIGN,
                                                     RecordType::EMR_EXTCREATEFONTINDIRECTW }
        | DcMapping::MappingRecordTypes;

    [[nodiscard]] const DcMapping& Mapping() const { return m_mapping; }
    [[nodiscard]] std::uint32_t AlignMode() const { return m_align; }
    [[nodiscard]] std::int32_t FontHeight() const { return m_font_height; }
    [[nodiscard]] std::int32_t FontWidth() const { return m_font_width; }
    /// The latest font's face, weight and slant, which natural widths are measured in.
    [[nodiscard]] const std::u16string& FontFace() const { return m_font.Face; }
    /// Whether the latest font record's face was read from its bytes, rather than kept
    /// from the font before because those bytes were the same.
    [[nodiscard]] bool FontFaceRead() const { return m_face_read; }
    [[nodiscard]] std::int32_t FontWeight() const { return m_font.Weight; }
    [[nodiscard]] bool FontItalic() const { return m_font.Italic; }
    [[nodiscard]] const MeasureFont& Font() const { return m_font; }

private:
    [[gnu::noinline]] void apply_header(const EmfRecord& record);
    [[gnu::noinline]] void apply_font(const EmfRecord& record);

    DcMapping m_mapping;
    std::uint32_t m_align = 0;
    std::int32_t m_font_height = 0;
    std::int32_t m_font_width = 0;
    MeasureFont m_font;
    // The face bytes the name was read from: writers make a font per text, mostly of
    // one face, which is then not read again.
    std::array<std::uint8_t, 64> m_face_bytes {};
    bool m_face_whole = false;
    bool m_face_read = false;
};

/// True when the bounds rectangle at 8 of a text-output record is empty or was never
/// computed (right <= left or bottom <= top).
[[nodiscard]] bool HasEmptyTextBounds(const EmfRecord& record);

/// The placement fields of an EMR_EXTTEXTOUTA/W record ([MS-EMF] 2.2.5 EmrText at 36:
/// Reference, Chars at 44, Options at 52, offDx at 72), and whether its spacing array
/// lies inside the record.
struct TextRecordFields {
    double RefX = 0, RefY = 0;
    std::uint32_t Chars = 0, Options = 0, OffDx = 0;
    std::size_t PerChar = 1; // spacing entries per character: 2 with ETO_PDY
    bool HaveDx = false;

    /// The magnitude of character `i`'s advance in the spacing array (HaveDx only).
    [[nodiscard]] double Advance(const EmfRecord& record, std::uint32_t i) const
    {
        return std::abs(static_cast<double>(record.i32(OffDx + i * PerChar * 4)));
    }
};
[[nodiscard]] TextRecordFields ReadTextRecordFields(const EmfRecord& record);

/// How far the mapping takes a logical unit along the y axis, which a font's height
/// runs along: the length of (M21, M22), and |M22| exactly, without hypot's cost,
/// when M21 is 0.
[[nodiscard]] inline double VerticalScale(const XForm& to_device)
{
    return to_device.eM21 == 0 ? std::abs(to_device.eM22) : std::hypot(to_device.eM21, to_device.eM22);
}

/// The font height in logical units a text record is placed with: the font's own,
/// else the default font's pixels through the mapping's vertical scale.
[[nodiscard]] double LogicalFontHeight(const TextBoxState& state, const XForm& to_device);
/// The same for a font record's height `font_height`.
[[nodiscard]] double LogicalFontHeight(std::int32_t font_height, const XForm& to_device);

/// True when the record's spacing array holds zeros only, which places no character
/// (converters that write one glyph per record do): a reader has the font's widths.
[[nodiscard]] bool HasZeroAdvances(const EmfRecord& record);

/// True when the record's spacing array gives every one of its two or more characters
/// the same advance (within 5 %): a converter that spread a run's width evenly over
/// it, which says where the run starts but not where its characters lie.
[[nodiscard]] bool HasEvenAdvances(const EmfRecord& record);

/// The advances in logical units of the record's characters (one per UTF-16 unit) in
/// the state's latest font at `height` logical units, from the face's own widths;
/// empty when no face can be had.
[[nodiscard]] std::vector<double> NaturalAdvances(const EmfRecord& record, const TextBoxState& state, double height);
/// The same in `font`.
[[nodiscard]] std::vector<double> NaturalAdvances(const EmfRecord& record, const MeasureFont& font, double height);

/// Their sum: the width of the record's text in the font's own widths, or 0.
[[nodiscard]] double NaturalTextWidth(const EmfRecord& record, const TextBoxState& state, double height);

/// The device-unit box of an EMR_EXTTEXTOUTA/W record taken from its reference point:
/// left and top from the reference point adjusted for the alignment flags with the
/// font's height, width from the spacing array (else estimated from the font), height
/// from the font; the corners are mapped through the mapping in force and the box is
/// their bounding box. With TextUnits::Mended, a record whose advances are all zero
/// takes its width from the font's natural advances. `zero_advances`, when given,
/// is told whether the record has a spacing array of zeros only (HasZeroAdvances).
[[nodiscard]] DeviceRect ReferenceTextBox(const EmfRecord& record, const TextBoxState& state,
    TextUnits units = TextUnits::Raw, bool* zero_advances = nullptr);

/// The record's bounds rectangle, or the reference box when the bounds are empty.
/// With TextUnits::Mended, when the mapping in force is not the identity: non-empty
/// bounds that hold the stored reference point but not the reference point in device
/// units (one unit of slack either way) are taken as logical units, their corners
/// mapped and the bounding box returned; and bounds whose shorter side spans more
/// than three font heights are no box of one line of text (a writer that stores the
/// whole picture for every text), so the reference box is returned.
/// `zero_advances`, when given and the bounds are empty, is told what
/// HasZeroAdvances would say (the reference box reads the advances anyway).
[[nodiscard]] DeviceRect TextBounds(const EmfRecord& record, const TextBoxState& state,
    TextUnits units = TextUnits::Mended, bool* zero_advances = nullptr);

/// True when `bounds` look like logical units by the test of TextBounds.
[[nodiscard]] bool BoundsHoldLogicalUnits(const DeviceRect& bounds, double ref_x, double ref_y, const XForm& to_device);

/// A record font's height in device units: `height` through the vertical scale of the
/// mapping, sign kept, at least 1 in magnitude when `height` is not 0; `height`
/// itself when the scale is 1 (MM_TEXT without a world transform).
[[nodiscard]] std::int32_t DeviceFontHeight(std::int32_t height, const XForm& to_device);

/// True for a text-output record drawn with glyph indexes (ETO_GLYPH_INDEX).
[[nodiscard]] bool IsGlyphIndexText(const EmfRecord& record);

} // namespace glyphmill
