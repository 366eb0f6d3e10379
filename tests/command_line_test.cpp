// Runs the real program, as a user would, without a display.
#include "app/cli.h"
#include "app/form_model.h"
#include "tests/emf_builder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

using glyphmill::test::EmfBuilder;
using glyphmill::test::TempDir;

namespace {

struct RunResult {
    // The program's exit code as the shell passes it on, or -1 if the shell itself did not exit
    // normally.
    int status;
    std::string out;
    std::string err;
};

// Makes one shell word of any text. Nothing is special inside single quotes except the quote
// itself, so that one closes the string, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'.
std::string quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Builds one shell command from the inside out, so the directory change is put in front last and
// runs first: cd 'dir' && <'input' env -u DISPLAY 'program' 'args'. `input` is the path of a file
// to feed in, not its text, and a relative one is looked up after the cd. Left empty, the program
// inherits the test's own standard input.
RunResult run(const std::vector<std::string>& args, const std::string& cwd = "", const std::string& input = "")
{
    TempDir capture;
    std::string command = "env -u DISPLAY ";
    if (!input.empty())
        command = "<" + quote(input) + " " + command;
    if (!cwd.empty())
        command = "cd " + quote(cwd) + " && " + command;
    command += quote(GLYPHMILL_BINARY);
    for (const auto& a : args)
        command += " " + quote(a);
    command += " >" + capture.file("out") + " 2>" + capture.file("err");
    int raw = std::system(command.c_str());
    RunResult result { WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, glyphmill::test::read_file(capture.file("out")),
        glyphmill::test::read_file(capture.file("err")) };
    return result;
}

// Writes a metafile holding the single text "Hello" and returns its path. A name with a directory
// in it needs that directory to exist already.
std::string sample(const TempDir& dir, const std::string& name = "pic.emf")
{
    EmfBuilder emf;
    emf.header().text_w(1, 1, 60, 12, "Hello").eof();
    return emf.write(dir.file(name));
}

} // namespace

TEST(CommandLine, TwoArgumentsWriteTheKeywordExtension)
{
    TempDir dir;
    sample(dir);
    // "txt" is no command-line keyword: Text is chosen, and the keyword is upper-cased.
    RunResult r = run({ dir.file("pic.emf"), "txt" });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The target lies beside the source, with the source's extension replaced by the keyword. The
    // text line ends in CR LF.
    EXPECT_EQ(glyphmill::test::read_file(dir.file("pic.TXT")), "Hello\r\n");
}

TEST(CommandLine, ThirdArgumentIsTheTargetUnchanged)
{
    TempDir dir;
    sample(dir);
    RunResult r = run({ dir.file("pic.emf"), "anything", dir.file("out.text") });
    // Standard error is only shown on failure, not required to be empty: a word that is no format
    // draws a warning, as the JPEG row of EverydayCases shows.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(glyphmill::test::read_file(dir.file("out.text")), "Hello\r\n");
}

TEST(CommandLine, ErrorsEndWithAFullStopAndStatusOne)
{
    TempDir dir;
    sample(dir);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Messages are compared whole, down to the line end, so wording and punctuation are both fixed
    // here. The rows for the code page and the unknown option end at their closing bracket,
    // without a stop.
    const Case cases[] = {
        { { dir.file("missing.emf"), "TXT" }, "glyphmill: Source file is not exists.\n" },
        { { dir.file("pic.emf") }, "glyphmill: Target file is not specified.\n" },
        { { dir.file("pic.emf"), "TXT", dir.path() + "/no/such/dir/out.txt" }, "glyphmill: File not found.\n" },
        { { "--code-page", "42", dir.file("pic.emf") },
            "glyphmill: Code page 42 is not supported (one of 874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258, 65001)\n" },
        { {}, "glyphmill: No source file given (see glyphmill --help).\n" },
        { { dir.file("pic.emf"), "CSV", dir.file("x"), "extra" }, "glyphmill: Too many arguments (see glyphmill --help).\n" },
        { { "--layout", "diagonal", dir.file("pic.emf"), "CSV" },
            "glyphmill: --layout takes grid or table, not diagonal.\n" },
        { { "--frobnicate" }, "glyphmill: Unknown option --frobnicate (see glyphmill --help)\n" },
        { { "--set", "NoSuch=1", dir.file("pic.emf"), "TXT", dir.file("x.txt") },
            "glyphmill: TVexExportToText has no published property NoSuch.\n" },
    };
    for (const auto& c : cases) {
        RunResult r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.err, c.message);
    }
}

