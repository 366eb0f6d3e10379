/*
 * Runs one export of a metafile as a fixed sequence of virtual steps and creates the exporter for
 * a chosen format. Execute checks its inputs, opens the run, hands the records one by one to
 * ProcessRecord, and then draws the whole, saves and closes. Run state such as sizes, offsets and
 * loss counters lives in the exporter's own fields, while the tolerances belong to the calling
 * thread. The format lookups share one index, the row number in the format table, which
 * CreateExporter turns into an object through the class descriptors.
 */
#include "export/vex_export.h"

#include "export/vex_cnst.h"
#include "platform/runtime/codepage.h"

#include <fmt/format.h>

namespace glyphmill {

// Each thread starts with these values, so a caller must set the pair on the very thread that
// calls Execute.
constinit thread_local std::int32_t HorzTolerance = 10;
constinit thread_local std::int32_t VertTolerance = 5;

void CheckTolerance(const char* name, std::int64_t value)
{
    // Both bounds are accepted. The 64-bit parameter lets a caller check a wide number before
    // narrowing it.
    if (value < 0 || value > MaxTolerance)
        throw Error(ErrorCategory::Convert,
            fmt::format("The {} tolerance {} is out of range (0 to {})", name, value, MaxTolerance));
}

namespace {

enum class TextFault { None, Characters, Spacing };

// [MS-EMF] 2.2.5 EmrText at 36: Chars at 44, offString at 48, Options at 52, offDx at
// 72; the spacing array holds two values a character with ETO_PDY.
TextFault text_fault(const EmfRecord& record)
{
    auto type = record.record_type();
    if (type != RecordType::EMR_EXTTEXTOUTA && type != RecordType::EMR_EXTTEXTOUTW)
        return TextFault::None;
    // Held in 64 bits so that the products below cannot wrap: 0x40000000 characters at 4 bytes
    // would come to 0 in 32-bit arithmetic.
    std::uint64_t chars = record.u32(44);
    if (chars == 0)
        return TextFault::None;
    std::uint64_t unit = type == RecordType::EMR_EXTTEXTOUTW ? 2 : 1;
    // Tested before the spacing, so a record with both faults counts once, as lost characters.
    if (!record.has(record.u32(48), static_cast<std::size_t>(chars * unit)))
        return TextFault::Characters;
    constexpr std::uint32_t ETO_PDY = 0x2000;
    std::uint32_t off_dx = record.u32(72);
    // Ten characters need 80 bytes of spacing with ETO_PDY and 40 without.
    std::uint64_t per_char = record.u32(52) & ETO_PDY ? 8 : 4;
    // An offset of 0 means the record has no spacing array, which is no fault.
    if (off_dx != 0 && !record.has(off_dx, static_cast<std::size_t>(chars * per_char)))
        return TextFault::Spacing;
    return TextFault::None;
}

} // namespace

GLYPHMILL_DEFINE_CLASS(TKoProperty, TPersistent)

void TKoProperty::Assign(const TPersistent& source)
{
    if (const auto* other = dynamic_cast<const TKoProperty*>(&source)) {
        Author = other->Author;
        Title = other->Title;
        Subject = other->Subject;
        Keywords = other->Keywords;
        Comments = other->Comments;
        return;
    }
    TPersistent::Assign(source);
}

void TKoProperty::DescribeProperties(TPropertyList& list)
{
    TPersistent::DescribeProperties(list);
    PublishString(list, "Author", Author);
    PublishString(list, "Title", Title);
    PublishString(list, "Subject", Subject);
    PublishString(list, "Keywords", Keywords);
    PublishStrings(list, "Comments", Comments);
}

GLYPHMILL_DEFINE_ABSTRACT_CLASS(TVexExport, TPersistent)

TVexExport::TVexExport()
    : m_properties(std::make_unique<TKoProperty>())
{
}

TVexExport::~TVexExport() = default;

void TVexExport::DescribeProperties(TPropertyList& list)
{
    TPersistent::DescribeProperties(list);
    PublishInteger(list, "OffsetX", OffsetX);
    PublishInteger(list, "OffsetY", OffsetY);
    // Collected in a separate list so that only these names get the prefix: Author is published as
    // Properties.Author.
    TPropertyList nested;
    m_properties->DescribeProperties(nested);
    for (auto& property : nested) {
        property.Name = "Properties." + property.Name;
        list.push_back(std::move(property));
    }
}

void TVexExport::Execute(const TMetafile* Metafile, const std::string& FileName)
{
    // Returns before any event fires or any field changes.
    if (!Metafile)
        return;
    // All refusals come before BeginExport, so no override has yet created per-run objects.
    CheckTolerance("horizontal", HorzTolerance);
    CheckTolerance("vertical", VertTolerance);
    if (IsUtf8CodePage() && !HoldsUtf8Text())
        throw Error(ErrorCategory::Unsupported,
            fmt::format("XLS, RTF and PDF hold single-byte text: code page {} (UTF-8) is not for them", Utf8CodePage));
    // Filled in before BeginExport so that overrides and listeners can already read the sizes.
    PageWidth = Metafile->Width();
    PageHeight = Metafile->Height();
    ImageWidth = Metafile->Width();
    ImageHeight = Metafile->Height();
    // Reset here and not at the end, so the counts stay readable after the run and do not add up
    // when the exporter is used again.
    SkippedGlyphTexts = 0;
    SkippedPictures = 0;
    SkippedBrokenTexts = 0;
    UnspacedTexts = 0;

    // The handle table stands for the enumeration's GDI object table; nothing here
    // reads its entries, so it only has the size the header announces.
    THandleTable handles;
    int handle_count = Metafile->Header().handles;
    handles.Handles.assign(static_cast<std::size_t>(handle_count), 0);

    TargetFileName = FileName;
    BeginExport();
    NewPage(0, 0);
    // Offsets stored by BeginExport or NewPage, or by their listeners, are gone before the first
    // record.
    OffsetX = 0;
    OffsetY = 0;
    // The file's pages behind the loop are given back as it goes (a mapped file reads
    // them again if a later step needs them), so a large metafile is not held whole
    // beside the records made from it.
    constexpr std::size_t release_step = std::size_t { 4 } << 20;
    std::size_t released = 0;
    // A listener of every record sees them all; otherwise the records that the
    // exporter does not read are passed over here, without a call each.
    static constexpr RecordTypeSet every = RecordTypeSet::Every();
    const RecordTypeSet* read = OnRecord ? nullptr : TypesRead();
    // The chain is checked as it is walked: a chain left unchecked at load breaks
    // here, before anything is written, as it would have at load.
    CheckedRecordWalk walk(Metafile->EmfBytes());
    struct WalkScope {
        TVexExport& exporter;
        explicit WalkScope(TVexExport& e)
            : exporter(e)
        {
            exporter.m_in_walk = true;
        }
        // Also runs while an exception unwinds. Destructors are noexcept by default, so a
        // WalkEnded override must let no exception out.
        ~WalkScope()
        {
            exporter.m_in_walk = false;
            exporter.WalkEnded();
        }
        WalkScope(const WalkScope&) = delete;
        WalkScope& operator=(const WalkScope&) = delete;
    };
    // Optional so that the scope can be closed by hand after the loop, yet still closes by itself
    // if a step throws.
    std::optional<WalkScope> scope(std::in_place, *this);
    std::uint64_t walked = 0;
    // Without a listener the threshold is out of reach, so the empty function is never called.
    std::uint64_t tell_at = OnRecordsWalked ? WalkedStep : UINT64_MAX;
    while (const EmfRecord* next = walk.Next(read ? *read : every, walked)) {
        const EmfRecord& record = *next;
        if (walked >= tell_at) {
            OnRecordsWalked(walked, false);
            // Moves to the next multiple of WalkedStep: 5000 - 904 + 4096 = 8192. A jump over
            // several multiples gives one call, not one for each.
            tell_at = walked - walked % WalkedStep + WalkedStep;
        }
        // Counted here, for every format, so that the loss is reported once.
        switch (text_fault(record)) {
        case TextFault::Characters: ++SkippedBrokenTexts; break;
        case TextFault::Spacing: ++UnspacedTexts; break;
        case TextFault::None: break;
        }
        ProcessRecord(&handles, record, handle_count, this);
        // Releases only up to the start of the current record. With records at 3 MiB and 5 MiB,
        // nothing happens at the first, and at the second the 5 MiB before it are given back.
        if (record.file_offset() - released >= release_step) {
            Metafile->ReleaseBytes(released, record.file_offset());
            released = record.file_offset();
        }
    }
    // WalkEnded must run before ExportGraphic and SaveToFile, which no longer count as part of the
    // walk.
    scope.reset();
    // The loop ends alike at the end of the chain and at a break in it; only this test tells them
    // apart, and throwing here keeps a partial result from being saved.
    if (std::optional<RecordChainFault> fault = walk.Fault())
        ThrowNotValid(fault->Describe());
    if (OnRecordsWalked)
        OnRecordsWalked(walked, true);
    ExportGraphic(*Metafile);
    SaveToFile(FileName);
    EndExport();
}

std::string TVexExport::DefaultTitle() const { return LoadLangStr(0, 1080) + " " + LoadLangStr(0, 1081); }

void TVexExport::BeginExport()
{
    if (OnStartExecute)
        OnStartExecute(*this);
}

void TVexExport::EndExport()
{
    if (OnEndExecute)
        OnEndExecute(*this);
}

void TVexExport::NewPage(std::int32_t, std::int32_t)
{
    if (OnNewPage)
        OnNewPage(*this);
}

void TVexExport::EndPage() { }

void TVexExport::ProcessRecord(THandleTable*, const EmfRecord& EMFRecord, int, void*)
{
    if (OnRecord) {
        bool accept = true;
        OnRecord(*this, EMFRecord, accept);
    }
}

// Overrides call this first, so the sizes already read 0 in the rest of their SaveToFile and in
// EndExport. An exporter that needs them there must keep its own copy from an earlier step.
void TVexExport::SaveToFile(const std::string&)
{
    OffsetX = 0;
    OffsetY = 0;
    PageWidth = 0;
    PageHeight = 0;
    ImageWidth = 0;
    ImageHeight = 0;
}

void TVexExport::ExportGraphic(const TMetafile&) { }

// Row positions are the format indexes. Inserting or moving a row means changing the keyword list
// in FormatIndexOfKeyword to match.
const std::vector<TVexFormat>& FormatTable()
{
    static const std::vector<TVexFormat> table = {
        { "Text", "TVexExportToText", "TXT" },
        { "CSV", "TVexExportToCSV", "CSV" },
        { "EMF", "TVexExportToEMF", "EMF" },
        { "WMF", "TVexExportToWMF", "WMF" },
        { "Bitmap", "TVexExportToBMP", "BMP" },
        { "HTML", "TVexExportToHTML", "HTML" },
        { "XML", "TVexExportToXML", "XML" },
        { "MS Excel", "TVexExportToExcel", "XLS" },
        { "Lotus 1-2-3", "TVexExportToLotus", "WK1" },
        { "Quattro Pro", "TVexExportToQuattroPro", "WQ1" },
        { "RTF", "TVexExportToRTF", "RTF" },
        { "PDF", "TVexExportToPDF", "PDF" },
        { "TIFF", "TVexExportToTIFF", "TIFF" },
        // Beyond the window's radio group: the command line and the library only.
        { "PNG", "TVexExportToPNG", "PNG" },
        { "SVG", "TVexExportToSVG", "SVG" },
        { "MS Excel 2007", "TVexExportToXLSX", "XLSX" },
    };
    return table;
}

// The list omits Text, row 0, hence the added 1: "pdf" becomes "PDF", found at position 10, and
// gives row 11. "TXT" gives 0 by falling through, so 0 does not reveal an unknown word.
int FormatIndexOfKeyword(const std::string& keyword)
{
    std::string upper = keyword;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    static const char* const keywords[] = { "CSV", "EMF", "WMF", "BMP", "HTML", "XML", "XLS", "WK1", "WQ1", "RTF",
        "PDF", "TIFF", "PNG", "SVG", "XLSX" };
    for (int i = 0; i < static_cast<int>(std::size(keywords)); ++i) {
        if (upper == keywords[i])
            return i + 1;
    }
    return 0;
}

const TClassInfo* FindExportClass(const std::string& class_name)
{
    for (const TClassInfo* info : ExportClasses()) {
        if (class_name == info->ClassName)
            return info;
    }
    return nullptr;
}

std::unique_ptr<TVexExport> CreateExporter(int index)
{
    const auto& table = FormatTable();
    // An index such as -1 or 99 selects row 0.
    const TVexFormat& format = (index >= 0 && index < static_cast<int>(table.size())) ? table[static_cast<std::size_t>(index)] : table[0];
    const TClassInfo* info = FindExportClass(format.ClassName);
    if (!info || !info->Create)
        throw Error(ErrorCategory::Unsupported,
            fmt::format("The {} format ({}) is not available in this build", format.Item, format.Keyword));
    std::unique_ptr<TPersistent> object = info->Create();
    // The cast is tested while `object` still owns the instance, so the throw below destroys it.
    // Ownership is let go only after success, with nothing in between that can throw.
    auto* exporter = dynamic_cast<TVexExport*>(object.get());
    if (!exporter)
        throw Error(ErrorCategory::Unsupported, fmt::format("{} is not an exporter", format.ClassName));
    object.release();
    return std::unique_ptr<TVexExport>(exporter);
}

} // namespace glyphmill
