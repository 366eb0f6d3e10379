// The PDF 1.2 writer: objects in one pass with a cross-reference table (PDF
// Reference 3.4.3), text runs in the standard Type 1 fonts (5.5.1), filled
// rectangles (4.4.2) and image XObjects with the ASCIIHexDecode filter (4.8.4, 3.3.1).
#include "export/vex_documents.h"

#include "export/vex_pictures.h"
#include "export/vex_utils.h"
#include "platform/io/errors.h"
#include "platform/io/file_stream.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fmt/format.h>

namespace glyphmill {

namespace {

// PDF Reference, Appendix C: "Largest object number: 8,388,607".
constexpr std::int64_t MaxObjectNumber = 8388607;
// A cross-reference entry holds the offset in ten digits (PDF Reference 3.4.3).
constexpr std::int64_t MaxXRefOffset = 9999999999;

std::int64_t object_number_of(const std::string& xref_entry)
{
    std::int64_t value = 0;
    std::from_chars(xref_entry.data(), xref_entry.data() + xref_entry.size(), value);
    return value;
}

// The prefix of a NodeList entry: the node number left-aligned in six characters
// and one blank (longer when the number has more than six digits).
std::size_t node_prefix_length(const std::string& entry) { return std::max<std::size_t>(entry.find(' '), 6) + 1; }

const TFont& font_of(const TVexERecord& record)
{
    static const TFont default_font;
    return record.Font ? *record.Font : default_font;
}

// A size in points that comes out negative (a positive logical height, which is a
// cell height) would mirror the text; its magnitude is the size meant.
std::int64_t point_size(const TFont& font) { return std::abs(static_cast<std::int64_t>(font.Size())); }

// A coordinate or size placed to the thousandth of a point, without trailing zeros.
std::string decimal(double v)
{
    std::string text = fmt::format("{:.3f}", std::isfinite(v) ? v : 0.0);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.')
        text.pop_back();
    return text == "-0" ? "0" : text;
}

} // namespace

struct TVexExportToPDF::Run {
    explicit Run(const std::string& file_name)
        : File(file_name, TFileStream::Mode::Create)
        , Target(File)
    {
    }
    TFileStream File;
    CountingSink Target;
    MemorySink ContentBuffer;
};

GLYPHMILL_DEFINE_CLASS(TVexExportToPDF, TVexExportAttributes)

TVexExportToPDF::TVexExportToPDF()
{
    Kinds = { TVexRecordKind::rkText, TVexRecordKind::rkLine, TVexRecordKind::rkPicture };
    // Texts stay where the picture has them, whichever layout the tables take.
    m_layout_applies = false;
    m_places_small_texts = true;
}

TVexExportToPDF::~TVexExportToPDF() = default;

std::string TVexExportToPDF::EscapeText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\' || c == '(' || c == ')')
            out += '\\';
        out += c;
    }
    return out;
}

std::string TVexExportToPDF::ColorOperator(TColor color, bool stroke)
{
    TColor rgb = ColorToRGB(color);
    // fmt never consults the locale for "f" without "L": the point is always a point.
    return fmt::format("{:.3f} {:.3f} {:.3f} {}", GetRValue(rgb) / 255.0, GetGValue(rgb) / 255.0,
        GetBValue(rgb) / 255.0, stroke ? "RG" : "rg");
}

std::string TVexExportToPDF::BaseFontName(const TFont& font)
{
    std::string upper = font.Name;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    bool bold = font.Style.Bold;
    std::string name = "Times-Roman";
    if (upper.find("COURIER") != std::string::npos)
        name = bold ? "Courier-Bold" : "Courier";
    if (upper.find("ARIAL") != std::string::npos)
        name = bold ? "Helvetica-Bold" : "Helvetica";
    if (upper.find("TIMES") != std::string::npos)
        name = bold ? "Times-Bold" : "Times-Roman";
    return name;
}


std::string TVexExportToPDF::PDFDate(const std::tm& time)
{
    return fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}", time.tm_year + 1900, time.tm_mon + 1, time.tm_mday,
        time.tm_hour, time.tm_min, time.tm_sec);
}

