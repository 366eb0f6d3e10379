// Runs the real program, as a user would, without a display.
#include "app/form_model.h"
#include "tests/emf_builder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sys/wait.h>

using glyphmill::test::EmfBuilder;
using glyphmill::test::TempDir;

namespace {

struct RunResult {
    int status;
    std::string out;
    std::string err;
};

std::string quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

RunResult run(const std::vector<std::string>& args, const std::string& cwd = "")
{
    TempDir capture;
    std::string command = "env -u DISPLAY ";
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
    EXPECT_EQ(glyphmill::test::read_file(dir.file("pic.TXT")), "Hello\r\n");
}

TEST(CommandLine, ThirdArgumentIsTheTargetUnchanged)
{
    TempDir dir;
    sample(dir);
    RunResult r = run({ dir.file("pic.emf"), "anything", dir.file("out.text") });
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
    const Case cases[] = {
        { { dir.file("missing.emf"), "TXT" }, "glyphmill: Source file is not exists.\n" },
        { { dir.file("pic.emf") }, "glyphmill: Target file is not specified.\n" },
        { { dir.file("pic.emf"), "TXT", dir.path() + "/no/such/dir/out.txt" }, "glyphmill: File not found.\n" },
        { { "--code-page", "42", dir.file("pic.emf") },
            "glyphmill: Code page 42 is not supported (one of 874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258)\n" },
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
    glyphmill::test::write_file(dir.file("bad.emf"), { 1, 2, 3, 4, 5, 6, 7, 8 });
    RunResult r = run({ dir.file("bad.emf"), "CSV" });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "glyphmill: Metafile is not valid.\n");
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
        std::size_t eof_at = bytes.size() - 16;
        EXPECT_EQ(verbose.err,
            "glyphmill: Metafile is not valid.\n"
            "glyphmill: detail: offset 0x"
                + fmt::format("{:X} ({})", eof_at, eof_at) + ", EMR_EOF: its size 20 runs past the end (16 bytes left)\n")
            << flag;
    }
    RunResult missing = run({ "--verbose", dir.file("none.emf"), "CSV" });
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
    emf.header().map_mode(8).viewport_ext(96, 96).window_ext(2540, 2540);
    emf.text_w(2540, 2540, 3540, 2940, "Hello", 2540, 2540).eof();
    emf.write(dir.file("pic.emf"));
    RunResult mended = run({ "--set", "Layout=grid", dir.file("pic.emf"), "RTF", dir.file("mended.rtf") });
    RunResult raw = run({ "--raw-units", dir.file("pic.emf"), "RTF", dir.file("raw.rtf") });
    RunResult picture = run({ "--raw-units", "--layout=table", dir.file("pic.emf"), "BMP", dir.file("pic.bmp") });
    EXPECT_EQ(mended.status, 0) << mended.err;
    EXPECT_EQ(raw.status, 0) << raw.err;
    EXPECT_EQ(picture.status, 0) << picture.err;
    const std::string mended_rtf = glyphmill::test::read_file(dir.file("mended.rtf"));
    const std::string raw_rtf = glyphmill::test::read_file(dir.file("raw.rtf"));
    EXPECT_NE(mended_rtf.find("Hello"), std::string::npos);
    EXPECT_NE(raw_rtf.find("Hello"), std::string::npos);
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
    EXPECT_EQ(glyphmill::test::read_file(dir.file("-odd.TXT")), "caf\xE9\r\n");
    RunResult help = run({ "--help" });
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: glyphmill"), std::string::npos);
    RunResult version = run({ "--version" });
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("glyphmill ", 0), 0u);
}

TEST(CommandLine, PictureSizeOptionsSetTheDrawnSize)
{
    TempDir dir;
    EmfBuilder emf;
    emf.header(10000, 5000, 100, 100, 100, 100).text_w(1, 1, 60, 12, "x").eof();
    emf.write(dir.file("p.emf"));
    auto bmp_size = [&](const std::string& path) {
        std::string bmp = glyphmill::test::read_file(path);
        auto u32 = [&](std::size_t at) {
            return static_cast<std::uint32_t>(static_cast<unsigned char>(bmp.at(at)))
                | static_cast<std::uint32_t>(static_cast<unsigned char>(bmp.at(at + 1))) << 8;
        };
        return std::to_string(u32(18)) + "x" + std::to_string(u32(22));
    };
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
        args.insert(args.end(), { dir.file("p.emf"), "BMP", dir.file("p.bmp") });
        RunResult r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(bmp_size(dir.file("p.bmp")), c.size) << args.front();
    }
    RunResult bad = run({ "--scale", "fast", dir.file("p.emf"), "BMP", dir.file("bad.bmp") });
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "glyphmill: Scale fast is not a positive number.\n");
    EXPECT_FALSE(glyphmill::test::file_exists(dir.file("bad.bmp")));
    RunResult missing = run({ dir.file("p.emf"), "BMP", "--width" });
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "glyphmill: Option --width needs a value.\n");
}

TEST(FormModel, ChangeFileExtFollowsThePlatformRule)
{
    using glyphmill::ChangeFileExt;
    EXPECT_EQ(ChangeFileExt("report.xls", ".XLS"), "report.XLS");
    EXPECT_EQ(ChangeFileExt("my.dir/pic", ".HTML"), "my.dir/pic.HTML");
    EXPECT_EQ(ChangeFileExt("c:\\my.dir\\pic", ".HTML"), "c:\\my.dir\\pic.HTML");
    EXPECT_EQ(ChangeFileExt("", ".TIFF"), ".TIFF");
    EXPECT_EQ(ChangeFileExt("a.b.c", ".PDF"), "a.b.PDF");
    EXPECT_EQ(glyphmill::WithFullStop("Disk full"), "Disk full.");
    EXPECT_EQ(glyphmill::WithFullStop("I/O error 5"), "I/O error 5.");
    EXPECT_EQ(glyphmill::WithFullStop("done."), "done.");
}
