// The main window's dialogs, message boxes and the desktop's opener, on FLTK.
#pragma once

#include "app/form_model.h"

#include <string>

namespace glyphmill {

/// Native file dialogs (GTK's where the desktop has it, FLTK's own otherwise).
class TFltkFileDialogs final : public TFileDialogs {
public:
    std::optional<std::string> OpenSource(const std::string& preset) override;
    std::optional<std::string> SaveTarget(const std::string& preset) override;
};

/// The error box, the plain message box, and xdg-open for addresses.
class TFltkMessages final : public TMessages {
public:
    TFltkMessages();
    void ShowError(const std::string& message) override;
    void ShowMessage(const std::string& message) override;
    /// Starts `xdg-open ADDRESS` without a shell and returns at once; the opener's
    /// failure, if it reports one, appears later in the error box. Throws when the
    /// opener cannot be started.
    void OpenAddress(const std::string& address) override;
};

} // namespace glyphmill
