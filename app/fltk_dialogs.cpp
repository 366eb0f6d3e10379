/*
 * Puts native file choosers, message boxes and xdg-open behind the interfaces the form model
 * calls. A chooser gets a translated filter and a starting name, and its outcome becomes a name,
 * nothing, or an Error. The opener runs alongside the program: a timer polls it, so its failure
 * can only be shown while FLTK's event loop runs.
 */
#include "app/fltk_dialogs.h"

#include "app/dialog_filter.h"
#include "platform/io/errors.h"

#include <FL/Fl.H>
#include <FL/Fl_Native_File_Chooser.H>
#include <FL/fl_ask.H>
#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace glyphmill {

namespace {

// True for anything stat can reach, a directory included; a dangling symbolic link counts as
// absent.
bool exists(const std::string& name)
{
    struct stat info {};
    return stat(name.c_str(), &info) == 0;
}

// Presets a chooser with a file name: its folder as the directory, the rest as the
// file. A name without a folder starts in the current directory, as it would be
// resolved there.
void preset(Fl_Native_File_Chooser& chooser, const std::string& name)
{
    std::size_t slash = name.find_last_of('/');
    if (slash == std::string::npos) {
        std::vector<char> cwd(4096);
        if (getcwd(cwd.data(), cwd.size()))
            chooser.directory(cwd.data());
        if (!name.empty())
            chooser.preset_file(name.c_str());
        return;
    }
    // For "/a.emf" the slash is at 0 and substr would give an empty folder, so the root is named
    // outright. "/tmp/a.emf" splits into "/tmp" and "a.emf".
    std::string folder = slash == 0 ? "/" : name.substr(0, slash);
    chooser.directory(folder.c_str());
    // A name that ends in a slash is only a folder, so no file is preset.
    if (slash + 1 < name.size())
        chooser.preset_file(name.substr(slash + 1).c_str());
}

std::optional<std::string> run(Fl_Native_File_Chooser& chooser)
{
    switch (chooser.show()) {
    case 0:
        // An accepted dialog with no file name counts as cancelled.
        if (chooser.filename() && *chooser.filename())
            return std::string(chooser.filename());
        return std::nullopt;
    case -1:
        throw Error(ErrorCategory::General, chooser.errmsg() ? chooser.errmsg() : "The file dialog failed");
    default:
        return std::nullopt; // cancelled
    }
}

// A started opener, watched until it ends so that it leaves no zombie behind and its
// failure can be told.
struct Opener {
    pid_t pid;
    std::string address;
};

void watch_opener(void* data)
{
    auto* opener = static_cast<Opener*>(data);
    int status = 0;
    // WNOHANG makes waitpid return 0 at once while the child still runs, so the interface never
    // blocks here; the timer is then armed for another half second.
    pid_t done = waitpid(opener->pid, &status, WNOHANG);
    if (done == 0) {
        Fl::repeat_timeout(0.5, watch_opener, data);
        return;
    }
    // No timer refers to the opener any more, so it is owned here and freed however the function
    // ends.
    std::unique_ptr<Opener> owned(opener);
    // Only a normal exit with a non-zero status is shown; a failed waitpid or an end by signal
    // passes silently.
    if (done == opener->pid && WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        TFltkMessages messages;
        messages.ShowError(WithFullStop(
            fmt::format("Cannot open {}: xdg-open ended with status {}", opener->address, WEXITSTATUS(status))));
    }
}

} // namespace

std::optional<std::string> TFltkFileDialogs::OpenSource(const std::string& preset_name)
{
    Fl_Native_File_Chooser chooser(Fl_Native_File_Chooser::BROWSE_FILE);
    chooser.title("Open");
    std::string filter = FltkFilter(OpenDialogFilter);
    chooser.filter(filter.c_str());
    chooser.filter_value(OpenDialogFilterIndex - 1); // the dialogs count filters from 1
    preset(chooser, preset_name);
    std::optional<std::string> chosen = run(chooser);
    if (!chosen)
        return chosen;
    // An existing file without an extension keeps its name; only a name that matches nothing on
    // disk can gain the default one.
    return WithDefaultExt(*chosen, OpenDialogDefaultExt, exists(*chosen));
}

std::optional<std::string> TFltkFileDialogs::SaveTarget(const std::string& preset_name)
{
    Fl_Native_File_Chooser chooser(Fl_Native_File_Chooser::BROWSE_SAVE_FILE);
    chooser.title("Save As");
    std::string filter = FltkFilter(SaveDialogFilter);
    chooser.filter(filter.c_str());
    preset(chooser, preset_name);
    return run(chooser);
}

TFltkMessages::TFltkMessages()
{
    fl_close = "OK";
    fl_message_font(FL_HELVETICA, 12);
}

void TFltkMessages::ShowError(const std::string& message)
{
    fl_message_title("Error");
    fl_message_icon()->labelcolor(FL_RED);
    // The text goes through "%s" because fl_alert takes a printf format, and a percent sign in a
    // file name would otherwise be read as a conversion.
    fl_alert("%s", message.c_str());
}

void TFltkMessages::ShowMessage(const std::string& message)
{
    fl_message_title("glyphmill");
    fl_message_icon()->labelcolor(FL_BLUE);
    fl_message("%s", message.c_str());
}

void TFltkMessages::OpenAddress(const std::string& address)
{
    // The address is one argument of its own; no shell ever sees it.
    std::string program = "xdg-open";
    std::vector<char*> argv { program.data(), const_cast<char*>(address.c_str()), nullptr };
    pid_t pid = 0;
    // posix_spawnp returns the error number itself, hence strerror(failed) below and not errno.
    int failed = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (failed != 0) {
        throw Error(ErrorCategory::General,
            failed == ENOENT ? fmt::format("Cannot open {}: xdg-open is not installed", address)
                             : fmt::format("Cannot open {}: {}", address, std::strerror(failed)));
    }
    // The timer carries the only pointer to this Opener; watch_opener frees it once the child has
    // ended.
    Fl::add_timeout(0.5, watch_opener, new Opener { pid, address });
}

} // namespace glyphmill