TEST(CommandLine, InvalidMetafileIsRejected)
{
    TempDir dir;
    // Eight bytes are too few for even the header record of a metafile.
    glyphmill::test::write_file(dir.file("bad.emf"), { 1, 2, 3, 4, 5, 6, 7, 8 });
    RunResult r = run({ dir.file("bad.emf"), "CSV" });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "glyphmill: Metafile is not valid.\n");
    // A refused source must not leave an empty or partial target behind.
    EXPECT_FALSE(glyphmill::test::file_exists(dir.file("bad.CSV")));
}

// --verbose adds one line after the message: where the file broke. A file the loader
// accepts, or an error without a detail, prints nothing more.
TEST(CommandLine, VerboseSaysWhereTheMetafileBroke)
{
    TempDir dir;
    EmfBuilder emf;
    emf.header().text_w(1, 1, 60, 12, "Hello").eof();
    std::vector<std::uint8_t> bytes = emf.bytes();
    bytes.resize(bytes.size() - 4); // cut inside EMR_EOF
    glyphmill::test::write_file(dir.file("cut.emf"), bytes);
    RunResult quiet = run({ dir.file("cut.emf"), "CSV" });
    EXPECT_EQ(quiet.err, "glyphmill: Metafile is not valid.\n");
    for (const char* flag : { "--verbose", "-v" }) {
        RunResult verbose = run({ flag, dir.file("cut.emf"), "CSV" });
        EXPECT_EQ(verbose.status, 1);
        // EMR_EOF is 20 bytes long and the last 4 were cut off, so it starts 16 bytes before the
        // end of the shortened file. The message gives this offset in hex and in decimal.
        std::size_t eof_at = bytes.size() - 16;
        EXPECT_EQ(verbose.err,
            "glyphmill: Metafile is not valid.\n"
            "glyphmill: detail: offset 0x"
                + fmt::format("{:X} ({})", eof_at, eof_at) + ", EMR_EOF: its size 20 runs past the end (16 bytes left)\n")
            << flag;
    }
    RunResult missing = run({ "--verbose", dir.file("none.emf"), "CSV" });
    // Only the detail line is ruled out here. The error message itself is still printed.
    EXPECT_EQ(missing.err.find("detail"), std::string::npos) << missing.err;
    RunResult fine = run({ "--verbose", sample(dir), "CSV" });
    EXPECT_EQ(fine.status, 0);
    EXPECT_EQ(fine.err, "");
}

TEST(CommandLine, RawUnitsAndLayoutReachTheTableFormatsAndLeaveThePicturesAlone)
{
    TempDir dir;
    // Bounds in logical units of a 0.01 mm mapping: only --raw-units keeps them.
    EmfBuilder emf;
    // Mapping mode 8 is anisotropic, and the extents map 2540 units to 96 pixels, one inch at 96
    // dpi. A coordinate of 2540 therefore lands on pixel 96.
    emf.header().map_mode(8).viewport_ext(96, 96).window_ext(2540, 2540);
    emf.text_w(2540, 2540, 3540, 2940, "Hello", 2540, 2540).eof();
    emf.write(dir.file("pic.emf"));
    RunResult mended = run({ "--set", "Layout=grid", dir.file("pic.emf"), "RTF", dir.file("mended.rtf") });
    RunResult raw = run({ "--raw-units", dir.file("pic.emf"), "RTF", dir.file("raw.rtf") });
    // The two table options are accepted with a picture format too: the run must succeed and write
    // its file.
    RunResult picture = run({ "--raw-units", "--layout=table", dir.file("pic.emf"), "BMP", dir.file("pic.bmp") });
    EXPECT_EQ(mended.status, 0) << mended.err;
    EXPECT_EQ(raw.status, 0) << raw.err;
    EXPECT_EQ(picture.status, 0) << picture.err;
    const std::string mended_rtf = glyphmill::test::read_file(dir.file("mended.rtf"));
    const std::string raw_rtf = glyphmill::test::read_file(dir.file("raw.rtf"));
    EXPECT_NE(mended_rtf.find("Hello"), std::string::npos);
    EXPECT_NE(raw_rtf.find("Hello"), std::string::npos);
    // Both files hold the text, so only the cell geometry can tell them apart. 3540 units are 3540
    // * 96 / 2540, or about 133.8 pixels.
    EXPECT_NE(mended_rtf, raw_rtf) << "the cell's right edge is 134 pixels mapped, 3541 as stored";
    EXPECT_TRUE(glyphmill::test::file_exists(dir.file("pic.bmp")));
}

