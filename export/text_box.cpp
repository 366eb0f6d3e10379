#include "export/text_box.h"

#include "platform/format/gdi_constants.h"
#include "platform/gdi/font_resolver.h"
#include "platform/io/errors.h"
#include "platform/runtime/codepage.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace glyphmill {

namespace {

// [MS-WMF] 2.1.2.3 TextAlignmentMode.

// A LOGFONT of height 0 asks for the default size; about 16 device pixels at the
// 96 pixels per inch of the reference screen.
constexpr double DefaultFontPixels = 16.0;
// The ascent of usual faces is about four fifths of their height.
constexpr double AscentPart = 0.8;
// Without advances, an average character is about half as wide as the font is high.
constexpr double AverageWidthPart = 0.5;
// Natural widths are measured at a large size and scaled, so whole-pixel rounding of
// advances does not add up over a run.
constexpr std::int32_t MeasureSize = 1000;
// The shorter side of one line's box is about one font height (more for an opaque
// cell); three times that is no single text's box.
constexpr double MaxBoxInFontHeights = 3.0;

// Converters from PostScript name their fonts as PostScript does ("Times-Roman",
// "Helvetica-BoldOblique"): the family, and the style its suffix names.
FontRequest postscript_face(const std::u16string& face)
{
    struct Style {
        std::u16string_view suffix;
        std::int32_t weight;
        bool italic;
    };
    static constexpr Style styles[] = { { u"-Roman", 400, false }, { u"-Regular", 400, false },
        { u"-Bold", 700, false }, { u"-Italic", 400, true }, { u"-Oblique", 400, true },
        { u"-BoldItalic", 700, true }, { u"-BoldOblique", 700, true } };
    FontRequest request;
    request.Face = face;
    for (const Style& style : styles) {
        if (face.size() > style.suffix.size()
            && std::u16string_view(face).substr(face.size() - style.suffix.size()) == style.suffix) {
            request.Face = face.substr(0, face.size() - style.suffix.size());
            request.Weight = style.weight;
            request.Italic = style.italic;
            break;
        }
    }
    return request;
}

// ceil or floor, clamped to 32 bits; 0 for what is not finite. Inside the range a
// truncation put right by one is exact, and costs less than the library's rounding,
// which every text's box takes four times.
std::int32_t to_device_int(double v, bool up)
{
    if (!(v > -2147483648.0 && v < 2147483647.0)) {
        if (!std::isfinite(v))
            return 0;
        return v < 0 ? INT32_MIN : INT32_MAX;
    }
    auto i = static_cast<std::int64_t>(v);
    const auto back = static_cast<double>(i);
    if (up && back < v)
        ++i;
    else if (!up && back > v)
        --i;
    return static_cast<std::int32_t>(i);
}

bool is_text_record(const EmfRecord& record)
{
    auto type = record.record_type();
    return type == RecordType::EMR_EXTTEXTOUTA || type == RecordType::EMR_EXTTEXTOUTW;
}

} // namespace

TextBoxState::TextBoxState()
    : m_mapping(0, 0, 0, 0)
{
}

void TextBoxState::Apply(const EmfRecord& record)
{
    switch (record.record_type()) {
    case RecordType::EMR_HEADER:
        apply_header(record);
        return;
    case RecordType::EMR_SETTEXTALIGN:
        m_align = record.u32(8);
        return;
    case RecordType::EMR_EXTCREATEFONTINDIRECTW:
        apply_font(record);
        return;
    default:
        m_mapping.ApplyMappingRecord(record);
        return;
    }
}

// These two apart from Apply, whose other records (most of a file's) then need none
// of their registers saved.
void TextBoxState::apply_header(const EmfRecord& record)
{
    m_mapping = DcMapping(read_emf_header(record));
    m_align = 0;
    m_font_height = 0;
    m_font_width = 0;
    m_font = MeasureFont();
    m_face_whole = false;
}

