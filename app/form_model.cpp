/*
 * Keeps the main window's logic apart from any toolkit: fields mirror the widgets, and handlers
 * change them and reach dialogs and message boxes through the two interfaces given to the
 * constructor. The source name, target name and format index are the shared state, from which the
 * target's extension and the button's enabled flag are worked out. Convert throws on failure, and
 * the handlers that call it catch the exception and pass it to report.
 */
#include "app/form_model.h"

#include "export/vex_export.h"
#include "platform/io/errors.h"
#include "platform/runtime/codepage.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <sys/stat.h>

namespace glyphmill {

namespace {

// Stricter than a plain existence test: a directory or device is refused, while a symbolic link to
// a regular file is accepted.
bool file_exists(const std::string& name)
{
    struct stat info {};
    return !name.empty() && stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

std::string WithFullStop(const std::string& message)
{
    if (message.empty())
        return message;
    auto last = static_cast<unsigned char>(message.back());
    // Bytes from 0x80 up belong to non-ASCII characters and count as letters. "status 3" gains a
    // full stop, while a message ending in ")" or "." stays as it is.
    bool letter_or_digit = (last >= 'a' && last <= 'z') || (last >= 'A' && last <= 'Z') || (last >= '0' && last <= '9')
        || last >= 0x80;
    return letter_or_digit ? message + "." : message;
}

std::string ChangeFileExt(const std::string& file_name, const std::string& extension)
{
    std::size_t separator = file_name.find_last_of("/\\:");
    std::size_t dot = file_name.find_last_of('.');
    // A dot counts only after the last separator: with ".PDF", "a.b/c" becomes "a.b/c.PDF" and
    // "a/b.emf" becomes "a/b.PDF". The extension is passed with its dot.
    if (dot != std::string::npos && (separator == std::string::npos || dot > separator))
        return file_name.substr(0, dot) + extension;
    return file_name + extension;
}

// Unlike ChangeFileExt, this takes the extension without its dot and never replaces one. A name
// ending in a dot counts as having an extension already.
std::string WithDefaultExt(const std::string& file_name, const std::string& extension, bool exists)
{
    if (exists || file_name.empty() || extension.empty())
        return file_name;
    std::size_t separator = file_name.find_last_of("/\\:");
    std::size_t dot = file_name.find_last_of('.');
    bool has_extension = dot != std::string::npos && (separator == std::string::npos || dot > separator);
    return has_extension ? file_name : file_name + "." + extension;
}

bool IsWebAddress(const std::string& address)
{
    auto starts_with_nocase = [&address](std::string_view prefix) {
        // An address that is no longer than the prefix has nothing after the scheme and is
        // refused.
        if (address.size() <= prefix.size())
            return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            char c = address[i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            // Only the address is folded to lower case, so the prefixes passed in must be lower
            // case already.
            if (c != prefix[i])
                return false;
        }
        return true;
    };
    if (!starts_with_nocase("http://") && !starts_with_nocase("https://"))
        return false;
    for (char c : address) {
        // Refuses spaces, control characters and DEL. The cast stops bytes from 0x80 up from
        // comparing as negative numbers where char is signed, so they pass.
        if (static_cast<unsigned char>(c) <= 32 || c == 127)
            return false;
    }
    return true;
}

Options ConversionOptions(const TConversionSettings& settings)
{
    Options options;
    options.horz_tolerance = settings.HorzTolerance.value_or(120);
    options.vert_tolerance = settings.VertTolerance.value_or(5);
    options.code_page = AnsiCodePage();
    options.properties = { { "Properties.Author", "Dovrel, Merolith Software" },
        { "Properties.Subject", "Metafile export demo" } };
    // The caller's properties are appended after the two built-in ones.
    options.properties.insert(options.properties.end(), settings.Properties.begin(), settings.Properties.end());
    options.layout = settings.Layout.value_or("");
    options.raw_units = settings.RawUnits;
    options.salvage = settings.Salvage;
    options.warning = settings.Warning;
    options.progress = settings.Progress;
    return options;
}

std::string FormatKeyword(int index)
{
    const auto& table = FormatTable();
    // An index outside the table falls back to "TXT"; this includes -1, which the radio group
    // gives when nothing is selected.
    return index >= 0 && index < static_cast<int>(table.size()) ? table[static_cast<std::size_t>(index)].Keyword : "TXT";
}

// Takes the first line that is neither empty nor a '#' comment and ignores the rest, so dropping
// several files yields one. Returns nothing for text that is not a local file.
std::optional<std::string> FileFromDrop(const std::string& text)
{
    std::string line;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find_first_of("\r\n", start);
        std::string candidate = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Stepping over one character is enough for "\r\n": the empty piece between the two is
        // skipped below.
        start = end == std::string::npos ? text.size() : end + 1;
        if (!candidate.empty() && candidate[0] != '#') {
            line = candidate;
            break;
        }
    }
    // A plain absolute path is returned as it stands, with no percent decoding.
    if (!line.empty() && line[0] == '/')
        return line;
    std::string_view rest = line;
    if (rest.substr(0, 5) != "file:")
        return std::nullopt;
    rest.remove_prefix(5);
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos)
            return std::nullopt;
        std::string_view host = rest.substr(0, slash);
        if (!host.empty() && host != "localhost")
            return std::nullopt;
        rest.remove_prefix(slash);
    }
    if (rest.empty() || rest[0] != '/')
        return std::nullopt;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        // "%41" becomes 4 * 16 + 1 = 65, the letter A. A '%' without two hex digits after it is
        // kept literally.
        if (rest[i] == '%' && i + 2 < rest.size() && hex(rest[i + 1]) >= 0 && hex(rest[i + 2]) >= 0) {
            char decoded = static_cast<char>(hex(rest[i + 1]) * 16 + hex(rest[i + 2]));
            // A decoded NUL would cut the path short in C calls such as stat, so the whole drop is
            // refused.
            if (decoded == '\0')
                return std::nullopt;
            path += decoded;
            i += 2;
        } else {
            path += rest[i];
        }
    }
    return path;
}

