// The class registry, the exporter registry and the order in which the units start
// and stop.
#include "app/cli.h"
#include "export/vex_cnst.h"
#include "export/vex_export.h"
#include "export/vex_pictures.h"
#include "platform/io/errors.h"
#include "platform/runtime/class_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dlfcn.h>

using namespace glyphmill;

namespace {

class TRegistryTestExport : public TVexExport {
public:
    GLYPHMILL_DECLARE_CLASS()
};

// Two levels below TVexExport, so that registering it must also enter an ancestor that nobody
// registered by hand, and removing it can show that this ancestor stays.
class TRegistryTestChild : public TRegistryTestExport {
public:
    GLYPHMILL_DECLARE_CLASS()
};

} // namespace

// The second argument is the direct base. Together the two lines form the chain
// TRegistryTestChild, TRegistryTestExport, TVexExport, TPersistent that registration walks. They
// stand outside the unnamed namespace and at global scope, which encloses both classes, so their
// members can be defined here.
GLYPHMILL_DEFINE_CLASS(TRegistryTestExport, TVexExport)
GLYPHMILL_DEFINE_CLASS(TRegistryTestChild, TRegistryTestExport)

namespace {

// Copies the names in registration order; callers rely on that order when they look at back(). A
// registry that is not started gives an empty vector instead of a null dereference.
std::vector<std::string> entry_names()
{
    std::vector<std::string> names;
    if (const TVexRegisterExportList* list = RegisteredExports()) {
        for (const auto& entry : *list)
            names.push_back(entry->ClassName);
    }
    return names;
}

// A snapshot by value, so a list taken before an operation can be compared with one taken after
// it.
std::vector<std::string> class_names()
{
    std::vector<std::string> names;
    for (const TClassInfo* info : RegisteredClasses())
        names.emplace_back(info->ClassName);
    return names;
}

bool contains(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Turns an exception into its text so one comparison checks both that the call failed and why. A
// call that does not throw yields "(no error)", which then shows up as a mismatch. Exceptions not
// derived from std::exception pass through.
std::string message_of(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

// The units run for one test; what a test registers is undone with them.
class ExporterRegistry : public ::testing::Test {
protected:
    void SetUp() override { StartUp(); }
    void TearDown() override
    {
        // Runs before ShutDown because UnregisterExport does nothing once the registry is gone. It
        // drops a class along with its entry, but leaves a class that has no entry.
        UnregisterExport(&TRegistryTestExport::StaticClass());
        UnregisterExport(&TRegistryTestChild::StaticClass());
        // Covers classes a test registered directly or that came in as ancestors, child before
        // parent. Many tests register neither class, so removing an absent one has to be harmless.
        UnRegisterClass(TRegistryTestChild::StaticClass());
        UnRegisterClass(TRegistryTestExport::StaticClass());
        ShutDown();
        // Shows that the start made in SetUp was the last one open. Starts are counted, so a test
        // that left one unbalanced would keep the registry alive for the tests after it.
        ASSERT_EQ(RegisteredExports(), nullptr);
    }
};

} // namespace

TEST(ClassRegistry, EntersTheAncestorsUpToThePersistentBaseAndFindsNamesInAnyCase)
{
    // The class registry outlives a single test, so a class left behind by another one would make
    // the checks below meaningless. It also works without StartUp, which this test does not call.
    ASSERT_FALSE(IsClassRegistered(TRegistryTestChild::StaticClass()));
    RegisterClass(TRegistryTestChild::StaticClass());
    std::vector<std::string> names = class_names();
    for (const char* name : { "TRegistryTestChild", "TRegistryTestExport", "TVexExport", "TPersistent" })
        EXPECT_TRUE(contains(names, name)) << name;
    // Lookup ignores case, and GetClass answers nullptr for an unknown name, while FindClass below
    // throws.
    EXPECT_EQ(GetClass("tregistrytestchild"), &TRegistryTestChild::StaticClass());
    EXPECT_EQ(message_of([] { (void)FindClass("TNoSuchClass"); }), "Class TNoSuchClass not found");
    // The returned owner is a temporary that lives until the end of this statement, which is long
    // enough for the cast to inspect the object.
    EXPECT_NE(dynamic_cast<TRegistryTestChild*>(CreateRegisteredClass("TRegistryTestChild").get()), nullptr);
    // TVexExport is found, having been entered as an ancestor, yet it cannot be instantiated. The
    // message therefore differs from the "not found" one.
    EXPECT_EQ(message_of([] { (void)CreateRegisteredClass("TVexExport"); }),
        "Class TVexExport is abstract and cannot be created");

    // Removing a class leaves its ancestors; registering it again is harmless.
    UnRegisterClass(TRegistryTestChild::StaticClass());
    EXPECT_EQ(GetClass("TRegistryTestChild"), nullptr);
    EXPECT_NE(GetClass("TRegistryTestExport"), nullptr);
    RegisterClass(TRegistryTestChild::StaticClass());
    RegisterClass(TRegistryTestChild::StaticClass());
    // The snapshot is taken again because the earlier copy does not follow the registry. A count
    // of 1 shows that the second registration of the same descriptor added nothing.
    names = class_names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "TRegistryTestChild"), 1);
    // The two test classes are taken out by hand, as no fixture does it here. Ancestors are not
    // removed with them, so each needs its own call.
    UnRegisterClass(TRegistryTestChild::StaticClass());
    UnRegisterClass(TRegistryTestExport::StaticClass());
}

