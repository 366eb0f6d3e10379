// The command line: options added for Linux around the design's positional form
// `glyphmill SOURCE [FORMAT [TARGET]]`.
#pragma once

#include "app/form_model.h"
#include "export/vex_export.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace glyphmill {

struct TCommandLine {
    std::vector<std::string> Positional; // SOURCE [FORMAT [TARGET]]
    bool Help = false;
    bool Version = false;
    bool ListFormats = false;
    bool Batch = false;
    bool Verbose = false; // --verbose: an error also says where the input broke
    std::optional<int> CodePage;
    std::optional<int> Language;
    TConversionSettings Settings;
};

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

/// Set by the window's unit when the build has one: runs the main window with the
/// command-line mode in its creation handler and returns the exit status.
using TWindowRunner = int (*)(const TCommandLine& command);
void SetWindowRunner(TWindowRunner runner);

} // namespace glyphmill