void TVexExportToPDF::WriteLine(std::string_view text)
{
    static constexpr std::string_view line_end = "\r\n";
    ByteSink& sink = ToBuffer ? static_cast<ByteSink&>(m_run->ContentBuffer) : m_run->Target;
    sink.Write(text);
    sink.Write(line_end);
    auto count = static_cast<std::int64_t>(text.size() + line_end.size());
    if (ToBuffer)
        PendingBytes += count;
    TotalBytes += count;
}

void TVexExportToPDF::AddXRef(const std::string& number)
{
    std::int64_t offset = TotalBytes - PendingBytes;
    if (static_cast<std::uint64_t>(offset) != m_run->Target.Position())
        throw Error(ErrorCategory::General,
            fmt::format("PDF byte count out of step at object {}: {} counted, {} written", number, offset,
                m_run->Target.Position()));
    if (offset > MaxXRefOffset)
        throw Error(ErrorCategory::Limit, "The PDF file would pass the ten-digit offsets of its cross-reference table");
    XRefList.push_back(ZeroPad(number, 6) + " " + ZeroPad(std::to_string(offset), 10));
}

std::string TVexExportToPDF::NewObjectNumber()
{
    if (NextObjectNumber > MaxObjectNumber)
        throw Error(ErrorCategory::Limit,
            fmt::format("The PDF document would need more than {} objects", MaxObjectNumber));
    return std::to_string(NextObjectNumber++);
}

void TVexExportToPDF::OpenDocument()
{
    XRefList.clear();
    FontList.clear();
    FontObjects.clear();
    ImageList.clear();
    NodeList.clear();
    PageCount = 0;
    NextObjectNumber = 4;
    NodeCapacity = 10;
    TotalBytes = 0;
    PendingBytes = 0;
    ToBuffer = false;

    WriteLine("%PDF-1.2");
    AddXRef("1");
    WriteLine("1 0 obj");
    WriteLine("<< /Type /Catalog ");
    WriteLine("/Pages 3 0 R >> ");
    WriteLine("endobj");
}

void TVexExportToPDF::OpenPage()
{
    if (PageCount % NodeCapacity == 0) {
        std::string node = NewObjectNumber();
        node.resize(std::max<std::size_t>(node.size(), 6), ' ');
        NodeList.push_back(node + " ");
    }
    ++PageCount;
    std::string page = NewObjectNumber();
    std::string& entry = NodeList.back();
    std::string parent = entry.substr(0, entry.find(' '));
    entry += page + " 0 R ";

    AddXRef(page);
    WriteLine(page + " 0 obj");
    WriteLine("<< /Type /Page ");
    WriteLine("/Parent " + parent + " 0 R ");
    ContentsObject = NewObjectNumber();
    LengthObject = NewObjectNumber();
    ProcSetObject = NewObjectNumber();
    ResourcesObject = NewObjectNumber();
    WriteLine(fmt::format("/MediaBox [{} {} {} {}] ", m_box.Left, m_box.Bottom, m_box.Right, m_box.Top));
    WriteLine("/Resources " + ResourcesObject + " 0 R");
    WriteLine("/Contents " + ContentsObject + " 0 R >> ");
    WriteLine("endobj");

    // The resources dictionary is finished when the page closes, once its fonts and
    // images are known.
    AddXRef(ResourcesObject);
    WriteLine(ResourcesObject + " 0 obj");
    PendingBytes = 0;
    ToBuffer = true;
}

