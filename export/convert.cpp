// The one-call conversion of glyphmill/convert.h: the settings of the design's
// process-wide globals (tolerances, code page) are the calling thread's for the
// length of one conversion, so that conversions on several threads stay apart.
#include "glyphmill/convert.h"

#include "export/vex_export.h"
#include "export/vex_pictures.h"
#include "platform/io/errors.h"
#include "platform/io/file_stream.h"
#include "platform/render/drawing_extent.h"
#include "platform/runtime/codepage.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>
#include <system_error>

namespace glyphmill {

namespace {

// The thread's tolerances and code page, set from the options and restored after
// the conversion, whichever way it ends.
class ThreadSettings {
public:
    // The constructor throws on a bad tolerance before it has changed anything. That order matters
    // because a constructor that throws gets no destructor call, so settings already changed would
    // stay with the thread. The old values are taken in the initializer list, ahead of every
    // check.
    explicit ThreadSettings(const Options& options)
        : m_horz(HorzTolerance)
        , m_vert(VertTolerance)
        , m_code_page(AnsiCodePage())
    {
        CheckTolerance("horizontal", options.horz_tolerance);
        CheckTolerance("vertical", options.vert_tolerance);
        SetAnsiCodePage(options.code_page);
        HorzTolerance = options.horz_tolerance;
        VertTolerance = options.vert_tolerance;
    }
    // Runs on normal return and on an exception alike, since each convert() holds the object as a
    // local declared before the metafile. Locals go in reverse order, so the metafile is destroyed
    // while the conversion's settings still hold.
    ~ThreadSettings()
    {
        HorzTolerance = m_horz;
        VertTolerance = m_vert;
        SetAnsiCodePage(m_code_page);
    }
    ThreadSettings(const ThreadSettings&) = delete;
    ThreadSettings& operator=(const ThreadSettings&) = delete;

private:
    std::int32_t m_horz;
    std::int32_t m_vert;
    int m_code_page;
};

// A folder of our own for outputs that only pass through the disk; removed with
// everything in it.
class PrivateFolder {
public:
    PrivateFolder()
    {
        // mkdtemp overwrites the six X characters in place with a unique suffix, so the pattern
        // has to be a writable string of our own. It also creates the folder, open to the current
        // user only.
        std::string pattern = (std::filesystem::temp_directory_path() / "glyphmill-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw Error(ErrorCategory::FileCreate, fmt::format("Cannot create a temporary folder in {}",
                std::filesystem::temp_directory_path().string()));
        m_path = pattern;
    }
    ~PrivateFolder()
    {
        // The error_code overload reports a failure instead of throwing, which a destructor must
        // not do. A folder that cannot be removed is left behind silently.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Turns a format keyword, in upper or lower case, into its index in FormatTable(). An unknown
// keyword throws with the list of known ones.
int format_index(std::string_view format)
{
    std::string upper(format);
    // Only a to z are changed, whatever the locale; all other bytes stay as they are.
    for (char& c : upper)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    // TXT is answered first because its index is 0, the same value that means "not found" in the
    // lookup below.
    if (upper == "TXT")
        return 0;
    int index = FormatIndexOfKeyword(upper);
    if (index == 0) {
        std::string known;
        for (const std::string& keyword : formats())
            known += (known.empty() ? "" : ", ") + keyword;
        throw Error(ErrorCategory::Convert, fmt::format("Unknown format {} (one of {})", format, known));
    }
    return index;
}

// Builds a counted sentence: 1 and "text" give "1 text was ...", 3 give "3 texts were ...". The
// noun must form its plural with a plain s.
std::string plural(std::int32_t count, const char* noun, const char* rest)
{
    return fmt::format("{} {}{} {} {}", count, noun, count == 1 ? "" : "s", count == 1 ? "was" : "were", rest);
}

void run(TMetafile& metafile, const std::string& target, int index, const Options& options)
{
    std::unique_ptr<TVexExport> exporter = CreateExporter(index);
    // A frame that holds none of the drawing gives way to the drawing's extent, so
    // that a picture shows what was drawn. Only the pictures: the text and table
    // formats place texts by their own units, and a moved page cuts cells off a PDF.
    const bool picture = dynamic_cast<TVexExportToEMF*>(exporter.get()) || dynamic_cast<TVexExportToSVG*>(exporter.get());
    if (picture && MoveFrameOntoDrawing(metafile) && options.warning)
        options.warning("The picture frame holds none of the drawing: the drawing's extent is used instead");
    exporter->Properties().Title = exporter->DefaultTitle();
    const TPropertyList published = exporter->PublishedProperties();
    auto publishes = [&published](const char* name) {
        return std::any_of(published.begin(), published.end(), [name](const auto& p) { return p.Name == name; });
    };
    // The picture formats redraw the metafile and have no layout to choose.
    if (!options.layout.empty() && publishes("Layout"))
        exporter->SetPropertyByName("Layout", options.layout);
    if (options.raw_units && publishes("RawUnits"))
        exporter->SetPropertyByName("RawUnits", "true");
    for (const auto& [name, value] : options.properties)
        exporter->SetPropertyByName(name, Utf8ToAnsi(value));
    if (options.progress) {
        // The loader counted the records when it checked them; a chain left to the
        // walk has only its header's count until the walk is done.
        const std::uint64_t total = metafile.ChainChecked() ? metafile.RecordCount() : metafile.Header().records;
        exporter->OnRecordsWalked = [&options, total](std::uint64_t walked, bool all) {
            options.progress(walked, all ? walked : std::max(total, walked));
        };
    }
    exporter->Execute(&metafile, target);
    if (!options.warning)
        return;
    if (exporter->SkippedGlyphTexts > 0)
        options.warning(plural(exporter->SkippedGlyphTexts, "text", "drawn with glyph indexes left out"));
    if (auto at = metafile.SalvagedAt())
        options.warning(fmt::format("The metafile is broken at byte {}: only the records before it were converted", *at));
    if (exporter->SkippedBrokenTexts > 0)
        options.warning(fmt::format("{} text{} whose characters lie outside {} record {} left out",
            exporter->SkippedBrokenTexts, exporter->SkippedBrokenTexts == 1 ? "" : "s",
            exporter->SkippedBrokenTexts == 1 ? "its" : "their", exporter->SkippedBrokenTexts == 1 ? "was" : "were"));
    if (exporter->UnspacedTexts > 0)
        options.warning(fmt::format("{} text{} whose spacing array lies outside {} record {} placed by font widths",
            exporter->UnspacedTexts, exporter->UnspacedTexts == 1 ? "" : "s", exporter->UnspacedTexts == 1 ? "its" : "their",
            exporter->UnspacedTexts == 1 ? "was" : "were"));
    if (exporter->SkippedPictures > 0)
        options.warning(plural(exporter->SkippedPictures, "picture", "too large to hold left out"));
    for (const std::string& warning : metafile.EmfPlus().Warnings)
        options.warning(warning);
}

// Copies the caller's bytes into a vector that is handed to the metafile, so source and copy are
// both in memory while loading.
void load(TMetafile& metafile, std::span<const std::byte> source)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(source.data());
    metafile.LoadFromBytes(std::vector<std::uint8_t>(bytes, bytes + source.size()));
}

} // namespace

std::vector<std::string> formats()
{
    std::vector<std::string> keywords;
    for (const TVexFormat& format : FormatTable())
        keywords.emplace_back(format.Keyword);
    return keywords;
}

void convert(const std::filesystem::path& source, const std::filesystem::path& target, std::string_view format,
    const Options& options)
{
    const int index = format_index(format);
    ThreadSettings settings(options);
    // Through any path, hard link or symbolic link: the same device and inode.
    struct stat source_info {};
    struct stat target_info {};
    if (stat(source.c_str(), &source_info) == 0 && stat(target.c_str(), &target_info) == 0
        && source_info.st_dev == target_info.st_dev && source_info.st_ino == target_info.st_ino)
        throw Error(ErrorCategory::General, fmt::format("The target {} is the source file", target.string()));
    TMetafile metafile;
    metafile.SetSalvage(options.salvage);
    // TXT and CSV read the records once, in the walk that writes nothing before it is
    // done: that walk checks the chain, and the load does not walk it first.
    const std::string_view keyword = FormatTable()[static_cast<std::size_t>(index)].Keyword;
    metafile.SetCheckChainInWalk(keyword == "TXT" || keyword == "CSV");
    metafile.LoadFromFile(source.string());
    run(metafile, target.string(), index, options);
}

void convert(std::span<const std::byte> source, const std::filesystem::path& target, std::string_view format,
    const Options& options)
{
    const int index = format_index(format);
    ThreadSettings settings(options);
    TMetafile metafile;
    // Salvage has to be set before loading, since the loader is what checks the records.
    metafile.SetSalvage(options.salvage);
    load(metafile, source);
    run(metafile, target.string(), index, options);
}

// Exporters write to a named file, so the output takes a detour through a private folder and is
// read back. The folder is a local: it disappears after the bytes are copied, or when any step
// throws.
std::vector<std::byte> convert(std::span<const std::byte> source, std::string_view format, const Options& options)
{
    const int index = format_index(format);
    ThreadSettings settings(options);
    TMetafile metafile;
    metafile.SetSalvage(options.salvage);
    load(metafile, source);
    PrivateFolder folder;
    const std::string keyword = FormatTable()[static_cast<std::size_t>(index)].Keyword;
    const std::filesystem::path target = folder.path() / ("output." + keyword);
    run(metafile, target.string(), index, options);
    // Counts what the exporter left in the folder. An HTML page with one picture makes two files,
    // and a single byte vector could not carry both, so anything but exactly one file is refused.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path()))
        ++files;
    if (files != 1)
        throw Error(ErrorCategory::Unsupported,
            fmt::format("The {} output is more than one file (its pictures lie beside it): give a target file", keyword));
    // The size is checked before reading, so an oversized output is refused without first being
    // taken into memory.
    const std::uintmax_t size = std::filesystem::file_size(target);
    if (size > MaxInputFileSize)
        throw Error(ErrorCategory::Limit, fmt::format("The {} output is {} bytes, more than memory takes ({}): give a target file",
            keyword, size, MaxInputFileSize));
    std::vector<std::uint8_t> output = ReadWholeFile(target.string());
    const auto* begin = reinterpret_cast<const std::byte*>(output.data());
    return std::vector<std::byte>(begin, begin + output.size());
}

} // namespace glyphmill