void TextBoxState::apply_font(const EmfRecord& record)
{
    // [MS-EMF] 2.2.13 LogFont at 12: Height, Width.
    m_font_height = record.i32(12);
    m_font_width = record.i32(16);
    // Weight at 28, Italic at 32, FaceName (32 UTF-16 units) at 40.
    m_font.Weight = record.i32(28);
    m_font.Italic = record.u8(32) == 1;
    const auto raw = record.span(40, 64);
    m_face_read = raw.empty() || !m_face_whole || !std::equal(raw.begin(), raw.end(), m_face_bytes.begin());
    if (m_face_read) {
        m_font.Face.clear();
        for (std::size_t i = 0; i < 32 && record.has(40 + 2 * i, 2); ++i) {
            const char16_t unit = record.u16(40 + 2 * i);
            if (unit == 0)
                break;
            m_font.Face.push_back(unit);
        }
        m_face_whole = !raw.empty();
        if (m_face_whole)
            std::copy(raw.begin(), raw.end(), m_face_bytes.begin());
    }
}

bool HasEmptyTextBounds(const EmfRecord& record)
{
    return record.i32(16) <= record.i32(8) || record.i32(20) <= record.i32(12);
}

bool IsGlyphIndexText(const EmfRecord& record)
{
    return is_text_record(record) && (record.u32(52) & ETO_GLYPH_INDEX) != 0;
}

TextRecordFields ReadTextRecordFields(const EmfRecord& record)
{
    TextRecordFields f;
    f.RefX = record.i32(36);
    f.RefY = record.i32(40);
    f.Chars = record.u32(44);
    f.Options = record.u32(52);
    f.OffDx = record.u32(72);
    f.PerChar = (f.Options & ETO_PDY) ? 2 : 1;
    std::size_t dx_bytes = 0;
    f.HaveDx = f.OffDx != 0 && f.Chars != 0 && checked_multiply(f.Chars, f.PerChar * 4, dx_bytes)
        && record.has(f.OffDx, dx_bytes);
    return f;
}

double LogicalFontHeight(const TextBoxState& state, const XForm& to_device)
{
    return LogicalFontHeight(state.FontHeight(), to_device);
}

double LogicalFontHeight(std::int32_t font_height, const XForm& to_device)
{
    double height = std::abs(static_cast<double>(font_height));
    if (height == 0) {
        double scale = VerticalScale(to_device);
        height = scale > 0 ? DefaultFontPixels / scale : DefaultFontPixels;
    }
    return height;
}

bool HasZeroAdvances(const EmfRecord& record)
{
    const TextRecordFields f = ReadTextRecordFields(record);
    if (!f.HaveDx)
        return false;
    // The whole array lies inside the record.
    const std::uint8_t* dx = record.bytes().data() + f.OffDx;
    for (std::uint32_t i = 0; i < f.Chars; ++i) {
        if (EmfRecord::load_le32(dx + i * f.PerChar * 4) != 0)
            return false;
    }
    return true;
}

bool HasEvenAdvances(const EmfRecord& record)
{
    const TextRecordFields f = ReadTextRecordFields(record);
    if (!f.HaveDx || f.Chars < 2)
        return false;
    const double first = f.Advance(record, 0);
    if (first <= 0)
        return false;
    for (std::uint32_t i = 1; i < f.Chars; ++i) {
        if (std::abs(f.Advance(record, i) - first) > std::max(1.0, 0.05 * first))
            return false;
    }
    return true;
}

std::vector<double> NaturalAdvances(const EmfRecord& record, const TextBoxState& state, double height)
{
    return NaturalAdvances(record, state.Font(), height);
}

std::vector<double> NaturalAdvances(const EmfRecord& record, const MeasureFont& measure, double height)
{
    const TextRecordFields f = ReadTextRecordFields(record);
    // [MS-EMF] 2.2.5 EmrText: offString at 48, the characters 8 bits (A) or 16 (W).
    const std::uint32_t offset = record.u32(48);
    const bool wide = record.record_type() == RecordType::EMR_EXTTEXTOUTW;
    std::size_t bytes = 0;
    if (f.Chars == 0 || !checked_multiply(f.Chars, wide ? 2 : 1, bytes) || !record.has(offset, bytes))
        return {};
    std::u16string text;
    if (wide) {
        text.reserve(f.Chars);
        for (std::uint32_t i = 0; i < f.Chars; ++i)
            text.push_back(record.u16(offset + 2 * i));
    } else {
        const auto span = record.span(offset, bytes);
        text = AnsiToUtf16(std::string_view(reinterpret_cast<const char*>(span.data()), span.size()));
    }
    FontRequest request = postscript_face(measure.Face);
    request.Height = -MeasureSize;
    request.Weight = std::max(request.Weight, measure.Weight);
    request.Italic = request.Italic || measure.Italic;
    std::shared_ptr<const ResolvedFont> font;
    try {
        font = ResolveFont(request);
    } catch (const Error&) {
        // No face to measure with: the caller keeps its estimate.
        return {};
    }
    if (!font || !std::isfinite(height))
        return {};
    std::vector<double> out;
    out.reserve(text.size());
    for (char16_t c : text)
        out.push_back(font->Advance(c) * height / MeasureSize);
    return out;
}