void TVexExportToPDF::ClosePage()
{
    ToBuffer = false;
    WriteLine("<<");
    if (!FontList.empty()) {
        std::string line = "/Font << ";
        for (std::size_t i = 0; i < FontList.size(); ++i)
            line += fmt::format("/F{} {} 0 R ", i, FontObjects[i]);
        WriteLine(line + ">>");
    }
    if (!ImageList.empty()) {
        std::string line = "/XObject << ";
        for (std::size_t i = 0; i < ImageList.size(); ++i)
            line += fmt::format("/Im{} {} 0 R ", i + 1, ImageList[i].ObjectNumber);
        WriteLine(line + ">>");
    }
    WriteLine("/ProcSet " + ProcSetObject + " 0 R");
    WriteLine(">>");
    WriteLine("endobj");

    AddXRef(ContentsObject);
    WriteLine(ContentsObject + " 0 obj");
    WriteLine("<< /Length " + LengthObject + " 0 R >> ");
    WriteLine("stream");
    // The last line end of the content serves as the end-of-line before "endstream"
    // and is left out of the length. An empty stream has length 0.
    std::int64_t length = PendingBytes > 0 ? PendingBytes - 1 : 0;
    PendingBytes = 0;
    m_run->Target.Write(m_run->ContentBuffer.Bytes());
    m_run->ContentBuffer.Clear();
    WriteLine("endstream");
    WriteLine("endobj");

    AddXRef(LengthObject);
    WriteLine(LengthObject + " 0 obj");
    WriteLine(std::to_string(length));
    WriteLine("endobj");

    AddXRef(ProcSetObject);
    WriteLine(ProcSetObject + " 0 obj");
    WriteLine(ImageList.empty() ? "[ /PDF /Text ] " : "[ /PDF /Text /ImageC ] ");
    WriteLine("endobj");
}

void TVexExportToPDF::CloseDocument()
{
    ClosePage();
    WriteFonts();
    for (std::size_t i = 0; i < ImageList.size(); ++i)
        WriteImage(i, ImageList[i].ObjectNumber, *ImageList[i].Picture);

    const TKoProperty& properties = Properties();
    AddXRef("2");
    WriteLine("2 0 obj");
    WriteLine("<< /Creator (" + EscapeText(DefaultTitle()) + ")");
    std::tm now {};
    if (CreationTime) {
        now = CreationTime();
    } else if (std::time_t fixed = 0; SourceDateEpoch(fixed)) {
        // Reproducible builds' convention: a fixed instant, in UTC, so that two runs
        // of one conversion are byte-identical.
        gmtime_r(&fixed, &now);
    } else {
        std::time_t clock = std::time(nullptr);
        localtime_r(&clock, &now);
    }
    WriteLine("/CreationDate (D:" + PDFDate(now) + ")");
    WriteLine("/Title (" + EscapeText(properties.Title) + ")");
    WriteLine("/Author (" + EscapeText(properties.Author) + ")");
    WriteLine("/Producer (Merolith Tessaro)");
    WriteLine("/Keywords (" + EscapeText(properties.Keywords) + ")");
    WriteLine("/Subject (" + EscapeText(properties.Subject) + ") >>");
    WriteLine("endobj");

    AddXRef("3");
    WriteLine("3 0 obj");
    WriteLine("<< /Type /Pages ");
    std::string kids = "/Kids [ ";
    for (const std::string& entry : NodeList)
        kids += entry.substr(0, entry.find(' ')) + " 0 R ";
    WriteLine(kids + " ] ");
    WriteLine(fmt::format("/Count {} >> ", PageCount));
    WriteLine("endobj");

    for (const std::string& entry : NodeList) {
        std::string node = entry.substr(0, entry.find(' '));
        std::size_t prefix = node_prefix_length(entry);
        AddXRef(node);
        WriteLine(node + " 0 obj");
        WriteLine("<< /Type /Pages ");
        WriteLine("/Kids [ " + entry.substr(prefix - 1, entry.size() - prefix) + " ] ");
        WriteLine(fmt::format("/Count {} ", std::count(entry.begin(), entry.end(), 'R')));
        WriteLine("/Parent 3 0 R >> ");
        WriteLine("endobj");
    }

    std::int64_t xref_offset = TotalBytes;
    WriteXRef();
    WriteLine("trailer");
    WriteLine("<< /Root 1 0 R ");
    WriteLine("/Info 2 0 R ");
    WriteLine(fmt::format("/Size {} >> ", XRefList.size() + 1));
    WriteLine("startxref");
    WriteLine(std::to_string(xref_offset));
    WriteLine("%%EOF");
}

