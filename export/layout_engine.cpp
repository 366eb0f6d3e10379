#include "export/vex_layout.h"

#include "export/vex_pictures.h"
#include "platform/io/large_chunks.h"
#include "platform/runtime/codepage.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <thread>

namespace glyphmill {

namespace {

// A text record in the state its text was drawn in.
std::unique_ptr<TVexERecord> text_record(TColor colour, std::shared_ptr<const TFont> font, std::uint8_t alignment, std::string text)
{
    auto rec = std::make_unique<TVexERecord>(std::move(font));
    rec->Kind = TVexRecordKind::rkText;
    rec->Color = colour;
    rec->Alignment = alignment;
    rec->Text = std::move(text);
    return rec;
}

// Pictures of one run together may hold at most this many pixels: a metafile of a
// few bytes can ask for any destination size, and every picture is kept until the
// grid is written.
// Pictures take their destination size in pixels, which a record of a few bytes can
// make as large as it likes. A picture past the first bound, or past what the run
// still has of the second, keeps its cell but no pixels (and the run counts it).
constexpr std::uint64_t MaxPicturePixels = 1ull << 24;
constexpr std::uint64_t MaxPicturePixelsPerRun = 1ull << 26;

// Glyphs laid out in the font's widths, in font heights (em): pieces that overlap by
// at most this, or stand apart by at most this, continue one run; a word space of
// usual faces is a quarter to a third of an em, kerning and rounding far less.
constexpr double GlyphOverlap = 0.3;
constexpr double GlyphGap = 0.6;
constexpr double GlyphSpace = 0.15;
// Device units of one character's advance beyond which a spread run is not mended.
constexpr double MaxDeviceAdvance = 1e7;

struct InflatedBox {
    std::int32_t left, top, right, bottom;
};

// Records' rectangles grow by 1 on every side, in 64 bits so that no edge wraps.
InflatedBox inflate(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b)
{
    auto grow = [](std::int32_t v, int d) {
        std::int64_t g = static_cast<std::int64_t>(v) + d;
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(g, INT32_MIN, INT32_MAX));
    };
    return { grow(l, -1), grow(t, -1), grow(r, 1), grow(b, 1) };
}

InflatedBox inflate_at(const EmfRecord& record, std::size_t offset)
{
    return inflate(record.i32(offset), record.i32(offset + 4), record.i32(offset + 8), record.i32(offset + 12));
}

std::int32_t add(std::int32_t a, std::int64_t b)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(a + b, INT32_MIN, INT32_MAX));
}

void place(TVexERecord& rec, const InflatedBox& box, std::int32_t offset_x, std::int32_t offset_y)
{
    rec.Left = add(offset_x, box.left);
    rec.Top = add(offset_y, box.top);
    rec.Width = add(0, static_cast<std::int64_t>(box.right) - box.left);
    rec.Height = add(0, static_cast<std::int64_t>(box.bottom) - box.top);
}

const std::shared_ptr<const TFont>& default_font()
{
    static const std::shared_ptr<const TFont> font = std::make_shared<const TFont>();
    return font;
}

} // namespace

const std::vector<std::string>& LayoutNames()
{
    static const std::vector<std::string> names { "grid", "table" };
    return names;
}

GLYPHMILL_DEFINE_CLASS(TVexERecord, TPersistent)

namespace {

// One pool for every thread. Every record is the same size, so a
// freed block goes on a list and is the next one handed out: no search for the chunk
// a block came from, as a general pool does on every free. Chunks are never given
// back, as the records of a large table are made again by the next conversion.
class RecordPool {
public:
    void* allocate()
    {
        Hold hold(m_busy);
        if (m_free) {
            FreeBlock* block = m_free;
            m_free = block->next;
            return block;
        }
        if (m_left == 0) {
            // A small first chunk for a small picture; past it, large chunks, since a
            // large table makes records by the hundred thousand.
            if (m_chunks == 0) {
                m_next = static_cast<std::byte*>(::operator new(BlocksPerChunk * BlockSize));
                m_left = BlocksPerChunk;
            } else {
                m_next = static_cast<std::byte*>(AllocateLargeChunks(LargeChunkSize));
                m_left = LargeChunkSize / BlockSize;
            }
            ++m_chunks;
        }
        void* block = m_next;
        m_next += BlockSize;
        --m_left;
        return block;
    }

    void deallocate(void* block) noexcept
    {
        Hold hold(m_busy);
        auto* freed = static_cast<FreeBlock*>(block);
        freed->next = m_free;
        m_free = freed;
    }