TEST(CommandLine, OptionsAndDoubleDash)
{
    TempDir dir;
    EmfBuilder emf;
    emf.header().text_w(1, 1, 60, 12, "caf\xC3\xA9").eof();
    emf.write(dir.file("-odd.emf"));
    RunResult r = run({ "--code-page", "1250", "--", dir.file("-odd.emf"), "TXT" });
    EXPECT_EQ(r.status, 0) << r.err;
    // The builder is given UTF-8, and the text file comes out in the chosen page, where 1250 has
    // the accented letter at E9. The leading dash of the name is kept and only the extension
    // changes.
    EXPECT_EQ(glyphmill::test::read_file(dir.file("-odd.TXT")), "caf\xE9\r\n");
    RunResult help = run({ "--help" });
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: glyphmill"), std::string::npos);
    RunResult version = run({ "--version" });
    EXPECT_EQ(version.status, 0);
    // rfind with position 0 can match only at the start, so this is a test for the prefix and
    // leaves the version number open.
    EXPECT_EQ(version.out.rfind("glyphmill ", 0), 0u);
}

TEST(CommandLine, PastTheFileSizeLimitTheErrorIsFileTooLargeAndTheOldTargetStays)
{
    // ulimit -f used to end the program by SIGXFSZ, without a message, leaving the
    // target cut short.
    TempDir dir;
    // 300 lines of about 25 bytes make some 7400 bytes of text, well past four blocks whether the
    // shell counts them as 512 or 1024 bytes. The page is tall so that the picture formats pass
    // the limit as well.
    EmfBuilder emf;
    emf.header(20000, 480000, 200, 4800, 200, 4800);
    for (int i = 0; i < 300; ++i)
        emf.text_w(1, 16 * i, 150, 16 * i + 12, "line " + std::to_string(i) + " of a long page");
    emf.eof().write(dir.file("long.emf"));
    for (const char* format : { "TXT", "BMP", "PDF" }) {
        SCOPED_TRACE(format);
        const std::string target = dir.file(std::string("out.") + format);
        // A target that exists already shows whether a failed run touches it.
        glyphmill::test::write_file(target, { 'o', 'l', 'd' });
        TempDir capture;
        // Built by hand instead of through run(), because the limit has to be set in the same
        // shell that starts the program, which then inherits it. The captured error text goes to a
        // directory of its own and so does not disturb the count of files at the end.
        std::string command = "ulimit -f 4 && env -u DISPLAY " + quote(GLYPHMILL_BINARY) + " " + quote(dir.file("long.emf"))
            + " " + format + " " + quote(target) + " 2>" + capture.file("err");
        int raw = std::system(command.c_str());
        // A program ended by the signal would not give status 1, so this also shows that the
        // failed write was handled as an ordinary error.
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << raw;
        EXPECT_EQ(glyphmill::test::read_file(capture.file("err")), "glyphmill: File too large.\n");
        EXPECT_EQ(glyphmill::test::read_file(target), "old");
    }
    // A temporary file left by a failed run would raise this number.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 4); // the source and three targets
}

TEST(CommandLine, APictureOfZeroPixelsIsAnErrorAndNoFile)
{
    TempDir dir;
    EmfBuilder emf;
    emf.header(0, 0).rectangle(1, 1, 5, 5).eof().write(dir.file("empty.emf"));
    RunResult r = run({ dir.file("empty.emf"), "BMP", dir.file("out.bmp") });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "glyphmill: The picture is 0 x 0 pixels, nothing to draw.\n");
    // The size has to be refused before a target appears.
    EXPECT_FALSE(glyphmill::test::file_exists(dir.file("out.bmp")));
}

TEST(CommandLine, SalvageConvertsTheRecordsBeforeTheBreakAndSaysWhere)
{
    TempDir dir;
    EmfBuilder emf;
    emf.header().text_w(1, 1, 60, 12, "kept");
    auto bytes = emf.bytes();
    // No EMR_EOF was added, so the length so far is the offset at which the broken record will
    // begin.
    std::size_t broken_at = bytes.size();
    // A record starts with its type and its size. This one claims 4096 bytes, but only these 8 are
    // there.
    for (std::uint32_t v : { 27u, 4096u })
        EmfBuilder::put_u32(bytes, v); // a record reaching past the end, and no EMR_EOF
    glyphmill::test::write_file(dir.file("broken.emf"), bytes);

    // The same file is converted twice: without the option it is refused and nothing is written,
    // which is what makes the target found after the second run the work of --salvage.
    RunResult refused = run({ dir.file("broken.emf"), "TXT", dir.file("out.txt") });
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "glyphmill: Metafile is not valid.\n");
    EXPECT_FALSE(glyphmill::test::file_exists(dir.file("out.txt")));

    RunResult salvaged = run({ "--salvage", dir.file("broken.emf"), "TXT", dir.file("out.txt") });
    // A salvaged file counts as a success, so the loss is told only by the warning.
    EXPECT_EQ(salvaged.status, 0) << salvaged.err;
    EXPECT_EQ(salvaged.err, "glyphmill: warning: The metafile is broken at byte " + std::to_string(broken_at)
            + ": only the records before it were converted.\n");
    EXPECT_EQ(glyphmill::test::read_file(dir.file("out.txt")), "kept\r\n");
}