TEST(ClassRegistry, ADuplicateNameFailsAndEntersNothing)
{
    RegisterClass(TRegistryTestExport::StaticClass());
    // Another descriptor under the same name (in another case), and a class whose
    // unregistered ancestor clashes: both fail, and neither enters anything.
    static const TClassInfo impostor { "TREGISTRYTESTEXPORT", &TVexExport::StaticClass(), nullptr };
    // Same spelling as the registered class but a different descriptor object, so the clash is
    // decided by the descriptor's identity and not by its name alone. The descriptors are static,
    // which lets the lambdas below use them without a capture.
    static const TClassInfo impostor_parent { "TRegistryTestExport", &TPersistent::StaticClass(), nullptr };
    static const TClassInfo impostor_child { "TImpostorChild", &impostor_parent, nullptr };
    std::vector<std::string> before = class_names();
    EXPECT_EQ(message_of([] { RegisterClass(impostor); }), "A class named TREGISTRYTESTEXPORT already exists");
    // The error names the ancestor that clashes, not TImpostorChild, which was the class passed
    // in.
    EXPECT_EQ(message_of([] { RegisterClass(impostor_child); }), "A class named TRegistryTestExport already exists");
    EXPECT_EQ(class_names(), before);
    // The child's own name was free, so its absence shows that the whole chain is checked before
    // anything is entered.
    EXPECT_EQ(GetClass("TImpostorChild"), nullptr);
    UnRegisterClass(TRegistryTestExport::StaticClass());
}

TEST(UnitOrder, StartUpRegistersEveryExporterOfTheBuildInTheOrderOfTheTable)
{
    StartUp();
    ASSERT_NE(RegisteredExports(), nullptr);
    const TVexRegisterExportList& list = *RegisteredExports();
    // Position of the next unmatched registry entry. It advances only for rows whose class is in
    // the build: with rows A, B, C and no B, the registry must hold A at 0 and C at 1, and next
    // ends at 2.
    std::size_t next = 0;
    for (const TVexRegistration& row : StartUpRegistrations()) {
        if (!FindExportClass(row.ClassName))
            continue;
        // Has to be fatal, since the next line indexes the list with this position.
        ASSERT_LT(next, list.size()) << row.ClassName << " is in the build but not registered";
        const TVexRegisterExport& entry = *list[next++];
        EXPECT_EQ(entry.ClassName, row.ClassName);
        EXPECT_EQ(entry.Extension, row.Extension);
        EXPECT_EQ(entry.DescriptionIndex, row.DescriptionIndex);
        EXPECT_EQ(entry.FileTypeIndex, row.FileTypeIndex);
        // Start-up leaves both texts empty and stores the string table indexes instead.
        EXPECT_EQ(entry.DescriptionText, "");
        EXPECT_EQ(entry.FileTypeText, "");
        EXPECT_EQ(entry.Instance, HInstance());
        EXPECT_EQ(entry.Icon(), ShellFileTypeIcon("vex_ico." + entry.Extension)) << entry.Extension;
        EXPECT_TRUE(IsClassRegistered(*FindExportClass(row.ClassName)));
    }
    // The loop checks that no built row is missing; this checks that the registry has no entries
    // beyond them.
    EXPECT_EQ(next, list.size());
    EXPECT_EQ(list.size(), ExportClasses().size()) << "a class of the build has no row in the registry's table";
    // The reference list points into the registry, so it must not be used after this call.
    ShutDown();
    EXPECT_EQ(RegisteredExports(), nullptr);
    for (const TClassInfo* info : ExportClasses())
        EXPECT_FALSE(IsClassRegistered(*info)) << info->ClassName;
}

