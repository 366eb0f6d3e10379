#include "app/cli.h"

#include "export/vex_cnst.h"
#include "export/vex_export.h"
#include "platform/io/errors.h"
#include "platform/runtime/codepage.h"
#include "platform/runtime/persistent.h"

#include <fmt/format.h>
#include <ostream>

namespace glyphmill {

namespace {

TWindowRunner g_window_runner = nullptr;

[[noreturn]] void bad_option(const std::string& message) { throw Error(ErrorCategory::Convert, message); }

std::string option_value(const std::vector<std::string>& args, std::size_t& i, const std::string& option)
{
    const std::string& arg = args[i];
    if (arg.size() > option.size() && arg.compare(0, option.size(), option) == 0 && arg[option.size()] == '=')
        return arg.substr(option.size() + 1);
    if (i + 1 >= args.size())
        bad_option(fmt::format("Option {} needs a value", option));
    return args[++i];
}

bool is_option(const std::string& arg, const std::string& option)
{
    return arg == option || (arg.size() > option.size() && arg.compare(0, option.size(), option) == 0
                                && arg[option.size()] == '=');
}

class ConsoleMessages final : public TMessages {
public:
    explicit ConsoleMessages(std::ostream& err)
        : m_err(err)
    {
    }
    void ShowError(const std::string& message) override { m_err << "glyphmill: " << message << "\n"; }
    void ShowMessage(const std::string& message) override { m_err << "glyphmill: " << message << "\n"; }
    void OpenAddress(const std::string&) override { }

private:
    std::ostream& m_err;
};

class NoDialogs final : public TFileDialogs {
public:
    std::optional<std::string> OpenSource(const std::string&) override { return std::nullopt; }
    std::optional<std::string> SaveTarget(const std::string&) override { return std::nullopt; }
};

} // namespace

void SetWindowRunner(TWindowRunner runner) { g_window_runner = runner; }

const TUnit& MainUnit()
{
    static constexpr TUnit unit { "Main", nullptr, nullptr };
    return unit;
}

namespace {

// --scale F, --width N, --height N, --dpi N (or --scale=F): the property each one sets.
const char* picture_option(const std::string& arg)
{
    static constexpr std::pair<const char*, const char*> options[] = {
        { "--scale", "Scale" }, { "--width", "Width" }, { "--height", "Height" }, { "--dpi", "Dpi" }
    };
    for (const auto& [option, property] : options) {
        if (is_option(arg, option))
            return property;
    }
    return nullptr;
}

} // namespace

TCommandLine ParseCommandLine(const std::vector<std::string>& args)
{
    TCommandLine command;
    bool options_done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
            command.Positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
        } else if (arg == "--help" || arg == "-h") {
            command.Help = true;
        } else if (arg == "--version") {
            command.Version = true;
        } else if (arg == "--list-formats") {
            command.ListFormats = true;
        } else if (arg == "--verbose" || arg == "-v") {
            command.Verbose = true;
        } else if (arg == "--batch") {
            command.Batch = true;
        } else if (is_option(arg, "--code-page")) {
            std::string value = option_value(args, i, "--code-page");
            int page = ParseInteger("--code-page", value);
            if (!IsSupportedCodePage(page)) {
                std::string pages;
                for (int p : SupportedCodePages())
                    pages += (pages.empty() ? "" : ", ") + std::to_string(p);
                bad_option(fmt::format("Code page {} is not supported (one of {})", value, pages));
            }
            command.CodePage = page;
        } else if (is_option(arg, "--lang")) {
            std::string value = option_value(args, i, "--lang");
            int lang = ParseInteger("--lang", value);
            if (lang < 0 || lang >= LanguageCount)
                bad_option(fmt::format("Language {} does not exist (0 to {})", value, LanguageCount - 1));
            command.Language = lang;
        } else if (is_option(arg, "--horz-tolerance")) {
            command.Settings.HorzTolerance = ParseInteger("--horz-tolerance", option_value(args, i, "--horz-tolerance"));
        } else if (is_option(arg, "--vert-tolerance")) {
            command.Settings.VertTolerance = ParseInteger("--vert-tolerance", option_value(args, i, "--vert-tolerance"));
        } else if (is_option(arg, "--layout")) {
            std::string value = option_value(args, i, "--layout");
            if (value != "grid" && value != "table")
                bad_option(fmt::format("--layout takes grid or table, not {}", value));
            command.Settings.Layout = value;
        } else if (arg == "--raw-units") {
            command.Settings.RawUnits = true;
        } else if (const char* property = picture_option(arg)) {
            // The picture size options are the picture exporters' published properties.
            command.Settings.Properties.emplace_back(property, option_value(args, i, arg.substr(0, arg.find('='))));
        } else if (is_option(arg, "--set")) {
            std::string value = option_value(args, i, "--set");
            std::size_t equals = value.find('=');
            if (equals == std::string::npos || equals == 0)
                bad_option(fmt::format("--set takes NAME=VALUE, not {}", value));
            command.Settings.Properties.emplace_back(value.substr(0, equals), value.substr(equals + 1));
        } else {
            bad_option(fmt::format("Unknown option {} (see glyphmill --help)", arg));
        }
    }
    return command;
}