void TVexExportToPDF::WriteXRef()
{
    // Numeric order; for six-digit numbers the same as the text order of the entries.
    std::stable_sort(XRefList.begin(), XRefList.end(),
        [](const std::string& a, const std::string& b) { return object_number_of(a) < object_number_of(b); });
    if (static_cast<std::int64_t>(XRefList.size()) != NextObjectNumber - 1)
        throw Error(ErrorCategory::General,
            fmt::format("PDF objects out of step: {} numbered, {} written", NextObjectNumber - 1, XRefList.size()));
    WriteLine("xref");
    WriteLine(fmt::format("0 {}", XRefList.size() + 1));
    WriteLine("0000000000 65535 f");
    for (const std::string& entry : XRefList)
        WriteLine(entry.substr(entry.find(' ') + 1) + " 00000 n");
}

std::size_t TVexExportToPDF::FontIndex(const TFont& font)
{
    std::string name = BaseFontName(font);
    auto found = std::find(FontList.begin(), FontList.end(), name);
    if (found != FontList.end())
        return static_cast<std::size_t>(found - FontList.begin());
    FontList.push_back(name);
    FontObjects.push_back(NewObjectNumber());
    return FontList.size() - 1;
}

void TVexExportToPDF::WriteFonts()
{
    for (std::size_t i = 0; i < FontList.size(); ++i) {
        AddXRef(FontObjects[i]);
        WriteLine(FontObjects[i] + " 0 obj");
        WriteLine("<< /Type /Font ");
        WriteLine("/Subtype /Type1 ");
        WriteLine(fmt::format("/Name /F{} ", i));
        WriteLine("/BaseFont /" + FontList[i] + " ");
        WriteLine("/FirstChar 32 ");
        WriteLine("/LastChar 255 ");
        WriteLine("/Encoding /WinAnsiEncoding >> ");
        WriteLine("endobj");
    }
}

std::int64_t TVexExportToPDF::BandTop(const TVexERecord& record, std::int64_t pages) const
{
    if (pages <= 1 || PageHeight <= 0)
        return 0;
    std::int64_t height = PageHeight;
    std::int64_t top = record.Top;
    std::int64_t band = top >= 0 ? top / height : -((-top + height - 1) / height);
    return band * height;
}

std::int64_t TVexExportToPDF::PagePosition(std::int64_t y, std::int64_t band_top) const
{
    return ToPage(PageHeight - (y - band_top));
}

bool TVexExportToPDF::OpensPage(const TVexERecord& record, std::int64_t pages) const
{
    // A page of no height has no bands: everything stays on the first page.
    return PageHeight > 0 && record.Top >= std::int64_t { PageHeight } * pages;
}

TVexExportToPDF::PagePoint TVexExportToPDF::TextOrigin(const TVexERecord& record, std::int64_t pages) const
{
    return { ToPage(record.Left) + 10, PagePosition(record.Top, BandTop(record, pages)) - 10 };
}

TVexExportToPDF::PagePoint TVexExportToPDF::LineCorner(const TVexERecord& record, std::int64_t pages) const
{
    // The box covers the line from its smaller corner, whichever way it was drawn:
    // the left end, and in PDF's upward axis the lower end (the larger y).
    return { ToPage(std::min(record.Left, record.EndX)),
        PagePosition(std::max(record.Top, record.EndY), BandTop(record, pages)) };
}

std::int64_t TVexExportToPDF::ToPage(std::int64_t v) const
{
    if (m_unit == 1.0)
        return v;
    return static_cast<std::int64_t>(std::llround(static_cast<double>(v) * m_unit));
}

std::int64_t TVexExportToPDF::LengthToPage(std::int64_t v) const
{
    std::int64_t scaled = ToPage(v);
    return v > 0 ? std::max<std::int64_t>(scaled, 1) : scaled;
}