TEST(CommandLine, TextsOutsideTheirRecordAreWarnedOf)
{
    TempDir dir;
    EmfBuilder emf;
    emf.header().text_w(1, 1, 60, 12, "fine");
    emf.text_w(1, 20, 60, 32, "lost");
    auto bytes = emf.eof().bytes();
    // The second text's count (at 44 in its record) claims 10^5 characters.
    std::size_t second = 108 + (bytes.size() - 108 - 20) / 2;
    // The count is stored low byte first. 04 00 00 00 becomes 04 86 01 00, which is 0x18604 or
    // 99844 characters.
    bytes[second + 44 + 1] = 0x86;
    bytes[second + 44 + 2] = 0x01;
    glyphmill::test::write_file(dir.file("texts.emf"), bytes);
    RunResult r = run({ dir.file("texts.emf"), "TXT", dir.file("out.txt") });
    // Unlike a broken record chain, a bad count inside one record does not make the file invalid:
    // the run succeeds without --salvage and only warns.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "glyphmill: warning: 1 text whose characters lie outside its record was left out.\n");
}

TEST(CommandLine, PictureSizeOptionsSetTheDrawnSize)
{
    TempDir dir;
    EmfBuilder emf;
    // The frame is 100 by 50 mm in units of 0.01 mm, on a device with 100 pixels to 100 mm. One
    // pixel for each millimetre gives the plain size of 100x50.
    emf.header(10000, 5000, 100, 100, 100, 100).text_w(1, 1, 60, 12, "x").eof();
    emf.write(dir.file("p.emf"));
    // Reads the width and height fields of the BMP header, at bytes 18 and 22. at() throws if the
    // file is too short to hold them.
    auto bmp_size = [&](const std::string& path) {
        std::string bmp = glyphmill::test::read_file(path);
        // Takes the two low bytes of the field, which is enough for the small sizes used here.
        auto u32 = [&](std::size_t at) {
            return static_cast<std::uint32_t>(static_cast<unsigned char>(bmp.at(at)))
                | static_cast<std::uint32_t>(static_cast<unsigned char>(bmp.at(at + 1))) << 8;
        };
        return std::to_string(u32(18)) + "x" + std::to_string(u32(22));
    };
    // A lone --width or --height sets the other side in proportion: 30 wide gives 15 high. With
    // both given the proportion is dropped, as 7x9 shows. --dpi 48 halves the size, so the plain
    // size belongs to 96. The rows use both spellings, with a space and with an equals sign.
    struct Case {
        std::vector<std::string> options;
        const char* size;
    } cases[] = {
        { {}, "100x50" },
        { { "--scale", "0.5" }, "50x25" },
        { { "--scale=2" }, "200x100" },
        { { "--dpi", "48" }, "50x25" },
        { { "--width", "30" }, "30x15" },
        { { "--height=10" }, "20x10" },
        { { "--width", "7", "--height", "9" }, "7x9" },
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.options;
        // The options come first and the source, format and target follow. Every row writes the
        // same target, so the size read afterwards depends on the run having replaced it, which is
        // why a failed status stops the test.
        args.insert(args.end(), { dir.file("p.emf"), "BMP", dir.file("p.bmp") });
        RunResult r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(bmp_size(dir.file("p.bmp")), c.size) << args.front();
    }
    RunResult bad = run({ "--scale", "fast", dir.file("p.emf"), "BMP", dir.file("bad.bmp") });
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "glyphmill: Scale fast is not a positive number.\n");
    EXPECT_FALSE(glyphmill::test::file_exists(dir.file("bad.bmp")));
    // The option is the last word, so there is nothing left for it to take as its value.
    RunResult missing = run({ dir.file("p.emf"), "BMP", "--width" });
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "glyphmill: Option --width needs a value.\n");
}

