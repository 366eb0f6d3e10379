/*
 * Turns an argument list into one run of the converter and an exit status. The parser matches
 * arguments against a table whose entries fill in a TCommandLine, and RunProgram then tries the
 * modes in a fixed order: help and listings, inspection, the window, a batch, a pipe, and last a
 * conversion without a window. The code page is set right after parsing, because the later steps
 * depend on it. Where a progress line may be on screen, other messages go out under its lock, also
 * from worker threads. Failures are caught close to the mode that raised them and become lines on
 * the error stream with status 1.
 */
#include "app/cli.h"

#include "app/inspect.h"
#include "export/vex_cnst.h"
#include "export/vex_export.h"
#include "platform/io/errors.h"
#include "platform/io/file_stream.h"
#include "platform/runtime/codepage.h"
#include "platform/runtime/persistent.h"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <ostream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace glyphmill {

namespace {

// Null means that no window can be opened, whatever the display; RunProgram tests it before each
// call.
TWindowRunner g_window_runner = nullptr;

// RunProgram catches this around the parsing, so a bad option ends the run with status 1 before
// anything is read or written.
[[noreturn]] void bad_option(const std::string& message) { throw Error(ErrorCategory::Convert, message); }

// Takes two names because the two checks word their messages differently: `option` goes to the
// number parser, `name` to the range check. The range check returns nothing that is used here, so
// it can refuse a value only by throwing.
std::int32_t tolerance(const char* option, const char* name, const std::string& value)
{
    std::int32_t parsed = ParseInteger(option, value);
    CheckTolerance(name, parsed);
    return parsed;
}

// The parser takes the first entry that matches, and --help prints the entries in this order.
// Apply is a plain function pointer, so these lambdas cannot capture anything. A repeated option
// overwrites its earlier value, except where the entry appends to Settings.Properties: there each
// use is kept, in the order of the arguments.
const std::vector<TOptionSpec> g_options = {
    { "--batch", nullptr, nullptr, "never open a window; errors go to standard error",
        [](TCommandLine& c, const std::string&) { c.Batch = true; } },
    { "--format", nullptr, "FORMAT", "the format, for SOURCE [TARGET] or with --output-dir",
        [](TCommandLine& c, const std::string& v) { c.Format = v; } },
    { "--output-dir", nullptr, "DIR",
        "convert every SOURCE into DIR/NAME.FORMAT, going on past\na bad file; exit status 1 if any failed",
        [](TCommandLine& c, const std::string& v) {
            // An empty value can arrive as "--output-dir=" or as an empty argument.
            if (v.empty())
                bad_option("--output-dir needs a folder");
            c.OutputDir = v;
        } },
    { "--jobs", "-j", "N", "conversions at once with --output-dir (default: cores)",
        [](TCommandLine& c, const std::string& v) {
            int jobs = ParseInteger("--jobs", v);
            // The upper bound limits how many threads run_batch can be asked for; run_batch then
            // lowers the number to the count of sources.
            if (jobs < 1 || jobs > 1024)
                bad_option(fmt::format("--jobs takes 1 to 1024, not {}", v));
            c.Jobs = jobs;
        } },
    { "--quiet", "-q", nullptr, "print errors only: no warnings, progress or summary",
        [](TCommandLine& c, const std::string&) { c.Quiet = true; } },
    { "--verbose", "-v", nullptr,
        "after an error, say where the input broke (for a refused\nmetafile: the offset, the record and the rule); with\n--output-dir, also each file written and the summary",
        [](TCommandLine& c, const std::string&) { c.Verbose = true; } },
    { "--info", nullptr, nullptr, "print what SOURCE is (size, frame, device, records,\ntexts, EMF+, description) and exit",
        [](TCommandLine& c, const std::string&) { c.Info = true; } },
    { "--texts", nullptr, nullptr,
        "print SOURCE's text records, one a line: left, top\n(device units), font, size, text, separated by tabs",
        [](TCommandLine& c, const std::string&) { c.Texts = true; } },
    { "--open", nullptr, "SOURCE", "open the window with SOURCE filled in; convert nothing",
        [](TCommandLine& c, const std::string& v) { c.Open = v; } },
    { "--code-page", nullptr, "N", "ANSI code page of the text written (default 1252)",
        [](TCommandLine& c, const std::string& v) {
            int page = ParseInteger("--code-page", v);
            // Refused here so that SetAnsiCodePage and the conversion options receive only a
            // supported page. The list of pages is built for the message alone.
            if (!IsSupportedCodePage(page)) {
                std::string pages;
                for (int p : SupportedCodePages())
                    pages += (pages.empty() ? "" : ", ") + std::to_string(p);
                bad_option(fmt::format("Code page {} is not supported (one of {})", v, pages));
            }
            c.CodePage = page;
        } },
    { "--horz-tolerance", nullptr, "N", "column tolerance of the table formats (default 120)",
        [](TCommandLine& c, const std::string& v) {
            c.Settings.HorzTolerance = tolerance("--horz-tolerance", "horizontal", v);
        } },
    { "--vert-tolerance", nullptr, "N", "row tolerance of the table formats (default 5)",
        [](TCommandLine& c, const std::string& v) {
            c.Settings.VertTolerance = tolerance("--vert-tolerance", "vertical", v);
        } },
    { "--layout", nullptr, "grid|table",
        "how texts become rows and columns: the grid of the two\ntolerances (default) or the table a reader sees",
        [](TCommandLine& c, const std::string& v) {
            if (v != "grid" && v != "table")
                bad_option(fmt::format("--layout takes grid or table, not {}", v));
            c.Settings.Layout = v;
        } },
    { "--raw-units", nullptr, nullptr,
        "read text bounds and font heights as stored, without the\nmends for logical units (the grid of earlier versions)",
        [](TCommandLine& c, const std::string&) { c.Settings.RawUnits = true; } },
    { "--salvage", nullptr, nullptr, "convert an EMF broken part-way from the records before\nthe break, with a warning (default: not valid)",
        [](TCommandLine& c, const std::string&) { c.Settings.Salvage = true; } },
    // The picture size options are the picture exporters' published properties.
    { "--scale", nullptr, "F",
        "picture formats (EMF, WMF, BMP, TIFF): draw at F times\nthe source's size (a decimal such as 0.25)",
        [](TCommandLine& c, const std::string& v) { c.Settings.Properties.emplace_back("Scale", v); } },
    { "--dpi", nullptr, "N", "picture formats: draw at N pixels per inch (96: as is)",
        [](TCommandLine& c, const std::string& v) { c.Settings.Properties.emplace_back("Dpi", v); } },
    { "--width", nullptr, "N", "picture formats: draw N pixels wide (alone: keeps the\naspect ratio; with --height: stretches)",
        [](TCommandLine& c, const std::string& v) { c.Settings.Properties.emplace_back("Width", v); } },
    { "--height", nullptr, "N", "picture formats: draw N pixels high (likewise)",
        [](TCommandLine& c, const std::string& v) { c.Settings.Properties.emplace_back("Height", v); } },
    { "--set", nullptr, "NAME=VALUE",
        "set a published property of the exporter (for\nexample Properties.Title=Report, PixelFormat=pf24bit)",
        [](TCommandLine& c, const std::string& v) {
            // The first equals sign splits the argument, so a value may hold more of them: "A=b=c"
            // sets A to "b=c". "A=" gives an empty value, while "=x" is refused because it has no
            // name.
            std::size_t equals = v.find('=');
            if (equals == std::string::npos || equals == 0)
                bad_option(fmt::format("--set takes NAME=VALUE, not {}", v));
            c.Settings.Properties.emplace_back(v.substr(0, equals), v.substr(equals + 1));
        } },
    { "--list-formats", nullptr, nullptr,
        "list the formats of the exporter registry and exit:\nkeyword, extension, description, file-type caption",
        [](TCommandLine& c, const std::string&) { c.ListFormats = true; } },
    { "--lang", nullptr, "N",
        "language of the listing's texts (0 English, 1 Russian,\n2 Ukrainian, 3 German, 4 French, 5 Spanish, 6 Swedish,\n"
        "7 Czech), through the code page of --code-page",
        [](TCommandLine& c, const std::string& v) {
            int lang = ParseInteger("--lang", v);
            // LanguageCount itself is already out of range: the languages run from 0 to
            // LanguageCount - 1.
            if (lang < 0 || lang >= LanguageCount)
                bad_option(fmt::format("Language {} does not exist (0 to {})", v, LanguageCount - 1));
            c.Language = lang;
        } },
    { "--version", nullptr, nullptr, "print the version and exit",
        [](TCommandLine& c, const std::string&) { c.Version = true; } },
    { "--help", "-h", nullptr, "print this help and exit", [](TCommandLine& c, const std::string&) { c.Help = true; } },
};

// The form's messages as lines of standard error, through `say`.
class ConsoleMessages final : public TMessages {
public:
    // `say` is called for each message and has to do its own locking; RunHeadless passes one that
    // clears the progress line first.
    explicit ConsoleMessages(std::function<void(const std::string&)> say)
        : m_say(std::move(say))
    {
    }
    void ShowError(const std::string& message) override { m_say("glyphmill: " + message); }
    void ShowMessage(const std::string& message) override { m_say("glyphmill: " + message); }
    // A run without a window has no link to click, so this does nothing.
    void OpenAddress(const std::string&) override { }

private:
    std::function<void(const std::string&)> m_say;
};

// Answers each file question with "nothing chosen", so a form that runs without a window never
// waits for a user.
class NoDialogs final : public TFileDialogs {
public:
    std::optional<std::string> OpenSource(const std::string&) override { return std::nullopt; }
    std::optional<std::string> SaveTarget(const std::string&) override { return std::nullopt; }
};

// Changes a to z only and leaves other bytes alone, so the result does not depend on the locale
// and UTF-8 sequences stay whole.
std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return text;
}