TfrmMain::TfrmMain(TFileDialogs& dialogs, TMessages& messages)
    : m_dialogs(dialogs)
    , m_messages(messages)
{
}

void TfrmMain::report(const std::exception& error)
{
    ++m_errors;
    m_messages.ShowError(WithFullStop(error.what()));
    // The extra detail exists only on the program's own Error type, and goes to the Detail
    // callback, not into the box.
    if (const auto* ours = dynamic_cast<const Error*>(&error); ours && !ours->detail().empty() && Settings.Detail)
        Settings.Detail(ours->detail());
}

// The parameters are source, format keyword and target, in that order. With none, the form is left
// untouched and no conversion runs.
void TfrmMain::FormCreate(const std::vector<std::string>& params)
{
    if (params.empty())
        return;
    edSourceFileName = params[0];
    edSourceFileNameChange();
    if (params.size() >= 2) {
        rgTargetFormatIndex = FormatIndexOfKeyword(params[1]);
        if (params.size() >= 3) {
            edTargetFileName = params[2];
        } else {
            // The target is derived from the source name, after the format index is set, because
            // ChangeTargetExtension reads that index.
            edTargetFileName = edSourceFileName;
            ChangeTargetExtension();
        }
    }
    try {
        Convert();
    } catch (const std::exception& error) {
        // The failure skips the request to terminate: the error box, then the window.
        report(error);
        return;
    }
    // Reached only after a successful conversion; the caller then ends without opening the window.
    TerminateRequested = true;
}

void TfrmMain::btnConvertClick()
{
    try {
        Convert();
    } catch (const std::exception& error) {
        report(error);
    }
}

void TfrmMain::Convert()
{
    if (!file_exists(edSourceFileName))
        throw Error(ErrorCategory::General, "Source file is not exists");
    if (edTargetFileName.empty())
        throw Error(ErrorCategory::General, "Target file is not specified");
    // The design's front end sets the thread's tolerances before each run; the
    // conversion itself takes them from its options.
    glyphmill::HorzTolerance = Settings.HorzTolerance.value_or(120);
    // Both fallbacks repeat those in ConversionOptions, so a new default has to be entered in both
    // places for them to agree.
    glyphmill::VertTolerance = Settings.VertTolerance.value_or(5);
    convert(edSourceFileName, edTargetFileName, FormatKeyword(rgTargetFormatIndex), ConversionOptions(Settings));
    // The window sets Visible when it is shown, so a run that converts before then does not depend
    // on someone closing a box.
    if (Visible)
        m_messages.ShowMessage("Conversion completed");
}

void TfrmMain::btnSourceFileNameClick()
{
    std::optional<std::string> chosen;
    try {
        chosen = m_dialogs.OpenSource(edSourceFileName);
    } catch (const std::exception& error) {
        report(error);
        return;
    }
    // Cancelling leaves both names as they were.
    if (!chosen)
        return;
    OpenSource(*chosen);
}

void TfrmMain::OpenSource(const std::string& file)
{
    edSourceFileName = file;
    // Any earlier target name is overwritten. The button's state is worked out last because it
    // depends on both names.
    edTargetFileName = edSourceFileName;
    ChangeTargetExtension();
    edSourceFileNameChange();
}

void TfrmMain::btnTargetFileNameClick()
{
    std::optional<std::string> chosen;
    try {
        chosen = m_dialogs.SaveTarget(edTargetFileName);
    } catch (const std::exception& error) {
        report(error);
        return;
    }
    if (!chosen)
        return;
    edTargetFileName = *chosen;
    // The source field's handler is reused here because it tests both names. The format selection
    // does not follow the chosen extension.
    edSourceFileNameChange();
}

void TfrmMain::rgTargetFormatClick() { ChangeTargetExtension(); }

void TfrmMain::edSourceFileNameChange() { btnConvertEnabled = !edSourceFileName.empty() && !edTargetFileName.empty(); }

void TfrmMain::lblMerolithClick()
{
    try {
        // The check comes before the opener is called, since xdg-open also accepts local files and
        // other schemes.
        if (!IsWebAddress(HomePage))
            throw Error(ErrorCategory::General, fmt::format("The home page address {} is not an http or https address", HomePage));
        m_messages.OpenAddress(HomePage);
    } catch (const std::exception& error) {
        report(error);
    }
}

// With no format selected, "a.emf" becomes "a.TXT".
void TfrmMain::ChangeTargetExtension() { edTargetFileName = ChangeFileExt(edTargetFileName, "." + FormatKeyword(rgTargetFormatIndex)); }

} // namespace glyphmill