TEST(FormModel, ChangeFileExtFollowsThePlatformRule)
{
    using glyphmill::ChangeFileExt;
    // The last dot counts only when it comes after the last separator, slash or backslash. In
    // my.dir/pic the dot belongs to the directory, so the extension is appended. In a.b.c only the
    // last part is replaced, and an empty name becomes the bare extension.
    EXPECT_EQ(ChangeFileExt("report.xls", ".XLS"), "report.XLS");
    EXPECT_EQ(ChangeFileExt("my.dir/pic", ".HTML"), "my.dir/pic.HTML");
    EXPECT_EQ(ChangeFileExt("c:\\my.dir\\pic", ".HTML"), "c:\\my.dir\\pic.HTML");
    EXPECT_EQ(ChangeFileExt("", ".TIFF"), ".TIFF");
    EXPECT_EQ(ChangeFileExt("a.b.c", ".PDF"), "a.b.PDF");
    EXPECT_EQ(glyphmill::WithFullStop("Disk full"), "Disk full.");
    EXPECT_EQ(glyphmill::WithFullStop("I/O error 5"), "I/O error 5.");
    // A message that already ends in a stop does not get a second one.
    EXPECT_EQ(glyphmill::WithFullStop("done."), "done.");
}

// The everyday cases: mistakes told, pipes, many files, looking inside. Each row runs
// the real program; `err` is the whole of standard error unless `err_part` is set.
TEST(CommandLine, EverydayCases)
{
    TempDir dir;
    const std::string src = sample(dir);
    const std::string bad = dir.file("bad.emf");
    glyphmill::test::write_file(bad, { 1, 2, 3, 4, 5, 6, 7, 8 });
    // Both links reach the source under another name, so comparing path texts would not notice
    // that the target is the source.
    std::filesystem::create_symlink(src, dir.file("link.emf"));
    std::filesystem::create_hard_link(src, dir.file("hard.emf"));
    const std::string original = glyphmill::test::read_file(src);
    const std::string cut = dir.file("cut.emf");
    // Dropping the last 4 bytes cuts into EMR_EOF, which gives a file that is read almost to its
    // end before it fails and so has a detail to report.
    glyphmill::test::write_file(cut, std::vector<std::uint8_t>(original.begin(), original.end() - 4));
    // Part of an expected message, so the names and their order must match what the program
    // prints. A new format has to be added here too.
    const std::string formats = "TXT, CSV, EMF, WMF, BMP, HTML, XML, XLS, WK1, WQ1, RTF, PDF, TIFF, PNG, SVG, XLSX";
    // Defaults make the short rows strict: a row that names no output expects standard output to
    // be empty, and one without err_part expects exactly `err`.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
        bool err_part = false;
        std::string out = "";      // standard output, "*" for any
        // Left empty, no file is checked. The rows that aim at the source itself name it here,
        // with its original bytes, to show that it was not overwritten.
        std::string file = "";     // a file that must hold `content` afterwards
        std::string content = "";
        // Holds the path of the file to be piped in, since run() puts it behind the shell's input
        // redirection.
        std::string input = "";    // standard input
        std::string why = "";
    };
    // The rows share one directory and run in order, and most of them read the same source, so a
    // row that damaged it would make later rows fail too.
    const std::vector<Case> cases = {
        { { "--horz-tolerance", "-1", src, "CSV", dir.file("t.csv") }, 1,
            "glyphmill: The horizontal tolerance -1 is out of range (0 to 1000000)\n", false, "", "", "", "",
            "a negative tolerance made the sort spin for ever" },
        { { "--vert-tolerance=2000000", src, "CSV", dir.file("t.csv") }, 1,
            "glyphmill: The vertical tolerance 2000000 is out of range (0 to 1000000)\n" },
        { { "--horz-tolerance", "0", "--vert-tolerance", "1000000", src, "TXT", dir.file("edge.txt") }, 0, "", false,
            "", dir.file("edge.txt"), "Hello\r\n", "", "the bounds themselves are allowed" },
        { { src, "TXT", src }, 1, "glyphmill: The target " + src + " is the source file.\n", false, "", src, original,
            "", "the source used to be replaced by its text" },
        { { src, "CSV", dir.file("link.emf") }, 1,
            "glyphmill: The target " + dir.file("link.emf") + " is the source file.\n", false, "", src, original },
        { { src, "CSV", dir.file("hard.emf") }, 1,
            "glyphmill: The target " + dir.file("hard.emf") + " is the source file.\n", false, "", src, original },
        { { src, "JPEG", dir.file("jpeg.out") }, 0,
            "glyphmill: warning: JPEG is not a format, so plain text is written (formats: " + formats + ")\n", false, "",
            dir.file("jpeg.out"), "Hello\r\n", "", "an unknown word still writes text, and says so" },
        { { "--quiet", src, "PDFX", dir.file("q.out") }, 0, "", false, "", dir.file("q.out"), "Hello\r\n" },
        { { src, "txt", dir.file("lower.out") }, 0, "", false, "", dir.file("lower.out"), "Hello\r\n",
            "", "a keyword in any case is no unknown word" },
        { { "-", "TXT" }, 0, "", false, "Hello\r\n", "", "", src, "standard input, and standard output by default" },
        { { src, "CSV", "-" }, 0, "", false, "Hello", "", "", "", "'-' as target was a file named '-'" },
        { { "-", "TXT", dir.file("stdin.txt") }, 0, "", false, "", dir.file("stdin.txt"), "Hello\r\n", src },
        { { "-", "CSV" }, 1, "glyphmill: Metafile is not valid.\n", false, "", "", "", bad },
        { { "--format", "txt", src, dir.file("f.txt") }, 0, "", false, "", dir.file("f.txt"), "Hello\r\n" },
        { { "--format", "CSV", src, bad, dir.file("third.emf") }, 1,
            "glyphmill: Several sources need --output-dir DIR (see glyphmill --help).\n", false, "", "", "", "",
            "two sources took the second as the format" },
        { { "--output-dir", dir.file("o1"), src }, 1,
            "glyphmill: --output-dir needs --format FORMAT (see glyphmill --help).\n" },
        { { "--verbose", "--format", "TXT", "--output-dir", dir.file("v"), src }, 0,
            "glyphmill: " + src + " -> " + dir.file("v") + "/pic.TXT\n"
            "glyphmill: 1 of 1 files converted, 0 failed.\n" },
        { { "--open", src }, 1, "glyphmill: --open needs a display.\n" },
        { { "--quiet=yes" }, 1, "glyphmill: Option --quiet takes no value.\n" },
        { { "--jobs", "0", "--format", "CSV", "--output-dir", dir.file("o2"), src }, 1,
            "glyphmill: --jobs takes 1 to 1024, not 0.\n" },
        { { "--info", src, bad }, 1, "glyphmill: --info takes one SOURCE (see glyphmill --help).\n" },
        { { "--texts", src }, 0, "", false, "0\t0\tMS Sans Serif\t8\tHello\n" },
        { { "--texts", "-" }, 0, "", false, "0\t0\tMS Sans Serif\t8\tHello\n", "", "", src },
        { { "--info", bad }, 1, "glyphmill: Metafile is not valid.\n" },
        { { "-v", "--info", cut }, 1, "glyphmill: Metafile is not valid.\nglyphmill: detail: offset 0x", true, "", "",
            "", "", "--verbose says where the input broke in every mode" },
        { { "-v", "-", "CSV" }, 1, "glyphmill: Metafile is not valid.\nglyphmill: detail: offset 0x", true, "", "", "",
            cut },
        { { "-v", "--format", "CSV", "--output-dir", dir.file("o3"), cut }, 1,
            "glyphmill: " + cut + ": Metafile is not valid.\nglyphmill: " + cut + ": detail: offset 0x", true },
    };
    for (const Case& c : cases) {
        // The label joins the arguments and the reason, since a failure inside the loop would
        // otherwise not tell which row it came from.
        std::string label;
        for (const auto& a : c.args)
            label += a + " ";
        label += "(" + c.why + ")";
        // Working in the temporary directory means that a file wrongly created under a relative
        // name, such as one called "-", does not land in the directory the tests were started
        // from.
        RunResult r = run(c.args, dir.path(), c.input);
        EXPECT_EQ(r.status, c.status) << label << "\n" << r.err;
        // Set for the rows whose message goes on with an offset. They fix the text only up to the
        // 0x.
        if (c.err_part) {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << label << "\n" << r.err;
        } else {
            EXPECT_EQ(r.err, c.err) << label;
        }
        if (c.out != "*") {
            EXPECT_EQ(r.out, c.out) << label;
        }
        if (!c.file.empty()) {
            EXPECT_EQ(glyphmill::test::read_file(c.file), c.content) << label;
        }
    }
}