double TVexExportToPDF::PageUnit(const EmfHeaderInfo& header, bool raw_units)
{
    if (raw_units || header.device_cx <= 0 || header.millimeters_cx <= 0)
        return 1.0;
    const double per_inch = header.device_cx * 25.4 / header.millimeters_cx;
    if (!std::isfinite(per_inch) || per_inch < 2.0 * ScreenPixelsPerInch)
        return 1.0;
    return 72.0 / per_inch;
}

void TVexExportToPDF::ExportGraphic(const TMetafile& Graphic)
{
    TVexExportAttributes::ExportGraphic(Graphic);
    const EmfHeaderInfo header = Graphic.Header();
    m_unit = PageUnit(header, RawUnits);
    if (m_unit == 1.0)
        return;
    // Printer-made pictures often lie off the origin (the frame's offset on the
    // sheet); the page then reaches the far edges of what is drawn, within twice the
    // picture's size, so that the last column and row stay on it.
    auto reach = [](std::int32_t size, std::int32_t low, std::int32_t high) {
        const std::int64_t edge = std::int64_t { high } + 1;
        return low > 0 && low <= high && edge > size && edge <= 2 * std::int64_t { size } ? static_cast<std::int32_t>(edge)
                                                                                            : size;
    };
    ImageWidth = reach(ImageWidth, header.bounds_left, header.bounds_right);
    PageHeight = reach(PageHeight, header.bounds_top, header.bounds_bottom);
}

std::int64_t TVexExportToPDF::TextSize(const TFont& font) const
{
    std::int64_t size = point_size(font);
    // The size is taken at the screen's pixels per inch; on a page of printer units
    // it is scaled with the page.
    if (m_unit != 1.0)
        size = std::max<std::int64_t>(1, std::llround(static_cast<double>(size) * m_unit * ScreenPixelsPerInch / 72.0));
    return size;
}

TVexExportToPDF::PageBox TVexExportToPDF::PageBoxOverTexts() const
{
    const PageBox frame { 0, 0, LengthToPage(ImageWidth), LengthToPage(PageHeight) };
    if (RawUnits)
        return frame;
    // Where each record is drawn, with the pages counted as SaveToFile opens them.
    constexpr std::int64_t clearance = 10;
    PageBox drawn = frame;
    bool off_side = false, off_top = false;
    std::int64_t pages = 1;
    auto take = [&drawn](std::int64_t left, std::int64_t top, std::int64_t right) {
        drawn.Left = std::min(drawn.Left, left - clearance);
        drawn.Right = std::max(drawn.Right, right + clearance);
        drawn.Top = std::max(drawn.Top, top + clearance);
    };
    for (const auto& record : Records) {
        switch (record->Kind) {
        case TVexRecordKind::rkText: {
            if (IsBlankText(record->Text))
                break;
            if (OpensPage(*record, pages))
                ++pages;
            const PagePoint at = TextOrigin(*record, pages);
            off_side = off_side || at.X < 0 || at.X >= frame.Right;
            off_top = off_top || at.Y > frame.Top;
            take(at.X, at.Y + TextSize(font_of(*record)), at.X + LengthToPage(record->Width));
            break;
        }
        case TVexRecordKind::rkLine: {
            const PagePoint at = LineCorner(*record, pages);
            take(at.X, at.Y + LengthToPage(record->Height) - 1, at.X + LengthToPage(record->Width) - 1);
            break;
        }
        case TVexRecordKind::rkPicture:
            if (record->Picture && !record->Picture->Empty()) {
                const PagePoint at = TextOrigin(*record, pages);
                take(at.X, at.Y, at.X + LengthToPage(record->Picture->Width()));
            }
            break;
        case TVexRecordKind::rkRectangle:
        case TVexRecordKind::rkEllipse:
            break;
        }
    }
    // Each way on its own, and not for a stray text far away, which would shrink the
    // page's content to nothing on screen.
    PageBox grown = frame;
    if (off_side && drawn.Right - drawn.Left <= 2 * frame.Right) {
        grown.Left = drawn.Left;
        grown.Right = drawn.Right;
    }
    if (off_top && drawn.Top <= 2 * frame.Top)
        grown.Top = drawn.Top;
    return grown;
}

