// The exporter base and its run protocol (unit VexExprt): document properties,
// events, offsets, the two grid tolerances and the format table of the front end.
#pragma once

#include "platform/errors.h"
#include "platform/metafile.h"
#include "platform/persistent.h"
#include "platform/records.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace glyphmill {

/// Document properties that document formats write into their output.
class TKoProperty : public TPersistent {
public:
    GLYPHMILL_DECLARE_CLASS()

    std::string Author;
    std::string Title;
    std::string Subject;
    std::string Keywords;
    std::vector<std::string> Comments;

    /// Copies the four strings and replaces the comment lines when `source` is a
    /// TKoProperty; otherwise the platform's "Cannot assign a %s to a %s".
    void Assign(const TPersistent& source) override;
    void DescribeProperties(TPropertyList& list) override;
};

/// The enumeration's table of object handles, passed through to `ProcessRecord`.
struct THandleTable {
    std::vector<std::uint32_t> Handles;
};

using TNotifyEvent = std::function<void(TPersistent& Sender)>;
/// `OnRecord`: sees every record before the exporter handles it; `Accept` is not read.
using TVexEBeforeRecordEvent = std::function<void(TPersistent& Sender, const EmfRecord& EMFRecord, bool& Accept)>;

/// Greatest horizontal distance, in record units, at which two texts still share a
/// column; the front end sets 120 before each run.
extern std::int32_t HorzTolerance;
/// Greatest vertical distance at which two texts still share a row; 5.
extern std::int32_t VertTolerance;

/// The base of every exporter. `Execute` is the run protocol, a template method:
///
///   BeginExport, NewPage(0, 0), offsets reset, ProcessRecord per record in file
///   order, ExportGraphic, SaveToFile, EndExport.
///
/// Overrides of the "start" operations (BeginExport, ProcessRecord, SaveToFile) call
/// the base first; EndExport overrides free their per-run objects and call the base
/// last. A failure in any step skips the rest, EndExport included, and propagates;
/// per-run objects are owned by members so that they are freed all the same.
class TVexExport : public TPersistent {
public:
    GLYPHMILL_DECLARE_CLASS()

    TVexExport();
    ~TVexExport() override;

    // Published.
    std::int32_t OffsetX = 0;
    std::int32_t OffsetY = 0;
    TNotifyEvent OnStartExecute;
    TNotifyEvent OnEndExecute;
    TNotifyEvent OnNewPage;
    TVexEBeforeRecordEvent OnRecord;

    [[nodiscard]] TKoProperty& Properties() { return *m_properties; }
    [[nodiscard]] const TKoProperty& Properties() const { return *m_properties; }
    /// Copies `value` into the owned properties; the owned object is never replaced.
    void SetProperties(const TKoProperty& value) { m_properties->Assign(value); }

    // Set by Execute.
    std::int32_t PageWidth = 0;
    std::int32_t PageHeight = 0;
    std::int32_t ImageWidth = 0;
    std::int32_t ImageHeight = 0;

    /// Texts drawn with glyph indexes (ETO_GLYPH_INDEX) that made no text, this run.
    std::int32_t SkippedGlyphTexts = 0;
    /// Pictures too large to hold, kept as cells without pixels, this run.
    std::int32_t SkippedPictures = 0;

    /// One export run; does nothing when `Metafile` is null.
    void Execute(const TMetafile* Metafile, const std::string& FileName);

    /// The default document title: string-table texts 1080 and 1081 (English), joined
    /// by a blank.
    [[nodiscard]] std::string DefaultTitle() const;

    void DescribeProperties(TPropertyList& list) override;

    virtual void BeginExport();
    virtual void EndExport();
    virtual void NewPage(std::int32_t PageIndex, std::int32_t PageFlag);
    virtual void EndPage();
    virtual void ProcessRecord(THandleTable* HandleTable, const EmfRecord& EMFRecord, int HandleCount, void* Data);
    virtual void SaveToFile(const std::string& FileName);
    virtual void ExportGraphic(const TMetafile& Graphic);

private:
    std::unique_ptr<TKoProperty> m_properties;
};

/// One row of the front end's format table.
struct TVexFormat {
    const char* Item;      // radio item caption
    const char* ClassName; // exporter class
    const char* Keyword;   // extension and command-line keyword
};

/// The thirteen formats of the front end, by radio index.
[[nodiscard]] const std::vector<TVexFormat>& FormatTable();

/// The index selected by a command-line keyword (upper-cased ASCII, exact match
/// against CSV, EMF, ...); 0 (Text) for any other word.
[[nodiscard]] int FormatIndexOfKeyword(const std::string& keyword);

/// The class descriptor of an exporter class by name, or null when this build does
/// not have it.
[[nodiscard]] const TClassInfo* FindExportClass(const std::string& class_name);

/// Every exporter class this build has, in registration order.
[[nodiscard]] const std::vector<const TClassInfo*>& ExportClasses();

/// Creates an exporter of the class of format `index` (Text outside 0 to 12).
/// Throws Error(Unsupported) naming the format when its exporter is not built yet.
[[nodiscard]] std::unique_ptr<TVexExport> CreateExporter(int index);

} // namespace glyphmill
