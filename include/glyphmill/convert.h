// glyphmill's conversion in one call: a metafile in, one output format out, with
// every setting of the conversion passed along with it. Self-contained (standard
// headers only), so a program needs nothing else of the library's interface.
//
//     #include <glyphmill/convert.h>
//     glyphmill::convert("report.emf", "report.csv", "CSV");
//
// The library's units (string table, registry) need not be started for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace glyphmill {

/// The settings of one conversion. A conversion reads only its own Options, never
/// another conversion's, so conversions may run on several threads at once.
struct Options {
    /// Column and row tolerance of the table formats, in the units of the texts'
    /// bounds; 0 to 1000000. The defaults are those of the command line.
    std::int32_t horz_tolerance = 120;
    std::int32_t vert_tolerance = 5;
    /// The ANSI code page of the text written (874, 1250 to 1258).
    int code_page = 1252;
    /// The layout that turns texts into a table, by name ("grid", the default when
    /// empty, or "table"); set on the exporters that have a layout (the text and table
    /// formats), ignored by the picture formats. A name the exporter does not know is
    /// an error.
    std::string layout;
    /// Text bounds and font heights as stored, without the mends for logical units;
    /// likewise only for the exporters that have the setting.
    bool raw_units = false;
    /// An EMF whose record chain breaks part-way is converted from the records before
    /// the break, with a warning that says where, instead of being refused as not valid.
    bool salvage = false;
    /// Published properties of the exporter, set by name after the document
    /// properties are filled, in order ("Properties.Title", "PixelFormat", ...);
    /// values in UTF-8. A name the exporter does not publish is an error.
    std::vector<std::pair<std::string, std::string>> properties;
    /// Receives the warnings of a finished conversion (texts left out, ...); unset,
    /// they are dropped.
    std::function<void(const std::string&)> warning;
    /// Called now and then while the records are read: records done, records in all.
    std::function<void(std::uint64_t, std::uint64_t)> progress;
};

/// Converts the metafile `source` (EMF or placeable WMF) into `target` in `format`, a
/// keyword of the command line in any case: TXT, CSV, EMF, WMF, BMP, HTML, XML,
/// XLS, WK1, WQ1, RTF, PDF, TIFF. Throws std::runtime_error (glyphmill::Error) with
/// the message for the user: an unknown format, a target that is the source (the
/// same file by any path or link; refused before anything is written), a source
/// that is no valid metafile, an option out of range, a failed write.
void convert(const std::filesystem::path& source, const std::filesystem::path& target, std::string_view format,
    const Options& options = {});

/// The same conversion from bytes in memory to the output's bytes. Formats whose
/// output is more than one file (an HTML page with pictures) are an error here.
/// Works in a private temporary folder, removed before it returns.
[[nodiscard]] std::vector<std::byte> convert(
    std::span<const std::byte> source, std::string_view format, const Options& options = {});

/// The conversion of metafile bytes in memory into the file `target`.
void convert(std::span<const std::byte> source, const std::filesystem::path& target, std::string_view format,
    const Options& options = {});

/// The keywords `convert` takes, in the order of the window's formats.
[[nodiscard]] std::vector<std::string> formats();

} // namespace glyphmill