// Index 0 stands both for TXT and for a word that names no format, so TXT has to be recognised by
// its spelling. "txt" is known through the first test, "foo" fails both.
bool is_known_format(const std::string& word) { return upper(word) == "TXT" || FormatIndexOfKeyword(word) != 0; }

/// The keyword a format word selects: its own, or TXT for a word that names none.
std::string keyword_of(const std::string& word) { return FormatKeyword(FormatIndexOfKeyword(word)); }

// Only warns and does not stop the run: keyword_of turns the same word into TXT, so the conversion
// goes on as plain text.
void warn_unknown_format(const TCommandLine& command, const std::string& word, std::ostream& err)
{
    if (command.Quiet || is_known_format(word))
        return;
    std::string known;
    for (const std::string& keyword : formats())
        known += (known.empty() ? "" : ", ") + keyword;
    PrintWarning(err, fmt::format("{} is not a format, so plain text is written (formats: {})", word, known));
}

// "glyphmill: MESSAGE." for a failed run and, with --verbose, where the input broke.
void report_error(const TCommandLine& command, const std::exception& error, std::ostream& err)
{
    err << "glyphmill: " << WithFullStop(error.what()) << "\n";
    // Only the program's own Error carries a detail. For another exception the cast gives null and
    // the message stands alone.
    if (const auto* ours = dynamic_cast<const Error*>(&error); command.Verbose && ours && !ours->detail().empty())
        err << "glyphmill: detail: " << ours->detail() << "\n";
}

