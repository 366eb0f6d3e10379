// The faults found from outside, each from its reproducer: the file is built in code
// (tests/hostile_inputs.cpp) and goes through what it broke. Under the sanitizer
// build these are the tests that catch the memory errors themselves; the plain build
// checks what the user sees.
#include "tests/hostile_inputs.h"

#include "export/vex_layout.h"
#include "export/vex_pictures.h"
#include "platform/io/errors.h"
#include "platform/io/file_stream.h"
#include "platform/io/saturate.h"
#include "platform/render/cairo_canvas.h"
#include "platform/render/emf_player.h"
#include "platform/render/emf_recorder.h"
#include "platform/render/metafile.h"
#include "tests/emf_builder.h"

#include <gtest/gtest.h>

#include <functional>

#include <csignal>
#include <filesystem>
#include <random>
#include <set>
#include <sys/resource.h>

namespace glyphmill {
namespace {

using test::EmfBuilder;
using test::TempDir;

constexpr std::uint32_t White = 0xFFFFFF;

std::unique_ptr<TMetafile> load(const std::vector<std::uint8_t>& bytes)
{
    auto mf = std::make_unique<TMetafile>();
    mf->LoadFromBytes(bytes);
    return mf;
}

TBitmap render(const TMetafile& mf, std::int32_t size = 100)
{
    TBitmap bitmap(size, size, TPixelFormat::pf24bit);
    CairoCanvas canvas(bitmap);
    PlayEnhMetaFile(mf, canvas, { 0, 0, size, size });
    return bitmap;
}

std::size_t non_white(const TBitmap& bm)
{
    std::size_t n = 0;
    for (std::int32_t y = 0; y < bm.Height(); ++y)
        for (std::int32_t x = 0; x < bm.Width(); ++x)
            n += bm.Pixel(x, y) != White;
    return n;
}

// The recorder's replay of `mf`, which must load again.
void record_and_reload(const TMetafile& mf)
{
    EmfRecorder recorder(100, 100);
    PlayEnhMetaFile(mf, recorder, { 0, 0, 100, 100 });
    recorder.Close();
    TMetafile again;
    EXPECT_NO_THROW(again.LoadFromEmf(recorder.Bytes()));
}

int format_index(const std::string& keyword)
{
    const auto& table = FormatTable();
    for (std::size_t i = 0; i < table.size(); ++i)
        if (keyword == table[i].Keyword)
            return static_cast<int>(i);
    return -1;
}

TEST(HostileDib, EveryDibRecordWhoseSizesDisagreeDrawsNothing)
{
    // SETDIBITSTODEVICE with cbBmiSrc 2 before a 40-byte header used to patch four
    // bytes past a 2-byte copy (a heap write overflow that the plain build survived);
    // the same lies in the other DIB records must not reach a decoder either.
    for (const auto& shape : test::DibRecordShapes()) {
        for (test::DibLie lie : test::AllDibLies) {
            SCOPED_TRACE(std::string(shape.name) + " " + test::DibLieName(lie));
            auto owner = load(test::EmfWithLyingDib(shape, lie));
    TMetafile& mf = *owner;
            EXPECT_EQ(non_white(render(mf)), 0u);
            record_and_reload(mf);
        }
    }
}

TEST(HostileDib, TheSameRecordsWithHonestSizesDraw)
{
    // The control: with the sizes told right (the bits are 0x55 grey) each blit draws.
    for (const auto& shape : test::DibRecordShapes()) {
        if (shape.type == 93 || shape.type == 114) // a mono brush needs 1 bit; alpha blends 32
            continue;
        SCOPED_TRACE(shape.name);
        auto bytes = test::EmfWithLyingDib(shape, test::DibLie::TinyBmi);
        // Find the record and set cbBmi back to 40.
        for (std::size_t at = 108; at + 8 <= bytes.size();) {
            std::uint32_t type = bytes[at] | (bytes[at + 1] << 8);
            std::uint32_t size = bytes[at + 4] | (bytes[at + 5] << 8);
            if (type == shape.type) {
                bytes[at + shape.fields_at + 4] = 40;
                break;
            }
            at += size;
        }
        EXPECT_GT(non_white(render(*load(bytes))), 0u);
    }
}

TEST(HostileDib, TheLayoutOfPicturesSkipsThem)
{
    // The table formats read BITBLT, STRETCHBLT and STRETCHDIBITS pictures themselves.
    TempDir dir;
    for (const auto& shape : test::DibRecordShapes()) {
        for (test::DibLie lie : test::AllDibLies) {
            SCOPED_TRACE(std::string(shape.name) + " " + test::DibLieName(lie));
            auto owner = load(test::EmfWithLyingDib(shape, lie));
    TMetafile& mf = *owner;
            for (const char* keyword : { "HTML", "PDF", "RTF" }) {
                auto exporter = CreateExporter(format_index(keyword));
                EXPECT_NO_THROW(exporter->Execute(&mf, dir.file(std::string("out.") + keyword)));
            }
        }
    }
}

TEST(HostileDib, WmfDibsShorterThanTheirHeaderAreSkipped)
{
    for (std::uint16_t function : { 0x0F43, 0x0B41, 0x0D33, 0x0940, 0x0142 }) {
        SCOPED_TRACE(function);
        auto owner = load(test::WmfWithShortDib(function));
    TMetafile& mf = *owner;
        EXPECT_EQ(render(mf).Pixel(20, 20), White);
        record_and_reload(mf);
    }
}

TEST(HostileCoordinates, SpacingNearTwoToThirtyRecordsAsWmfAndLoadsBack)
{
    // The WMF recorder subtracted two glyph positions near +-2^30 in 32 bits.
    auto owner = load(test::EmfWithHugeSpacing());
    TMetafile& mf = *owner;
    TempDir dir;
    for (const char* keyword : { "WMF", "EMF" }) {
        auto exporter = CreateExporter(format_index(keyword));
        exporter->Execute(&mf, dir.file(std::string("out.") + keyword));
        TMetafile again;
        EXPECT_NO_THROW(again.LoadFromFile(dir.file(std::string("out.") + keyword))) << keyword;
    }
}

TEST(HostileCoordinates, PixelsFarOffThePictureAreNotDrawn)
{
    // EMR_SETPIXELV after a viewport origin of -2^31, or through a transform that scales
    // by 10^30, used to cast a double outside int's range.
    auto owner = load(test::EmfWithFarPixels());
    TMetafile& mf = *owner;
    EXPECT_EQ(non_white(render(mf)), 0u);
    record_and_reload(mf);
}

TEST(HostileCoordinates, AnEmfPlusPageOnADeviceOfIntMinPixelsIsDrawn)
{
    // Clear and FillRegion cover the whole page, taken from the header's device size:
    // its negation overflowed int for INT_MIN (only the sanitizer sees it).
    auto owner = load(test::EmfPlusOnAHugeDevice());
    TMetafile& mf = *owner;
    (void)render(mf);
    record_and_reload(mf);
}

TEST(HostileCoordinates, SaturatingConversionsHoldEveryValueInTheirType)
{
    struct Case {
        double value;
        std::int32_t cast, round, floor;
    } cases[] = {
        { 1e300, INT32_MAX, INT32_MAX, INT32_MAX },
        { -1e300, INT32_MIN, INT32_MIN, INT32_MIN },
        { std::numeric_limits<double>::infinity(), INT32_MAX, INT32_MAX, INT32_MAX },
        { std::numeric_limits<double>::quiet_NaN(), 0, 0, 0 },
        { 2147483647.5, INT32_MAX, INT32_MAX, INT32_MAX },
        { -2147483648.5, INT32_MIN, INT32_MIN, INT32_MIN },
        { -2.5, -2, -3, -3 },
        { 2.5, 2, 3, 2 },
        { -0.4, 0, 0, -1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(saturate_cast(c.value), c.cast);
        EXPECT_EQ(saturate_round(c.value), c.round);
        EXPECT_EQ(saturate_floor(c.value), c.floor);
    }
    EXPECT_EQ(saturate_round<std::int16_t>(40000.0), 32767);
    EXPECT_EQ(saturate_round<std::int32_t>(5e9, -1073741824, 1073741823), 1073741823);
    // The recorders' branch-free rounding gives what saturate_round gives for their
    // range: at its ends, on halves, just inside them, and beyond the doubles'
    // fractions.
    for (double v : { 1e300, -1e300, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
             std::numeric_limits<double>::quiet_NaN(), -0.0, 0.5, -0.5, 2.5, -2.5, 0.49999999999999994,
             -0.49999999999999994, 1073741822.5, 1073741823.5, -1073741823.5, -1073741824.5, 5e9, -5e9,
             4503599627370497.0, -4503599627370497.0, 123.4999, -123.5001 }) {
        SCOPED_TRACE(v);
        EXPECT_EQ(round_coordinate(v), saturate_round<std::int32_t>(v, -1073741824, 1073741823));
    }
    EXPECT_EQ(saturate_cast<std::int64_t>(1e19), INT64_MAX);
}

TEST(HostileFonts, AFontOfTenToTheNinePixelsDrawsAndRecords)
{
    // lfHeight = lfWidth = -10^9 reached cairo as a scaled font FreeType cannot make,
    // which cairo then leaked (648 bytes a text, seen by the sanitizer build's leak
    // checker): the glyph scale is held to what the resolver gives.
    auto owner = load(test::EmfWithHugeFont());
    TMetafile& mf = *owner;
    TBitmap bm = render(mf);
    EXPECT_EQ(bm.Width(), 100);
    record_and_reload(mf);
}

TEST(HostileTexts, TextsOutsideTheirRecordAreCountedInEveryFormat)
{
    auto owner = load(test::EmfWithBrokenTexts());
    TMetafile& mf = *owner;
    TempDir dir;
    for (std::size_t i = 0; i < FormatTable().size(); ++i) {
        SCOPED_TRACE(FormatTable()[i].Keyword);
        auto exporter = CreateExporter(static_cast<int>(i));
        exporter->Execute(&mf, dir.file(std::string("out.") + FormatTable()[i].Keyword));
        EXPECT_EQ(exporter->SkippedBrokenTexts, 1);
        EXPECT_EQ(exporter->UnspacedTexts, 1);
    }
    std::string text = test::read_file(dir.file("out.TXT"));
    EXPECT_NE(text.find("fine"), std::string::npos);
    EXPECT_NE(text.find("tilt"), std::string::npos); // placed by font widths, not lost
    EXPECT_EQ(text.find("lost"), std::string::npos);
}

TEST(ZeroPixelPictures, EveryPictureFormatRefusesThemAndWritesNothing)
{
    std::vector<std::pair<const char*, std::vector<std::uint8_t>>> inputs = {
        { "frame 0", test::EmfOfZeroPixels(test::ZeroPicture::Frame0) },
        { "inverted frame", test::EmfOfZeroPixels(test::ZeroPicture::Inverted) },
        { "szlMillimeters INT_MIN", test::EmfOfZeroPixels(test::ZeroPicture::MillimetersMin) },
        { "placeable box 0", test::WmfOfZeroPixels() },
    };
    for (const auto& [why, bytes] : inputs) {
        auto owner = load(bytes);
    TMetafile& mf = *owner;
        for (const char* keyword : { "BMP", "TIFF", "EMF", "WMF" }) {
            SCOPED_TRACE(std::string(why) + " " + keyword);
            TempDir dir;
            auto exporter = CreateExporter(format_index(keyword));
            try {
                exporter->Execute(&mf, dir.file("out"));
                ADD_FAILURE() << "no error";
            } catch (const Error& e) {
                EXPECT_EQ(e.category(), ErrorCategory::Limit);
                EXPECT_NE(std::string(e.what()).find("pixels, nothing to draw"), std::string::npos) << e.what();
            }
            EXPECT_TRUE(dir.names().empty());
        }
    }
}

// The grid's order as the plain partitioning scheme gives it (unbounded scans, left
// part first): for valid tolerances the bounded sort must keep it byte for byte.
void reference_sort(std::vector<const TVexERecord*>& list, std::ptrdiff_t L, std::ptrdiff_t R)
{
    std::ptrdiff_t I;
    do {
        I = L;
        std::ptrdiff_t J = R;
        const TVexERecord* P = list[static_cast<std::size_t>((L + R) / 2)];
        do {
            while (CompareRecords(*list[static_cast<std::size_t>(I)], *P) < 0)
                ++I;
            while (CompareRecords(*list[static_cast<std::size_t>(J)], *P) > 0)
                --J;
            if (I <= J) {
                std::swap(list[static_cast<std::size_t>(I)], list[static_cast<std::size_t>(J)]);
                ++I;
                --J;
            }
        } while (I <= J);
        if (L < J)
            reference_sort(list, L, J);
        L = I;
    } while (I < R);
}

struct Tolerances {
    Tolerances(std::int32_t h, std::int32_t v)
        : saved_h(HorzTolerance)
        , saved_v(VertTolerance)
    {
        HorzTolerance = h;
        VertTolerance = v;
    }
    ~Tolerances()
    {
        HorzTolerance = saved_h;
        VertTolerance = saved_v;
    }
    std::int32_t saved_h, saved_v;
};

TVexERecordList random_records(std::mt19937& rng, std::size_t n, std::int32_t spread)
{
    TVexERecordList records;
    for (std::size_t i = 0; i < n; ++i) {
        auto r = std::make_unique<TVexERecord>();
        r->Left = static_cast<std::int32_t>(rng() % static_cast<std::uint32_t>(spread));
        r->Top = static_cast<std::int32_t>(rng() % static_cast<std::uint32_t>(spread));
        r->Text = std::to_string(i);
        records.push_back(std::move(r));
    }
    return records;
}

TEST(CellGridSort, OrderForValidTolerancesIsThePlainSchemes)
{
    std::mt19937 rng(16);
    for (int round = 0; round < 300; ++round) {
        Tolerances t(static_cast<std::int32_t>(rng() % 40), static_cast<std::int32_t>(rng() % 12));
        auto records = random_records(rng, 1 + rng() % 300, 1 + static_cast<std::int32_t>(rng() % 400));
        std::vector<const TVexERecord*> expected;
        for (const auto& r : records)
            expected.push_back(r.get());
        reference_sort(expected, 0, static_cast<std::ptrdiff_t>(expected.size()) - 1);
        SortRecords(records);
        ASSERT_EQ(records.size(), expected.size());
        for (std::size_t i = 0; i < records.size(); ++i)
            ASSERT_EQ(records[i].get(), expected[i]) << "round " << round << " at " << i;
    }
}

TEST(CellGridSort, TablesDrawnRowByRowKeepTheSchemesOrder)
{
    // A list already in the scheme's order is left as it is without the sort: the
    // lists here are such tables and ones that just miss being so (a gap of exactly a
    // tolerance, a top off by one, a row or a column going back), where the scheme
    // may move records.
    Tolerances t(10, 5);
    struct Case {
        const char* why;
        int rows, cols;
        std::int32_t dx, dy;
        std::function<void(int row, int col, std::int32_t& left, std::int32_t& top)> bend;
    };
    const auto none = [](int, int, std::int32_t&, std::int32_t&) {};
    const Case cases[] = {
        { "a table row by row", 40, 7, 50, 20, none },
        { "one record", 1, 1, 50, 20, none },
        { "one row", 1, 30, 11, 0, none },
        { "one column", 30, 1, 0, 6, none },
        { "columns a horizontal tolerance apart", 12, 6, 10, 20, none },
        { "rows a vertical tolerance apart", 12, 6, 50, 5, none },
        { "everything at one place", 4, 4, 0, 0, none },
        { "a top off by one in a row", 20, 5, 50, 20,
            [](int row, int col, std::int32_t&, std::int32_t& top) { top += row == 7 && col == 3; } },
        { "a top off by a tolerance", 20, 5, 50, 20,
            [](int row, int col, std::int32_t&, std::int32_t& top) { top -= row == 9 && col == 1 ? 5 : 0; } },
        { "a row drawn higher than the last", 20, 5, 50, 20,
            [](int row, int, std::int32_t&, std::int32_t& top) { top = row == 11 ? 3 : top; } },
        { "a column left of the one before", 20, 5, 50, 20,
            [](int row, int col, std::int32_t& left, std::int32_t&) { left -= row == 4 && col == 2 ? 120 : 0; } },
        { "a cell within the tolerances of its neighbour", 20, 5, 50, 20,
            [](int row, int col, std::int32_t& left, std::int32_t&) { left -= row == 2 && col == 4 ? 45 : 0; } },
        { "the rows bottom up", 20, 5, 50, 20,
            [](int row, int, std::int32_t&, std::int32_t& top) { top = (20 - row) * 20; } },
        { "edges of the 32-bit range", 3, 3, 0, 0,
            [](int row, int col, std::int32_t& left, std::int32_t& top) {
                left = col == 0 ? INT32_MIN : col == 1 ? 0 : INT32_MAX;
                top = row == 0 ? INT32_MIN : row == 1 ? -1 : INT32_MAX;
            } },
    };
    for (const Case& c : cases) {
        TVexERecordList records;
        for (int row = 0; row < c.rows; ++row) {
            for (int col = 0; col < c.cols; ++col) {
                auto r = std::make_unique<TVexERecord>();
                r->Left = col * c.dx;
                r->Top = row * c.dy;
                c.bend(row, col, r->Left, r->Top);
                r->Text = std::to_string(row) + "," + std::to_string(col);
                records.push_back(std::move(r));
            }
        }
        std::vector<const TVexERecord*> expected;
        for (const auto& r : records)
            expected.push_back(r.get());
        reference_sort(expected, 0, static_cast<std::ptrdiff_t>(expected.size()) - 1);
        SortRecords(records);
        ASSERT_EQ(records.size(), expected.size()) << c.why;
        for (std::size_t i = 0; i < records.size(); ++i)
            ASSERT_EQ(records[i].get(), expected[i]) << c.why << " at " << i;
    }
}

TEST(CellGridSort, NegativeTolerancesNeitherCrashNorSpin)
{
    // With a negative tolerance the pivot compares after itself: the scans ran out of
    // the list (a crash) or the passes stopped shrinking (a spin).
    std::mt19937 rng(1);
    for (auto [h, v] : { std::pair { -1, 5 }, { 120, -1 }, { -1, -1 }, { INT32_MIN, INT32_MIN }, { -50, 3 } }) {
        SCOPED_TRACE(std::to_string(h) + " " + std::to_string(v));
        Tolerances t(h, v);
        for (std::size_t n : { 1u, 2u, 3u, 17u, 2000u }) {
            auto records = random_records(rng, n, 50);
            SortRecords(records);
            std::set<std::string> seen;
            for (const auto& r : records)
                seen.insert(r->Text);
            EXPECT_EQ(seen.size(), n); // a permutation: nothing lost, nothing doubled
        }
    }
}

TEST(CellGridSort, NegativeTolerancesSortByTopThenLeft)
{
    // 200,000 records at two places: under the quicksort every pass split off one
    // record, 2 x 10^10 comparisons. A negative tolerance leaves no order to follow,
    // so rows go by top, then left, keeping the order of equals.
    Tolerances t(-1, -1);
    TVexERecordList records;
    for (int i = 0; i < 200000; ++i) {
        auto r = std::make_unique<TVexERecord>();
        r->Left = (i + 1) % 2;
        r->Top = i % 3 == 0 ? 7 : 3;
        r->Text = std::to_string(i);
        records.push_back(std::move(r));
    }
    SortRecords(records);
    ASSERT_EQ(records.size(), 200000u);
    for (std::size_t i = 1; i < records.size(); ++i) {
        const auto& a = *records[i - 1];
        const auto& b = *records[i];
        ASSERT_TRUE(std::pair(a.Top, a.Left) < std::pair(b.Top, b.Left)
            || (std::pair(a.Top, a.Left) == std::pair(b.Top, b.Left) && std::stoi(a.Text) < std::stoi(b.Text)))
            << i;
    }
}

// ---- outputs ----------------------------------------------------------------

// A metafile whose every output passes 2 KiB: 300 lines of text and a picture.
std::unique_ptr<TMetafile> big_metafile()
{
    EmfBuilder b;
    b.header(20000, 480000, 200, 4800, 200, 4800); // 200 x 4800 pixels
    for (int i = 0; i < 300; ++i)
        b.text_w(1, 16 * i, 150, 16 * i + 12, "text " + std::to_string(i) + " of the page");
    b.stretch_dibits_24(0, 0, 40, 40, { { 0xFF0000, 0x00FF00 }, { 0x0000FF, 0x123456 } });
    b.eof();
    auto mf = std::make_unique<TMetafile>();
    mf->LoadFromEmf(b.bytes());
    return mf;
}

struct FileSizeLimit {
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        old_handler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        small.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, old_handler);
    }
    struct rlimit saved {};
    void (*old_handler)(int) = nullptr;
};

TEST(AtomicOutputs, AFailedWriteLeavesTheOldTargetAndNoOtherFileInEveryFormat)
{
    // The file size limit stands in for a full disk: a write past it fails with EFBIG.
    // Every format used to leave its first bytes under the target's name.
    auto owner = big_metafile();
    TMetafile& mf = *owner;
    for (std::size_t i = 0; i < FormatTable().size(); ++i) {
        const std::string keyword = FormatTable()[i].Keyword;
        SCOPED_TRACE(keyword);
        TempDir dir;
        const std::string target = dir.file("out." + keyword);
        test::write_file(target, { 'o', 'l', 'd' });
        auto exporter = CreateExporter(static_cast<int>(i));
        try {
            FileSizeLimit limit(2048);
            exporter->Execute(&mf, target);
            ADD_FAILURE() << "no error";
        } catch (const InOutError& e) {
            EXPECT_STREQ(e.what(), "File too large");
        } catch (const Error& e) {
            ADD_FAILURE() << e.what();
        }
        EXPECT_EQ(test::read_file(target), "old");
        EXPECT_EQ(dir.names(), (std::vector<std::string> { "out." + keyword }));
    }
}

TEST(AtomicOutputs, AnHtmlPageThatFailsTakesItsPicturesWithIt)
{
    // The picture (40 x 40 pixels, under 8 KiB) is written; the page is not.
    auto owner = big_metafile();
    TempDir dir;
    auto exporter = CreateExporter(format_index("HTML"));
    try {
        FileSizeLimit limit(8192);
        exporter->Execute(owner.get(), dir.file("out.html"));
        ADD_FAILURE() << "no error";
    } catch (const InOutError& e) {
        EXPECT_STREQ(e.what(), "File too large");
    }
    EXPECT_TRUE(dir.names().empty());
    // And with room, the same page keeps its picture beside it.
    exporter->Execute(owner.get(), dir.file("out.html"));
    EXPECT_EQ(dir.names().size(), 2u);
}

TEST(AtomicOutputs, ACompleteWriteReplacesTheTargetAndKeepsItsPermissions)
{
    // CSV goes through a stream; EMF is recorded into the temporary file itself.
    auto owner = big_metafile();
    TMetafile& mf = *owner;
    for (const std::string keyword : { "CSV", "EMF" }) {
        SCOPED_TRACE(keyword);
        TempDir dir;
        const std::string name = "out." + keyword;
        const std::string target = dir.file(name);
        test::write_file(target, { 'o', 'l', 'd' });
        std::filesystem::permissions(target, std::filesystem::perms(0640));
        auto exporter = CreateExporter(format_index(keyword));
        exporter->Execute(&mf, target);
        const std::string written = test::read_file(target);
        if (keyword == "CSV")
            EXPECT_NE(written.find("text 299"), std::string::npos);
        else
            EXPECT_EQ(written.substr(0, 4), std::string("\x01\0\0\0", 4));
        EXPECT_GT(written.size(), 2048u);
        EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all, std::filesystem::perms(0640));
        EXPECT_EQ(dir.names(), (std::vector<std::string> { name }));
    }
}

