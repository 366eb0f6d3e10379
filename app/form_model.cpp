#include "app/form_model.h"

#include "export/vex_export.h"
#include "platform/io/errors.h"
#include "platform/render/drawing_extent.h"
#include "platform/runtime/codepage.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <sys/stat.h>

namespace glyphmill {

namespace {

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
    bool letter_or_digit = (last >= 'a' && last <= 'z') || (last >= 'A' && last <= 'Z') || (last >= '0' && last <= '9')
        || last >= 0x80;
    return letter_or_digit ? message + "." : message;
}

std::string ChangeFileExt(const std::string& file_name, const std::string& extension)
{
    std::size_t separator = file_name.find_last_of("/\\:");
    std::size_t dot = file_name.find_last_of('.');
    if (dot != std::string::npos && (separator == std::string::npos || dot > separator))
        return file_name.substr(0, dot) + extension;
    return file_name + extension;
}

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
        if (address.size() <= prefix.size())
            return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            char c = address[i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            if (c != prefix[i])
                return false;
        }
        return true;
    };
    if (!starts_with_nocase("http://") && !starts_with_nocase("https://"))
        return false;
    for (char c : address) {
        if (static_cast<unsigned char>(c) <= 32 || c == 127)
            return false;
    }
    return true;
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
    if (const auto* ours = dynamic_cast<const Error*>(&error); ours && !ours->detail().empty() && Settings.Detail)
        Settings.Detail(ours->detail());
}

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
    int index = rgTargetFormatIndex;
    glyphmill::HorzTolerance = 120;
    glyphmill::VertTolerance = 5;
    if (Settings.HorzTolerance)
        glyphmill::HorzTolerance = *Settings.HorzTolerance;
    if (Settings.VertTolerance)
        glyphmill::VertTolerance = *Settings.VertTolerance;
    {
        TMetafile metafile;
        metafile.LoadFromFile(edSourceFileName);
        if (MoveFrameOntoDrawing(metafile) && Settings.Warning)
            Settings.Warning("The picture frame holds none of the drawing: the drawing's extent is used instead");
        std::unique_ptr<TVexExport> exporter = CreateExporter(index);
        exporter->Properties().Author = "Dovrel, Merolith Software";
        exporter->Properties().Title = exporter->DefaultTitle();
        exporter->Properties().Subject = "Metafile export demo";
        const TPropertyList published = exporter->PublishedProperties();
        auto publishes = [&published](const char* name) {
            return std::any_of(published.begin(), published.end(), [name](const auto& p) { return p.Name == name; });
        };
        // The picture formats redraw the metafile and have no layout to choose.
        if (Settings.Layout && publishes("Layout"))
            exporter->SetPropertyByName("Layout", *Settings.Layout);
        if (Settings.RawUnits && publishes("RawUnits"))
            exporter->SetPropertyByName("RawUnits", "true");
        for (const auto& [name, value] : Settings.Properties)
            exporter->SetPropertyByName(name, Utf8ToAnsi(value));
        exporter->Execute(&metafile, edTargetFileName);
        if (exporter->SkippedGlyphTexts > 0 && Settings.Warning) {
            Settings.Warning(fmt::format("{} text{} drawn with glyph indexes {} left out", exporter->SkippedGlyphTexts,
                exporter->SkippedGlyphTexts == 1 ? "" : "s", exporter->SkippedGlyphTexts == 1 ? "was" : "were"));
        }
        if (exporter->SkippedPictures > 0 && Settings.Warning) {
            Settings.Warning(fmt::format("{} picture{} too large to hold {} left out", exporter->SkippedPictures,
                exporter->SkippedPictures == 1 ? "" : "s", exporter->SkippedPictures == 1 ? "was" : "were"));
        }
    }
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
    if (!chosen)
        return;
    edSourceFileName = *chosen;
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
    edSourceFileNameChange();
}

void TfrmMain::rgTargetFormatClick() { ChangeTargetExtension(); }

void TfrmMain::edSourceFileNameChange() { btnConvertEnabled = !edSourceFileName.empty() && !edTargetFileName.empty(); }

void TfrmMain::lblMerolithClick()
{
    try {
        if (!IsWebAddress(HomePage))
            throw Error(ErrorCategory::General, fmt::format("The home page address {} is not an http or https address", HomePage));
        m_messages.OpenAddress(HomePage);
    } catch (const std::exception& error) {
        report(error);
    }
}

void TfrmMain::ChangeTargetExtension()
{
    const auto& table = FormatTable();
    const char* keyword = (rgTargetFormatIndex >= 0 && rgTargetFormatIndex < static_cast<int>(table.size()))
        ? table[static_cast<std::size_t>(rgTargetFormatIndex)].Keyword
        : "TXT";
    edTargetFileName = ChangeFileExt(edTargetFileName, std::string(".") + keyword);
}

} // namespace glyphmill
