// The main window's handlers, driven without a toolkit through fake dialogs and
// message boxes.
#include "app/dialog_filter.h"
#include "app/form_model.h"
#include "export/vex_export.h"
#include "platform/io/errors.h"
#include "tests/emf_builder.h"

#include <gtest/gtest.h>

#include <deque>

using glyphmill::ChangeFileExt;
using glyphmill::TfrmMain;
using glyphmill::test::EmfBuilder;
using glyphmill::test::TempDir;

namespace {

// Plays the user's side of the file dialogs. Each call records the preset it was given and then
// takes the next queued answer, so a test can check both what was offered and what the form did
// with the reply.
class FakeDialogs final : public glyphmill::TFileDialogs {
public:
    std::optional<std::string> OpenSource(const std::string& preset) override
    {
        // Recorded before the failure check, so a call that throws still leaves its preset behind.
        open_presets.push_back(preset);
        if (fail)
            throw glyphmill::Error(glyphmill::ErrorCategory::General, "The file dialog failed");
        return next(open_answers);
    }
    std::optional<std::string> SaveTarget(const std::string& preset) override
    {
        save_presets.push_back(preset);
        if (fail)
            throw glyphmill::Error(glyphmill::ErrorCategory::General, "The file dialog failed");
        return next(save_answers);
    }