TEST(CommandLine, OutputDirConvertsEachSourceAndGoesOnPastABadOne)
{
    TempDir dir;
    const std::string a = sample(dir, "a.emf");
    EmfBuilder emf;
    emf.header().text_w(1, 1, 60, 12, "World").eof();
    const std::string b = emf.write(dir.file("b.emf"));
    const std::string bad = dir.file("bad.emf");
    glyphmill::test::write_file(bad, { 1, 2, 3, 4, 5, 6, 7, 8 });
    std::filesystem::create_directory(dir.file("sub"));
    // The same file name in another directory leads to the same target, out/a.TXT, and so provokes
    // a clash. The directory is created just above because the sample is written into it.
    const std::string again = sample(dir, "sub/a.emf");
    for (const char* jobs : { "1", "4" }) {
        // A separate directory for each job count, so that the second round cannot pass on files
        // left by the first.
        const std::string out = dir.file(std::string("out") + jobs);
        // Five sources: a and b convert, while the invalid file, the missing one and the second
        // a.emf fail. The good source b stands after two bad ones, which shows that a failure does
        // not stop the run.
        RunResult r = run({ "--format", "TXT", "--output-dir", out, "--jobs", jobs, a, bad, dir.file("none.emf"), b, again });
        // One failure is enough for status 1, even though two files were written.
        EXPECT_EQ(r.status, 1) << jobs;
        EXPECT_EQ(glyphmill::test::read_file(out + "/a.TXT"), "Hello\r\n");
        EXPECT_EQ(glyphmill::test::read_file(out + "/b.TXT"), "World\r\n");
        EXPECT_FALSE(glyphmill::test::file_exists(out + "/bad.TXT"));
        // One line per failure, in whatever order the jobs end, then the summary.
        EXPECT_NE(r.err.find("glyphmill: " + bad + ": Metafile is not valid.\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("glyphmill: " + dir.file("none.emf") + ": Source file is not exists.\n"), std::string::npos);
        EXPECT_NE(r.err.find("glyphmill: " + again + ": " + out + "/a.TXT would be written again, after " + a + ".\n"),
            std::string::npos) << r.err;
        // Takes the text from the last program prefix onward, so the summary must be the final
        // line however the jobs finished.
        EXPECT_EQ(r.err.substr(r.err.rfind("glyphmill: ")), "glyphmill: 2 of 5 files converted, 3 failed.\n");
    }
    // Each job's code page is the command's, whichever thread runs it.
    EmfBuilder czech;
    // This letter, U+0159, is F8 in 1250 and does not exist in 1252. A thread that fell back to
    // 1252 would write a question mark instead.
    czech.header().text_w(1, 1, 60, 12, "\xC5\x99").eof();
    const std::string c = czech.write(dir.file("c.emf"));
    RunResult page = run({ "--code-page", "1250", "--jobs", "3", "--format", "TXT", "--output-dir", dir.file("cp"), a, b, c });
    EXPECT_EQ(page.status, 0) << page.err;
    EXPECT_EQ(glyphmill::test::read_file(dir.file("cp/c.TXT")), "\xF8\r\n");
    RunResult ok = run({ "--format", "CSV", "--output-dir", dir.file("good"), a, b });
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.err, "") << "success stays silent";
    // CSV output has no line end after its last row, unlike the text format.
    EXPECT_EQ(glyphmill::test::read_file(dir.file("good/b.CSV")), "World");
}

TEST(CommandLine, InfoTellsTypeSizeCountsEmfPlusAndTheDescription)
{
    TempDir dir;
    EmfBuilder emf;
    emf.header().text_w(1, 1, 60, 12, "Hello").text_w(100, 40, 160, 52, "There");
    // EMR_COMMENT whose data starts with the EMF+ identifier ([MS-EMFPLUS] 2.3.3).
    emf.raw(70, { 8, 0, 0, 0, 0x45, 0x4D, 0x46, 0x2B, 0, 0, 0, 0 });
    emf.eof();
    const std::string file = emf.write(dir.file("plus.emf"));
    RunResult r = run({ "--info", file });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("type: EMF\n"), std::string::npos) << r.out;
    // The header, two texts, the comment and EMR_EOF make five: the count takes in the records
    // that frame the file as well.
    EXPECT_NE(r.out.find("records: 5\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("texts: 2\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("EMF+ records: present (1)\n"), std::string::npos) << r.out;
    // Only the label is checked, not what follows it.
    EXPECT_NE(r.out.find("description: "), std::string::npos) << r.out;
    RunResult plain = run({ "--info", sample(dir) });
    EXPECT_NE(plain.out.find("EMF+ records: none\n"), std::string::npos) << plain.out;
}

TEST(CommandLine, StandardInputPastTheLimitIsAClearError)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string bytes(3000, 'x');
    // The whole text is written before anything reads it, which works in one thread only because
    // 3000 bytes fit into the pipe's buffer.
    ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fds[1]);
    try {
        (void)glyphmill::ReadBounded(fds[0], 1000);
        // Reached only if ReadBounded returns instead of throwing, which would otherwise let the
        // test pass unnoticed.
        ADD_FAILURE() << "no error past the limit";
    } catch (const glyphmill::Error& error) {
        EXPECT_EQ(std::string(error.what()), "Standard input holds more than 1000 bytes, more than a source may have");
    }
    close(fds[0]);
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], bytes.data(), 1000), 1000);
    // The writing end must be closed before the read. At exactly the limit the reader can learn
    // that nothing more follows only from the end of the pipe, and it would wait for ever if this
    // end stayed open.
    close(fds[1]);
    EXPECT_EQ(glyphmill::ReadBounded(fds[0], 1000).size(), 1000u) << "exactly the limit is allowed";
    close(fds[0]);
}