void TVexExportToPDF::WriteTextRun(const TVexERecord& record)
{
    const TFont& font = font_of(record);
    const std::int64_t size = TextSize(font);
    const PagePoint at = TextOrigin(record, PageCount);
    WriteLine("BT");
    WriteLine(ColorOperator(font.Color, false));
    WriteLine(fmt::format("/F{} {} Tf", FontIndex(font), size));
    WriteLine(fmt::format("{} TL", size + 2));
    WriteLine(fmt::format("{} {} Td ({}) Tj ", at.X, at.Y, EscapeText(record.Text)));
    WriteLine(ColorOperator(clBlack, true));
    WriteLine("ET");
}

void TVexExportToPDF::WriteExactText(const TVexERecord& record, std::span<const TableLayout::PlacedRun> runs)
{
    // Each run at its own place: a reader lays the characters out in the font's
    // widths from there. The size is every text's, unrounded (see TextSize).
    const TFont& font = font_of(record);
    double size = runs.front().Em * 72.0 / ScreenPixelsPerInch;
    if (m_unit != 1.0)
        size *= m_unit * ScreenPixelsPerInch / 72.0;
    const double band_top = static_cast<double>(BandTop(record));
    WriteLine("BT");
    WriteLine(ColorOperator(font.Color, false));
    WriteLine(fmt::format("/F{} {} Tf", FontIndex(font), decimal(size)));
    double at_x = 0, at_y = 0;
    for (const TableLayout::PlacedRun& run : runs) {
        // Rounded as written, so that the moves from one run to the next add up.
        const double x = std::round(((OffsetX + run.Left) * m_unit + 10) * 1000) / 1000;
        const double y = std::round(((PageHeight - (OffsetY + run.Baseline - band_top)) * m_unit - 10) * 1000) / 1000;
        WriteLine(fmt::format("{} {} Td ({}) Tj ", decimal(x - at_x), decimal(y - at_y), EscapeText(run.Text)));
        at_x = x;
        at_y = y;
    }
    WriteLine(ColorOperator(clBlack, true));
    WriteLine("ET");
}

void TVexExportToPDF::WriteLineRecord(const TVexERecord& record)
{
    const PagePoint at = LineCorner(record, PageCount);
    DrawLineBox(at.X, at.Y, record.Color, font_of(record).Color, LengthToPage(record.Height),
        LengthToPage(record.Width));
}

void TVexExportToPDF::DrawLineBox(
    std::int64_t X, std::int64_t Y, TColor Color, TColor FillColor, std::int64_t Height, std::int64_t Width)
{
    bool black_fill = ColorToRGB(FillColor) == clBlack;
    bool white_stroke = ColorToRGB(Color) == clWhite;
    if (!black_fill)
        WriteLine(ColorOperator(FillColor, false));
    if (!white_stroke)
        WriteLine(ColorOperator(Color, true));
    WriteLine(fmt::format("{} {} {} {} re", X, Y, Width - 1, Height - 1));
    WriteLine("B");
    if (!white_stroke)
        WriteLine(ColorOperator(clWhite, true));
    if (!black_fill)
        WriteLine(ColorOperator(clBlack, false));
}

void TVexExportToPDF::PlacePicture(const TVexERecord& record)
{
    const TBitmap& picture = *record.Picture;
    ImageList.push_back({ NewObjectNumber(), &picture });
    // The image's top edge sits at the record's position (the 10-unit shifts of
    // text), so it extends downward from there as it does in the metafile.
    const PagePoint at = TextOrigin(record, PageCount);
    WriteLine("q");
    const std::int64_t width = LengthToPage(picture.Width());
    const std::int64_t height = LengthToPage(picture.Height());
    WriteLine(fmt::format("{} 0 0 {} {} {} cm", width, height, at.X, at.Y - height));
    WriteLine(fmt::format("/Im{} Do", ImageList.size()));
    WriteLine("Q");
}

