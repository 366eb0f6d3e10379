/*
 * Runs exports on small metafiles built in memory and checks in which order the operations and
 * events of a run happen; the later tests cover the property object, setting properties by name
 * and the string table. The tracing subclass forwards each operation it overrides to the base and
 * adds an entry to one list. The event handlers write to that same list, so a single comparison
 * shows how operations and events interleave.
 */
#include "export/vex_cnst.h"
#include "export/vex_export.h"
#include "export/vex_pictures.h"
#include "tests/emf_builder.h"

#include <gtest/gtest.h>

using namespace glyphmill;
using glyphmill::test::EmfBuilder;

namespace {

// Records every operation and event in order.
class TracingExport final : public TVexExport {
public:
    std::vector<std::string> trace;
    // One sample for each ProcessRecord call and one for ExportGraphic, so a run over four records
    // leaves five values.
    std::vector<std::int32_t> offsets_seen;

    void BeginExport() override
    {
        TVexExport::BeginExport();
        trace.push_back("BeginExport");
    }
    void EndExport() override
    {
        trace.push_back("EndExport");
        TVexExport::EndExport();
    }
    void NewPage(std::int32_t index, std::int32_t flag) override
    {
        // The base runs before the entry is added, so anything it fires from inside shows up ahead
        // of this entry in the trace.
        TVexExport::NewPage(index, flag);
        trace.push_back("NewPage(" + std::to_string(index) + "," + std::to_string(flag) + ")");
    }
    void ProcessRecord(THandleTable* table, const EmfRecord& record, int count, void* data) override
    {
        TVexExport::ProcessRecord(table, record, count, data);
        trace.push_back("ProcessRecord(" + std::to_string(record.type()) + ")");
        // Read after the base call, so a change that OnRecord made for this same record is already
        // in the sample.
        offsets_seen.push_back(OffsetX);
    }
    void ExportGraphic(const TMetafile& graphic) override
    {
        TVexExport::ExportGraphic(graphic);
        trace.push_back("ExportGraphic");
        offsets_seen.push_back(OffsetX);
    }
    void SaveToFile(const std::string& name) override
    {
        // The sizes must be read before the base call, because the base sets ImageWidth back to 0.
        trace.push_back("SaveToFile:" + std::to_string(ImageWidth) + "x" + std::to_string(PageHeight));
        TVexExport::SaveToFile(name);
    }
    void hook_events()
    {
        // The handlers hold a plain pointer to this object, so it must stay in place for as long
        // as they can fire.
        OnStartExecute = [this](TPersistent&) { trace.push_back("OnStartExecute"); };
        OnEndExecute = [this](TPersistent&) { trace.push_back("OnEndExecute"); };
        OnNewPage = [this](TPersistent&) { trace.push_back("OnNewPage"); };
        OnRecord = [this](TPersistent&, const EmfRecord& record, bool& accept) {
            trace.push_back("OnRecord(" + std::to_string(record.type()) + ")");
            accept = false; // not read by the base
        };
    }
};

} // namespace

TEST(RunProtocol, CallsEveryOperationAndEventInOrder)
{
    EmfBuilder emf;
    // The frame is 21000 by 10000 hundredths of a millimetre, which is the whole 210 by 100 mm
    // device, so the picture measures 794 by 378 pixels.
    emf.header(21000, 10000, 794, 378, 210, 100).eof();
    TMetafile metafile;
    metafile.LoadFromBytes(emf.bytes());
    TracingExport exporter;
    exporter.hook_events();
    exporter.Execute(&metafile, "unused");
    // Types 1 and 14 are the header and the end record. Both are processed although OnRecord set
    // accept to false, and ExportGraphic comes once, after the last record.
    std::vector<std::string> expected = { "OnStartExecute", "BeginExport", "OnNewPage", "NewPage(0,0)", "OnRecord(1)",
        "ProcessRecord(1)", "OnRecord(14)", "ProcessRecord(14)", "ExportGraphic", "SaveToFile:794x378", "EndExport",
        "OnEndExecute" };
    EXPECT_EQ(exporter.trace, expected);
    EXPECT_EQ(exporter.ImageWidth, 0); // reset by the base SaveToFile
}

TEST(RunProtocol, ExecuteWithoutMetafileDoesNothing)
{
    TracingExport exporter;
    exporter.hook_events();
    exporter.Execute(nullptr, "unused");
    // Not even OnStartExecute fires, so a null metafile ends the run before its first event.
    EXPECT_TRUE(exporter.trace.empty());
}