TEST(CommandLine, EveryOptionOfTheTableIsInTheHelp)
{
    // Looks for the name behind two spaces and the alias behind a comma, the way the help sets out
    // its list, so a name that merely turns up inside a sentence does not normally count. Alias
    // may be null for an option that has none.
    const std::string help = glyphmill::HelpText();
    for (const auto& row : glyphmill::CommandLineOptions()) {
        EXPECT_NE(help.find(std::string("  ") + row.Name), std::string::npos) << row.Name;
        if (row.Alias) {
            EXPECT_NE(help.find(std::string(", ") + row.Alias), std::string::npos) << row.Alias;
        }
    }
}

TEST(CommandLine, AnHtmlPageWithPicturesNeedsARealTargetWhileRtfGoesToAPipe)
{
    TempDir dir;
    EmfBuilder emf;
    // The small 2 by 2 bitmap is what makes the HTML more than one file. With the text alone this
    // refusal would not be put to the test.
    emf.header().text_w(1, 1, 60, 12, "Hello").stretch_dibits_24(1, 20, 2, 2, { { 0xFF0000, 0x00FF00 }, { 0x0000FF, 0xFFFFFF } }).eof();
    const std::string file = emf.write(dir.file("pic.emf"));
    RunResult html = run({ file, "HTML", "-" }, dir.path());
    EXPECT_EQ(html.status, 1);
    EXPECT_EQ(html.err, "glyphmill: The HTML output is more than one file (its pictures lie beside it): give a target file.\n");
    // The refusal has to come before any of the page is written, or the reader of the pipe would
    // get a broken start.
    EXPECT_EQ(html.out, "");
    // The RTF's body file is a temporary of its own, so the document streams out whole.
    RunResult rtf = run({ file, "RTF", "-" }, dir.path());
    EXPECT_EQ(rtf.status, 0) << rtf.err;
    glyphmill::test::write_file(dir.file("piped.rtf"), std::vector<std::uint8_t>(rtf.out.begin(), rtf.out.end()));
    RunResult direct = run({ file, "RTF", dir.file("direct.rtf") });
    // The piped bytes must equal those of a run with a named target, so going through standard
    // output may neither add nor change anything.
    EXPECT_EQ(rtf.out, glyphmill::test::read_file(dir.file("direct.rtf")));
    EXPECT_EQ(rtf.out.rfind("{\\rtf", 0), 0u);
    // Nothing is left behind beside the sources.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++files;
    // The source, piped.rtf written by the test itself, and direct.rtf. The program ran in this
    // directory, so a stray file under a relative name would be counted too.
    EXPECT_EQ(files, 3u);
}