void TVexExportToPDF::WriteImage(std::size_t index, const std::string& number, const TBitmap& bitmap)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string length_object = NewObjectNumber();
    AddXRef(number);
    WriteLine(number + " 0 obj");
    WriteLine("<< ");
    WriteLine("/Type /XObject");
    WriteLine("/Subtype /Image");
    WriteLine(fmt::format("/Name /Im{}", index + 1));
    WriteLine(fmt::format("/Width {}", bitmap.Width()));
    WriteLine(fmt::format("/Height {}", bitmap.Height()));
    WriteLine("/BitsPerComponent 8");
    WriteLine("/ColorSpace /DeviceRGB");
    WriteLine("/Filter /ASCIIHexDecode ");
    WriteLine("/Length " + length_object + " 0 R >> ");
    WriteLine("stream");

    // Red, green, blue per pixel, top row first; 13 pixels (78 digits) to a line,
    // the line running on across row ends. Pixels are addressed by index, so rows of
    // any length are written whole.
    std::int64_t data_count = 0;
    std::string line;
    line.reserve(84);
    for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
        for (std::uint32_t pixel : bitmap.Row(y)) {
            std::uint32_t v = pixel & 0xFFFFFF;
            for (int shift = 20; shift >= 0; shift -= 4)
                line += digits[(v >> shift) & 0xF];
            if (line.size() > 77) {
                WriteLine(line);
                data_count += static_cast<std::int64_t>(line.size()) + 2;
                line.clear();
            }
        }
    }
    line += '>';
    WriteLine(line);
    data_count += static_cast<std::int64_t>(line.size()) + 2;
    WriteLine("endstream");
    WriteLine("endobj");

    AddXRef(length_object);
    WriteLine(length_object + " 0 obj");
    WriteLine(std::to_string(data_count));
    WriteLine("endobj");
}

void TVexExportToPDF::SaveToFile(const std::string& FileName)
{
    // The records are written in collection order; the grid of the base is not built.
    m_box = PageBoxOverTexts();
    // Texts in small fonts, by record index in the records' order: a record placed
    // so writes its runs, or nothing where its text joined a run before it.
    const TVexERecordList& records = Records;
    const auto same_style = [&records](std::uint32_t a, std::uint32_t b) {
        const TFont& one = font_of(*records[a]);
        const TFont& other = font_of(*records[b]);
        return one.Color == other.Color && BaseFontName(one) == BaseFontName(other);
    };
    std::vector<std::uint32_t> placed;
    const std::vector<TableLayout::PlacedRun> exact = ExactRuns(same_style, placed);
    std::size_t next_run = 0, next_placed = 0;
    m_run = std::make_unique<Run>(FileName);
    try {
        OpenDocument();
        OpenPage();
        std::size_t index = 0;
        for (const auto& record : Records) {
            const std::size_t runs = next_run;
            while (next_run < exact.size() && exact[next_run].Tag == index)
                ++next_run;
            const bool exactly = next_placed < placed.size() && placed[next_placed] == index;
            next_placed += exactly ? 1 : 0;
            ++index;
            switch (record->Kind) {
            case TVexRecordKind::rkText:
                if (IsBlankText(record->Text))
                    break;
                if (OpensPage(*record, PageCount)) {
                    ClosePage();
                    OpenPage();
                }
                if (next_run > runs)
                    WriteExactText(*record, std::span(exact).subspan(runs, next_run - runs));
                else if (!exactly)
                    WriteTextRun(*record);
                break;
            case TVexRecordKind::rkLine:
                WriteLineRecord(*record);
                break;
            case TVexRecordKind::rkPicture:
                if (record->Picture && !record->Picture->Empty())
                    PlacePicture(*record);
                break;
            case TVexRecordKind::rkRectangle:
            case TVexRecordKind::rkEllipse:
                break;
            }
        }
        CloseDocument();
        m_run->File.Close();
    } catch (...) {
        m_run.reset();
        throw;
    }
    m_run.reset();
}

} // namespace glyphmill
