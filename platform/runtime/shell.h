// What the design takes from the desktop shell: the handle of the module that holds
// the program's code and texts, and the small icon of a file type. On Linux the icon
// comes from the freedesktop shared MIME database and the icon theme, when the
// machine has them; without them there is simply no icon.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace glyphmill {

/// A module handle: the load address of an executable or shared object.
using HMODULE = const void*;

/// The module that holds this library's code and its string table: the program
/// itself when the library is linked statically, the shared object otherwise.
[[nodiscard]] HMODULE HInstance();

/// The file a module was loaded from; empty when the system does not say.
[[nodiscard]] std::string ModuleFileName(HMODULE module);

/// The desktop's small (16-pixel) icon for one file type. Empty, and false, when the
/// desktop has no icon for the type ("no icon"); `MimeType` may still be known then.
struct TShellIcon {
    std::string MimeType; // "text/plain"
    std::string IconName; // the icon theme's name of the icon found, "text-plain"
    std::string FileName; // the icon's file

    [[nodiscard]] explicit operator bool() const { return !FileName.empty(); }
    bool operator==(const TShellIcon&) const = default;
};

/// Where the freedesktop databases are looked for.
struct TDesktopDirs {
    /// Data directories, most important first ($XDG_DATA_HOME, then $XDG_DATA_DIRS);
    /// each may hold mime/globs2 and icons/.
    std::vector<std::string> DataDirs;
    /// Icon directories searched before DataDirs/icons ($HOME/.icons).
    std::vector<std::string> ExtraIconDirs;
    /// Directories of theme-less icons, searched last (/usr/share/pixmaps).
    std::vector<std::string> PixmapDirs;
    /// The theme searched first; its parents follow, then "hicolor". The system
    /// default theme is "default" (its index names the theme it inherits).
    std::string Theme = "default";

    bool operator==(const TDesktopDirs&) const = default;
};

/// The directories of the XDG base-directory rules, from $XDG_DATA_HOME,
/// $XDG_DATA_DIRS and $HOME; relative entries are ignored, as those rules require.
[[nodiscard]] TDesktopDirs DesktopDirsFromEnvironment();

/// The MIME type of a file name by the glob patterns of the shared MIME database
/// (highest weight, then longest pattern); empty when no pattern matches. The name
/// is matched as text only: no file is opened.
[[nodiscard]] std::string MimeTypeOfFileName(std::string_view file_name, const TDesktopDirs& dirs);

/// The small icon for files named like `file_name`, without touching such a file:
/// its MIME type, then the type's icon, the type's generic icon or the media type's
/// generic icon, looked up in the icon theme at 16 pixels (the nearest size when
/// there is no exact one). Never fails: missing or unreadable databases give no icon.
/// Reads the databases once per set of directories and keeps what it read (a theme's
/// icon-theme.cache, when it is newer than the theme, stands for listing its
/// directories).
[[nodiscard]] TShellIcon ShellFileTypeIcon(std::string_view file_name, const TDesktopDirs& dirs);
[[nodiscard]] TShellIcon ShellFileTypeIcon(std::string_view file_name);

/// Drops what the lookups kept, so that the next one reads the databases again.
void ForgetDesktopDatabases();

} // namespace glyphmill