// False for a folder, a pipe or a device, and also when stat fails, so callers report all of these
// with one message. stat follows symbolic links, so a link to a regular file passes.
bool regular_file(const std::string& name)
{
    // The word `struct` is needed because stat is also the name of the function called below.
    struct stat info {};
    return stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

/// Progress on a terminal: once the work has taken a second, one line redrawn four
/// times a second from `text`, cleared when the work ends. Another message is
/// printed under Lock() after ClearLocked(), so the two never mix.
class ProgressLine {
public:
    // `text` runs on the drawing thread while m_mutex is held, so it must not take Lock() itself:
    // the mutex is not recursive and the thread would block for good. Whatever it refers to must
    // outlive this object.
    ProgressLine(std::ostream& err, bool enabled, std::function<std::string()> text)
        : m_err(err)
        , m_text(std::move(text))
    {
        // Without a thread m_shown stays false and ClearLocked() writes nothing, so the escape
        // sequences below never reach a file, a pipe or a stream other than std::cerr.
        if (!enabled || &err != &std::cerr || isatty(STDERR_FILENO) != 1)
            return;
        // Started in the constructor's body, when the mutex, the condition variable and the flags
        // that the thread uses already exist.
        m_thread = std::thread([this] {
            const auto start = std::chrono::steady_clock::now();
            std::unique_lock lock(m_mutex);
            while (!m_stop) {
                // The wait releases the mutex, which lets others print in between. With full waits
                // the wakes at about 250, 500 and 750 ms draw nothing and the fourth, past 1000
                // ms, draws the first line. A spurious wake at most redraws early.
                m_wake.wait_for(lock, std::chrono::milliseconds(250));
                if (m_stop || std::chrono::steady_clock::now() - start < std::chrono::seconds(1))
                    continue;
                // The carriage return goes back to the first column and the escape sequence erases
                // to the end of the line, so a shorter text leaves no rest of a longer one.
                m_err << "\r\033[Kglyphmill: " << m_text() << std::flush;
                m_shown = true;
            }
        });
    }
    // The flag is set under the mutex so that the thread cannot miss it between testing m_stop and
    // starting to wait. After the join nothing draws any more, so the last line can be cleared
    // without the lock. Other threads that print through Lock() must have ended before this runs.
    ~ProgressLine()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        ClearLocked();
    }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // The mutex guards the error stream as well as the flags. A caller keeps it from ClearLocked()
    // until its own line is written, or a redraw could land in the middle.
    [[nodiscard]] std::mutex& Lock() { return m_mutex; }
    // The caller holds Lock(). The next timed redraw brings the line back below whatever was
    // printed.
    void ClearLocked()
    {
        if (m_shown)
            m_err << "\r\033[K" << std::flush;
        m_shown = false;
    }

private:
    std::ostream& m_err;
    std::function<std::string()> m_text;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    // m_stop and m_shown are read and written under m_mutex, apart from the final ClearLocked()
    // after the join.
    bool m_stop = false;
    bool m_shown = false;
    std::thread m_thread;
};