TEST(AtomicOutputs, ALinkPlantedAtTheTargetIsReplacedNotFollowed)
{
    // Writing through a link would let whoever planted it choose which file is
    // overwritten; the rename replaces the link itself.
    auto owner = big_metafile();
    TMetafile& mf = *owner;
    TempDir dir;
    test::write_file(dir.file("victim"), { 'k', 'e', 'e', 'p' });
    std::filesystem::create_symlink(dir.file("victim"), dir.file("out.txt"));
    auto exporter = CreateExporter(format_index("TXT"));
    exporter->Execute(&mf, dir.file("out.txt"));
    EXPECT_EQ(test::read_file(dir.file("victim")), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(dir.file("out.txt")));
    EXPECT_NE(test::read_file(dir.file("out.txt")).find("text 1"), std::string::npos);
}

TEST(AtomicOutputs, AStreamNeverClosedLeavesNothing)
{
    TempDir dir;
    {
        TFileStream stream(dir.file("out.bin"), TFileStream::Mode::Create);
        stream.Write(std::string_view("partial"));
    }
    EXPECT_TRUE(dir.names().empty());
}

TEST(AtomicOutputs, AFolderOrAMissingFolderAsTargetIsACreateError)
{
    TempDir dir;
    for (const std::string& target : { dir.path(), dir.file("missing/out.bin") }) {
        try {
            TFileStream stream(target, TFileStream::Mode::Create);
            ADD_FAILURE() << "no error for " << target;
        } catch (const Error& e) {
            EXPECT_EQ(e.category(), ErrorCategory::FileCreate);
            EXPECT_EQ(std::string(e.what()), "Cannot create file " + target);
        }
    }
}

