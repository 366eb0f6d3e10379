// File-type icons from a MIME database and an icon theme that the tests lay out in a
// temporary directory, the way the freedesktop MIME database and icon themes are laid out.
#include "platform/runtime/shell.h"
#include "tests/emf_builder.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace glyphmill;
using glyphmill::test::TempDir;

namespace {

// Creates the missing parent folders first, so the fixture can name a deep path without preparing
// it.
void put(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    glyphmill::test::write_file(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Two data directories: "user" (more important) and "system".
struct Desktop {
    // The paths in dirs point into this directory, so the two are kept together and live equally
    // long.
    TempDir dir;
    TDesktopDirs dirs;

    Desktop()
    {
        std::string user = dir.file("user");
        std::string system = dir.file("system");
        // The order is the precedence: an entry in the user directory can override or cancel one
        // in the system directory.
        dirs.DataDirs = { user, system };
        dirs.PixmapDirs = { dir.file("pixmaps") };
        dirs.Theme = "Corner";
        // Each line reads weight, type, pattern and an optional flag, where cs makes the pattern
        // case-sensitive. The last two lines are malformed on purpose, one without fields and one
        // whose weight is not a number, and must not disturb the valid ones.
        put(system + "/mime/globs2",
            "# comment\n"
            "50:text/plain:*.txt\n"
            "60:text/x-notes:*.notes.txt\n"
            "50:text/x-long:*.longer\n"
            "50:text/x-short:*r\n"
            "50:text/x-sensitive:*.CS:cs\n"
            "50:image/x-nothing:*.nothing\n"
            "50:application/x-dropped:*.dropped\n"
            "50:application/x-evil:*.evil\n"
            "50:application/x-pixmap:*.pix\n"
            "50:image/x-xpmicon:*.xpmi\n"
            "broken line\n"
            "x:text/x-bad-weight:*.bad\n");
        // The special pattern cancels the globs that less important directories give for this
        // type, here *.dropped from the system file.
        put(user + "/mime/globs2", "0:application/x-dropped:__NOGLOBS__\n");
        // Joined to system/icons, the name ../../secret would lead to secret.png at the root of
        // the temporary directory, which is created further down.
        put(system + "/mime/generic-icons", "text/x-notes:text-x-generic\napplication/x-evil:../../secret\n");
        // Replaces the name text-x-long, which would otherwise be derived from the type by turning
        // its slash into a hyphen.
        put(system + "/mime/icons", "text/x-long:special-long\n");

        put(system + "/icons/hicolor/index.theme",
            "[Icon Theme]\nName=Hicolor\nDirectories=16x16/mimetypes,48x48/mimetypes,scalable/mimetypes\n\n"
            "[16x16/mimetypes]\nSize=16\nType=Fixed\n\n"
            "[48x48/mimetypes]\nSize=48\nType=Fixed\n\n"
            "[scalable/mimetypes]\nSize=64\nMinSize=32\nMaxSize=256\nType=Scalable\n");
        // This name gets no 16-pixel file. Seen from 16, the scalable directory starts at 32 and
        // is 16 away, while the fixed 48 is 32 away, so the SVG has to win over this PNG.
        put(system + "/icons/hicolor/48x48/mimetypes/text-plain.png", "png");
        put(system + "/icons/hicolor/scalable/mimetypes/text-plain.svg", "svg");
        put(system + "/icons/hicolor/16x16/mimetypes/text-x-generic.png", "png");
        put(system + "/icons/hicolor/16x16/mimetypes/special-long.png", "png");
        // The same name also exists in Corner, so the path that is returned shows which theme was
        // searched first.
        put(system + "/icons/hicolor/16x16/mimetypes/text-x-short.png", "hicolor");
        put(system + "/icons/hicolor/16x16/mimetypes/image-x-xpmicon.xpm", "xpm");
        // The chosen theme, in the user's directory, inherits a theme that inherits
        // back: the loop must end.
        put(user + "/icons/Corner/index.theme",
            "[Icon Theme]\nInherits=Loop\nDirectories=16x16/mimetypes\n[16x16/mimetypes]\nSize=16\nType=Threshold\n");
        // This theme has no directories of its own and only passes the search on. The chain runs
        // from Corner to Loop, then to Corner again and to hicolor, so hicolor is reached only if
        // the repeated theme is skipped.
        put(user + "/icons/Loop/index.theme", "[Icon Theme]\nInherits=Corner,hicolor\nDirectories=\n");
        put(user + "/icons/Corner/16x16/mimetypes/text-x-short.svg", "corner");
        // A real file at the place the bad icon name points to, so that following the name would
        // produce a visible result instead of a harmless miss.
        put(dir.file("secret.png"), "not an icon");
        // No theme has this icon, so it can be found only through PixmapDirs.
        put(dir.file("pixmaps/application-x-pixmap.xpm"), "xpm");
    }
};

} // namespace

TEST(ShellFileTypeIcon, MatchesGlobsByWeightThenLengthIgnoringCaseUnlessMarked)
{
    Desktop desktop;
    struct Case {
        const char* name;
        const char* mime_type;
        const char* why;
    };
    // The name a.notes.txt fits *.txt at weight 50 and *.notes.txt at 60, so weight decides. The
    // name a.longer fits *.longer and *r, both at 50, so the pattern of eight characters beats the
    // one of two.
    const Case cases[] = {
        { "vex_ico.TXT", "text/plain", "patterns ignore case" },
        { "a.notes.txt", "text/x-notes", "the higher weight wins" },
        { "a.longer", "text/x-long", "at equal weight the longer pattern wins" },
        { "x.CS", "text/x-sensitive", "a case-sensitive pattern in its case" },
        { "x.cs", "", "a case-sensitive pattern in another case" },
        { "a.dropped", "", "__NOGLOBS__ of a more important directory drops the type" },
        { "a.bad", "", "a line without a weight is skipped" },
        { "vex_ico.WQ1", "", "no pattern" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(MimeTypeOfFileName(c.name, desktop.dirs), c.mime_type) << c.why;
}

namespace {

// The expected answer for one file name. An empty file means that no icon may be found, and the
// result must then convert to false.
struct IconCase {
    const char* name;
    const char* icon_name;
    // A string of its own, since the path depends on the temporary directory, whereas the other
    // fields are literals.
    std::string file;
    const char* why;
};

// Built anew for the given desktop because the expected paths lie in its temporary directory. Both
// the directory test and the cache test use this list, so the two ways of searching are held to
// the same answers.
std::vector<IconCase> icon_cases(const Desktop& desktop)
{
    std::string user = desktop.dir.file("user");
    std::string system = desktop.dir.file("system");
    return {
        { "a.txt", "text-plain", system + "/icons/hicolor/scalable/mimetypes/text-plain.svg",
            "no 16-pixel icon: the nearest size, a scalable 32 to 256 before a fixed 48" },
        { "a.notes.txt", "text-x-generic", system + "/icons/hicolor/16x16/mimetypes/text-x-generic.png",
            "no icon of the type: its generic icon" },
        { "a.longer", "special-long", system + "/icons/hicolor/16x16/mimetypes/special-long.png",
            "the database's own icon name comes first" },
        { "x.r", "text-x-short", user + "/icons/Corner/16x16/mimetypes/text-x-short.svg",
            "the chosen theme before hicolor, through an inheritance loop" },
        { "a.xpmi", "image-x-xpmicon", system + "/icons/hicolor/16x16/mimetypes/image-x-xpmicon.xpm",
            "an XPM icon of a theme" },
        { "a.pix", "application-x-pixmap", desktop.dir.file("pixmaps/application-x-pixmap.xpm"),
            "a theme-less icon in the pixmap directories" },
        { "a.nothing", "", "", "no icon anywhere: none" },
        { "a.evil", "", "", "an icon name with a path in it is not followed" },
    };
}

void expect_icons(const Desktop& desktop, const char* how)
{
    // Drops what earlier lookups remembered; otherwise a second call could be answered from memory
    // without ever looking at caches written in between.
    ForgetDesktopDatabases();
    for (const IconCase& c : icon_cases(desktop)) {
        TShellIcon icon = ShellFileTypeIcon(c.name, desktop.dirs);
        EXPECT_EQ(icon.IconName, c.icon_name) << how << ": " << c.why;
        EXPECT_EQ(icon.FileName, c.file) << how << ": " << c.why;
        EXPECT_EQ(static_cast<bool>(icon), !c.file.empty()) << how << ": " << c.why;
    }
}

} // namespace

TEST(ShellFileTypeIcon, FindsTheSmallIconThroughTheThemeChainAndItsFallbacks)
{
    Desktop desktop;
    expect_icons(desktop, "from the directories");
    // The type is reported even though no icon was found for it.
    EXPECT_EQ(ShellFileTypeIcon("a.nothing", desktop.dirs).MimeType, "image/x-nothing");
}

TEST(ShellFileTypeIcon, AThemesIconCacheGivesTheAnswersOfItsDirectoriesUntilItIsStale)
{
    // The caches are made by GTK's own tool, so the reader is checked against the
    // format as GTK writes it.
    if (std::system("command -v gtk-update-icon-cache >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "gtk-update-icon-cache is not installed";
    Desktop desktop;
    namespace fs = std::filesystem;
    // Loop is left out because it lists no directories, so these two are the themes of the chain
    // that hold icons.
    std::vector<std::string> themes = { desktop.dir.file("system/icons/hicolor"), desktop.dir.file("user/icons/Corner") };
    // One fixed moment for all the file times below, so the comparisons don't depend on how fast
    // the test runs.
    auto now = fs::file_time_type::clock::now();
    for (const std::string& theme : themes) {
        // The -f option forces the cache to be written, and -i leaves image data out of it; the
        // fixture's icons contain only a word of text.
        ASSERT_EQ(std::system(("gtk-update-icon-cache -q -f -i '" + theme + "'").c_str()), 0) << theme;
        ASSERT_TRUE(fs::exists(theme + "/icon-theme.cache"));
        fs::last_write_time(theme + "/icon-theme.cache", now);
        // Set after the tool has run, since creating the cache file updates the time of the folder
        // it lies in. The theme is now 10 seconds older than its cache, which makes the cache
        // valid.
        fs::last_write_time(theme, now - std::chrono::seconds(10));
    }
    expect_icons(desktop, "from the caches");

    // An icon added to a directory after the cache was made is unknown to the cache,
    // as long as the cache is not older than its theme; then it is ignored.
    std::string added = desktop.dir.file("system/icons/hicolor/16x16/mimetypes/image-x-nothing.png");
    put(added, "png");
    // Keeps the theme older than its cache, so the cache still counts and the new file must stay
    // unseen.
    fs::last_write_time(themes[0], now - std::chrono::seconds(10));
    ForgetDesktopDatabases();
    EXPECT_FALSE(ShellFileTypeIcon("a.nothing", desktop.dirs)) << "the cache was not used";
    // Now the theme is 10 seconds newer than its cache, so the directories are searched and the
    // added file appears.
    fs::last_write_time(themes[0], now + std::chrono::seconds(10));
    ForgetDesktopDatabases();
    EXPECT_EQ(ShellFileTypeIcon("a.nothing", desktop.dirs).FileName, added) << "a stale cache was used";
}

TEST(ShellFileTypeIcon, NoDatabaseMeansNoIconAndNoFailure)
{
    TempDir empty;
    TDesktopDirs dirs;
    // Covers a directory that does not exist and an empty entry; the theme name below adds one
    // with a path in it.
    dirs.DataDirs = { empty.file("none"), "" };
    dirs.Theme = "../escape";
    TShellIcon icon = ShellFileTypeIcon("vex_ico.TXT", dirs);
    EXPECT_FALSE(icon);
    EXPECT_EQ(icon, TShellIcon {});
}

TEST(ShellFileTypeIcon, TheEnvironmentGivesTheXdgDirectoriesInOrderWithoutRelativeOnes)
{
    std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    const char* saved_data_home = std::getenv("XDG_DATA_HOME");
    const char* saved_data_dirs = std::getenv("XDG_DATA_DIRS");
    // The values are copied before the first setenv, which may invalidate what getenv returned.
    // After that the pointers serve only to tell whether the variable was set.
    std::string restore_data_home = saved_data_home ? saved_data_home : "";
    std::string restore_data_dirs = saved_data_dirs ? saved_data_dirs : "";

    setenv("HOME", "/home/someone", 1);
    // A relative path is not accepted here, so the data home falls back to .local/share under
    // HOME.
    setenv("XDG_DATA_HOME", "relative/share", 1);
    // The middle entry is relative and is dropped, and the first loses its trailing slash in the
    // result.
    setenv("XDG_DATA_DIRS", "/opt/share/:relative:/usr/share", 1);
    TDesktopDirs dirs = DesktopDirsFromEnvironment();
    EXPECT_EQ(dirs.DataDirs, (std::vector<std::string> { "/home/someone/.local/share", "/opt/share", "/usr/share" }));
    EXPECT_EQ(dirs.ExtraIconDirs, (std::vector<std::string> { "/home/someone/.icons" }));

    // With the variable unset, the standard pair /usr/local/share and /usr/share must follow the
    // data home.
    unsetenv("XDG_DATA_DIRS");
    setenv("XDG_DATA_HOME", "/data/home", 1);
    dirs = DesktopDirsFromEnvironment();
    EXPECT_EQ(dirs.DataDirs, (std::vector<std::string> { "/data/home", "/usr/local/share", "/usr/share" }));

    setenv("HOME", saved_home.c_str(), 1);
    // A variable that was not set before is removed again, because an empty value is not the same
    // as none. The checks above don't stop the test when they fail, so this clean-up is still
    // reached.
    saved_data_home ? setenv("XDG_DATA_HOME", restore_data_home.c_str(), 1) : unsetenv("XDG_DATA_HOME");
    saved_data_dirs ? setenv("XDG_DATA_DIRS", restore_data_dirs.c_str(), 1) : unsetenv("XDG_DATA_DIRS");
}