// Not a check of this build: of the table that start-up registers from, so that
// each exporter appears in its place as soon as it is built.
TEST(UnitOrder, TheRegistrysTableHoldsEveryFormatWithItsTexts)
{
    struct Row {
        const char* class_name;
        const char* extension;
        std::int32_t description_index;
        const char* description;
        std::int32_t file_type_index;
        const char* file_type;
    };
    // The order of the rows is part of what is checked, and it does not follow the indexes: BMP
    // stands fifth with 2192 and 2193, before HTML with 2178 and 2179. In every row the file type
    // index is the description index plus one.
    const Row expected[] = {
        { "TVexExportToText", "TXT", 2170, "Text export filter", 2171, "Text file (*.txt)" },
        { "TVexExportToCSV", "CSV", 2172, "CSV export filter", 2173, "CSV file (*.csv)" },
        { "TVexExportToEMF", "EMF", 2174, "EMF export filter", 2175, "Enhanced Metafile (*.emf)" },
        { "TVexExportToWMF", "WMF", 2176, "WMF export filter", 2177, "Metafile (*.wmf)" },
        { "TVexExportToBMP", "BMP", 2192, "Bitmap export filter", 2193, "Windows Bitmap (*.bmp)" },
        { "TVexExportToHTML", "HTML", 2178, "HTML export filter", 2179, "HTML file (*.htm)" },
        { "TVexExportToXML", "XML", 2180, "XML export filter", 2181, "XML file (*.xml)" },
        { "TVexExportToExcel", "XLS", 2182, "MS Excel export filter", 2183, "MS Excel file (*.xls)" },
        { "TVexExportToLotus", "WK1", 2184, "Lotus 1-2-3 export filter", 2185, "Lotus 1-2-3 spreadsheet (*.wk1)" },
        { "TVexExportToQuattroPro", "WQ1", 2186, "QuattroPro export filter", 2187, "QuattroPro spreadsheet (*.wq1)" },
        { "TVexExportToRTF", "RTF", 2188, "RichText export filter", 2189, "Richtext document (*.rtf)" },
        { "TVexExportToPDF", "PDF", 2190, "PDF export filter", 2191, "Adobe Acrobat document (*.pdf)" },
        { "TVexExportToTIFF", "TIFF", 2194, "TIFF (fax picture) filter", 2195, "TIFF picture files (*.tif)" },
        { "TVexExportToPNG", "PNG", 2196, "PNG export filter", 2197, "PNG picture (*.png)" },
        { "TVexExportToSVG", "SVG", 2198, "SVG export filter", 2199, "SVG drawing (*.svg)" },
        { "TVexExportToXLSX", "XLSX", 2200, "MS Excel 2007 export filter", 2201, "MS Excel 2007 workbook (*.xlsx)" },
    };
    std::span<const TVexRegistration> table = StartUpRegistrations();
    // Fatal because the loop uses one index for both tables.
    ASSERT_EQ(table.size(), std::size(expected));
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_STREQ(table[i].ClassName, expected[i].class_name);
        EXPECT_STREQ(table[i].Extension, expected[i].extension);
        EXPECT_EQ(table[i].DescriptionIndex, expected[i].description_index);
        EXPECT_EQ(table[i].FileTypeIndex, expected[i].file_type_index);
        EXPECT_EQ(LoadLangStr(0, table[i].DescriptionIndex), expected[i].description);
        EXPECT_EQ(LoadLangStr(0, table[i].FileTypeIndex), expected[i].file_type);
        // The front end's table names the same classes.
        bool in_front_end = std::any_of(FormatTable().begin(), FormatTable().end(),
            [&](const TVexFormat& f) { return std::string_view(f.ClassName) == table[i].ClassName; });
        // Checked in one direction: a class that the front end names but this table lacks would
        // not be noticed here.
        EXPECT_TRUE(in_front_end) << table[i].ClassName;
    }
}