std::string HelpText()
{
    return "Usage: glyphmill [OPTIONS] SOURCE [FORMAT [TARGET]]\n"
           "Converts a Windows metafile (.emf, or placeable .wmf) into another format.\n"
           "\n"
           "FORMAT is one of CSV, EMF, WMF, BMP, HTML, XML, XLS, WK1, WQ1, RTF, PDF, TIFF\n"
           "(any case); any other word selects plain text. Without TARGET the output is\n"
           "SOURCE with the keyword as its extension. With SOURCE alone the format is XLS\n"
           "and a target must be chosen in the window.\n"
           "\n"
           "Options:\n"
           "  --batch               never open a window; errors go to standard error\n"
           "  --code-page N         ANSI code page of the text written (default 1252)\n"
           "  --horz-tolerance N    column tolerance of the table formats (default 120)\n"
           "  --vert-tolerance N    row tolerance of the table formats (default 5)\n"
           "  --layout grid|table   how texts become rows and columns: the grid of the two\n"
           "                        tolerances (default) or the table a reader sees\n"
           "  --raw-units           read text bounds and font heights as stored, without\n"
           "                        the mends for logical units (the grid of earlier versions)\n"
           "  --scale F             picture formats (EMF, WMF, BMP, TIFF): draw at F times\n"
           "                        the source's size (a decimal such as 0.25)\n"
           "  --dpi N               picture formats: draw at N pixels per inch (96 = own size)\n"
           "  --width N, --height N picture formats: draw N pixels wide or high; one alone\n"
           "                        keeps the aspect ratio, both stretch\n"
           "  --set NAME=VALUE      set a published property of the exporter\n"
           "                        (for example Properties.Title=Report, PixelFormat=pf24bit)\n"
           "  --list-formats        list the formats of the exporter registry and exit:\n"
           "                        keyword, extension, description, file-type caption\n"
           "  --lang N              language of the listing's texts (0 English, 1 Russian,\n"
           "                        2 Ukrainian, 3 German, 4 French, 5 Spanish, 6 Swedish,\n"
           "                        7 Czech), through the code page of --code-page\n"
           "  --verbose, -v         after an error, say where the input broke (for a refused\n"
           "                        metafile: the offset, the record and the rule)\n"
           "  --version             print the version and exit\n"
           "  --help, -h            print this help and exit\n"
           "  --                    end of options\n"
           "\n"
           "Without a display (or with --batch) success is silent with exit status 0;\n"
           "an error prints \"glyphmill: MESSAGE.\" and exits with status 1.\n"
           "With a display and no SOURCE the main window opens. With SOURCE the program\n"
           "converts without a window; on failure it shows the error, then the window\n"
           "with the fields filled in, and exits with status 1 when the window closes.\n"
           "GLYPHMILL_HOMEPAGE sets the http(s) address the window's home-page link opens.\n"
           "The manual (man glyphmill) describes each format and every message.\n";
}

std::string FormatListing(std::int32_t LangIndex)
{
    const TVexRegisterExportList* entries = RegisteredExports();
    if (!entries)
        throw Error(ErrorCategory::Registry, "The exporter registry is not started");
    std::string listing;
    for (const auto& entry : *entries) {
        std::string extension = entry->Extension;
        for (char& c : extension)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        listing += fmt::format("{}  .{}  {}  {}\n", entry->Extension, extension,
            AnsiToUtf8(ExportDescription(*entry, LangIndex)), AnsiToUtf8(ExportFileType(*entry, LangIndex)));
    }
    return listing;
}

int RunHeadless(const TCommandLine& command, std::ostream&, std::ostream& err)
{
    if (command.Positional.empty()) {
        err << "glyphmill: No source file given (see glyphmill --help).\n";
        return 1;
    }
    if (command.Positional.size() > 3) {
        err << "glyphmill: Too many arguments (see glyphmill --help).\n";
        return 1;
    }
    ConsoleMessages messages(err);
    NoDialogs dialogs;
    TfrmMain form(dialogs, messages);
    form.Settings = command.Settings;
    form.Settings.Warning = [&err](const std::string& warning) { err << "glyphmill: warning: " << WithFullStop(warning) << "\n"; };
    if (command.Verbose)
        form.Settings.Detail = [&err](const std::string& detail) { err << "glyphmill: detail: " << detail << "\n"; };
    form.FormCreate(command.Positional);
    return form.ErrorCount() == 0 && form.TerminateRequested ? 0 : 1;
}

int RunProgram(const std::vector<std::string>& args, bool has_display, std::ostream& out, std::ostream& err)
{
    TCommandLine command;
    try {
        command = ParseCommandLine(args);
        if (command.CodePage)
            SetAnsiCodePage(*command.CodePage);
    } catch (const std::exception& error) {
        err << "glyphmill: " << WithFullStop(error.what()) << "\n";
        return 1;
    }
    if (command.Help) {
        out << HelpText();
        return 0;
    }
    if (command.Version) {
        out << "glyphmill " << GLYPHMILL_VERSION << "\n";
        return 0;
    }
    if (command.ListFormats) {
        try {
            out << FormatListing(command.Language.value_or(0));
        } catch (const std::exception& error) {
            err << "glyphmill: " << WithFullStop(error.what()) << "\n";
            return 1;
        }
        return 0;
    }
    if (has_display && !command.Batch && g_window_runner)
        return g_window_runner(command);
    return RunHeadless(command, out, err);
}

} // namespace glyphmill