// The options of one command-line conversion; its warnings are lines for `say`.
Options options_of(const TCommandLine& command, std::function<void(const std::string&)> say, const std::string& prefix)
{
    // Works on a copy, so several workers can call this at once with the same command.
    TConversionSettings settings = command.Settings;
    if (!command.Quiet) {
        // `say` and `prefix` are captured by value because the handler is used after this function
        // has returned. In a batch the prefix is the source's name, so a warning reads "glyphmill:
        // warning: a.emf: ...".
        settings.Warning = [say = std::move(say), prefix](const std::string& warning) {
            say("glyphmill: warning: " + WithFullStop(prefix + warning));
        };
    }
    Options options = ConversionOptions(settings);
    // Made on the worker's thread, whose code page is its own: the command's counts.
    options.code_page = command.CodePage.value_or(options.code_page);
    return options;
}

// Only a view: the vector must stay alive and unchanged while the result is in use.
std::span<const std::byte> as_bytes(const std::vector<std::uint8_t>& bytes)
{
    return { reinterpret_cast<const std::byte*>(bytes.data()), bytes.size() };
}

// SOURCE or TARGET given as "-": standard input or standard output. Never a window:
// a pipe has nobody to look at it.
int run_pipe(const TCommandLine& command, std::ostream& out, std::ostream& err)
{
    const std::string& source = command.Positional[0];
    // SOURCE alone as "-" ends here, since there is no file name from which a target could be
    // derived. With a format but no TARGET, as in "- PDF", the output goes to standard output.
    if (command.Positional.size() < 2) {
        err << "glyphmill: Target file is not specified.\n";
        return 1;
    }
    const std::string keyword = keyword_of(command.Positional[1]);
    const std::string target = command.Positional.size() >= 3 ? command.Positional[2] : "-";
    try {
        // No ProgressLine exists in this mode, so warnings can go straight to the stream without a
        // lock.
        Options options = options_of(command, [&err](const std::string& line) { err << line << "\n"; }, "");
        std::vector<std::uint8_t> bytes;
        if (source == "-") {
            bytes = ReadBounded(STDIN_FILENO, MaxStandardInput);
        } else {
            if (!regular_file(source))
                throw Error(ErrorCategory::General, "Source file is not exists");
            bytes = ReadWholeFile(source);
        }
        if (target != "-") {
            convert(as_bytes(bytes), target, keyword, options);
            return 0;
        }
        // The whole result is built in memory before the first byte is written, so a conversion
        // that fails leaves standard output empty.
        std::vector<std::byte> output = convert(as_bytes(bytes), keyword, options);
        out.write(reinterpret_cast<const char*>(output.data()), static_cast<std::streamsize>(output.size()));
        // Flushed before the stream is tested, because a buffered write may fail only when the
        // buffer is emptied, for example on a full disk.
        out.flush();
        if (!out)
            throw Error(ErrorCategory::InOut, "Cannot write to standard output");
        return 0;
    } catch (const std::exception& error) {
        report_error(command, error, err);
        return 1;
    }
}

