#include "platform/gdi/gdi_state.h"

namespace glyphmill {

namespace {

GdiObject make_pen(std::uint32_t style, std::uint32_t color)
{
    GdiObject o;
    o.Type = GdiObject::Kind::Pen;
    o.Pen.Style = style;
    o.Pen.Color = color;
    return o;
}

GdiObject make_brush(std::uint32_t style, std::uint32_t color)
{
    GdiObject o;
    o.Type = GdiObject::Kind::Brush;
    o.Brush.Style = style;
    o.Brush.Color = color;
    return o;
}

GdiObject make_font(const char16_t* face, std::int32_t height, std::int32_t weight)
{
    GdiObject o;
    o.Type = GdiObject::Kind::Font;
    o.Font.Face = face;
    o.Font.Height = height;
    o.Font.Weight = weight;
    return o;
}

} // namespace

DcState::DcState(const EmfHeaderInfo& header, std::size_t handles)
    : DcMapping(header)
{
    // Entries are made as objects are created: a header may claim 65535 handles for a
    // picture that uses three.
    m_objects.reserve(std::min<std::size_t>(handles, 64));
    // A new device context: black pen, white brush, the system font.
    m_attr.Pen = StockObject(7).Pen;
    m_attr.Brush = StockObject(0).Brush;
    m_attr.Font = StockObject(13).Font;
}

GdiObject DcState::StockObject(std::uint32_t stock)
{
    switch (stock) {
    case 0: // WHITE_BRUSH
        return make_brush(BS_SOLID, 0xFFFFFF);
    case 1: // LTGRAY_BRUSH
        return make_brush(BS_SOLID, 0xC0C0C0);
    case 2: // GRAY_BRUSH
        return make_brush(BS_SOLID, 0x808080);
    case 3: // DKGRAY_BRUSH
        return make_brush(BS_SOLID, 0x404040);
    case 4: // BLACK_BRUSH
        return make_brush(BS_SOLID, 0);
    case 5: // NULL_BRUSH
        return make_brush(BS_NULL, 0);
    case 6: // WHITE_PEN
        return make_pen(PS_SOLID, 0xFFFFFF);
    case 7: // BLACK_PEN
        return make_pen(PS_SOLID, 0);
    case 8: // NULL_PEN
        return make_pen(PS_NULL, 0);
    case 10: // OEM_FIXED_FONT
        return make_font(u"Terminal", 12, 400);
    case 11: // ANSI_FIXED_FONT
        return make_font(u"Courier", 13, 400);
    case 12: // ANSI_VAR_FONT
        return make_font(u"MS Sans Serif", 13, 400);
    case 13: // SYSTEM_FONT
    case 14: // DEVICE_DEFAULT_FONT
        return make_font(u"System", 16, 700);
    case 16: // SYSTEM_FIXED_FONT
        return make_font(u"Fixedsys", 15, 400);
    case 17: // DEFAULT_GUI_FONT
        return make_font(u"MS Shell Dlg", -11, 400);
    case 18: // DC_BRUSH: its colour is a device-context setting no record carries; white
        return make_brush(BS_SOLID, 0xFFFFFF);
    case 19: // DC_PEN: black, likewise
        return make_pen(PS_SOLID, 0);
    case 15: // DEFAULT_PALETTE
    {
        GdiObject o;
        o.Type = GdiObject::Kind::Palette;
        return o;
    }
    default:
        return {};
    }
}

void DcState::CreateObject(std::uint32_t index, GdiObject object)
{
    if (index >= MaxObjects)
        return;
    if (index >= m_objects.size())
        m_objects.resize(index + 1);
    m_objects[index] = std::move(object);
}

const GdiObject* DcState::Object(std::uint32_t index) const
{
    if (index < m_objects.size() && m_objects[index].Type != GdiObject::Kind::Empty)
        return &m_objects[index];
    return nullptr;
}

std::optional<LogBrush> DcState::BrushAt(std::uint32_t index) const
{
    if (index & ENHMETA_STOCK_OBJECT) {
        GdiObject stock = StockObject(index & ~ENHMETA_STOCK_OBJECT);
        if (stock.Type == GdiObject::Kind::Brush)
            return stock.Brush;
        return std::nullopt;
    }
    const GdiObject* o = Object(index);
    if (o && o->Type == GdiObject::Kind::Brush)
        return o->Brush;
    return std::nullopt;
}

void DcState::SelectObject(std::uint32_t index)
{
    GdiObject stock;
    const GdiObject* o = nullptr;
    if (index & ENHMETA_STOCK_OBJECT) {
        stock = StockObject(index & ~ENHMETA_STOCK_OBJECT);
        o = &stock;
    } else {
        o = Object(index);
    }
    if (!o)
        return;
    // The context keeps its own copy: a selected object that is deleted later stays in
    // use until something else is selected, as GDI refuses to delete it.
    switch (o->Type) {
    case GdiObject::Kind::Pen:
        m_attr.Pen = o->Pen;
        break;
    case GdiObject::Kind::Brush:
        m_attr.Brush = o->Brush;
        break;
    case GdiObject::Kind::Font:
        m_attr.Font = o->Font;
        break;
    default: // palettes and colour spaces change nothing on a true-colour device
        break;
    }
}

void DcState::DeleteObject(std::uint32_t index)
{
    if (index < m_objects.size())
        m_objects[index] = GdiObject {};
}

DevicePath& DcState::MutablePath()
{
    if (!m_attr.Path)
        m_attr.Path = std::make_shared<DevicePath>();
    else if (m_attr.Path.use_count() > 1)
        m_attr.Path = std::make_shared<DevicePath>(*m_attr.Path);
    return *m_attr.Path;
}

void DcState::OnSave() { m_saved.push_back(m_attr); }

void DcState::OnRestore(std::size_t levels)
{
    if (levels > m_saved.size())
        levels = m_saved.size();
    if (levels == 0)
        return;
    m_attr = std::move(m_saved[m_saved.size() - levels]);
    m_saved.resize(m_saved.size() - levels);
    OnStateRestored();
}

} // namespace glyphmill
