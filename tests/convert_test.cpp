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

// Copies by length, so zero bytes inside binary output are kept.
std::vector<std::byte> bytes_of(const std::string& text)
{
    const auto* begin = reinterpret_cast<const std::byte*>(text.data());
    return { begin, begin + text.size() };
}

std::string text_of(const std::vector<std::byte>& bytes)
{
    // The size is passed along because a string made from the pointer alone would stop at the
    // first zero byte, and most formats compared here are binary.
    return { reinterpret_cast<const char*>(bytes.data()), bytes.size() };
}

// Two texts 100 units apart on one line: one column at a tolerance of 120, two at 10.
std::vector<std::byte> two_texts()
{
    // The builder's file is written and read back, so the tests get the same bytes a metafile on
    // disk has. The returned vector is a copy of its own and needs nothing from the directory
    // afterwards.
    EmfBuilder emf;
    emf.header().text_w(0, 0, 50, 12, "left").text_w(100, 0, 150, 12, "right").eof();
    TempDir dir;
    return bytes_of(glyphmill::test::read_file(emf.write(dir.file("two.emf"))));
}

} // namespace

// Takes three routes to each format, file to file, bytes to memory and bytes to file, and demands
// the same bytes from all of them. The file-to-file result is the one the other two are held
// against.
TEST(Convert, BytesAndFilesGiveTheSameOutputInEveryOneFileFormat)
{
    TempDir dir;
    const std::vector<std::byte> source = two_texts();
    const std::string file = dir.file("two.emf");
    // write_file takes uint8_t while the conversion takes std::byte, hence the casts over the same
    // range.
    glyphmill::test::write_file(file, std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(source.data()),
                                          reinterpret_cast<const std::uint8_t*>(source.data()) + source.size()));
    // "csv" is in lower case on purpose: a format name must be accepted whatever its case.
    for (const char* format : { "TXT", "csv", "XML", "XLS", "WK1", "WQ1", "RTF", "BMP", "TIFF", "EMF", "WMF" }) {
        const std::string target = dir.file(std::string("out.") + format);
        glyphmill::convert(file, target, format);
        EXPECT_EQ(text_of(glyphmill::convert(source, format)), glyphmill::test::read_file(target)) << format;
        // This target has no extension, so the format can come from the argument alone. Each round
        // writes over the result of the round before.
        glyphmill::convert(source, dir.file("from_bytes"), format);
        EXPECT_EQ(glyphmill::test::read_file(dir.file("from_bytes")), glyphmill::test::read_file(target)) << format;
    }
}

TEST(Convert, OptionsAreTheConversionsOwnOnEveryThread)
{
    const std::vector<std::byte> source = two_texts();
    glyphmill::Options wide;
    glyphmill::Options narrow;
    narrow.horz_tolerance = 10;
    // Both expected texts are made before a thread starts, so they cannot be touched by options
    // mixing between threads.
    const std::string one_column = text_of(glyphmill::convert(source, "CSV", wide));
    const std::string two_columns = text_of(glyphmill::convert(source, "CSV", narrow));
    // If both tolerances gave the same text, a thread using the other's options would go unnoticed
    // and the test would prove nothing.
    ASSERT_NE(one_column, two_columns);
    std::vector<std::thread> threads;
    // One counter per thread: each thread writes to its own element, so no lock is needed, and the
    // vector is never resized while they run.
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while threads are starting; the rest
        // is shared by reference and outlives them, as they are joined below.
        threads.emplace_back([&, t] {
            // Odd threads use the narrow tolerance and even ones the wide, four of each, so both
            // settings are in use at the same time.
            const glyphmill::Options& options = t % 2 ? narrow : wide;
            const std::string& expected = t % 2 ? two_columns : one_column;
            // Each text that differs from the expected one adds 1, so a counter ends between 0 and
            // 50.
            for (int i = 0; i < 50; ++i)
                wrong[static_cast<std::size_t>(t)] += text_of(glyphmill::convert(source, "CSV", options)) != expected;
        });
    }
    // Joining must come before the counters are read, or the comparison would race with the
    // threads that write them.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