TEST(CommandLine, JobsOnSeveralThreadsWriteWhatOneThreadWrites)
{
    // Pictures go through the font resolver and cairo, shared by the threads.
    TempDir dir;
    std::vector<std::string> args;
    // Each picture differs in width, font height and text, and the typeface alternates, so a
    // thread that picked up another job's font or size would change the bytes of its file.
    for (int i = 0; i < 8; ++i) {
        EmfBuilder emf;
        emf.header(4000 + i * 300, 3000).font(1, -12 - i, i % 2 ? "Times New Roman" : "Arial").select_object(1);
        emf.text_w(10, 10 + i, 200, 30, "Row " + std::to_string(i)).rectangle(5, 40, 90 + i * 7, 80).eof();
        args.push_back(emf.write(dir.file("p" + std::to_string(i) + ".emf")));
    }
    for (const char* format : { "BMP", "WMF", "XLS" }) {
        for (const char* jobs : { "1", "8" }) {
            // Format and job count together name the directory, BMP1 beside BMP8 for example, so
            // neither run overwrites what the other is compared with.
            std::vector<std::string> command = { "--format", format, "--output-dir", dir.file(std::string(format) + jobs),
                "--jobs", jobs };
            command.insert(command.end(), args.begin(), args.end());
            RunResult r = run(command);
            EXPECT_EQ(r.status, 0) << r.err;
        }
        for (int i = 0; i < 8; ++i) {
            const std::string name = "/p" + std::to_string(i) + "." + format;
            // The single-job run serves as the reference, and the files are compared byte by byte,
            // so output that varied from run to run would fail here as well.
            EXPECT_EQ(glyphmill::test::read_file(dir.file(std::string(format) + "8") + name),
                glyphmill::test::read_file(dir.file(std::string(format) + "1") + name))
                << format << name;
        }
    }
}
