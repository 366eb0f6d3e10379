// The command line: options added for Linux around the design's positional form
// `glyphmill SOURCE [FORMAT [TARGET]]`.
#pragma once

#include "app/form_model.h"
#include "export/vex_export.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace glyphmill {

struct TCommandLine {
    std::vector<std::string> Positional; // SOURCE [FORMAT [TARGET]], or the sources of --output-dir
    bool Help = false;
    bool Version = false;
    bool ListFormats = false;
    bool Batch = false;
    bool Quiet = false;
    bool Verbose = false; // --verbose: an error also says where the input broke; --output-dir lists each file
    bool Info = false;  // --info SOURCE
    bool Texts = false; // --texts SOURCE
    std::optional<int> CodePage;
    std::optional<int> Language;
    std::optional<std::string> Format;    // --format KEYWORD: the positionals are SOURCE [TARGET]
    std::optional<std::string> OutputDir; // --output-dir DIR: the positionals are sources
    std::optional<int> Jobs;              // --jobs N, with --output-dir
    std::optional<std::string> Open;      // --open SOURCE: the window with the source filled in
    TConversionSettings Settings;
};

/// One option of the command line. The parser, --help and the tests read this one
/// table, so an option is added in one place.
struct TOptionSpec {
    const char* Name;  // "--code-page"
    const char* Alias; // "-h", or null
    const char* Value; // the value's name in --help ("N"), or null for a flag
    const char* Help;  // the --help text; "\n" starts a continuation line
    void (*Apply)(TCommandLine& command, const std::string& value);
};

/// The options, in the order --help shows them.
[[nodiscard]] const std::vector<TOptionSpec>& CommandLineOptions();

/// Parses the arguments (without the program name). Throws Error(Convert) with a
/// message for a bad option or value.
[[nodiscard]] TCommandLine ParseCommandLine(const std::vector<std::string>& args);

/// The text of --help.
[[nodiscard]] std::string HelpText();

/// The text of --list-formats: one line per registered exporter, in registration
/// order, "KEYWORD  .ext  description  file-type caption", the texts of language
/// block `LangIndex` passed through the ANSI code page (a character the code page
/// lacks shows as "?") and written as UTF-8. Throws Error(Registry) when the
/// registry is not started.
[[nodiscard]] std::string FormatListing(std::int32_t LangIndex);

/// The most bytes read from standard input as a source (1 GiB).
inline constexpr std::size_t MaxStandardInput = std::size_t { 1 } << 30;

/// Reads `fd` to its end. Throws Error(Limit) once more than `limit` bytes arrive,
/// and the input/output error of a failed read.
[[nodiscard]] std::vector<std::uint8_t> ReadBounded(int fd, std::size_t limit);

/// Runs the program without a window: the command-line mode of the main form, errors
/// to `err` as "glyphmill: MESSAGE." Returns the exit status.
int RunHeadless(const TCommandLine& command, std::ostream& out, std::ostream& err);

/// Runs the whole program on `args`; `has_display` says whether a window can open.
/// The units must be started (StartUp); main does that.
int RunProgram(const std::vector<std::string>& args, bool has_display, std::ostream& out, std::ostream& err);

/// The program's own unit, Main, started after the library's units and stopped
/// before them. It has no start-up code of its own: the window is created by
/// RunProgram, once the registry is complete.
[[nodiscard]] const TUnit& MainUnit();

/// Runs the main window with the command-line mode in its creation handler (or,
/// for --open, with the source filled in) and returns the exit status. main sets
/// one that loads the window's module when a window is first needed.
using TWindowRunner = int (*)(const TCommandLine& command);
void SetWindowRunner(TWindowRunner runner);

/// Writes a warning of a command-line run: "glyphmill: warning: TEXT." on `err`.
void PrintWarning(std::ostream& err, const std::string& warning);

} // namespace glyphmill