TEST(Convert, CodePageAndPropertiesComeFromTheOptions)
{
    EmfBuilder emf;
    // The builder is given UTF-8: C5 99 is the two-byte form of U+0159.
    emf.header().text_w(0, 0, 50, 12, "\xC5\x99").eof(); // U+0159, in 1250 only
    TempDir dir;
    const std::vector<std::byte> source = bytes_of(glyphmill::test::read_file(emf.write(dir.file("r.emf"))));
    glyphmill::Options czech;
    czech.code_page = 1250;
    // In 1250 the character is the single byte F8. The next conversion gets no options, falls back
    // to 1252, which lacks the character, and must write "?".
    EXPECT_EQ(text_of(glyphmill::convert(source, "TXT", czech)), "\xF8\r\n");
    EXPECT_EQ(text_of(glyphmill::convert(source, "TXT")), "?\r\n");
    // The 1250 of the first conversion must not stay behind in the caller's setting.
    EXPECT_EQ(glyphmill::AnsiCodePage(), 1252);
    glyphmill::Options titled;
    // The dotted name reaches a property inside another object; the HTML title shows that the
    // value arrived there.
    titled.properties = { { "Properties.Title", "Quarterly" } };
    EXPECT_NE(text_of(glyphmill::convert(source, "HTML", titled)).find("<title>Quarterly</title>"), std::string::npos);
}

TEST(Convert, MistakesAreErrorsBeforeAnythingIsWritten)
{
    TempDir dir;
    const std::vector<std::byte> source = two_texts();
    const std::string file = dir.file("two.emf");
    // Makes a real source file; its content is kept so that each case can show the source was not
    // written to.
    glyphmill::convert(source, file, "EMF");
    const std::string original = glyphmill::test::read_file(file);
    // A hard link is the same file under a second name, so comparing the two paths as text would
    // not reveal that the target is the source.
    std::filesystem::create_hard_link(file, dir.file("same.emf"));
    // A call that must fail, with the full text of the error it must give.
    struct Case {
        std::function<void()> call;
        std::string message;
    };
    glyphmill::Options negative;
    // The first value below the range; the vertical tolerance that follows is the first one above
    // it, 1000001 against a limit of 1000000.
    negative.horz_tolerance = -1;
    glyphmill::Options absurd;
    absurd.vert_tolerance = 1000001;
    glyphmill::Options page;
    page.code_page = 42;
    glyphmill::Options layout;
    layout.layout = "no-such-layout";
    glyphmill::Options property;
    property.properties = { { "NoSuch", "1" } };
    // The thread's globals, as the design's classes see them, stay as they were.
    const std::int32_t horz = glyphmill::HorzTolerance;
    // The lambdas refer to the options and paths above, which therefore have to live until the
    // loop below is done.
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
            // Reached if the call returns normally. ADD_FAILURE records this without leaving the
            // test, so the remaining cases still run.
            ADD_FAILURE() << "no error: " << c.message;
        } catch (const glyphmill::Error& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
        // The mistake has to be found before the target is opened, so not even an empty file may
        // appear.
        EXPECT_FALSE(glyphmill::test::file_exists(dir.file("x"))) << c.message;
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
    // Loaded straight from memory, because the exporter is used here directly and works on a
    // metafile object, not through convert.
    metafile.LoadFromBytes(std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(source.data()),
        reinterpret_cast<const std::uint8_t*>(source.data()) + source.size()));
    const std::int32_t horz = glyphmill::HorzTolerance;
    // Two values below the range and the first one above it.
    for (std::int32_t value : { -1, -5, glyphmill::MaxTolerance + 1 }) {
        glyphmill::HorzTolerance = value;
        EXPECT_THROW(glyphmill::CreateExporter(1)->Execute(&metafile, dir.file("out.csv")), glyphmill::Error) << value;
        // EXPECT_THROW catches whatever is thrown and carries on, so the tolerance is put back in
        // every round and a bad value cannot leak into later tests.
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
    // Naming "grid" must change nothing, which makes it the default layout.
    EXPECT_EQ(text_of(glyphmill::convert(source, "CSV", grid)), text_of(glyphmill::convert(source, "CSV")));
    (void)glyphmill::convert(source, "CSV", table); // a known name converts
    // A picture has no cells to lay out, so a layout is accepted and has no effect instead of
    // being an error. The same goes for raw units below.
    EXPECT_EQ(text_of(glyphmill::convert(source, "BMP", table)), text_of(glyphmill::convert(source, "BMP")));
    glyphmill::Options raw;
    raw.raw_units = true;
    EXPECT_EQ(text_of(glyphmill::convert(source, "BMP", raw)), text_of(glyphmill::convert(source, "BMP")));
}