// Loads one metafile and prints text about it without converting. When both --info and --texts are
// given, --info wins, in the message as in the output.
int run_inspect(const TCommandLine& command, std::ostream& out, std::ostream& err)
{
    if (command.Positional.size() != 1) {
        err << "glyphmill: " << (command.Info ? "--info" : "--texts") << " takes one SOURCE (see glyphmill --help).\n";
        return 1;
    }
    const std::string& source = command.Positional[0];
    try {
        TMetafile metafile;
        if (source == "-") {
            metafile.LoadFromBytes(ReadBounded(STDIN_FILENO, MaxStandardInput));
        } else {
            if (!regular_file(source))
                throw Error(ErrorCategory::General, "Source file is not exists");
            metafile.LoadFromFile(source);
        }
        out << (command.Info ? DescribeMetafile(metafile) : ListTexts(metafile));
        out.flush();
        return 0;
    } catch (const std::exception& error) {
        report_error(command, error, err);
        return 1;
    }
}

// --output-dir: every source into DIR/NAME.KEYWORD on a few threads. A failure is one
// line and does not stop the others.
int run_batch(const TCommandLine& command, std::ostream& err)
{
    // All positionals are sources in this mode, so the format cannot come from one of them.
    if (!command.Format) {
        err << "glyphmill: --output-dir needs --format FORMAT (see glyphmill --help).\n";
        return 1;
    }
    if (command.Positional.empty()) {
        err << "glyphmill: No source file given (see glyphmill --help).\n";
        return 1;
    }
    // Given once for the whole batch, before the progress line and the workers exist.
    warn_unknown_format(command, *command.Format, err);
    const std::string keyword = keyword_of(*command.Format);
    const std::filesystem::path folder = *command.OutputDir;
    std::error_code error;
    // Passing an error code keeps this from throwing. The code is not looked at: the test below
    // decides, so a folder that is already there is accepted and a plain file of that name is
    // refused.
    std::filesystem::create_directories(folder, error);
    if (!std::filesystem::is_directory(folder)) {
        err << "glyphmill: " << WithFullStop(fmt::format("Cannot create the folder {}", folder.string())) << "\n";
        return 1;
    }

    // Targets are settled here on one thread, before any worker starts, so no two workers write
    // the same file. Only the file name of a source is kept: a/x.emf and b/x.emf lead to one
    // target, so the first is converted and the second is refused with a message naming the first.
    const std::vector<std::string>& sources = command.Positional;
    std::vector<std::filesystem::path> targets;
    std::vector<std::string> refused(sources.size());
    std::map<std::filesystem::path, std::size_t> first_source;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        std::string name = std::filesystem::path(sources[i]).filename().string();
        targets.push_back(folder / ChangeFileExt(name, "." + keyword));
        // Tested before the map is filled, so that "-" does not claim a target name.
        if (sources[i] == "-")
            refused[i] = "Standard input cannot be one of several sources";
        else if (auto [at, fresh] = first_source.emplace(targets[i], i); !fresh)
            refused[i] = fmt::format("{} would be written again, after {}", targets[i].string(), sources[at->second]);
    }

    std::atomic<std::size_t> next { 0 };
    std::atomic<std::size_t> done { 0 };
    // Needs no atomic: it changes only under the progress lock and is read after the workers are
    // joined.
    std::size_t failed = 0;
    // Declared after the counters that its text reads, so it is destroyed, and its thread joined,
    // before they go.
    ProgressLine progress(err, !command.Quiet,
        [&] { return fmt::format("{} of {} files done", done.load(), sources.size()); });
    // Takes the progress lock itself, so it must not be called by code that already holds it.
    auto say = [&](const std::string& line) {
        std::lock_guard guard(progress.Lock());
        progress.ClearLocked();
        err << line << "\n";
    };
    auto work = [&] {
        // Each fetch of `next` hands an index to one worker only, so no list has to be locked and
        // a slow file does not hold up the others. The worker ends at its first index past the
        // last source.
        for (std::size_t i = next++; i < sources.size(); i = next++) {
            std::string failure = refused[i];
            std::string detail;
            if (failure.empty()) {
                // An exception that left a thread's function would end the whole program, so a
                // failure is kept as text and the worker goes on to its next file.
                try {
                    if (!regular_file(sources[i]))
                        throw Error(ErrorCategory::General, "Source file is not exists");
                    convert(sources[i], targets[i], keyword, options_of(command, say, sources[i] + ": "));
                } catch (const std::exception& e) {
                    failure = e.what();
                    if (const auto* ours = dynamic_cast<const Error*>(&e); ours && command.Verbose)
                        detail = ours->detail();
                }
            }
            // Taken only after the conversion, because warnings raised during it go through `say`,
            // which needs the same lock. One hold covers the counters and both lines, so a failure
            // and its detail stay together.
            std::lock_guard guard(progress.Lock());
            progress.ClearLocked();
            ++done;
            if (!failure.empty()) {
                ++failed;
                err << "glyphmill: " << sources[i] << ": " << WithFullStop(failure) << "\n";
                if (!detail.empty())
                    err << "glyphmill: " << sources[i] << ": detail: " << detail << "\n";
            } else if (command.Verbose) {
                err << "glyphmill: " << sources[i] << " -> " << targets[i].string() << "\n";
            }
        }
    };
    // hardware_concurrency may return 0 when the number is not known.
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // No more workers than sources: 8 cores and 3 files give 3. The sources are known not to be
    // empty, so there is at least one.
    std::size_t jobs = std::min<std::size_t>(command.Jobs ? static_cast<std::size_t>(*command.Jobs) : cores, sources.size());
    std::vector<std::thread> threads;
    // Counts from 1 because the calling thread works too: 3 jobs start 2 threads.
    for (std::size_t j = 1; j < jobs; ++j)
        threads.emplace_back(work);
    work();
    // The workers use this function's locals by reference, so they must end before it returns, and
    // before `failed` is read.
    for (std::thread& thread : threads)
        thread.join();
    // Refused sources count as failed: 10 sources with 2 failures print "8 of 10 files converted,
    // 2 failed". A run without failures prints the summary only with --verbose.
    if (!command.Quiet && (failed > 0 || command.Verbose))
        say(fmt::format("glyphmill: {} of {} files converted, {} failed.", sources.size() - failed, sources.size(), failed));
    return failed == 0 ? 0 : 1;
}

} // namespace