TEST(AtomicOutputs, ADeviceTargetIsWrittenInPlace)
{
    // A rename over /dev/null would replace the device for everyone.
    TFileStream stream("/dev/null", TFileStream::Mode::Create);
    stream.Write(std::string_view("gone"));
    stream.Close();
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

// ---- salvage -------------------------------------------------------------------

TEST(Salvage, OffByDefaultABrokenChainIsNotValid)
{
    TMetafile mf;
    try {
        mf.LoadFromBytes(test::EmfBrokenAfterThreeTexts());
        FAIL() << "loaded";
    } catch (const Error& e) {
        EXPECT_EQ(e.category(), ErrorCategory::InvalidGraphic);
    }
}

TEST(Salvage, KeepsTheRecordsBeforeTheBreak)
{
    auto bytes = test::EmfBrokenAfterThreeTexts();
    TMetafile mf;
    mf.SetSalvage(true);
    mf.LoadFromBytes(bytes);
    ASSERT_TRUE(mf.SalvagedAt().has_value());
    EXPECT_EQ(*mf.SalvagedAt(), bytes.size() - 16); // where the record that claims 4096 bytes starts
    ASSERT_EQ(mf.Records().size(), 5u);             // header, three texts, the closing EMR_EOF
    EXPECT_EQ(mf.RecordCount(), 5u);                // the kept copy's, not the broken file's
    EXPECT_EQ(mf.Records().back().record_type(), RecordType::EMR_EOF);
    EXPECT_EQ(mf.Header().bytes, mf.EmfBytes().size());
    EXPECT_EQ(mf.Header().records, 5u);
    TempDir dir;
    TVexExportToText exporter;
    exporter.Execute(&mf, dir.file("out.txt"));
    std::string text = test::read_file(dir.file("out.txt"));
    for (const char* word : { "one", "two", "three" })
        EXPECT_NE(text.find(word), std::string::npos) << word;

    // A whole file loads as before, with nothing salvaged.
    TMetafile whole;
    whole.SetSalvage(true);
    whole.LoadFromBytes(test::EmfWithBrokenTexts());
    EXPECT_FALSE(whole.SalvagedAt().has_value());
}

TEST(Salvage, AHeaderThatIsItselfBrokenIsStillNotValid)
{
    auto bytes = test::EmfBrokenAfterThreeTexts();
    bytes[4] = 0xFC; // the header's size: past the file
    bytes[5] = 0xFF;
    TMetafile mf;
    mf.SetSalvage(true);
    EXPECT_THROW(mf.LoadFromBytes(bytes), Error);
}

} // namespace
} // namespace glyphmill
