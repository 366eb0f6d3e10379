// The exporter base and its run protocol (unit VexExprt): document properties,
// events, offsets, the two grid tolerances and the format table of the front end;
// the exporter registry; and the start-up and shut-down of the library's units.
#pragma once

#include "platform/format/records.h"
#include "platform/io/errors.h"
#include "platform/render/metafile.h"
#include "platform/runtime/persistent.h"
#include "platform/runtime/shell.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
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
/// column; the front end sets 120 before each run. Each thread has its own pair, so
/// conversions on two threads never see each other's tolerances; glyphmill::convert
/// sets them for the length of one conversion.
extern constinit thread_local std::int32_t HorzTolerance;
/// Greatest vertical distance at which two texts still share a row; 5.
extern constinit thread_local std::int32_t VertTolerance;

/// The largest tolerance a run accepts. Beyond a metre at 1200 dpi every text of a
/// page shares one cell, which is no table any more.
inline constexpr std::int32_t MaxTolerance = 1000000;

/// Throws Error(Convert) naming `name` when `value` is negative or above
/// MaxTolerance; the sort that builds the grid needs an order, and a negative
/// tolerance makes none.
void CheckTolerance(const char* name, std::int64_t value);

/// Which layout turns the records into rows and columns: the grid of the two
/// tolerances (the default, exact), or the table layout, which places texts from their
/// reference points and reads rows and columns as a person does (export/table_layout.h).
enum class TVexLayout : std::uint8_t { Grid, Table };

/// The names under which TVexLayout is published (`Layout=table`).
[[nodiscard]] const std::vector<std::string>& LayoutNames();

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
    /// Told how many records the run has walked, about every WalkedStep records and
    /// once more (`all` true) when the walk is done: progress without a call per record.
    std::function<void(std::uint64_t walked, bool all)> OnRecordsWalked;
    static constexpr std::uint64_t WalkedStep = 4096;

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
    /// Text records whose characters lie outside the record, which make no text, and
    /// those whose spacing array does, which are placed by the font's widths; this run.
    std::int32_t SkippedBrokenTexts = 0;
    std::int32_t UnspacedTexts = 0;

    /// One export run; does nothing when `Metafile` is null.
    void Execute(const TMetafile* Metafile, const std::string& FileName);

    /// The default document title: string-table texts 1080 and 1081 (English), joined
    /// by a blank.
    [[nodiscard]] std::string DefaultTitle() const;

    /// Whether the format can carry text held as UTF-8 (the ANSI code page
    /// Utf8CodePage). Formats that name a single-byte code page or none say no, and
    /// Execute refuses to run them with UTF-8 text before any file is made.
    [[nodiscard]] virtual bool HoldsUtf8Text() const { return true; }

    void DescribeProperties(TPropertyList& list) override;

    virtual void BeginExport();
    virtual void EndExport();
    virtual void NewPage(std::int32_t PageIndex, std::int32_t PageFlag);
    virtual void EndPage();
    virtual void ProcessRecord(THandleTable* HandleTable, const EmfRecord& EMFRecord, int HandleCount, void* Data);
    virtual void SaveToFile(const std::string& FileName);
    virtual void ExportGraphic(const TMetafile& Graphic);
    /// The record types ProcessRecord reads, when it reads only some (null for all):
    /// Execute passes over the others unless OnRecord is set.
    [[nodiscard]] virtual const RecordTypeSet* TypesRead() const { return nullptr; }

protected:
    /// The file Execute will save to, known from BeginExport on.
    std::string TargetFileName;

    /// True while Execute walks the metafile: the records handed to ProcessRecord
    /// then stay readable until WalkEnded, so a view of one may be kept instead of
    /// a copy.
    [[nodiscard]] bool InWalk() const { return m_in_walk; }
    /// Called when Execute's walk ends, thrown out of or not: whatever still views
    /// a walked record copies it here.
    virtual void WalkEnded() { }

private:
    std::unique_ptr<TKoProperty> m_properties;
    bool m_in_walk = false;
};

/// One row of the front end's format table.
struct TVexFormat {
    const char* Item;      // radio item caption
    const char* ClassName; // exporter class
    const char* Keyword;   // extension and command-line keyword
};

/// The formats of the front end, by index: the window's thirteen radio items first
/// (WindowFormatCount), then the formats of the command line and the library only.
[[nodiscard]] const std::vector<TVexFormat>& FormatTable();

/// How many of FormatTable's rows the window's radio group shows: its 13 items in 3
/// columns fill the form, and a 14th would need a taller group.
inline constexpr int WindowFormatCount = 13;

/// The index selected by a command-line keyword (upper-cased ASCII, exact match
/// against CSV, EMF, ..., TIFF, PNG, SVG, XLSX); 0 (Text) for any other word.
[[nodiscard]] int FormatIndexOfKeyword(const std::string& keyword);

/// The class descriptor of an exporter class by name, or null when this build does
/// not have it.
[[nodiscard]] const TClassInfo* FindExportClass(const std::string& class_name);

/// Every exporter class this build has, in registration order.
[[nodiscard]] const std::vector<const TClassInfo*>& ExportClasses();

/// Creates an exporter of the class of format `index` (Text outside FormatTable).
/// Throws Error(Unsupported) naming the format when its exporter is not built yet.
[[nodiscard]] std::unique_ptr<TVexExport> CreateExporter(int index);