double NaturalTextWidth(const EmfRecord& record, const TextBoxState& state, double height)
{
    const std::vector<double> advances = NaturalAdvances(record, state, height);
    return std::accumulate(advances.begin(), advances.end(), 0.0);
}

DeviceRect ReferenceTextBox(const EmfRecord& record, const TextBoxState& state, TextUnits units, bool* zero_advances)
{
    if (zero_advances)
        *zero_advances = false;
    const XForm t = state.Mapping().LogicalToDeviceTransform();
    // Logical directions that run right and down on the device, so the box grows the
    // way the text is seen whatever the axes of the mapping.
    const double ux = (t.eM11 != 0 ? t.eM11 : t.eM21) < 0 ? -1.0 : 1.0;
    const double uy = (t.eM22 != 0 ? t.eM22 : t.eM12) < 0 ? -1.0 : 1.0;

    const double height = LogicalFontHeight(state, t);
    const TextRecordFields f = ReadTextRecordFields(record);
    const double ref_x = f.RefX;
    const double ref_y = f.RefY;

    double width = 0;
    if (f.HaveDx) {
        // The whole array lies inside the record: its values are read without a check
        // each, in the order and with the magnitudes of Advance.
        const std::uint8_t* dx = record.bytes().data() + f.OffDx;
        const std::size_t stride = f.PerChar * 4;
        for (std::uint32_t i = 0; i < f.Chars; ++i)
            width += std::abs(static_cast<double>(static_cast<std::int32_t>(EmfRecord::load_le32(dx + i * stride))));
        if (zero_advances)
            *zero_advances = width == 0;
        // Advances of zero place nothing: a reader lays the text out in the font's
        // widths. (A sum of magnitudes is 0 only when each is.)
        if (width == 0 && units == TextUnits::Mended)
            width += NaturalTextWidth(record, state, height);
    } else {
        double per = state.FontWidth() != 0 ? std::abs(static_cast<double>(state.FontWidth()))
                                            : height * AverageWidthPart;
        width = static_cast<double>(f.Chars) * per;
    }

    const std::uint32_t align = state.AlignMode();
    double along = 0; // how far the reference point lies from the left edge
    if ((align & TA_CENTER) == TA_CENTER)
        along = width / 2;
    else if ((align & TA_CENTER) == TA_RIGHT)
        along = width;
    double below = 0; // how far the reference point lies below the top edge
    if ((align & TA_BASELINE) == TA_BASELINE)
        below = height * AscentPart;
    else if ((align & TA_BASELINE) == TA_BOTTOM)
        below = height;

    const double left = ref_x - along * ux;
    const double top = ref_y - below * uy;
    const double right = left + width * ux;
    const double bottom = top + height * uy;
    double min_x, max_x, min_y, max_y;
    if (t == XForm {}) {
        // Mapped through the identity the corners are themselves (the values are
        // finite here, and a zero's sign rounds to the same pixel).
        min_x = std::min(left, right);
        max_x = std::max(left, right);
        min_y = std::min(top, bottom);
        max_y = std::max(top, bottom);
    } else {
        const PointD corners[4] = { t.Apply(left, top), t.Apply(right, top), t.Apply(left, bottom), t.Apply(right, bottom) };
        min_x = max_x = corners[0].x;
        min_y = max_y = corners[0].y;
        for (const auto& p : corners) {
            min_x = std::min(min_x, p.x);
            max_x = std::max(max_x, p.x);
            min_y = std::min(min_y, p.y);
            max_y = std::max(max_y, p.y);
        }
    }
    // Bounds rectangles are inclusive: the right and bottom edges are the last pixels.
    DeviceRect box;
    box.left = to_device_int(min_x, false);
    box.top = to_device_int(min_y, false);
    box.right = std::max(box.left, static_cast<std::int32_t>(std::max<std::int64_t>(
                                       static_cast<std::int64_t>(to_device_int(max_x, true)) - 1, INT32_MIN)));
    box.bottom = std::max(box.top, static_cast<std::int32_t>(std::max<std::int64_t>(
                                       static_cast<std::int64_t>(to_device_int(max_y, true)) - 1, INT32_MIN)));
    return box;
}