TEST_F(ExporterRegistry, RegisteringTwiceLeavesOneEntryTheNewerAtTheEnd)
{
    const TClassInfo& text = TVexExportToText::StaticClass();
    // Gives the registry an entry at the end, so that the move made by the next registration can
    // be seen.
    RegisterExport(&TRegistryTestExport::StaticClass(), "TST", 1, "Test export", 2, "Test file (*.tst)", nullptr);
    std::size_t size = RegisteredExports()->size();
    ASSERT_EQ(entry_names().back(), "TRegistryTestExport");

    // TVexExportToText already has an entry from start-up. Registering it again replaces that
    // entry and puts the new one last, so the size stays the same and the test entry slides from
    // size - 1 to size - 2, where the final check looks for it.
    RegisterExport(&text, "TEXT", 3, "again", 4, "", HInstance());
    std::vector<std::string> names = entry_names();
    EXPECT_EQ(names.size(), size);
    EXPECT_EQ(std::count(names.begin(), names.end(), "TVexExportToText"), 1);
    const TVexRegisterExport& last = *RegisteredExports()->back();
    EXPECT_EQ(last.ClassName, "TVexExportToText");
    EXPECT_EQ(last.Extension, "TEXT");
    EXPECT_EQ(last.DescriptionIndex, 3);
    EXPECT_EQ(ExportDescription(last, 0), "again");
    // An empty text with index 4 gives an empty string and not an error.
    EXPECT_EQ(ExportFileType(last, 0), "");
    EXPECT_TRUE(IsClassRegistered(text));
    // A host's own texts win over the string table.
    EXPECT_EQ(ExportDescription(*(*RegisteredExports())[size - 2], 0), "Test export");
}

TEST_F(ExporterRegistry, UnregisteringAClassWithoutAnEntryChangesNothing)
{
    // Registered as a class but not as an exporter, the case in which UnregisterExport must leave
    // the class alone.
    RegisterClass(TRegistryTestExport::StaticClass());
    std::vector<std::string> before = entry_names();
    UnregisterExport(&TRegistryTestExport::StaticClass());
    UnregisterExport(nullptr);
    EXPECT_EQ(entry_names(), before);
    EXPECT_TRUE(IsClassRegistered(TRegistryTestExport::StaticClass()));

    // With an entry, the entry and the class go; the ancestors stay.
    RegisterExport(&TRegistryTestChild::StaticClass(), "TST", 1, "", 2, "", nullptr);
    // The class goes with its entry this time. Its parent was registered on its own above and is
    // kept.
    UnregisterExport(&TRegistryTestChild::StaticClass());
    EXPECT_EQ(entry_names(), before);
    EXPECT_FALSE(IsClassRegistered(TRegistryTestChild::StaticClass()));
    EXPECT_TRUE(IsClassRegistered(TRegistryTestExport::StaticClass()));
}

TEST_F(ExporterRegistry, AFailedRegistrationLeavesTheRegistryAsItWas)
{
    // The design's order would remove the entry of the class that owns the name before
    // the clash is found; the check comes first here.
    static const TClassInfo impostor { "TVexExportToText", &TVexExport::StaticClass(), nullptr };
    // Descends from TPersistent without passing through TVexExport, which is what makes
    // RegisterExport refuse it.
    static const TClassInfo not_an_exporter { "TNotAnExporter", &TPersistent::StaticClass(), nullptr };
    std::vector<std::string> before = entry_names();
    EXPECT_EQ(message_of([] { RegisterExport(&impostor, "TXT", 0, "", 0, "", nullptr); }),
        "A class named TVexExportToText already exists");
    EXPECT_EQ(message_of([] { RegisterExport(&not_an_exporter, "NOT", 0, "", 0, "", nullptr); }),
        "TNotAnExporter is not an exporter class");
    EXPECT_EQ(entry_names(), before);
    // The name still leads to the real descriptor, so the refused impostor did not displace it.
    EXPECT_EQ(GetClass("TVexExportToText"), &TVexExportToText::StaticClass());
    EXPECT_EQ(GetClass("TNotAnExporter"), nullptr);

    // A class without a name is ignored, as the design's empty name is.
    static const TClassInfo unnamed { "", &TVexExport::StaticClass(), nullptr };
    // Called without message_of: an exception from this or the next call would end the test as a
    // failure.
    RegisterExport(&unnamed, "X", 0, "", 0, "", nullptr);
    RegisterExport(nullptr, "X", 0, "", 0, "", nullptr);
    EXPECT_EQ(entry_names(), before);
}