// ---- the exporter registry ----------------------------------------------------
//
// The formats the library offers, for a host that presents them: each registered
// exporter class with its extension, the string-table offsets of its description
// and file-type caption, the module that holds those texts and the desktop's icon
// for files of that type. Each registered class is also entered into the class
// registry (platform/runtime/class_registry.h), where GetClass finds it by name and
// CreateRegisteredClass makes an exporter of it. StartUp fills the registry and
// ShutDown empties it. Not locked: use it from one thread.

/// One registry entry, owned by the registry list.
struct TVexRegisterExport {
    std::string ClassName;            // the exporter class's name, the entry's key
    std::string Extension;            // upper case, without dot: "TXT"
    std::int32_t DescriptionIndex = 0; // string-table offset of the description
    std::string DescriptionText;      // a text given with the offset; empty at start-up
    std::int32_t FileTypeIndex = 0;   // string-table offset of the file-type caption
    std::string FileTypeText;         // a text given with the offset; empty at start-up
    HMODULE Instance = nullptr;       // the module whose string table holds the texts

    /// The desktop's small icon for the extension, or none: looked up in the MIME
    /// database and icon theme when first asked for, so that a program that never
    /// shows an icon never reads them.
    [[nodiscard]] const TShellIcon& Icon() const;

private:
    mutable std::optional<TShellIcon> m_icon;
};

using TVexRegisterExportList = std::vector<std::unique_ptr<TVexRegisterExport>>;

/// The registry list in registration order; null before StartUp and after ShutDown.
[[nodiscard]] const TVexRegisterExportList* RegisteredExports();

/// Registers an exporter class: any entry of the class is removed first, so the new
/// entry replaces it at the end of the list; the icon is looked up for the file name
/// "vex_ico." + Extension when first asked for (TVexRegisterExport::Icon); then the class and its
/// ancestors are entered into the class registry and the entry is appended. Does
/// nothing for a null class or one without a name. Throws Error(Registry, "A class
/// named NAME already exists") when another class has the name in the class
/// registry, and Error(Registry) when `ExporterClass` is no exporter class or the
/// registry is not started; the registry is then left as it was.
void RegisterExport(const TClassInfo* ExporterClass, const std::string& Extension, std::int32_t DescriptionIndex,
    const std::string& DescriptionText, std::int32_t FileTypeIndex, const std::string& FileTypeText,
    HMODULE Instance);

/// Removes every entry of the class (exact, case-sensitive name) and, once per entry
/// removed, the class from the class registry. A class without an entry, a null
/// class and a registry that is not started are left alone.
void UnregisterExport(const TClassInfo* ExporterClass);

/// One registration that start-up makes.
struct TVexRegistration {
    const char* ClassName;
    const char* Extension;
    std::int32_t DescriptionIndex;
    std::int32_t FileTypeIndex;
};

/// The registrations of start-up, all thirteen formats in order. Start-up registers
/// the rows whose class this build has (ExportClasses()), in this order.
[[nodiscard]] std::span<const TVexRegistration> StartUpRegistrations();

/// An entry's description in language block `LangIndex`: its DescriptionText when
/// set, else the string-table text at DescriptionIndex (ANSI code page).
[[nodiscard]] std::string ExportDescription(const TVexRegisterExport& entry, std::int32_t LangIndex);
/// An entry's file-type caption, likewise from FileTypeText or FileTypeIndex.
[[nodiscard]] std::string ExportFileType(const TVexRegisterExport& entry, std::int32_t LangIndex);

// ---- start-up and shut-down ---------------------------------------------------
//
// The library's units start in a fixed order and stop in the reverse order:
// VexCnst (the string table), VexUtils (the shared routines and the TIFF writer),
// VexExprt (creates the registry and registers the exporters). A program adds its
// own units after them (the program adds Main, its window), so the registry is
// complete before the window exists and outlives it. The order is made by these
// calls, never by the order in which static objects happen to be constructed.
//
// A program calls StartUp at the top of main and ShutDown before it returns; a
// library user does the same, most simply with a TLibraryInit object:
//
//     int main() {
//         glyphmill::TLibraryInit library;   // StartUp() now, ShutDown() at exit
//         ...
//     }
//
// Loading metafiles and running an exporter made with its class's Create do not
// need the units started; the registry and the class registry do.

/// A unit's start-up and shut-down code; either may be null.
struct TUnit {
    const char* Name;
    void (*Initialization)();
    void (*Finalization)();
};

/// Starts the library's units, then `host_units` in the order given. Calls nest: a
/// StartUp while the units run only counts (and starts the `host_units` not yet
/// running). When a unit's start-up throws, the units started by this call are
/// stopped in reverse order and the error propagates.
void StartUp(std::span<const TUnit> host_units = {});

/// Undoes one StartUp; the last one runs the shut-down code of every running unit in
/// the reverse order of their start. Does nothing when the units are not running.
void ShutDown();

/// The names of the running units in the order they started.
[[nodiscard]] std::vector<std::string> RunningUnits();

/// StartUp for the lifetime of the object.
class TLibraryInit {
public:
    explicit TLibraryInit(std::span<const TUnit> host_units = {}) { StartUp(host_units); }
    ~TLibraryInit() { ShutDown(); }
    TLibraryInit(const TLibraryInit&) = delete;
    TLibraryInit& operator=(const TLibraryInit&) = delete;
};

} // namespace glyphmill