    std::deque<std::optional<std::string>> open_answers, save_answers;
    std::vector<std::string> open_presets, save_presets;
    // Makes both dialogs throw instead of answering; queued answers are then left untouched.
    bool fail = false;

private:
    static std::optional<std::string> next(std::deque<std::optional<std::string>>& answers)
    {
        // An empty queue acts as a cancelled dialog, so a test that queues nothing gets a cancel
        // from each browse.
        if (answers.empty())
            return std::nullopt;
        // Copied out before pop_front, which destroys the element at the front.
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

class FakeMessages final : public glyphmill::TMessages {
public:
    void ShowError(const std::string& message) override { errors.push_back(message); }
    void ShowMessage(const std::string& message) override { messages.push_back(message); }
    void OpenAddress(const std::string& address) override { opened.push_back(address); }

    std::vector<std::string> errors, messages, opened;
};

// The fakes are declared before the form because members are built in declaration order and the
// form is handed both of them. They also outlive it on destruction.
struct Form {
    FakeDialogs dialogs;
    FakeMessages messages;
    TfrmMain form { dialogs, messages };
};

// Writes a small metafile holding the single text "Hello" and returns its path. Repeated calls
// with the same directory and name reuse the same path.
std::string sample(const TempDir& dir, const std::string& name = "pic.emf")
{
    EmfBuilder emf;
    emf.header().text_w(1, 1, 60, 12, "Hello").eof();
    return emf.write(dir.file(name));
}

} // namespace

TEST(FormModel, StartsWithEmptyFieldsExcelSelectedAndConvertDisabled)
{
    Form f;
    EXPECT_EQ(f.form.edSourceFileName, "");
    EXPECT_EQ(f.form.edTargetFileName, "");
    EXPECT_EQ(f.form.rgTargetFormatIndex, 7);
    // Ties the bare index 7 to its table entry, so reordering the format table fails here rather
    // than silently changing the default.
    EXPECT_STREQ(glyphmill::FormatTable()[7].Item, "MS Excel");
    EXPECT_FALSE(f.form.btnConvertEnabled);
}

TEST(FormModel, ChangeFileExtReplacesOnlyAnExtensionAfterTheLastSeparator)
{
    struct Case {
        const char* name;
        const char* extension;
        const char* expected;
    };
    // Only the last dot counts, and only if no separator follows it. A lone trailing dot is an
    // empty extension and is replaced, while in ".hidden" the dot opens the name, so the whole
    // name is taken as the extension.
    const Case cases[] = {
        { "report.xls", ".XLS", "report.XLS" },
        { "", ".XLS", ".XLS" },
        { "c:\\my.dir\\pic", ".HTML", "c:\\my.dir\\pic.HTML" }, // the dot belongs to the folder
        { "/home/my.dir/pic", ".HTML", "/home/my.dir/pic.HTML" },
        { "c:pic", ".PDF", "c:pic.PDF" },
        { "pic.tar.gz", ".PDF", "pic.tar.PDF" },
        { "pic.", ".TXT", "pic.TXT" },
        { "/tmp/.hidden", ".CSV", "/tmp/.CSV" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChangeFileExt(c.name, c.extension), c.expected) << c.name;
}

TEST(FormModel, ErrorBoxAddsAFullStopAfterALetterOrDigitOnly)
{
    // The last character decides: "s" and "8" get a full stop, while ".", "?" and ")" do not.
    // Empty text has no last character and stays empty.
    EXPECT_EQ(glyphmill::WithFullStop("Source file is not exists"), "Source file is not exists.");
    EXPECT_EQ(glyphmill::WithFullStop("I/O error 28"), "I/O error 28.");
    EXPECT_EQ(glyphmill::WithFullStop("Done."), "Done.");
    EXPECT_EQ(glyphmill::WithFullStop("Really?"), "Really?");
    EXPECT_EQ(glyphmill::WithFullStop("(see above)"), "(see above)");
    EXPECT_EQ(glyphmill::WithFullStop(""), "");
}

TEST(FormModel, BrowsingToASourceInADottedFolderGivesTheFormatExtension)
{
    Form f;
    f.form.rgTargetFormatIndex = 5; // HTML
    // Assigning a field directly runs no handler, so the click below is the only thing that can
    // change the target or the button.
    f.form.edSourceFileName = "old.emf";
    f.form.edTargetFileName = "elsewhere.xls";
    f.dialogs.open_answers.push_back("c:\\my.dir\\pic");
    f.form.btnSourceFileNameClick();
    EXPECT_EQ(f.dialogs.open_presets, std::vector<std::string> { "old.emf" });
    EXPECT_EQ(f.form.edSourceFileName, "c:\\my.dir\\pic");
    // The target is derived afresh from the chosen source and the selected format; the earlier
    // "elsewhere.xls" is dropped, not merely given a new extension.
    EXPECT_EQ(f.form.edTargetFileName, "c:\\my.dir\\pic.HTML");
    EXPECT_TRUE(f.form.btnConvertEnabled);
}

TEST(FormModel, CancelledBrowsesChangeNothing)
{
    Form f;
    f.form.edSourceFileName = "a.emf";
    f.form.edTargetFileName = "b.txt";
    // No answers are queued, so both clicks end as cancelled dialogs.
    f.form.btnSourceFileNameClick();
    f.form.btnTargetFileNameClick();
    EXPECT_EQ(f.form.edSourceFileName, "a.emf");
    EXPECT_EQ(f.form.edTargetFileName, "b.txt");
    EXPECT_EQ(f.dialogs.save_presets, std::vector<std::string> { "b.txt" });
    // A cancelled browse does not run the enable rule either.
    EXPECT_FALSE(f.form.btnConvertEnabled);
}

TEST(FormModel, AFailingDialogIsReportedInTheErrorBox)
{
    Form f;
    f.dialogs.fail = true;
    f.form.edSourceFileName = "a.emf";
    f.form.btnSourceFileNameClick();
    f.form.btnTargetFileNameClick();
    // The exception must not leave the click handler. Its text ends in a letter, so the box shows
    // it with a full stop added, once for each of the two clicks.
    EXPECT_EQ(f.messages.errors, (std::vector<std::string> { "The file dialog failed.", "The file dialog failed." }));
    EXPECT_EQ(f.form.edSourceFileName, "a.emf");
    EXPECT_EQ(f.form.edTargetFileName, "");
}

TEST(FormModel, BrowsingToATargetKeepsItsNameAndRunsTheEnableRule)
{
    Form f;
    // One answer for each of the two target clicks below, used in this order.
    f.dialogs.save_answers = { "out.data", "second.bin" };
    f.form.btnTargetFileNameClick();
    EXPECT_EQ(f.form.edTargetFileName, "out.data");
    EXPECT_FALSE(f.form.btnConvertEnabled) << "the source is still empty";

    f.form.edSourceFileName = "typed.emf"; // typed: the change handler runs
    f.form.edSourceFileNameChange();
    f.form.edTargetFileName = ""; // cleared by hand: no handler runs
    // The flag is stored, not computed from the fields, so it stays true although the target is
    // now empty.
    EXPECT_TRUE(f.form.btnConvertEnabled);
    f.form.btnTargetFileNameClick();
    EXPECT_EQ(f.form.edTargetFileName, "second.bin");
    // The rule has to run after the new name is stored; run before, it would see the empty target
    // and disable the button.
    EXPECT_TRUE(f.form.btnConvertEnabled);
}

TEST(FormModel, TypingTheTargetAfterTheSourceLeavesConvertDisabled)
{
    Form f;
    f.form.edSourceFileName = "pic.emf";
    f.form.edSourceFileNameChange();
    // The source handler runs the rule, which needs both fields filled, and the target is still
    // empty.
    EXPECT_FALSE(f.form.btnConvertEnabled);
    f.form.edTargetFileName = "pic.xls"; // the target field has no change handler
    EXPECT_FALSE(f.form.btnConvertEnabled);
    f.form.edSourceFileName = "pic2.emf";
    f.form.edSourceFileNameChange();
    // The second source change finds the target typed in the meantime, so the rule enables the
    // button now.
    EXPECT_TRUE(f.form.btnConvertEnabled);
    f.form.edSourceFileName = "";
    f.form.edSourceFileNameChange();
    EXPECT_FALSE(f.form.btnConvertEnabled);
}

TEST(FormModel, ChoosingAFormatRewritesTheExtension)
{
    Form f;
    // The index is set before the click call because the handler reads the selection from this
    // field.
    f.form.rgTargetFormatIndex = 12;
    f.form.rgTargetFormatClick();
    EXPECT_EQ(f.form.edTargetFileName, ".TIFF") << "an empty target becomes the bare extension";

    f.form.edTargetFileName = "report.xls";
    f.form.rgTargetFormatIndex = 7;
    f.form.rgTargetFormatClick();
    EXPECT_EQ(f.form.edTargetFileName, "report.XLS");

    f.form.rgTargetFormatIndex = -1; // no item selected
    f.form.rgTargetFormatClick();
    // With no selection the handler still has to pick an extension, and it falls back to the one
    // for text instead of indexing the table with -1.
    EXPECT_EQ(f.form.edTargetFileName, "report.TXT");
}

TEST(FormModel, ConvertReportsEachCheckInTheErrorBoxAndCreatesNothing)
{
    TempDir dir;
    // This file exists and has content, so the source and target checks pass and the conversion
    // has to fail on what is inside it.
    glyphmill::test::write_file(dir.file("not.emf"), { 'n', 'o', 't', ' ', 'a', ' ', 'm', 'e', 't', 'a', 'f', 'i', 'l',
                                                          'e', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 });
    struct Case {
        std::string source;
        std::string target;
        const char* message;
    };
    // Each row breaks one condition and keeps the others valid, so the expected message can come
    // from that check alone.
    const Case cases[] = {
        { dir.file("missing.emf"), dir.file("out.txt"), "Source file is not exists." },
        { dir.path(), dir.file("out.txt"), "Source file is not exists." }, // a folder is no file
        { "", dir.file("out.txt"), "Source file is not exists." },
        { sample(dir), "", "Target file is not specified." },
        { dir.file("not.emf"), dir.file("out.txt"), "Metafile is not valid." },
    };
    for (const Case& c : cases) {
        Form f;
        // The completion message appears only for a visible form, so without this the check for no
        // messages below would pass whatever happened.
        f.form.Visible = true;
        f.form.rgTargetFormatIndex = 0;
        f.form.edSourceFileName = c.source;
        f.form.edTargetFileName = c.target;
        f.form.btnConvertClick();
        EXPECT_EQ(f.messages.errors, std::vector<std::string> { c.message }) << c.source;
        EXPECT_TRUE(f.messages.messages.empty()) << "no \"Conversion completed\" after a failure";
        // The directory is shared by all rows, so a file left by one row would also fail the rows
        // after it.
        EXPECT_FALSE(glyphmill::test::file_exists(dir.file("out.txt")));
    }
}

TEST(FormModel, ConvertSetsTheTolerancesAndSaysCompletedOnlyWhenVisible)
{
    TempDir dir;
    for (bool visible : { true, false }) {
        Form f;
        // The tolerances are globals that outlive each form. Starting from other values on each
        // pass proves that the click itself sets them to 120 and 5.
        glyphmill::HorzTolerance = 10;
        glyphmill::VertTolerance = 0;
        f.form.Visible = visible;
        f.form.rgTargetFormatIndex = 0;
        f.form.edSourceFileName = sample(dir);
        f.form.edTargetFileName = dir.file("out.txt");
        f.form.btnConvertClick();
        EXPECT_TRUE(f.messages.errors.empty());
        EXPECT_EQ(glyphmill::HorzTolerance, 120);
        EXPECT_EQ(glyphmill::VertTolerance, 5);
        // The second pass writes to the same path as the first, so an exact match also shows that
        // the old content is replaced and not appended to.
        EXPECT_EQ(glyphmill::test::read_file(dir.file("out.txt")), "Hello\r\n");
        EXPECT_EQ(f.messages.messages,
            visible ? std::vector<std::string> { "Conversion completed" } : std::vector<std::string> {});
        // A conversion leaves the fields and the selection as they were.
        EXPECT_EQ(f.form.edTargetFileName, dir.file("out.txt"));
        EXPECT_EQ(f.form.rgTargetFormatIndex, 0);
    }
}

TEST(FormModel, CommandLineFillsTheFieldsAsTheKeywordsSay)
{
    struct Case {
        // In order: the source file, a format keyword and an optional target. Without a target,
        // the name is derived from the source and the format's extension.
        std::vector<std::string> params;
        int index;
        const char* target;
    };
    // Keywords match in any letter case, and a given target is kept as typed: "pdf" with "out.pdf"
    // selects index 11 but does not turn the name into "out.PDF".
    const Case cases[] = {
        { { "x.emf", "PDF" }, 11, "x.PDF" },
        { { "x.emf", "pdf", "out.pdf" }, 11, "out.pdf" },
        { { "x.emf", "TXT" }, 0, "x.TXT" }, // no keyword, yet Text and its extension
        { { "x.emf", "tiff" }, 12, "x.TIFF" },
        { { "x.emf", "Html" }, 5, "x.HTML" },
        { { "x.emf" }, 7, "" }, // format and target stay as they are
    };
    for (const Case& c : cases) {
        Form f;
        // FormCreate fills the fields and then attempts the conversion at once, so each row also
        // ends in an error box.
        f.form.FormCreate(c.params);
        EXPECT_EQ(f.form.edSourceFileName, "x.emf");
        // The modulo keeps the index in range: it gives 1 for two or more parameters and 0 for the
        // row that has only the source.
        EXPECT_EQ(f.form.rgTargetFormatIndex, c.index) << c.params[1 % c.params.size()];
        EXPECT_EQ(f.form.edTargetFileName, c.target);
        // x.emf does not exist: the error box, and the window stays.
        EXPECT_EQ(f.messages.errors, std::vector<std::string> { "Source file is not exists." });
        EXPECT_FALSE(f.form.TerminateRequested);
    }
}

TEST(FormModel, CommandLineWithSourceAloneAsksForATarget)
{
    TempDir dir;
    Form f;
    f.form.FormCreate({ sample(dir) });
    // The sample exists, so the attempt passes the source check and stops at the empty target. A
    // failed attempt leaves the window open for the user to complete the fields.
    EXPECT_EQ(f.messages.errors, std::vector<std::string> { "Target file is not specified." });
    EXPECT_FALSE(f.form.TerminateRequested);
    EXPECT_EQ(f.form.rgTargetFormatIndex, 7);
}

TEST(FormModel, CommandLineConvertsEvenWithConvertDisabledAndTerminatesSilently)
{
    TempDir dir;
    Form f;
    std::string source = sample(dir);
    // A word that is no known keyword gives text output, as the file content below shows, and the
    // explicit target keeps its own extension ".text".
    f.form.FormCreate({ source, "anything", dir.file("out.text") });
    // FormCreate must therefore convert without consulting this flag; making the conversion depend
    // on it would break command-line use.
    EXPECT_FALSE(f.form.btnConvertEnabled) << "the source changed while the target was empty";
    EXPECT_TRUE(f.messages.errors.empty());
    EXPECT_TRUE(f.messages.messages.empty()) << "the window is not visible yet";
    // Termination is requested after a successful conversion; the failing command lines in the
    // tests above leave it false.
    EXPECT_TRUE(f.form.TerminateRequested);
    EXPECT_EQ(glyphmill::test::read_file(dir.file("out.text")), "Hello\r\n");
}

TEST(FormModel, CommandLineWithoutParametersDoesNothing)
{
    Form f;
    f.form.FormCreate({});
    EXPECT_FALSE(f.form.TerminateRequested);
    EXPECT_TRUE(f.messages.errors.empty());
    EXPECT_EQ(f.form.edSourceFileName, "");
}

TEST(FormModel, HomePageLinkOpensOnlyAWebAddress)
{
    Form f;
    f.form.lblMerolithClick();
    EXPECT_EQ(f.messages.opened, std::vector<std::string> { glyphmill::DefaultHomePage });

    // Handed to the opener as one argument, so these must not reach it.
    for (const char* address : { "--help", "file:///etc/passwd", "/usr/bin/x", "http://a b", "https://", "http://x\n" }) {
        // A new form for each address starts with empty lists, so exactly one error must come from
        // this click. The addresses fail in different ways: another scheme or none, a space,
        // nothing after the scheme, a trailing line break.
        Form g;
        g.form.HomePage = address;
        g.form.lblMerolithClick();
        EXPECT_TRUE(g.messages.opened.empty()) << address;
        EXPECT_EQ(g.messages.errors.size(), 1u) << address;
    }
    Form h;
    // The scheme is matched without regard to case, and the address is passed on unchanged, with
    // its capitals, query and semicolon.
    h.form.HomePage = "HTTPS://example.net/a?b=c;d";
    h.form.lblMerolithClick();
    EXPECT_EQ(h.messages.opened, std::vector<std::string> { "HTTPS://example.net/a?b=c;d" });
}

TEST(FormModel, OpenDialogAppendsItsDefaultExtensionToATypedBareName)
{
    // The last argument says whether the typed name already exists as a file. The extension is
    // added only if it does not and the name has no extension of its own; a dot in a folder name
    // does not count.
    EXPECT_EQ(glyphmill::WithDefaultExt("/d/pic", "emf", false), "/d/pic.emf");
    EXPECT_EQ(glyphmill::WithDefaultExt("/d/pic", "emf", true), "/d/pic") << "an existing file is taken as it is";
    EXPECT_EQ(glyphmill::WithDefaultExt("/d/pic.wmf", "emf", false), "/d/pic.wmf");
    EXPECT_EQ(glyphmill::WithDefaultExt("/my.dir/pic", "emf", false), "/my.dir/pic.emf");
}

TEST(FormModel, DialogFiltersBecomeFltkFilters)
{
    // The source string alternates names and patterns separated by "|". Each pair becomes one
    // line, with a tab between name and pattern and no line break after the last.
    EXPECT_EQ(glyphmill::FltkFilter(glyphmill::OpenDialogFilter),
        "Metafiles\t*.wmf\n"
        "Extended metafiles\t*.emf\n"
        "All files\t*");
    EXPECT_EQ(glyphmill::FltkFilter(glyphmill::SaveDialogFilter), "All files\t*");
    // Several patterns joined by semicolons become one brace group with commas, while a single
    // pattern stays without braces.
    EXPECT_EQ(glyphmill::FltkFilter("Pictures|*.bmp;*.tif"), "Pictures\t{*.bmp,*.tif}");
    EXPECT_EQ(glyphmill::FltkFilter("Odd (name|*.x"), "Odd (name\t*.x");
    EXPECT_EQ(glyphmill::FltkFilter(""), "");
}

TEST(FormModel, ADroppedFileIsTheFirstLocalEntryOfTheUriList)
{
    // An empty optional means that the dropped text names no usable local file.
    struct Case {
        std::string text;
        std::optional<std::string> file;
    };
    // Comment lines are skipped and the first entry wins. A file address may have an empty host or
    // "localhost", and its percent escapes are decoded to raw bytes, so %C3%A9 becomes the two
    // UTF-8 bytes of one letter. A decoded zero byte is refused, since it would cut the path short
    // in C calls. A bare path has to be absolute.
    const Case cases[] = {
        { "file:///home/a/report.emf\r\n", "/home/a/report.emf" },
        { "file:///home/a/my%20report%C3%A9.emf\n", "/home/a/my report\xC3\xA9.emf" },
        { "file://localhost/tmp/x.emf", "/tmp/x.emf" },
        { "# a comment\nfile:///one.emf\nfile:///two.emf\n", "/one.emf" },
        { "/plain/path.wmf", "/plain/path.wmf" },
        { "file://otherhost/x.emf", std::nullopt },
        { "https://example.org/x.emf", std::nullopt },
        { "file:///bad%00name", std::nullopt },
        { "", std::nullopt },
        { "relative.emf", std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(glyphmill::FileFromDrop(c.text), c.file) << c.text;
}

TEST(FormModel, OpenSourceFillsTheTargetAndEnablesConvertWithoutConverting)
{
    Form f;
    f.form.rgTargetFormatIndex = 11; // PDF
    // The test creates no such file, so an attempted conversion would be expected to report a
    // missing source; the empty error list below shows that none was started.
    f.form.OpenSource("/data/report.emf");
    EXPECT_EQ(f.form.edSourceFileName, "/data/report.emf");
    EXPECT_EQ(f.form.edTargetFileName, "/data/report.PDF");
    // Unlike the command-line path, the button ends up enabled here, so the rule has run with the
    // derived target already in place.
    EXPECT_TRUE(f.form.btnConvertEnabled);
    EXPECT_TRUE(f.messages.errors.empty());
}