// Takes effect for RunProgram calls made afterwards; null takes the window away again.
void SetWindowRunner(TWindowRunner runner) { g_window_runner = runner; }

// Takes no lock. In this unit it is reached only before a ProgressLine exists; later warnings go
// through a `say` function instead.
void PrintWarning(std::ostream& err, const std::string& warning)
{
    err << "glyphmill: warning: " << WithFullStop(warning) << "\n";
}

const TUnit& MainUnit()
{
    // Static, so the returned reference stays valid for the life of the program.
    static constexpr TUnit unit { "Main", nullptr, nullptr };
    return unit;
}

const std::vector<TOptionSpec>& CommandLineOptions() { return g_options; }

// Options and positionals may be mixed in any order. Each option is applied as soon as it is read,
// so the first bad one stops the parsing.
TCommandLine ParseCommandLine(const std::vector<std::string>& args)
{
    TCommandLine command;
    bool options_done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" stands for a standard stream and counts as a positional, as does an empty
        // argument, which must be tested before its first character is read. After "--" a name
        // such as "-a.emf" is accepted as it is.
        if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
            command.Positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        const TOptionSpec* found = nullptr;
        // Kept optional to tell "--format=", which gives an empty value, from "--format", which
        // takes the next argument.
        std::optional<std::string> inline_value;
        for (const TOptionSpec& spec : g_options) {
            std::string_view name = spec.Name;
            if (arg == name || (spec.Alias && arg == spec.Alias)) {
                found = &spec;
                break;
            }
            // The length is tested first so that the character after the name exists. In
            // "--format=PDF" the name has 8 characters, position 8 holds the equals sign and the
            // value starts at 9. Aliases have no such form: "-j 4" works, "-j=4" is an unknown
            // option.
            if (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 && arg[name.size()] == '=') {
                found = &spec;
                inline_value = arg.substr(name.size() + 1);
                break;
            }
        }
        if (!found)
            bad_option(fmt::format("Unknown option {} (see glyphmill --help)", arg));
        std::string value;
        // The next argument is taken whatever it looks like, so "--format --quiet" makes "--quiet"
        // the format word.
        if (found->Value) {
            if (inline_value)
                value = *inline_value;
            else if (i + 1 < args.size())
                value = args[++i];
            else
                bad_option(fmt::format("Option {} needs a value", found->Name));
        } else if (inline_value) {
            bad_option(fmt::format("Option {} takes no value", found->Name));
        }
        found->Apply(command, value);
    }
    return command;
}