TEST(ExporterRegistryLifetime, RegisteringBeforeStartUpIsAClearError)
{
    // Uses no fixture because the registry must not be started. Fatal, since a start left open
    // elsewhere would make the calls below succeed.
    ASSERT_EQ(RegisteredExports(), nullptr);
    EXPECT_EQ(message_of([] { RegisterExport(&TVexExportToText::StaticClass(), "TXT", 0, "", 0, "", nullptr); }),
        "The exporter registry is not started (call glyphmill::StartUp first)");
    UnregisterExport(&TVexExportToText::StaticClass()); // no registry: nothing to do
    EXPECT_THROW((void)FormatListing(0), Error);
}

namespace {

// What the host's Main unit saw when it started and stopped.
std::vector<std::string> g_seen_at_start;
// Units are plain functions without a context argument, so what they observe is passed to the
// tests through these globals.
bool g_registry_alive_at_start = false;
bool g_registry_alive_at_stop = false;
int g_main_stops = 0;

void main_start()
{
    // Taken while Main is still starting. A unit joins the running list after its start function
    // returns, so Main is missing from this copy.
    g_seen_at_start = RunningUnits();
    g_registry_alive_at_start = RegisteredExports() != nullptr;
}

void main_stop()
{
    g_registry_alive_at_stop = RegisteredExports() != nullptr;
    ++g_main_stops;
}

// Stands in for a unit whose start throws; its text must reach the caller of StartUp unchanged.
void failing_start() { throw Error(ErrorCategory::General, "cannot start"); }

} // namespace

TEST(UnitOrder, LibraryUnitsStartFirstAndTheHostsStopFirst)
{
    const TUnit main_unit { "Main", &main_start, &main_stop };
    g_main_stops = 0;
    {
        // Starts the units here and shuts them down at the end of the enclosing block, which is
        // why the stop checks come after the brace.
        TLibraryInit library({ &main_unit, 1 });
        EXPECT_EQ(RunningUnits(), (std::vector<std::string> { "VexCnst", "VexUtils", "VexExprt", "Main" }));
        EXPECT_EQ(g_seen_at_start, (std::vector<std::string> { "VexCnst", "VexUtils", "VexExprt" }));
        EXPECT_TRUE(g_registry_alive_at_start);

        // A nested start only counts; its ShutDown leaves everything running.
        StartUp({ &main_unit, 1 });
        // The start count goes from 2 back to 1, so Main is neither stopped nor started a second
        // time and all four units remain.
        ShutDown();
        EXPECT_EQ(RunningUnits().size(), 4u);
        EXPECT_EQ(g_main_stops, 0);
    }
    // Exactly one stop in spite of the nested start and shutdown.
    EXPECT_EQ(g_main_stops, 1);
    EXPECT_TRUE(g_registry_alive_at_stop) << "the registry must outlive the window's unit";
    EXPECT_TRUE(RunningUnits().empty());
    EXPECT_EQ(RegisteredExports(), nullptr);
    ShutDown(); // one too many: nothing happens
    EXPECT_TRUE(RunningUnits().empty());
}

TEST(UnitOrder, AUnitThatFailsToStartStopsTheOthersOfThatCall)
{
    // Main comes first so that something has already started when Broken throws. Broken needs no
    // stop function, as a unit whose start failed is not stopped.
    const TUnit units[] = { { "Main", &main_start, &main_stop }, { "Broken", &failing_start, nullptr } };
    g_main_stops = 0;
    EXPECT_EQ(message_of([&] { StartUp(units); }), "cannot start");
    EXPECT_EQ(g_main_stops, 1);
    // The library's own units were started by the same call and are rolled back too, together with
    // the exporter classes they registered.
    EXPECT_TRUE(RunningUnits().empty());
    EXPECT_EQ(RegisteredExports(), nullptr);
    for (const TClassInfo* info : ExportClasses())
        EXPECT_FALSE(IsClassRegistered(*info)) << info->ClassName;
}

TEST(UnitOrder, TheModuleHandleIsTheModuleThatHoldsTheLibrary)
{
    HMODULE module = HInstance();
    ASSERT_NE(module, nullptr);
    // Taken from the linker's header symbol, it is the base the dynamic loader knows.
    Dl_info info {};
    // Looks up the module by the address of a function inside it. dladdr returns 0 on failure, and
    // info would then hold nothing to compare.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&HInstance), &info), 0);
    EXPECT_EQ(module, info.dli_fbase);
    std::string file = ModuleFileName(module);
    // The tests link the library statically: the module is the test program.
    EXPECT_NE(file.find("glyphmill_tests"), std::string::npos) << file;
}