namespace {

// Texts in every state TXT and CSV read (mapping, world transform, saved DC, font,
// alignment, colours) between records neither reads (object selection and deletion,
// a polygon-less stroke), with shapes and pictures among them.
std::vector<std::uint8_t> every_kind_of_record()
{
    // The order matters. "moved" is placed under a window origin that restore_dc takes back before
    // "back", so losing the save or the restore would shift a text. "shifted" and "scaled"
    // likewise depend on the world transforms set just before them. The end record must stay last,
    // since the damage cases further down count bytes back from it.
    EmfBuilder emf;
    emf.header()
        .record(37, { 1 }) // EMR_SELECTOBJECT of a handle nobody made
        .map_mode(8)
        .window_ext(2000, 1000)
        .viewport_ext(1000, 500)
        .font(1, -24, "DejaVu Sans", 700)
        .select_object(1)
        .text_align(24)
        .text_color(0x0000FF)
        .bk_color(0x00FF00)
        .text_w(0, 0, -1, -1, "first", 100, 100)
        .save_dc()
        .window_org(-400, 0)
        .text_w(0, 0, -1, -1, "moved", 100, 100)
        .restore_dc(-1)
        .text_w(0, 0, -1, -1, "back", 600, 100)
        .move_to(0, 300)
        .line_to(500, 300)
        .rectangle(10, 400, 200, 480)
        .ellipse(300, 400, 500, 480)
        .record(40, { 1 }) // EMR_DELETEOBJECT
        .world_transform(1, 0, 0, 1, 50, 600)
        .text_a(0, 0, -1, -1, "shifted", 0, 0)
        .modify_world_transform(2, 0, 0, 2, 0, 0, 2)
        .text_w(0, 0, -1, -1, "scaled", 10, 10)
        .stretch_dibits_24(20, 900, 4, 2, { { 0xFF0000, 0x00FF00 }, { 0x0000FF, 0xFFFFFF } })
        .bitblt_24(200, 900, { { 0x123456 } })
        .text_w(300, 950, 400, 970, "bounded", 300, 970)
        .eof();
    return emf.bytes();
}

} // namespace

// Runs each exporter twice over one metafile, first free to skip records and then with a listener,
// and compares the files written.
TEST(Convert, TheRecordsTheWalkPassesOverChangeNoTextOrCell)
{
    // With a listener of every record the walk hands every record to the exporter.
    TempDir dir;
    glyphmill::TMetafile metafile;
    metafile.LoadFromBytes(every_kind_of_record());
    for (int index : { 0, 1 }) {
        // No listener here, so the walk may pass over records this exporter has no use for.
        auto passed_over = glyphmill::CreateExporter(index);
        passed_over->Execute(&metafile, dir.file("passed_over"));
        auto all = glyphmill::CreateExporter(index);
        std::size_t seen = 0;
        // Does nothing but count; its presence alone is what makes the walk deliver every record.
        all->OnRecord = [&seen](glyphmill::TPersistent&, const glyphmill::EmfRecord&, bool&) { ++seen; };
        all->Execute(&metafile, dir.file("all"));
        // Shows that the second run really skipped nothing; otherwise both runs could skip the
        // same record and still agree.
        EXPECT_EQ(seen, metafile.RecordCount());
        const std::string written = glyphmill::test::read_file(dir.file("all"));
        // Guards against two empty or cut-short outputs comparing equal: "scaled" comes after most
        // of the other records.
        EXPECT_NE(written.find("scaled"), std::string::npos) << index;
        EXPECT_EQ(glyphmill::test::read_file(dir.file("passed_over")), written) << index;
    }
}