TEST(RunProtocol, OnlyOnRecordCanMoveTheOffsets)
{
    EmfBuilder emf;
    emf.header().text_color(0).bk_color(0).eof();
    TMetafile metafile;
    metafile.LoadFromBytes(emf.bytes());
    TracingExport exporter;
    exporter.OffsetX = 100; // overwritten by Execute
    // The 7 is lost as well: the first sample is 0, so the offset is cleared after this event.
    exporter.OnStartExecute = [&](TPersistent&) { exporter.OffsetX = 7; };
    exporter.OnRecord = [&](TPersistent&, const EmfRecord& record, bool&) {
        // The 50 set at the second record stays for the rest of the run, since nothing resets the
        // offset between records.
        if (record.type() == 24)
            exporter.OffsetX = 50;
    };
    exporter.Execute(&metafile, "unused");
    // header, SETTEXTCOLOR (affected), SETBKCOLOR, EOF, then ExportGraphic.
    std::vector<std::int32_t> expected = { 0, 50, 50, 50, 50 };
    EXPECT_EQ(exporter.offsets_seen, expected);
}

TEST(RunProtocol, FailureSkipsTheRestIncludingEndExport)
{
    EmfBuilder emf;
    emf.header().eof();
    TMetafile metafile;
    metafile.LoadFromBytes(emf.bytes());
    TracingExport exporter;
    exporter.hook_events();
    // Must follow hook_events, which would otherwise replace this throwing handler with the
    // tracing one.
    exporter.OnNewPage = [](TPersistent&) { throw Error(ErrorCategory::General, "stop"); };
    EXPECT_THROW(exporter.Execute(&metafile, "unused"), Error);
    // An assertion that stops the test, because back() on an empty vector is undefined.
    ASSERT_FALSE(exporter.trace.empty());
    EXPECT_EQ(exporter.trace.back(), "BeginExport");
}

TEST(Properties, AssignCopiesAndRejectsOtherClasses)
{
    TKoProperty source;
    source.Author = "A";
    source.Title = "T";
    source.Comments = { "one", "two" };
    TVexExportToText exporter;
    exporter.SetProperties(source);
    // Changed after the hand-over to show that the exporter keeps its own copy of the values.
    source.Author = "changed";
    EXPECT_EQ(exporter.Properties().Author, "A");
    EXPECT_EQ(exporter.Properties().Comments.size(), 2u);
    try {
        // The message names the class of the source first and that of the target second.
        exporter.Properties().Assign(exporter);
        FAIL();
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Cannot assign a TVexExportToText to a TKoProperty");
    }
}

TEST(Properties, PublishedPropertiesAreSetByName)
{
    TVexExportToText exporter;
    // The dotted name reaches a field of the nested property object, while a plain name sets one
    // of the exporter itself.
    exporter.SetPropertyByName("Properties.Title", "Report");
    exporter.SetPropertyByName("OffsetX", "12");
    EXPECT_EQ(exporter.Properties().Title, "Report");
    EXPECT_EQ(exporter.OffsetX, 12);
    EXPECT_THROW(exporter.SetPropertyByName("NoSuchThing", "1"), Error);
    EXPECT_THROW(exporter.SetPropertyByName("OffsetX", "twelve"), Error);
}

TEST(StringTable, DefaultTitleAndFallbacks)
{
    TVexExportToText exporter;
    EXPECT_EQ(exporter.DefaultTitle(), LoadLangStr(0, 1080) + " " + LoadLangStr(0, 1081));
    // Without this check the comparison above would also hold if the lookups returned nothing but
    // empty strings.
    EXPECT_FALSE(LoadLangStr(0, 1080).empty());
    EXPECT_EQ(LoadLangStr(0, 2170), "Text export filter");
    EXPECT_EQ(LoadLangStr(0, 2195), "TIFF picture files (*.tif)");
    // 1080 has no Russian entry: the English text.
    EXPECT_EQ(LoadLangStr(1, 1080), LoadLangStr(0, 1080));
    // Empty everywhere, and absurd indexes.
    EXPECT_EQ(LoadLangStr(0, 1500), "");
    EXPECT_EQ(LoadLangStr(3, 1500), "");
    // An index far out of range in both arguments gives an empty string, not an exception.
    EXPECT_EQ(LoadLangStr(2147483647, 2147483647), "");
    EXPECT_EQ(LoadLangStr(3, 2170), "Textexportfilter");
    // Cyrillic in 1252 cannot show: question marks, in 1251 the real letters.
    EXPECT_EQ(LoadLangStr(1, 2177).substr(0, 3), "???");
}