std::string HelpText()
{
    std::string text = "Usage: glyphmill [OPTIONS] SOURCE [FORMAT [TARGET]]\n"
                       "       glyphmill [OPTIONS] --format FORMAT SOURCE [TARGET]\n"
                       "       glyphmill [OPTIONS] --format FORMAT --output-dir DIR SOURCE...\n"
                       "       glyphmill --info SOURCE | --texts SOURCE | --open SOURCE\n"
                       "Converts a Windows metafile (.emf, or placeable .wmf) into another format.\n"
                       "\n"
                       "FORMAT is one of TXT, CSV, EMF, WMF, BMP, HTML, XML, XLS, WK1, WQ1, RTF, PDF,\n"
                       "TIFF (any case); any other word selects plain text, with a warning. Without\n"
                       "TARGET the output is SOURCE with the keyword as its extension. With SOURCE\n"
                       "alone the format is XLS and a target must be chosen in the window.\n"
                       "SOURCE - reads standard input; TARGET - writes standard output (also the\n"
                       "default when SOURCE is -); an HTML page with pictures needs a real TARGET.\n"
                       "\n"
                       "Options:\n";
    for (const TOptionSpec& spec : g_options) {
        std::string head = spec.Name;
        if (spec.Alias)
            head = fmt::format("{}, {}", spec.Name, spec.Alias);
        if (spec.Value)
            head += fmt::format(" {}", spec.Value);
        std::string_view help = spec.Help;
        bool first = true;
        // Runs at least once, so an option with an empty help text would still show its name. Help
        // of "a\nb" gives two rows: the option's name with "a", then a blank first column with
        // "b".
        while (!help.empty() || first) {
            std::size_t end = help.find('\n');
            std::string_view line = help.substr(0, end);
            text += fmt::format("  {:<20}  {}\n", first ? head : "", line);
            help = end == std::string_view::npos ? std::string_view {} : help.substr(end + 1);
            first = false;
        }
    }
    text += fmt::format("  {:<20}  {}\n", "--", "end of options");
    text += "\n"
            "Without a display (or with --batch) success is silent with exit status 0;\n"
            "an error prints \"glyphmill: MESSAGE.\" and exits with status 1.\n"
            "With a display and no SOURCE the main window opens. With SOURCE the program\n"
            "converts without a window; on failure it prints the error, shows it, then\n"
            "the window with the fields filled in, and exits with status 1 when the window\n"
            "closes. GLYPHMILL_HOMEPAGE sets the http(s) address the home-page link opens.\n"
            "The manual (man glyphmill) describes each format and every message.\n";
    return text;
}

std::string FormatListing(std::int32_t LangIndex)
{
    // A null list means that the registry is not started; a started one without entries gives an
    // empty listing.
    const TVexRegisterExportList* entries = RegisteredExports();
    if (!entries)
        throw Error(ErrorCategory::Registry, "The exporter registry is not started");
    std::string listing;
    for (const auto& entry : *entries) {
        // A copy, so the registered entry keeps its spelling, which is also printed as the
        // keyword. Only A to Z change: "PDF" is listed with ".pdf".
        std::string extension = entry->Extension;
        for (char& c : extension)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        // The texts are converted from the ANSI code page, so that page must be set before this
        // call; RunProgram does so right after parsing.
        listing += fmt::format("{}  .{}  {}  {}\n", entry->Extension, extension,
            AnsiToUtf8(ExportDescription(*entry, LangIndex)), AnsiToUtf8(ExportFileType(*entry, LangIndex)));
    }
    return listing;
}