    static constexpr std::size_t BlockSize = sizeof(TVexERecord);

private:
    // The pool is held for a few instructions at a time: a flag costs a fraction of a
    // mutex's lock and unlock, and a thread that finds it taken lets the holder run.
    class Hold {
    public:
        explicit Hold(std::atomic<bool>& busy)
            : m_busy(busy)
        {
            while (m_busy.exchange(true, std::memory_order_acquire)) {
                while (m_busy.load(std::memory_order_relaxed))
                    std::this_thread::yield();
            }
        }
        ~Hold() { m_busy.store(false, std::memory_order_release); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        std::atomic<bool>& m_busy;
    };
    struct FreeBlock {
        FreeBlock* next;
    };
    static_assert(BlockSize >= sizeof(FreeBlock) && BlockSize % alignof(FreeBlock) == 0);
    static_assert(alignof(TVexERecord) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    // 64 KiB or so at a time: few chunks for a large table, little for a small one.
    static constexpr std::size_t BlocksPerChunk = 65536 / BlockSize;

    std::atomic<bool> m_busy { false };
    FreeBlock* m_free = nullptr;
    std::byte* m_next = nullptr;
    std::size_t m_left = 0;
    std::size_t m_chunks = 0;
};

RecordPool& record_pool()
{
    // Never destroyed: a record may be freed by a static object's destructor after
    // this function's statics would have gone.
    static auto* pool = new RecordPool();
    return *pool;
}

} // namespace

// Under AddressSanitizer every record is its own allocation, so that a write past one
// is caught rather than landing in its neighbour in the pool.
#if defined(__SANITIZE_ADDRESS__)
#define GLYPHMILL_RECORD_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GLYPHMILL_RECORD_POOL 0
#endif
#endif
#ifndef GLYPHMILL_RECORD_POOL
#define GLYPHMILL_RECORD_POOL 1
#endif

void* TVexERecord::operator new(std::size_t size)
{
    // A class derived from the record (none is, today) is not of the pool's size.
    if (!GLYPHMILL_RECORD_POOL || size != RecordPool::BlockSize)
        return ::operator new(size);
    return record_pool().allocate();
}

void TVexERecord::operator delete(void* block, std::size_t size) noexcept
{
    if (!GLYPHMILL_RECORD_POOL || size != RecordPool::BlockSize) {
        ::operator delete(block, size);
        return;
    }
    record_pool().deallocate(block);
}

TVexERecord::TVexERecord()
    : Font(default_font())
{
}

TVexERecord::TVexERecord(std::shared_ptr<const TFont> font)
    : Font(font ? std::move(font) : default_font())
{
}

GLYPHMILL_DEFINE_CLASS(TVexExportAttributes, TVexExport)

TVexExportAttributes::TVexExportAttributes() = default;

void TVexExportAttributes::DescribeProperties(TPropertyList& list)
{
    TVexExport::DescribeProperties(list);
    PublishBoolean(list, "RawUnits", RawUnits);
    PublishEnumeration(list, "Layout", Layout, LayoutNames());
}

void TVexExportAttributes::BeginExport()
{
    TVexExport::BeginExport();
    Columns.clear();
    Records.clear();
    Fields.clear();
    m_collects_fields = false;
    m_reads_table_rows = false;
    CurrentFont = std::make_unique<TFont>();
    BkColor = clWhite;
    m_text_box = TextBoxState();
    m_font_snapshot.reset();
    m_font_changed = true;
    m_font_seen = nullptr;
    m_last_font_known = false;
    m_glyph_run = 0;
    m_glyph_run_end = 0;
    m_spread_run = 0;
    m_spread_advances.clear();
    m_spread_pending = false;
    m_face.clear();
    m_picture_pixels = 0;
    m_exact_text = 0;
    m_table.Clear();
}

void TVexExportAttributes::EndExport()
{
    CurrentFont.reset();
    m_last_font_known = false;
    Records.clear();
    Records.shrink_to_fit();
    Fields.clear();
    Columns.clear();
    Columns.shrink_to_fit();
    m_font_snapshot.reset();
    m_table.Clear();
    TVexExport::EndExport();
}

void TVexExportAttributes::ProcessRecord(
    THandleTable* HandleTable, const EmfRecord& EMFRecord, int HandleCount, void* Data)
{
    TVexExport::ProcessRecord(HandleTable, EMFRecord, HandleCount, Data);
    if (!CurrentFont) {
        CurrentFont = std::make_unique<TFont>();
        m_last_font_known = false;
    }
    // Texts and shapes, most of a page's records, change nothing of the text box.
    if (TextBoxState::RecordTypes.Contains(EMFRecord.type()))
        m_text_box.Apply(EMFRecord);
    if (TableMode())
        m_table.Apply(EMFRecord, m_text_box);
    else if (m_places_small_texts && !RawUnits)
        m_table.Apply(EMFRecord);
    switch (EMFRecord.record_type()) {
    case RecordType::EMR_SETTEXTALIGN: {
        std::uint32_t mode = EMFRecord.u32(8);
        TextAlign = (mode & 6) == 6 ? 2 : (mode & 6) == 2 ? 1 : 0;
        break;
    }
    case RecordType::EMR_SETTEXTCOLOR:
        if (CurrentFont->Color != EMFRecord.u32(8)) {
            CurrentFont->Color = EMFRecord.u32(8);
            m_font_changed = true;
        }
        break;
    case RecordType::EMR_SETBKCOLOR:
        BkColor = EMFRecord.u32(8);
        break;
    case RecordType::EMR_MOVETOEX:
        CurrentX = EMFRecord.i32(8);
        CurrentY = EMFRecord.i32(12);
        break;
    case RecordType::EMR_ELLIPSE:
        if (Kinds.Contains(TVexRecordKind::rkEllipse)) {
            AddShape(EMFRecord, TVexRecordKind::rkEllipse);
            RecordToField();
        }
        break;
    case RecordType::EMR_RECTANGLE:
        if (Kinds.Contains(TVexRecordKind::rkRectangle)) {
            AddShape(EMFRecord, TVexRecordKind::rkRectangle);
            RecordToField();
        }
        break;
    case RecordType::EMR_LINETO:
        if (Kinds.Contains(TVexRecordKind::rkLine)) {
            AddLine(EMFRecord);
            RecordToField();
        }
        break;
    case RecordType::EMR_BITBLT:
    case RecordType::EMR_STRETCHBLT:
    case RecordType::EMR_STRETCHDIBITS:
        if (Kinds.Contains(TVexRecordKind::rkPicture)) {
            AddPicture(EMFRecord);
            RecordToField();
        }
        break;
    case RecordType::EMR_EXTCREATEFONTINDIRECTW:
        ApplyFont(EMFRecord);
        break;
    case RecordType::EMR_EXTTEXTOUTA:
    case RecordType::EMR_EXTTEXTOUTW:
        AddText(EMFRecord);
        break;
    default:
        break;
    }
}

const RecordTypeSet* TVexExportToCSV::TypesRead() const
{
    // Those of ProcessRecord's switch beside the text box's; the table layout reads
    // more.
    static constexpr RecordTypeSet grid = TextBoxState::RecordTypes
        | RecordTypeSet { RecordType::EMR_SETTEXTALIGN, RecordType::EMR_SETTEXTCOLOR, RecordType::EMR_SETBKCOLOR,
              RecordType::EMR_MOVETOEX, RecordType::EMR_ELLIPSE, RecordType::EMR_RECTANGLE, RecordType::EMR_LINETO,
              RecordType::EMR_BITBLT, RecordType::EMR_STRETCHBLT, RecordType::EMR_STRETCHDIBITS,
              RecordType::EMR_EXTCREATEFONTINDIRECTW, RecordType::EMR_EXTTEXTOUTA, RecordType::EMR_EXTTEXTOUTW };
    return TableMode() ? nullptr : &grid;
}

// [MS-EMF] 2.3.7.8 EMR_EXTCREATEFONTINDIRECTW with the LogFont object of 2.2.13 at 12.
void TVexExportAttributes::ApplyFont(const EmfRecord& record)
{
    // A writer that makes a font for every text mostly makes the same one: the
    // LogFont of the last record, under the same mapping (the same bits), into the
    // same font, sets every field to the value it has. (A listener of every record may
    // change the font itself.)
    const auto bytes = record.bytes();
    const XForm& transform = m_text_box.Mapping().LogicalToDeviceTransform();
    const bool whole = bytes.size() >= 12 + LastFontBytes;
    if (whole && m_last_font_known && !OnRecord && m_last_font_target == CurrentFont.get()
        && std::memcmp(&transform, &m_last_font_transform, sizeof transform) == 0
        && std::equal(bytes.begin() + 12, bytes.begin() + 12 + LastFontBytes, m_last_font.begin()))
        return;
    m_last_font_known = whole;
    if (whole) {
        std::copy(bytes.begin() + 12, bytes.begin() + 12 + LastFontBytes, m_last_font.begin());
        m_last_font_transform = transform;
        m_last_font_target = CurrentFont.get();
    }
    TFont& font = *CurrentFont;
    // Whether anything changed is told to FontSnapshot, which then need not compare
    // the fonts for every text.
    auto set = [this](auto& field, auto value) {
        if (field != value) {
            field = value;
            m_font_changed = true;
        }
    };
    set(font.Height, RawUnits ? record.i32(12) : DeviceFontHeight(record.i32(12), transform));
    set(font.Style.Bold, record.i32(28) >= 700);
    set(font.Style.Italic, record.u8(32) == 1);
    set(font.Style.Underline, record.u8(33) == 1);
    set(font.Style.StrikeOut, record.u8(34) == 1);
    set(font.Charset, record.u8(35));
    // Writers make a font per text, mostly of the same face: m_text_box, which has just
    // taken this record, reads the face only when its 64 bytes changed, and only then
    // is it converted again.
    if (m_text_box.FontFaceRead()) {
        m_face = Utf16ToAnsi(std::span<const char16_t>(m_text_box.FontFace()));
        if (m_face != font.Name) {
            font.Name = m_face;
            m_font_changed = true;
        }
    } else if (font.Name != m_face) {
        font.Name = m_face;
        m_font_changed = true;
    }
    std::uint8_t pitch = record.u8(39) & 15;
    set(font.Pitch, pitch == 1 ? TFontPitch::fpFixed : pitch == 2 ? TFontPitch::fpVariable : TFontPitch::fpDefault);
}

const std::shared_ptr<const TFont>& TVexExportAttributes::FontSnapshot()
{
    // A listener of every record may change the current font itself: then it is
    // compared each time.
    if (m_font_snapshot && !m_font_changed && m_font_seen == CurrentFont.get() && !OnRecord)
        return m_font_snapshot;
    m_font_changed = false;
    m_font_seen = CurrentFont.get();
    if (!m_font_snapshot || !(*m_font_snapshot == *CurrentFont))
        m_font_snapshot = std::make_shared<const TFont>(*CurrentFont);
    return m_font_snapshot;
}

void TVexExportAttributes::RecordToField()
{
    // Shapes and pictures are made as records, so that they are checked and counted as
    // for every writer (a picture is decoded, and may be refused), and then kept as a
    // field item: a writer of fields reads its place and an empty text.
    if (!m_collects_fields || Records.empty())
        return;
    std::unique_ptr<TVexERecord> rec = Records.back();
    Records.pop_back();
    TVexEFieldList::Item item;
    item.Kind = rec->Kind;
    item.Alignment = rec->Alignment;
    item.Color = rec->Color;
    item.Left = rec->Left;
    item.Top = rec->Top;
    item.Width = rec->Width;
    Fields.push_back(item, rec->Text);
}

void TVexExportAttributes::AddShape(const EmfRecord& record, TVexRecordKind kind)
{
    auto rec = std::make_unique<TVexERecord>();
    rec->Kind = kind;
    rec->Color = BkColor;
    place(*rec, inflate_at(record, 8), OffsetX, OffsetY);
    Records.push_back(std::move(rec));
}

void TVexExportAttributes::AddLine(const EmfRecord& record)
{
    auto rec = std::make_unique<TVexERecord>();
    rec->Kind = TVexRecordKind::rkLine;
    rec->Color = BkColor;
    rec->Left = CurrentX;
    rec->Top = CurrentY;
    CurrentX = record.i32(8);
    CurrentY = record.i32(12);
    rec->Width = add(0, std::llabs(static_cast<std::int64_t>(CurrentX) - rec->Left));
    rec->Height = add(0, std::llabs(static_cast<std::int64_t>(CurrentY) - rec->Top));
    rec->Left = add(rec->Left, OffsetX);
    rec->Top = add(rec->Top, OffsetY);
    rec->EndX = add(CurrentX, OffsetX);
    rec->EndY = add(CurrentY, OffsetY);
    Records.push_back(std::move(rec));
}

namespace {

// Where PlaceText puts texts and what it reads of the last one: a record each, or a
// field item each. What add and last give stays valid until the next add (a field
// item then stands with the others, its place and text all that is kept).
class RecordTexts {
public:
    using Item = TVexERecord;
    explicit RecordTexts(TVexERecordList& records)
        : m_records(records)
    {
    }
    [[nodiscard]] std::size_t size() const { return m_records.size(); }
    [[nodiscard]] Item* last() { return m_records.empty() ? nullptr : m_records.back().get(); }
    Item& add(TColor colour, const std::shared_ptr<const TFont>& font, std::uint8_t alignment, std::string text)
    {
        m_records.push_back(text_record(colour, font, alignment, std::move(text)));
        return *m_records.back();
    }
    static bool same_font(const Item& item, const std::shared_ptr<const TFont>& font) { return item.Font == font; }
    static void set_font(Item& item, const std::shared_ptr<const TFont>& font) { item.Font = font; }
    static const TFont& font(const Item& item) { return *item.Font; }
    static std::string_view text(const Item& item) { return item.Text; }
    static void append(Item& item, std::string_view text) { item.Text += text; }
    static void truncate(Item& item, std::size_t size) { item.Text.resize(size); }
    static void set_height(Item& item, std::int32_t height) { item.Height = height; }

private:
    TVexERecordList& m_records;
};

class FieldTexts {
public:
    using Item = TVexEFieldList::Item;
    explicit FieldTexts(TVexEFieldList& fields)
        : m_fields(fields)
    {
    }
    [[nodiscard]] std::size_t size() const { return m_fields.size(); }
    [[nodiscard]] Item* last() { return m_fields.empty() ? nullptr : &m_fields.Last(); }
    Item& add(TColor colour, const std::shared_ptr<const TFont>& font, std::uint8_t alignment, std::string_view text)
    {
        Item item;
        item.Kind = TVexRecordKind::rkText;
        item.Color = colour;
        item.Alignment = alignment;
        item.Font = m_fields.FontIndex(font);
        return m_fields.push_back(item, text);
    }
    // A field item's font is the index of its snapshot, so the same snapshot is the
    // same index.
    bool same_font(const Item& item, const std::shared_ptr<const TFont>& font)
    {
        return item.Font == m_fields.FontIndex(font);
    }
    void set_font(Item& item, const std::shared_ptr<const TFont>& font) { item.Font = m_fields.FontIndex(font); }
    [[nodiscard]] const TFont& font(const Item& item) const { return m_fields.Font(item); }
    [[nodiscard]] std::string_view text(const Item& item) const { return m_fields.Text(item); }
    void append(Item& item, std::string_view text) { m_fields.AppendText(item, text); }
    static void truncate(Item& item, std::size_t size) { TVexEFieldList::TruncateText(item, size); }
    static void set_height(Item&, std::int32_t) { }

private:
    TVexEFieldList& m_fields;
};

} // namespace

// [MS-EMF] 2.3.5.7 and 2.3.5.8: the bounds rectangle at 8, the EmrText object at 36.
void TVexExportAttributes::AddText(const EmfRecord& record)
{
    if (!Kinds.Contains(TVexRecordKind::rkText))
        return;
    // Glyph indexes are positions in one font's glyph table, not characters: read as
    // text they would be garbage, so the text is left out and counted.
    if (IsGlyphIndexText(record)) {
        if (!ReadRecordText(record).empty())
            ++SkippedGlyphTexts;
        return;
    }
    std::string text = ReadRecordText(record);
    if (IsBlankText(text))
        return;
    if (TableMode()) {
        // Placed from the reference point, never from the stored bounds; each record
        // is its own piece, which the table layout joins and cuts.
        if (m_reads_table_rows) {
            m_table.AddText(record, m_text_box, text, TextAlign, NoRecordTag);
            return;
        }
        auto rec = text_record(BkColor, FontSnapshot(), TextAlign, text);
        m_table.AddText(record, m_text_box, text, TextAlign, static_cast<std::uint32_t>(Records.size()));
        Records.push_back(std::move(rec));
        return;
    }
    if (m_collects_fields) {
        FieldTexts fields(Fields);
        PlaceText(fields, record, text);
    } else {
        RecordTexts records(Records);
        PlaceText(records, record, text);
    }
}

template <class Texts>
void TVexExportAttributes::PlaceText(Texts& texts, const EmfRecord& record, const std::string& text)
{
    using Item = typename Texts::Item;
    bool zero_advances = false; // told only for empty bounds
    DeviceRect bounds = TextBounds(record, m_text_box, RawUnits ? TextUnits::Raw : TextUnits::Mended, &zero_advances);
    InflatedBox box = inflate(bounds.left, bounds.top, bounds.right, bounds.bottom);
    std::int32_t top = add(OffsetY, box.top);
    std::int64_t width = static_cast<std::int64_t>(box.right) - box.left;
    const std::int32_t height = add(0, static_cast<std::int64_t>(box.bottom) - box.top);
    // The text as an item of its own, at its box.
    auto add_at_box = [&] {
        Item& rec = texts.add(BkColor, FontSnapshot(), TextAlign, text);
        rec.Left = add(OffsetX, box.left);
        rec.Top = top;
        rec.Width = add(0, width);
        Texts::set_height(rec, height);
    };

    const std::int64_t font_pixels = std::llabs(std::int64_t { CurrentFont->Height });
    const bool small_font = !RawUnits && font_pixels > 0 && font_pixels < SmallFontPixels;
    if (small_font && m_places_small_texts) {
        // Bounds in whole device units put the pieces of such a text apart or
        // together: its words go where its reference point, alignment and advances
        // put them, as the table layout reads them, and the record keeps its box.
        m_table.AddText(record, m_text_box, text, TextAlign, static_cast<std::uint32_t>(texts.size()));
        add_at_box();
        m_exact_text = texts.size();
        m_glyph_run = 0;
        m_spread_run = 0;
        return;
    }

    Item* last = texts.size() == 0 || m_exact_text == texts.size() ? nullptr : texts.last();
    const bool mends_empty_bounds = !RawUnits && HasEmptyTextBounds(record);
    if (mends_empty_bounds && zero_advances) {
        m_spread_run = 0;
        // A writer that gives no bounds and advances of zero (a glyph or a word per
        // record, as some PostScript and PDF converters write) leaves the reader to
        // lay the characters out in the font's widths, which is how this box was
        // made: pieces that then abut on one baseline are one run, and a gap about a
        // space wide is a space. The run's width is its span, so that a long word
        // does not drift from its pieces.
        // A font of height 0 is the default one, about 16 pixels high.
        const double em = CurrentFont->Height != 0 ? std::abs(static_cast<double>(CurrentFont->Height)) : 16.0;
        const auto gap = static_cast<double>(std::int64_t { bounds.left } - m_glyph_run_end);
        const bool joins = last && m_glyph_run == texts.size() && last->Kind == TVexRecordKind::rkText
            && last->Top == top && last->Color == BkColor && last->Alignment == TextAlign
            && texts.same_font(*last, FontSnapshot()) && gap >= -GlyphOverlap * em && gap <= GlyphGap * em;
        if (joins) {
            if (gap > GlyphSpace * em && texts.text(*last).back() != ' ' && text.front() != ' ')
                texts.append(*last, " ");
            texts.append(*last, text);
            last->Width = add(0, std::max<std::int64_t>(last->Width, std::int64_t { OffsetX } + box.right - last->Left));
        } else {
            add_at_box();
            m_glyph_run = texts.size();
        }
        m_glyph_run_end = std::int64_t { bounds.right } + 1;
        return;
    }
    m_glyph_run = 0;
    if (mends_empty_bounds) {
        double run_left = 0;
        std::vector<double> head;
        if (JoinIntoSpreadRun(texts, text, bounds, top, run_left, head)) {
            NoteSpreadRun(record, bounds, run_left, std::move(head), texts.size());
            return;
        }
    }
    m_spread_run = 0;
    // A run goes on where the last one ended, within 5 device units; under a small
    // font, within its height, since 5 units would be words apart.
    const std::int64_t reach = small_font ? font_pixels : SmallFontPixels;
    bool continues = last && last->Kind == TVexRecordKind::rkText && last->Top == top && last->Color == BkColor
        && last->Alignment == TextAlign
        && std::llabs(static_cast<std::int64_t>(last->Left) + last->Width - OffsetX - box.left) < reach;
    if (continues) {
        // Kind, colour and alignment are the ones compared above.
        texts.set_font(*last, FontSnapshot());
        texts.append(*last, text);
        last->Width = add(last->Width, width);
        return;
    }
    add_at_box();
    if (mends_empty_bounds)
        NoteSpreadRun(record, bounds, static_cast<double>(bounds.left), {}, texts.size());
}

// A converter that spread a run's width evenly over its characters (and glued into
// one run pieces of neighbouring words or cells) keeps only where the run starts;
// the spread width is often too wide, reaching past the next run drawn on the line.
// Glyphs do not overlap: the run's characters are in the font's widths, and where
// the next run starts inside it, the run's last word (without a space, its last
// character) is the head of that run, cut off where the writer split it. When the
// rest then reaches the cut-off part within a fraction of a space, the run is one
// with the next one whole.
template <class Texts>
bool TVexExportAttributes::JoinIntoSpreadRun(Texts& texts, const std::string& text, const DeviceRect& bounds,
    std::int32_t top, double& run_left, std::vector<double>& head)
{
    if (m_spread_run == 0 || m_spread_run != texts.size())
        return false;
    auto& run = *texts.last();
    const std::string_view had = texts.text(run);
    const auto left = static_cast<double>(bounds.left);
    if (run.Kind != TVexRecordKind::rkText || run.Top != top || run.Color != BkColor || run.Alignment != TextAlign
        || had.size() < 2 || !(left > m_spread_left) || !(left < m_spread_end))
        return false;
    if (!MeasureSpreadRun()) {
        m_spread_run = 0;
        return false;
    }
    if (had.size() != m_spread_advances.size())
        return false;
    const std::size_t space = had.find_last_of(' ');
    const std::size_t tail = space == std::string::npos ? had.size() - 1 : space + 1;
    std::size_t kept = space == std::string::npos ? tail : space;
    while (kept > 0 && had[kept - 1] == ' ')
        --kept;
    if (tail >= had.size() || kept == 0)
        return false;
    const auto sum = [&](std::size_t from, std::size_t to) {
        double w = 0;
        for (std::size_t i = from; i < to; ++i)
            w += m_spread_advances[i];
        return w;
    };
    const double tail_left = left - sum(tail, had.size());
    const double head_right = m_spread_left + sum(0, kept);
    const TFont& run_font = texts.font(run);
    const double em = run_font.Height != 0 ? std::abs(static_cast<double>(run_font.Height)) : 16.0;
    const InflatedBox box = inflate(bounds.left, bounds.top, bounds.right, bounds.bottom);
    if (tail_left - head_right <= GlyphSpace * em) {
        texts.append(run, text);
        run.Width = add(0, std::max<std::int64_t>(run.Width, std::int64_t { OffsetX } + box.right - run.Left));
        run_left = m_spread_left;
        head = std::move(m_spread_advances);
        return true;
    }
    // The head's text is copied before the new one is added, which may move the
    // texts that `had` views.
    std::string joined = std::string(had.substr(tail)) + text;
    run_left = tail_left;
    head.assign(m_spread_advances.begin() + static_cast<std::ptrdiff_t>(tail), m_spread_advances.end());
    Texts::truncate(run, kept);
    run.Width = add(0, static_cast<std::int64_t>(std::ceil(std::clamp(head_right, -4e9, 4e9))) + 1
            - (std::int64_t { run.Left } - OffsetX));
    const auto tail_at = static_cast<std::int32_t>(std::clamp(std::floor(tail_left), -2147483648.0, 2147483647.0));
    const InflatedBox from = inflate(tail_at, bounds.top, bounds.right, bounds.bottom);
    auto& rec = texts.add(BkColor, FontSnapshot(), TextAlign, std::move(joined));
    rec.Left = add(OffsetX, from.left);
    rec.Top = top;
    rec.Width = add(0, static_cast<std::int64_t>(box.right) - from.left);
    Texts::set_height(rec, add(0, static_cast<std::int64_t>(box.bottom) - box.top));
    return true;
}

void TVexExportAttributes::NoteSpreadRun(
    const EmfRecord& record, const DeviceRect& bounds, double run_left, std::vector<double> head, std::size_t count)
{
    m_spread_run = 0;
    m_spread_pending = false;
    // Whether the advances are even is asked with the measure: the record is kept as
    // bytes, copied unless the walk keeps them (a caller's record need not outlive
    // the call); nearly every text of a writer that leaves the bounds empty is noted.
    const auto bytes = record.bytes();
    if (InWalk()) {
        m_spread_view = bytes;
    } else {
        m_spread_record.assign(bytes.begin(), bytes.end());
        m_spread_view = m_spread_record;
    }
    m_spread_font = m_text_box.Font();
    m_spread_font_height = m_text_box.FontHeight();
    m_spread_transform = m_text_box.Mapping().LogicalToDeviceTransform();
    m_spread_advances = std::move(head);
    m_spread_left = run_left;
    m_spread_end = static_cast<double>(bounds.right) + 1;
    m_spread_run = count;
    m_spread_pending = true;
}

void TVexExportAttributes::WalkEnded()
{
    if (m_spread_pending && m_spread_view.data() != m_spread_record.data()) {
        m_spread_record.assign(m_spread_view.begin(), m_spread_view.end());
        m_spread_view = m_spread_record;
    }
}

bool TVexExportAttributes::MeasureSpreadRun()
{
    if (!m_spread_pending)
        return true;
    m_spread_pending = false;
    const XForm& t = m_spread_transform;
    const EmfRecord record(m_spread_view);
    if (!HasEvenAdvances(record))
        return false;
    const std::vector<double> own = NaturalAdvances(record, m_spread_font, LogicalFontHeight(m_spread_font_height, t));
    const double scale = std::hypot(t.eM11, t.eM12);
    if (own.empty() || !std::isfinite(scale))
        return false;
    for (double a : own) {
        // Advances past any page (an absurd mapping) place nothing.
        if (!(std::abs(a * scale) < MaxDeviceAdvance))
            return false;
        m_spread_advances.push_back(a * scale);
    }
    return true;
}

namespace {

struct PictureFields {
    std::size_t dest_w, dest_h, rop, src_x, src_y, src_w, src_h, usage, off_bmi, cb_bmi, off_bits, cb_bits;
    bool stretch;
};

// [MS-EMF] 2.3.1.2 EMR_BITBLT, 2.3.1.6 EMR_STRETCHBLT, 2.3.1.7 EMR_STRETCHDIBITS.
constexpr PictureFields BitBltFields { 32, 36, 40, 44, 48, 0, 0, 80, 84, 88, 92, 96, false };
constexpr PictureFields StretchBltFields { 32, 36, 40, 44, 48, 100, 104, 80, 84, 88, 92, 96, true };
constexpr PictureFields StretchDibitsFields { 72, 76, 68, 32, 36, 40, 44, 64, 48, 52, 56, 60, true };

// True when the DIB's rows are stored bottom row first (a positive height, or any
// BITMAPCOREHEADER), where StretchDIBits counts the source y from the bottom.
bool dib_bottom_up(std::span<const std::uint8_t> header)
{
    EmfRecord view(header);
    if (view.u32(0) == 12)
        return true;
    return view.i32(8) > 0;
}

} // namespace

void TVexExportAttributes::AddPicture(const EmfRecord& record)
{
    const auto type = record.record_type();
    const PictureFields& f = type == RecordType::EMR_BITBLT ? BitBltFields
        : type == RecordType::EMR_STRETCHBLT                ? StretchBltFields
                                                            : StretchDibitsFields;
    const std::int32_t dest_w = record.i32(f.dest_w);
    const std::int32_t dest_h = record.i32(f.dest_h);
    const std::uint64_t width = static_cast<std::uint64_t>(std::llabs(dest_w));
    const std::uint64_t height = static_cast<std::uint64_t>(std::llabs(dest_h));
    const bool too_large = width * height > MaxPicturePixels
        || width * height > MaxPicturePixelsPerRun - std::min(m_picture_pixels, MaxPicturePixelsPerRun);

    auto rec = std::make_unique<TVexERecord>();
    rec->Kind = TVexRecordKind::rkPicture;
    rec->Color = type == RecordType::EMR_STRETCHDIBITS ? BkColor : record.u32(76);
    place(*rec, inflate_at(record, 8), OffsetX, OffsetY);
    if (TableMode()) {
        const std::int64_t l = std::int64_t { rec->Left } - OffsetX;
        const std::int64_t t = std::int64_t { rec->Top } - OffsetY;
        auto clamp32 = [](std::int64_t v) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); };
        m_table.AddBox({ clamp32(l), clamp32(t), clamp32(l + rec->Width), clamp32(t + rec->Height) },
            static_cast<std::uint32_t>(Records.size()));
    }
    if (too_large) {
        ++SkippedPictures;
        Records.push_back(std::move(rec));
        return;
    }
    const bool empty = width == 0 || height == 0;
    rec->Picture = empty ? std::make_unique<TBitmap>(0, 0, TPixelFormat::pf24bit)
                         : std::make_unique<TBitmap>(static_cast<std::int32_t>(width),
                             static_cast<std::int32_t>(height), TPixelFormat::pf24bit);

