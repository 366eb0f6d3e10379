// The one-call conversion: files and bytes, options per conversion, several threads.
#include "glyphmill/convert.h"

#include "export/vex_export.h"
#include "platform/runtime/codepage.h"
#include "platform/io/errors.h"
#include "tests/emf_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

using glyphmill::test::EmfBuilder;
using glyphmill::test::TempDir;

namespace {

// The two pointers pick the vector's iterator constructor, so the result is a copy that no longer
// depends on `text`.
std::vector<std::byte> bytes_of(const std::string& text)
{
    // `std::string` holds `char`, while the conversion takes `std::byte`. The cast only changes
    // how the same bytes are viewed.
    const auto* begin = reinterpret_cast<const std::byte*>(text.data());
    return { begin, begin + text.size() };
}

std::string text_of(const std::vector<std::byte>& bytes)
{
    // Passing the length as well keeps zero bytes inside binary output. From the pointer alone the
    // string would end at the first one.
    return { reinterpret_cast<const char*>(bytes.data()), bytes.size() };
}

// Two texts 100 units apart on one line: one column at a tolerance of 120, two at 10.
std::vector<std::byte> two_texts()
{
    EmfBuilder emf;
    emf.header().text_w(0, 0, 50, 12, "left").text_w(100, 0, 150, 12, "right").eof();
    TempDir dir;
    // `dir` is destroyed only after the return value is built, so the file still exists while it
    // is read. The caller gets bytes with no file behind them.
    return bytes_of(glyphmill::test::read_file(emf.write(dir.file("two.emf"))));
}

} // namespace

TEST(Convert, BytesAndFilesGiveTheSameOutputInEveryOneFileFormat)
{
    TempDir dir;
    const std::vector<std::byte> source = two_texts();
    const std::string file = dir.file("two.emf");
    // The same picture goes in as a file and as bytes, so a difference below can only come from
    // the route taken, not from the input.
    glyphmill::test::write_file(file, std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(source.data()),
                                          reinterpret_cast<const std::uint8_t*>(source.data()) + source.size()));
    // "csv" is in lower case on purpose of coverage: the format name has to be found whatever its
    // case, or this pass would throw.
    for (const char* format : { "TXT", "csv", "XML", "XLS", "WK1", "WQ1", "RTF", "BMP", "TIFF", "EMF", "WMF" }) {
        const std::string target = dir.file(std::string("out.") + format);
        glyphmill::convert(file, target, format);
        EXPECT_EQ(text_of(glyphmill::convert(source, format)), glyphmill::test::read_file(target)) << format;
        // Third route, bytes to file. The target keeps its name from pass to pass, so a conversion
        // must also replace the longer or shorter output of the format before it.
        glyphmill::convert(source, dir.file("from_bytes"), format);
        EXPECT_EQ(glyphmill::test::read_file(dir.file("from_bytes")), glyphmill::test::read_file(target)) << format;
    }
}

TEST(Convert, OptionsAreTheConversionsOwnOnEveryThread)
{
    const std::vector<std::byte> source = two_texts();
    glyphmill::Options wide;
    glyphmill::Options narrow;
    // The texts' left edges are 100 units apart. That is more than 10, so this run splits them,
    // while the default tolerance in `wide` keeps them together.
    narrow.horz_tolerance = 10;
    const std::string one_column = text_of(glyphmill::convert(source, "CSV", wide));
    const std::string two_columns = text_of(glyphmill::convert(source, "CSV", narrow));
    // If both outputs were equal, a thread that used another thread's options would go unnoticed,
    // so the test stops here.
    ASSERT_NE(one_column, two_columns);
    std::vector<std::thread> threads;
    // One counter for each thread. No two threads write the same element, so the vector needs no
    // lock.
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t) {
        // `t` is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference and outlives them, since they are joined below.
        threads.emplace_back([&, t] {
            // Odd threads take the narrow tolerance and even ones the wide, so four of each run
            // side by side.
            const glyphmill::Options& options = t % 2 ? narrow : wide;
            const std::string& expected = t % 2 ? two_columns : one_column;
            for (int i = 0; i < 50; ++i)
                wrong[static_cast<std::size_t>(t)] += text_of(glyphmill::convert(source, "CSV", options)) != expected;
        });
    }
    // The counters may be read only after every thread has ended.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

TEST(Convert, CodePageAndPropertiesComeFromTheOptions)
{
    EmfBuilder emf;
    // The two bytes are the UTF-8 form of the letter, which `text_w` stores as a single UTF-16
    // unit.
    emf.header().text_w(0, 0, 50, 12, "\xC5\x99").eof(); // U+0159, in 1250 only
    TempDir dir;
    const std::vector<std::byte> source = bytes_of(glyphmill::test::read_file(emf.write(dir.file("r.emf"))));
    glyphmill::Options czech;
    czech.code_page = 1250;
    EXPECT_EQ(text_of(glyphmill::convert(source, "TXT", czech)), "\xF8\r\n");
    // With default options the letter has no place in the code page and becomes a question mark.
    EXPECT_EQ(text_of(glyphmill::convert(source, "TXT")), "?\r\n");
    // The run with page 1250 must not leave its page behind on the calling thread.
    EXPECT_EQ(glyphmill::AnsiCodePage(), 1252);
    glyphmill::Options titled;
    titled.properties = { { "Properties.Title", "Quarterly" } };
    EXPECT_NE(text_of(glyphmill::convert(source, "HTML", titled)).find("<title>Quarterly</title>"), std::string::npos);
}

