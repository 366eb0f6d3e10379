// The main window's logic (unit Main), apart from any toolkit: the fields, the
// selection, the enable state and the handlers. The window binds widgets to it; the
// command line drives it without a window.
#pragma once

#include "glyphmill/convert.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace glyphmill {

/// The file dialogs the handlers run. An empty result is a cancelled dialog.
class TFileDialogs {
public:
    virtual ~TFileDialogs() = default;
    /// Open dialog: filter "Metafiles (*.wmf)|*.wmf|Extended metafiles (*.emf)|*.emf|
    /// All files (*.*)|*.*", filter index 2, default extension "emf".
    virtual std::optional<std::string> OpenSource(const std::string& preset) = 0;
    /// Save dialog: filter "All files (*.*)|*.*".
    virtual std::optional<std::string> SaveTarget(const std::string& preset) = 0;
};

/// Message boxes and the shell.
class TMessages {
public:
    virtual ~TMessages() = default;
    /// The platform's error box; `message` already ends with its full stop.
    virtual void ShowError(const std::string& message) = 0;
    /// A plain message box.
    virtual void ShowMessage(const std::string& message) = 0;
    /// Opens an address with the desktop's default handler.
    virtual void OpenAddress(const std::string& address) = 0;
};

/// What the command line adds to a conversion beyond the design's fields.
struct TConversionSettings {
    std::optional<std::int32_t> HorzTolerance;
    std::optional<std::int32_t> VertTolerance;
    std::vector<std::pair<std::string, std::string>> Properties; // --set NAME=VALUE, in order
    /// `--layout` and `--raw-units`: set on the exporters that publish Layout and
    /// RawUnits (the text and table formats), before the --set properties.
    std::optional<std::string> Layout;
    bool RawUnits = false;
    bool Salvage = false; // --salvage: an EMF broken part-way keeps the records before the break
    /// Receives warnings of a finished conversion (texts left out, ...).
    std::function<void(const std::string&)> Warning;
    /// Called now and then while the records are read (records done, in all).
    std::function<void(std::uint64_t, std::uint64_t)> Progress;
    /// Receives, after an error, its detail (where the input broke), when it has one.
    std::function<void(const std::string&)> Detail;
};

/// The options of one conversion as the form runs it: the settings' tolerances (120
/// and 5 unless given), the thread's code page, the form's document properties
/// (author and subject; the title is the exporter's default) and then the settings'
/// properties in order.
[[nodiscard]] Options ConversionOptions(const TConversionSettings& settings);

/// The keyword of the format at radio index `index` (Text outside the table).
[[nodiscard]] std::string FormatKeyword(int index);

/// The open dialog's filter and its settings.
inline constexpr const char* OpenDialogFilter
    = "Metafiles (*.wmf)|*.wmf|Extended metafiles (*.emf)|*.emf|All files (*.*)|*.*";
inline constexpr int OpenDialogFilterIndex = 2;
inline constexpr const char* OpenDialogDefaultExt = "emf";
inline constexpr const char* SaveDialogFilter = "All files (*.*)|*.*";

/// The message as the platform's error report shows it: a closing full stop added to
/// a message that ends in a letter or digit.
[[nodiscard]] std::string WithFullStop(const std::string& message);

/// The platform's change-extension rule with "/" (and the design's "\" and ":") as
/// separators: the extension is the part from the last "." after the last separator;
/// without one, `extension` is appended.
[[nodiscard]] std::string ChangeFileExt(const std::string& file_name, const std::string& extension);

/// What an open dialog with a default extension returns for a typed `file_name`: the
/// name with "." and `extension` appended when it has no extension of its own and no
/// file of that name exists (`exists`), the name unchanged otherwise.
[[nodiscard]] std::string WithDefaultExt(const std::string& file_name, const std::string& extension, bool exists);

/// Whether `address` may be handed to the desktop's opener: an http or https address
/// without blanks or control characters. Anything else could be taken for an option
/// or a local file by the opener.
[[nodiscard]] bool IsWebAddress(const std::string& address);

/// The file of a drag-and-drop: the first entry of a text/uri-list (lines, "#"
/// comments) as a local path, "file:" URIs percent-decoded (host empty or
/// "localhost"), or a plain absolute path. Empty for anything else (a web address,
/// another host's file, an empty drop).
[[nodiscard]] std::optional<std::string> FileFromDrop(const std::string& text);

/// The home page that lblMerolithClick opens unless the front end is told otherwise.
inline constexpr const char* DefaultHomePage = "https://glyphmill.example.org/";

class TfrmMain {
public:
    TfrmMain(TFileDialogs& dialogs, TMessages& messages);

    // The controls' state.
    std::string edSourceFileName;
    std::string edTargetFileName;
    int rgTargetFormatIndex = 7; // "MS Excel"
    bool btnConvertEnabled = false;
    /// Whether the window is shown; "Conversion completed" appears only then.
    bool Visible = false;
    /// Set when the command-line mode asks the application to terminate.
    bool TerminateRequested = false;

    /// The home-page address that lblMerolithClick opens (a setting of the front end;
    /// the window takes it from GLYPHMILL_HOMEPAGE when that is set).
    std::string HomePage = DefaultHomePage;
    TConversionSettings Settings;

    // Handlers. Each reports its own error through the platform's error box, as the
    // application's exception handler does for an event handler.
    void FormCreate(const std::vector<std::string>& params);
    void btnConvertClick();
    void btnSourceFileNameClick();
    void btnTargetFileNameClick();
    void rgTargetFormatClick();
    void edSourceFileNameChange();
    void lblMerolithClick();
    void ChangeTargetExtension();
    /// Takes `file` as the source, as a file chosen in the open dialog: the target
    /// becomes the source with the format's extension. For --open and a dropped file.
    void OpenSource(const std::string& file);

    /// The conversion of btnConvertClick; throws instead of reporting.
    void Convert();

    /// Number of errors reported since the form was made.
    [[nodiscard]] int ErrorCount() const { return m_errors; }

private:
    void report(const std::exception& error);

    TFileDialogs& m_dialogs;
    TMessages& m_messages;
    int m_errors = 0;
};

} // namespace glyphmill