// Leaves `fd` open; closing it is up to the caller.
std::vector<std::uint8_t> ReadBounded(int fd, std::size_t limit)
{
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal that interrupts the read before any data arrives is not a failure, so the read
        // is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw Error(ErrorCategory::InOut, InOutMessage(errno));
        if (n == 0)
            return bytes;
        // Compares with the room left instead of adding, which cannot overflow, and the stored
        // size never passes the limit, so the subtraction cannot wrap. With a limit of 100000 and
        // 65536 bytes held, 34464 more fit and 34465 are refused. Input of exactly `limit` bytes
        // is accepted.
        if (static_cast<std::size_t>(n) > limit - bytes.size())
            throw Error(ErrorCategory::Limit,
                fmt::format("Standard input holds more than {} bytes, more than a source may have", limit));
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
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
    // Atomic because the form's progress handler writes them while the progress line's thread
    // reads them. They are declared before that line so that they outlive its thread.
    std::atomic<std::uint64_t> records_done { 0 };
    std::atomic<std::uint64_t> records { 0 };
    const auto start = std::chrono::steady_clock::now();
    ProgressLine progress(err, !command.Quiet, [&] {
        const std::uint64_t done = records_done;
        const std::uint64_t total = records;
        // Record counts are shown only while reading is under way, such as 500 of 2000. Before the
        // first report the total is 0, and at 2000 of 2000 the reading is over; both cases show
        // the elapsed seconds instead.
        if (total > 0 && done < total)
            return fmt::format("{}: {} of {} records read", command.Positional[0], done, total);
        const auto seconds
            = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
        return fmt::format("{}: converting, {} s", command.Positional[0], seconds);
    });
    // Messages, warnings and details all pass through here, so none of them mixes with the
    // progress line.
    auto say = [&](const std::string& line) {
        std::lock_guard guard(progress.Lock());
        progress.ClearLocked();
        err << line << "\n";
    };
    ConsoleMessages messages(say);
    NoDialogs dialogs;
    TfrmMain form(dialogs, messages);
    form.Settings = command.Settings;
    if (!command.Quiet)
        form.Settings.Warning = [&](const std::string& warning) { say("glyphmill: warning: " + WithFullStop(warning)); };
    form.Settings.Progress = [&](std::uint64_t done, std::uint64_t total) {
        records_done = done;
        records = total;
    };
    if (command.Verbose)
        form.Settings.Detail = [&](const std::string& detail) { say("glyphmill: detail: " + detail); };
    // Runs the command-line mode, so the settings and handlers above must be in place first.
    form.FormCreate(command.Positional);
    // Success takes both: no error counted and the form asking to end. A form that would stay open
    // for the user counts as a failure here, because there is no window to show.
    return form.ErrorCount() == 0 && form.TerminateRequested ? 0 : 1;
}

// The order of the tests decides which option wins when several are given: --help comes before
// --version, then --list-formats, inspection, --open and --output-dir. A bad option is reported
// even when --help is present, since parsing comes first.
int RunProgram(const std::vector<std::string>& args, bool has_display, std::ostream& out, std::ostream& err)
{
    TCommandLine command;
    try {
        command = ParseCommandLine(args);
        // Applies to this thread. The workers of a batch get the page through options_of instead.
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
    if (command.Info || command.Texts)
        return run_inspect(command, out, err);
    // --batch overrides a display, and without a runner the program behaves as if there were no
    // display.
    const bool window = has_display && !command.Batch && g_window_runner;
    if (command.Open) {
        if (!command.Positional.empty()) {
            err << "glyphmill: --open takes no other file (see glyphmill --help).\n";
            return 1;
        }
        if (!window) {
            err << "glyphmill: --open needs a display.\n";
            return 1;
        }
        return g_window_runner(command);
    }
    if (command.OutputDir)
        return run_batch(command, err);
    // Rewrites the option form into the positional one, so that the code below handles a single
    // form: "--format PDF a.emf b.pdf" becomes a.emf, PDF, b.pdf.
    if (command.Format) {
        if (command.Positional.size() > 2) {
            err << "glyphmill: Several sources need --output-dir DIR (see glyphmill --help).\n";
            return 1;
        }
        // The insert position exists only when there is a source. Without one the format is
        // dropped and the run goes on to the window or to the "no source" message.
        if (!command.Positional.empty())
            command.Positional.insert(command.Positional.begin() + 1, *command.Format);
    }
    // A batch has returned by now and gave its own warning. A single positional has no format
    // word, and more than three are not a valid form.
    if (command.Positional.size() >= 2 && command.Positional.size() <= 3)
        warn_unknown_format(command, command.Positional[1], err);
    // Only the first and third places can name a standard stream; "-" in the second is taken as a
    // format word. This is tested before the window, so a pipe stays windowless even with a
    // display.
    const bool pipe = !command.Positional.empty() && command.Positional.size() <= 3
        && (command.Positional[0] == "-" || (command.Positional.size() == 3 && command.Positional[2] == "-"));
    if (pipe)
        return run_pipe(command, out, err);
    if (window)
        return g_window_runner(command);
    return RunHeadless(command, out, err);
}

} // namespace glyphmill