TEST(Convert, MistakesAreErrorsBeforeAnythingIsWritten)
{
    TempDir dir;
    const std::vector<std::byte> source = two_texts();
    const std::string file = dir.file("two.emf");
    glyphmill::convert(source, file, "EMF");
    const std::string original = glyphmill::test::read_file(file);
    // A hard link gives the same file a second name. Comparing path strings would not notice that
    // source and target are one file.
    std::filesystem::create_hard_link(file, dir.file("same.emf"));
    struct Case {
        std::function<void()> call;
        std::string message;
    };
    // Each of the options below carries a single mistake, so the message expected for it cannot
    // come from another one.
    glyphmill::Options negative;
    negative.horz_tolerance = -1;
    glyphmill::Options absurd;
    // One above the upper limit of 1000000 that the message quotes.
    absurd.vert_tolerance = 1000001;
    glyphmill::Options page;
    page.code_page = 42;
    glyphmill::Options layout;
    layout.layout = "no-such-layout";
    glyphmill::Options property;
    property.properties = { { "NoSuch", "1" } };
    // The thread's globals, as the design's classes see them, stay as they were.
    const std::int32_t horz = glyphmill::HorzTolerance;
    // The lambdas capture by reference and run inside this test, while the options and paths they
    // use are still alive.
    const Case cases[] = {
        { [&] { glyphmill::convert(file, dir.file("same.emf"), "TXT"); },
            "The target " + dir.file("same.emf") + " is the source file" },
        { [&] { glyphmill::convert(file, dir.file("x"), "JPEG"); },
            "Unknown format JPEG (one of TXT, CSV, EMF, WMF, BMP, HTML, XML, XLS, WK1, WQ1, RTF, PDF, TIFF, PNG, SVG, XLSX)" },
        { [&] { glyphmill::convert(file, dir.file("x"), "CSV", negative); },
            "The horizontal tolerance -1 is out of range (0 to 1000000)" },
        { [&] { glyphmill::convert(file, dir.file("x"), "CSV", absurd); },
            "The vertical tolerance 1000001 is out of range (0 to 1000000)" },
        { [&] { glyphmill::convert(file, dir.file("x"), "CSV", page); }, "Code page 42 is not supported" },
        { [&] { glyphmill::convert(file, dir.file("x"), "CSV", layout); },
            "'no-such-layout' is not a valid value for Layout (one of grid, table)" },
        { [&] { glyphmill::convert(file, dir.file("x"), "TXT", property); },
            "TVexExportToText has no published property NoSuch" },
    };
    for (const Case& c : cases) {
        try {
            c.call();
            // Reached only when the call returned normally. It records a failure and lets the
            // remaining cases run.
            ADD_FAILURE() << "no error: " << c.message;
        } catch (const glyphmill::Error& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
        EXPECT_FALSE(glyphmill::test::file_exists(dir.file("x"))) << c.message;
        // This matters most for the first case, where the target is the source under its other
        // name and writing would destroy it.
        EXPECT_EQ(glyphmill::test::read_file(file), original) << c.message;
        EXPECT_EQ(glyphmill::HorzTolerance, horz) << c.message;
        EXPECT_EQ(glyphmill::AnsiCodePage(), 1252) << c.message;
    }
}

TEST(Convert, ANegativeToleranceSetThroughTheGlobalsIsAnError)
{
    // The design's classes read the thread's globals; a run refuses what would make
    // the grid's sort spin.
    TempDir dir;
    glyphmill::TMetafile metafile;
    const std::vector<std::byte> source = two_texts();
    metafile.LoadFromBytes(std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(source.data()),
        reinterpret_cast<const std::uint8_t*>(source.data()) + source.size()));
    const std::int32_t horz = glyphmill::HorzTolerance;
    // Two values below the range and the first one above it.
    for (std::int32_t value : { -1, -5, glyphmill::MaxTolerance + 1 }) {
        glyphmill::HorzTolerance = value;
        EXPECT_THROW(glyphmill::CreateExporter(1)->Execute(&metafile, dir.file("out.csv")), glyphmill::Error) << value;
        // EXPECT_THROW does not leave the test on failure, so the global is put back in either
        // case and later tests see the old value.
        glyphmill::HorzTolerance = horz;
        EXPECT_FALSE(glyphmill::test::file_exists(dir.file("out.csv")));
    }
}

TEST(Convert, TheLayoutByNameReachesTheTableFormatsAndThePicturesIgnoreIt)
{
    const std::vector<std::byte> source = two_texts();
    glyphmill::Options table;
    table.layout = "table";
    glyphmill::Options grid;
    grid.layout = "grid";
    // Naming the grid gives what no name gives, so this also fixes grid as the default layout.
    EXPECT_EQ(text_of(glyphmill::convert(source, "CSV", grid)), text_of(glyphmill::convert(source, "CSV")));
    (void)glyphmill::convert(source, "CSV", table); // a known name converts
    EXPECT_EQ(text_of(glyphmill::convert(source, "BMP", table)), text_of(glyphmill::convert(source, "BMP")));
    glyphmill::Options raw;
    raw.raw_units = true;
    // `raw_units` is likewise without effect on a picture.
    EXPECT_EQ(text_of(glyphmill::convert(source, "BMP", raw)), text_of(glyphmill::convert(source, "BMP")));
}