namespace {

bool contains_with_slack(const DeviceRect& r, double x, double y)
{
    return x >= static_cast<double>(r.left) - 1 && x <= static_cast<double>(r.right) + 1
        && y >= static_cast<double>(r.top) - 1 && y <= static_cast<double>(r.bottom) + 1;
}

} // namespace

bool BoundsHoldLogicalUnits(const DeviceRect& bounds, double ref_x, double ref_y, const XForm& to_device)
{
    if (to_device == XForm {})
        return false;
    const PointD mapped = to_device.Apply(ref_x, ref_y);
    return contains_with_slack(bounds, ref_x, ref_y) && !contains_with_slack(bounds, mapped.x, mapped.y);
}

std::int32_t DeviceFontHeight(std::int32_t height, const XForm& to_device)
{
    const double scale = VerticalScale(to_device);
    if (height == 0 || scale == 1.0 || !std::isfinite(scale))
        return height;
    double mapped = std::nearbyint(std::abs(static_cast<double>(height)) * scale);
    mapped = std::clamp(mapped, 1.0, 2147483647.0);
    const auto magnitude = static_cast<std::int32_t>(mapped);
    return height < 0 ? -magnitude : magnitude;
}

DeviceRect TextBounds(const EmfRecord& record, const TextBoxState& state, TextUnits units, bool* zero_advances)
{
    if (HasEmptyTextBounds(record))
        return ReferenceTextBox(record, state, units, zero_advances);
    DeviceRect stored { record.i32(8), record.i32(12), record.i32(16), record.i32(20) };
    if (units == TextUnits::Raw)
        return stored;
    const XForm t = state.Mapping().LogicalToDeviceTransform();
    if (t == XForm {})
        return stored;
    // The published format tells readers to ignore these bounds; some writers fill
    // them in logical units (0.01 mm), which the stored reference point gives away,
    // and some store the whole picture for every text: bounds around the text's place
    // larger than a line of it could be at any angle (a square of its length plus its
    // height) and than a few font heights hold more than this text, whose box is then
    // the one from its reference point.
    const double em = LogicalFontHeight(state, t) * VerticalScale(t);
    const PointD place = t.Apply(record.i32(36), record.i32(40));
    auto own_box = [&](const DeviceRect& r) -> std::optional<DeviceRect> {
        const double shorter = std::min(static_cast<double>(r.right) - r.left, static_cast<double>(r.bottom) - r.top);
        if (!(shorter > MaxBoxInFontHeights * em) || !contains_with_slack(r, place.x, place.y))
            return std::nullopt;
        const DeviceRect own = ReferenceTextBox(record, state, units);
        const auto length = std::max(std::int64_t { own.right } - own.left, std::int64_t { own.bottom } - own.top);
        return shorter > static_cast<double>(length) + em ? std::optional(own) : std::nullopt;
    };
    if (!BoundsHoldLogicalUnits(stored, record.i32(36), record.i32(40), t))
        return own_box(stored).value_or(stored);
    const double xs[2] = { static_cast<double>(stored.left), static_cast<double>(stored.right) };
    const double ys[2] = { static_cast<double>(stored.top), static_cast<double>(stored.bottom) };
    double min_x = 0, max_x = 0, min_y = 0, max_y = 0;
    bool first = true;
    for (double x : xs) {
        for (double y : ys) {
            const PointD p = t.Apply(x, y);
            min_x = first ? p.x : std::min(min_x, p.x);
            max_x = first ? p.x : std::max(max_x, p.x);
            min_y = first ? p.y : std::min(min_y, p.y);
            max_y = first ? p.y : std::max(max_y, p.y);
            first = false;
        }
    }
    DeviceRect box;
    box.left = to_device_int(min_x, false);
    box.top = to_device_int(min_y, false);
    box.right = std::max(box.left, to_device_int(max_x, false));
    box.bottom = std::max(box.top, to_device_int(max_y, false));
    return own_box(box).value_or(box);
}

} // namespace glyphmill