// Each damaged file goes first through the loader, whose error detail becomes the expected one,
// and then through a conversion from file, which must fail in the same way and keep the old
// target.
TEST(Convert, AChainCheckedInTheWalkIsRefusedAsTheLoaderRefusesItAndLeavesTheTargetAlone)
{
    TempDir dir;
    const std::vector<std::uint8_t> good = every_kind_of_record();
    struct Case {
        const char* why;
        std::function<void(std::vector<std::uint8_t>&)> damage;
    };
    // The end record is the last 20 bytes: its type is at size - 20 and its size field at size -
    // 16, low byte first. Cutting 16 bytes leaves 4, too few for a type and a size. 0x10 at size -
    // 13 is the top byte, turning 20 into 0x10000014. The second record starts at 108, after the
    // header, so its size field is at 112 and becomes 0xFFFFF0, still a multiple of 4 but far past
    // the end.
    const Case cases[] = {
        { "cut inside the last record", [](auto& b) { b.resize(b.size() - 4); } },
        { "cut after a whole record", [](auto& b) { b.resize(b.size() - 20); } },
        { "a few bytes past the last whole record", [](auto& b) { b.resize(b.size() - 16); } },
        { "a record's size not a multiple of 4", [](auto& b) { b[b.size() - 16] = 22; } },
        { "a record's size below 8", [](auto& b) { b[b.size() - 16] = 4; } },
        { "a record's size past the end", [](auto& b) { b[b.size() - 13] = 0x10; } },
        { "the second record past the end", [](auto& b) { b[112] = 0xF0; b[113] = 0xFF; b[114] = 0xFF; } },
    };
    for (const Case& c : cases) {
        // Damages a fresh copy, so the cases do not add up.
        std::vector<std::uint8_t> bytes = good;
        c.damage(bytes);
        std::string loader_detail;
        try {
            glyphmill::TMetafile checked;
            checked.LoadFromBytes(bytes);
            ADD_FAILURE() << "the loader accepted: " << c.why;
        } catch (const glyphmill::Error& error) {
            // Kept as the reference, so the test does not spell out the wording for each kind of
            // damage.
            loader_detail = error.detail();
        }
        const std::string source = dir.file("broken.emf");
        glyphmill::test::write_file(source, bytes);
        for (const char* format : { "TXT", "CSV" }) {
            const std::string target = dir.file(std::string("out.") + format);
            // Gives the target an earlier content, which must survive a failure that may be found
            // only at the last record.
            glyphmill::test::write_file(target, { 'o', 'l', 'd' });
            std::uint64_t last_done = 0;
            glyphmill::Options options;
            options.progress = [&last_done](std::uint64_t done, std::uint64_t) { last_done = done; };
            try {
                glyphmill::convert(source, target, format, options);
                ADD_FAILURE() << format << " accepted: " << c.why;
            } catch (const glyphmill::Error& error) {
                EXPECT_EQ(error.category(), glyphmill::ErrorCategory::InvalidGraphic) << c.why;
                EXPECT_STREQ(error.what(), "Metafile is not valid") << c.why;
                // The walk checks the chain by itself, yet must report the same detail as the
                // loader, so that a user sees one message for one fault.
                EXPECT_EQ(error.detail(), loader_detail) << format << ", " << c.why;
            }
            EXPECT_EQ(glyphmill::test::read_file(target), "old") << format << ", " << c.why;
        }
    }
    // The whole file: progress ends at the count of its records.
    const std::string source = dir.file("whole.emf");
    glyphmill::test::write_file(source, good);
    glyphmill::TMetafile checked;
    checked.LoadFromBytes(good);
    std::uint64_t last_done = 0, last_total = 0;
    glyphmill::Options options;
    options.progress = [&](std::uint64_t done, std::uint64_t total) { last_done = done, last_total = total; };
    glyphmill::convert(source, dir.file("whole.csv"), "CSV", options);
    // Progress is counted in records, and the last call must report done equal to total, skipped
    // records included.
    EXPECT_EQ(last_done, checked.RecordCount());
    EXPECT_EQ(last_total, checked.RecordCount());
}