    const std::uint32_t rop = record.u32(f.rop);
    const std::uint32_t cb_bmi = record.u32(f.cb_bmi);
    auto spans = record.dib(f.off_bmi);
    std::span<const std::uint8_t> header = spans ? spans->Header : std::span<const std::uint8_t> {};
    std::optional<DecodedDib> dib;
    if (spans)
        dib = DecodeDib(spans->Header, spans->Bits, record.u32(f.usage));
    else if (cb_bmi == 0) {
        // A blit without a source bitmap only combines the destination with the brush.
        dib = DecodedDib { 1, 1, { 0 }, 0, 0xFFFFFF, 24 };
    }
    // A bitmap that does not decode draws nothing: the picture keeps its new, white
    // pixels, as the platform's drawing calls report no failure.
    if (dib && !empty) {
        std::int32_t sx = record.i32(f.src_x);
        std::int32_t sy = record.i32(f.src_y);
        std::int32_t sw = f.stretch ? record.i32(f.src_w) : dest_w;
        std::int32_t sh = f.stretch ? record.i32(f.src_h) : dest_h;
        if (type == RecordType::EMR_STRETCHDIBITS && cb_bmi != 0 && dib_bottom_up(header))
            sy = add(dib->Height, -(static_cast<std::int64_t>(sy) + sh));
        // A negative destination extent mirrors the picture into its own pixels.
        std::int32_t dx = dest_w < 0 ? static_cast<std::int32_t>(width) : 0;
        std::int32_t dy = dest_h < 0 ? static_cast<std::int32_t>(height) : 0;
        StretchPixels(*rec->Picture, dx, dy, dest_w, dest_h, *dib, sx, sy, sw, sh, rop);
    }
    m_picture_pixels += width * height;
    Records.push_back(std::move(rec));
}

TableRows TVexExportAttributes::TakeTableRows() { return m_table.Rows(MaxGridCells); }

void TVexExportAttributes::SaveToFile(const std::string& FileName)
{
    TVexExport::SaveToFile(FileName);
    if (TableMode()) {
        RowCount = BuildTableGrid(Records, m_table.Build(MaxGridCells), Columns, OffsetX, OffsetY);
        ColCount = static_cast<std::int32_t>(Columns.size());
        return;
    }
    RowCount = BuildGrid(Records, Columns);
    ColCount = static_cast<std::int32_t>(Columns.size());
}

} // namespace glyphmill
