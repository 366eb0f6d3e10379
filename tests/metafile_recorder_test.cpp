// The EMF recorder writes its commonest records, a filled figure's and a text's,
// whole at once; these read them back field by field.
#include "platform/format/records.h"
#include "platform/gdi/bitmap.h"
#include "platform/gdi/font.h"
#include "platform/format/wmf_embedded.h"
#include "platform/io/errors.h"
#include "platform/io/file_stream.h"
#include "platform/render/emf_player.h"
#include "platform/render/emf_recorder.h"
#include "platform/render/metafile.h"
#include "platform/render/wmf_convert.h"
#include "platform/render/wmf_recorder.h"
#include "tests/emf_builder.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace glyphmill {
namespace {

struct Record {
    std::uint32_t type = 0;
    std::vector<std::int32_t> fields; // after type and size, as 32-bit values
    std::vector<std::uint8_t> bytes;  // the whole record
};

std::int32_t i32_at(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8)
        | (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24));
}

// The records after the header, each with its declared size checked against the bytes.
std::vector<Record> records_of(const std::vector<std::uint8_t>& emf)
{
    std::vector<Record> out;
    std::size_t at = static_cast<std::size_t>(i32_at(emf, 4));
    while (at + 8 <= emf.size()) {
        Record r;
        r.type = static_cast<std::uint32_t>(i32_at(emf, at));
        const auto size = static_cast<std::size_t>(i32_at(emf, at + 4));
        EXPECT_EQ(size % 4, 0u);
        EXPECT_LE(at + size, emf.size());
        if (size < 8 || size % 4 || at + size > emf.size())
            break;
        r.bytes.assign(emf.begin() + static_cast<std::ptrdiff_t>(at), emf.begin() + static_cast<std::ptrdiff_t>(at + size));
        for (std::size_t f = 8; f + 4 <= size; f += 4)
            r.fields.push_back(i32_at(emf, at + f));
        out.push_back(std::move(r));
        at += size;
    }
    return out;
}

constexpr auto T = [](RecordType t) { return static_cast<std::uint32_t>(t); };

// The records from EMR_BEGINPATH to EMR_FILLPATH.
std::vector<Record> path_records(const std::vector<std::uint8_t>& emf)
{
    std::vector<Record> all = records_of(emf), path;
    bool in = false;
    for (Record& r : all) {
        in = in || r.type == T(RecordType::EMR_BEGINPATH);
        if (in)
            path.push_back(std::move(r));
        if (in && path.back().type == T(RecordType::EMR_FILLPATH))
            break;
    }
    return path;
}

TEST(EmfRecorder, AFilledPathIsItsPathRecordsInWholeDeviceUnits)
{
    constexpr double far = 1e12;
    constexpr std::int32_t hi = 1073741823, lo = -1073741824; // held inside +-2^30
    const std::uint32_t begin = T(RecordType::EMR_BEGINPATH), move = T(RecordType::EMR_MOVETOEX),
                        lines = T(RecordType::EMR_POLYLINETO), close = T(RecordType::EMR_CLOSEFIGURE),
                        end = T(RecordType::EMR_ENDPATH), fill = T(RecordType::EMR_FILLPATH);
    struct Case {
        const char* name;
        std::vector<std::pair<char, PointD>> path; // M(ove), L(ine), C(lose)
        std::vector<std::pair<std::uint32_t, std::vector<std::int32_t>>> records;
        RectL bounds; // the header's
    };
    const std::vector<Case> cases = {
        { "a box, halves rounded away from zero",
            { { 'M', { 0.5, 1.5 } }, { 'L', { 10.5, 1.5 } }, { 'L', { 10.5, -2.5 } }, { 'L', { 0.5, -2.5 } }, { 'C', {} } },
            { { begin, {} }, { move, { 1, 2 } }, { lines, { 1, -3, 11, 2, 3, 11, 2, 11, -3, 1, -3 } }, { close, {} },
                { end, {} }, { fill, { 1, -3, 11, 2 } } },
            { 1, -3, 11, 2 } },
        { "a triangle far off the picture",
            { { 'M', { far, 0 } }, { 'L', { -far, 5 } }, { 'L', { 3, -far } }, { 'C', {} } },
            { { begin, {} }, { move, { hi, 0 } }, { lines, { lo, lo, 3, 5, 2, lo, 5, 3, lo } }, { close, {} }, { end, {} },
                { fill, { lo, lo, hi, 5 } } },
            { lo, lo, hi, 5 } },
        { "a figure left open",
            { { 'M', { 0, 0 } }, { 'L', { 4, 0 } }, { 'L', { 4, 4 } } },
            { { begin, {} }, { move, { 0, 0 } }, { lines, { 4, 0, 4, 4, 2, 4, 0, 4, 4 } }, { end, {} }, { fill, { 0, 0, 4, 4 } } },
            { 0, 0, 4, 4 } },
        { "two figures",
            { { 'M', { 0, 0 } }, { 'L', { 4, 0 } }, { 'C', {} }, { 'M', { 10, 10 } }, { 'L', { 12, 14 } }, { 'C', {} } },
            { { begin, {} }, { move, { 0, 0 } }, { lines, { 4, 0, 4, 0, 1, 4, 0 } }, { close, {} }, { move, { 10, 10 } },
                { lines, { 12, 14, 12, 14, 1, 12, 14 } }, { close, {} }, { end, {} }, { fill, { 0, 0, 12, 14 } } },
            { 0, 0, 12, 14 } },
    };
    for (const Case& c : cases) {
        DevicePath path;
        for (const auto& [verb, p] : c.path) {
            if (verb == 'M')
                path.MoveTo(p);
            else if (verb == 'L')
                path.LineTo(p);
            else
                path.Close();
        }
        EmfRecorder recorder(20, 20);
        recorder.FillPath(path, FillRule::Alternate, BrushDesc { .Style = BrushDesc::Kind::Solid, .Color = 0x123456 });
        recorder.Close();
        const std::vector<Record> got = path_records(recorder.Bytes());
        ASSERT_EQ(got.size(), c.records.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].type, c.records[i].first) << c.name << ", record " << i;
            EXPECT_EQ(got[i].fields, c.records[i].second) << c.name << ", record " << i;
        }
        const std::vector<std::uint8_t>& bytes = recorder.Bytes();
        EXPECT_EQ((RectL { i32_at(bytes, 8), i32_at(bytes, 12), i32_at(bytes, 16), i32_at(bytes, 20) }), c.bounds) << c.name;
        EXPECT_EQ(static_cast<std::size_t>(i32_at(bytes, 48)), bytes.size()) << c.name;
        EXPECT_EQ(static_cast<std::size_t>(i32_at(bytes, 52)), records_of(bytes).size() + 1) << c.name; // with the header
    }
}

// A point that is not finite takes the general path: the record still says where the
// others are, and the point lands at 0.
TEST(EmfRecorder, AFilledPathWithAPointNotFiniteKeepsItsRecords)
{
    DevicePath path;
    path.MoveTo({ 2, 3 });
    path.LineTo({ std::numeric_limits<double>::quiet_NaN(), 7 });
    path.LineTo({ 9, 9 });
    path.Close();
    EmfRecorder recorder(20, 20);
    recorder.FillPath(path, FillRule::Alternate, BrushDesc {});
    recorder.Close();
    const std::vector<Record> got = path_records(recorder.Bytes());
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[1].fields, (std::vector<std::int32_t> { 2, 3 }));
    EXPECT_EQ(got[2].type, T(RecordType::EMR_POLYLINETO));
    EXPECT_EQ(std::vector<std::int32_t>(got[2].fields.begin() + 4, got[2].fields.end()),
        (std::vector<std::int32_t> { 2, 0, 7, 9, 9 }));
}

TEST(EmfRecorder, ATextRecordHoldsItsStringAndItsSpacing)
{
    FontRequest request;
    request.Face = u"Arial";
    request.Height = -12;
    const auto font = ResolveFont(request);
    ASSERT_TRUE(font);
    // One, two and three characters: the string is padded to 4 bytes, the spacing
    // runs between the rounded positions along the baseline and ends at the advance.
    struct Case {
        std::u16string text;
        std::vector<double> x; // the glyphs' origins, on y = 20
        double advance;
        std::vector<std::int32_t> dx;
    };
    const std::vector<Case> cases = {
        { u"A", { 10 }, 6.5, { 7 } },
        { u"AB", { 10, 17.4 }, 15.5, { 7, 9 } },
        { u"ABC", { 10, 17.5, 24.9 }, 30.6, { 8, 7, 16 } },
    };
    for (const Case& c : cases) {
        GlyphRun run;
        run.Font = font;
        run.Text = c.text;
        for (std::size_t i = 0; i < c.text.size(); ++i) {
            run.Glyphs.push_back(font->GlyphIndex(c.text[i]));
            run.Origins.push_back({ c.x[i], 20 });
        }
        run.Advance = c.advance;
        run.Color = 0x0000FF;
        EmfRecorder recorder(100, 100);
        recorder.DrawGlyphs(run);
        recorder.Close();
        const Record* text = nullptr;
        std::vector<Record> all = records_of(recorder.Bytes());
        for (const Record& r : all)
            if (r.type == T(RecordType::EMR_EXTTEXTOUTW))
                text = &r;
        ASSERT_NE(text, nullptr);
        const std::size_t n = c.text.size();
        const std::size_t string_bytes = (2 * n + 3) / 4 * 4;
        const std::vector<std::uint8_t>& b = text->bytes;
        ASSERT_EQ(b.size(), 76 + string_bytes + 4 * n);
        EXPECT_EQ(i32_at(b, 24), 1);    // GM_COMPATIBLE
        EXPECT_EQ(i32_at(b, 36), 10);   // reference point
        EXPECT_EQ(i32_at(b, 40), 20);
        EXPECT_EQ(static_cast<std::size_t>(i32_at(b, 44)), n);
        EXPECT_EQ(i32_at(b, 48), 76);   // offString
        EXPECT_EQ(i32_at(b, 52), 0);    // characters, not glyph indexes
        EXPECT_EQ(i32_at(b, 64), -1);   // no rectangle
        EXPECT_EQ(static_cast<std::size_t>(i32_at(b, 72)), 76 + string_bytes); // offDx
        for (std::size_t i = 0; i < n; ++i)
            EXPECT_EQ(b[76 + 2 * i] | (b[77 + 2 * i] << 8), c.text[i]);
        for (std::size_t i = 2 * n; i < string_bytes; ++i)
            EXPECT_EQ(b[76 + i], 0);
        std::vector<std::int32_t> dx;
        for (std::size_t i = 0; i < n; ++i)
            dx.push_back(i32_at(b, 76 + string_bytes + 4 * i));
        EXPECT_EQ(dx, c.dx) << std::string(c.text.begin(), c.text.end());
        // The bounds reach an em around every origin.
        const double em = font->EmSize();
        EXPECT_EQ(i32_at(b, 8), static_cast<std::int32_t>(std::lround(10 - em)));
        EXPECT_EQ(i32_at(b, 16), static_cast<std::int32_t>(std::lround(c.x.back() + em)));
    }
}

// A bitmap of about 2 MB: one record past what the writer assembles in memory.
void draw_large_bitmap(EmfRecorder& recorder)
{
    DecodedDib dib;
    dib.Width = 700;
    dib.Height = 700;
    dib.Pixels.assign(700 * 700, 0x336699);
    recorder.DrawImage({ { 0, 0 }, { 50, 0 }, { 0, 50 } }, &dib, 0, 0, 700, 700, ImageBlend {}, BrushDesc {});
}

// A 200 x 100 picture of `cells` short texts in a grid and a rectangle, the texts
// on an opaque background if asked.
std::vector<std::uint8_t> text_cells_emf(int cells, bool opaque)
{
    test::EmfBuilder source;
    source.header(20000, 10000, 200, 100, 200, 100);
    source.font(1, -12, "Arial").select_object(1);
    if (opaque) {
        source.bk_color(0x00FFFF);
        source.record(18, { 2 }); // EMR_SETBKMODE OPAQUE
    }
    for (int i = 0; i < cells; ++i)
        source.text_w(0, 0, 0, 0, "cell " + std::to_string(i), (i % 20) * 10, (i / 20) % 100);
    source.record(43, { 10, 10, 60, 40 }); // EMR_RECTANGLE
    source.eof();
    return source.bytes();
}

// A recording put into its target is taken without walking its chain again: the
// walk must still accept it, with the count the target says, whatever went into it
// (nothing, records assembled whole, a record too large to buffer).
TEST(EmfRecorder, ARecordingTakenByItsTargetIsAWholeChain)
{
    TMetafile picture;
    picture.LoadFromEmf(text_cells_emf(300, false));

    enum class Draw { Nothing, Picture, LargeBitmap };
    for (Draw draw : { Draw::Nothing, Draw::Picture, Draw::LargeBitmap }) {
        SCOPED_TRACE(static_cast<int>(draw));
        TMetafile recorded;
        recorded.SetWidth(200);
        recorded.SetHeight(100);
        EmfRecorder recorder(recorded);
        if (draw != Draw::Nothing)
            PlayEnhMetaFile(picture, recorder, { 0, 0, 200, 100 });
        if (draw == Draw::LargeBitmap)
            draw_large_bitmap(recorder);
        recorder.Close();
        const EmfRecordChain chain = walk_emf_records(recorded.EmfBytes(), KeepRecords::No);
        EXPECT_FALSE(chain.fault.has_value()) << (chain.fault ? chain.fault->Describe() : "");
        EXPECT_EQ(chain.count, recorded.RecordCount());
        EXPECT_EQ(recorded.Records().size(), recorded.RecordCount());
        EXPECT_EQ(recorded.Width(), 200);
        EXPECT_EQ(recorded.Height(), 100);
        EXPECT_EQ(recorded.Records().back().record_type(), RecordType::EMR_EOF);
    }
}

// The WMF made while the recording is made is the WMF made of the finished recording,
// whether it is written afterwards or made in the output's temporary file, with its
// 16-bit records in memory or past that in a scratch file; a picture with a record too
// large to hand over is converted the usual way, and leaves no temporary file; a
// conversion given up half-way lets go of its threads and its temporary file.
TEST(ConcurrentWmfConversion, MakesTheWmfOfTheFinishedRecording)
{
    TMetafile picture;
    picture.LoadFromEmf(text_cells_emf(4000, true));

    struct Case {
        const char* name;
        bool large_bitmap; // a record past what the writer buffers
        bool into_output;  // the chunks written into the output's temporary file
        std::uint64_t records_in_memory;
        bool ready;
    };
    // The recording alone: the conversion makes the recording's writes on a thread of
    // its own, and the recording must come out the same.
    auto alone = [&picture](bool large_bitmap) {
        TMetafile recorded;
        recorded.SetWidth(200);
        recorded.SetHeight(100);
        EmfRecorder recorder(recorded);
        PlayEnhMetaFile(picture, recorder, { 0, 0, 200, 100 });
        if (large_bitmap)
            draw_large_bitmap(recorder);
        recorder.Close();
        const std::span<const std::uint8_t> bytes = recorded.EmfBytes();
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    };
    const std::vector<std::uint8_t> plain = alone(false), with_bitmap = alone(true);
    constexpr std::uint64_t all = ConcurrentWmfConversion::RecordsInMemory;
    for (const Case& c : {
             Case { "texts and a rectangle", false, false, all, true },
             Case { "records past what memory holds", false, false, 50000, true },
             Case { "into the output", false, true, all, true },
             Case { "into the output, records past what memory holds", false, true, 50000, true },
             Case { "into the output, no records in memory", false, true, 0, true },
             Case { "with a large bitmap", true, false, all, false },
             Case { "into the output, with a large bitmap", true, true, all, false },
         }) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string target = dir.file("out.wmf");
        TMetafile recorded;
        recorded.SetWidth(200);
        recorded.SetHeight(100);
        std::optional<ConcurrentWmfConversion> concurrent;
        {
            EmfRecorder recorder(recorded);
            concurrent.emplace(recorder, c.into_output ? TSpoolFile::IntoOutput(target) : nullptr, c.records_in_memory);
            PlayEnhMetaFile(picture, recorder, { 0, 0, 200, 100 });
            if (c.large_bitmap)
                draw_large_bitmap(recorder);
            recorder.Close();
        }
        const std::span<const std::uint8_t> emf = recorded.EmfBytes();
        EXPECT_TRUE(std::ranges::equal(emf, c.large_bitmap ? with_bitmap : plain));
        ASSERT_EQ(concurrent->Ready(recorded), c.ready);
        const std::vector<std::uint8_t> expected = ConvertEmfToWmf(recorded);
        ASSERT_GT(expected.size(), 100000u);
        if (!c.ready) {
            EXPECT_TRUE(dir.names().empty());
            continue;
        }
        if (c.into_output) {
            std::unique_ptr<TSpoolFile> output = concurrent->WriteInPlace(recorded);
            ASSERT_TRUE(output);
            output->Commit();
            const std::string written = test::read_file(target);
            EXPECT_TRUE(std::equal(written.begin(), written.end(), expected.begin(), expected.end(),
                [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
            EXPECT_EQ(dir.names(), std::vector<std::string> { "out.wmf" });
        } else {
            EXPECT_FALSE(concurrent->WriteInPlace(recorded));
            MemorySink out;
            concurrent->Write(recorded, out);
            EXPECT_EQ(out.Bytes(), expected);
        }
    }

    // A write into the output that fails gives the output up, with its temporary file,
    // and the WMF is made the usual way. The file size limit stands in for a full disk:
    // it lets the recording's scratch file through, and stops the output in its chunks,
    // or in its 16-bit records (whose memory goes as they are written).
    for (const bool in_records : { false, true }) {
        SCOPED_TRACE(in_records ? "in the records" : "in the chunks");
        auto record = [&picture](TMetafile& recorded, std::optional<ConcurrentWmfConversion>& concurrent,
                          std::unique_ptr<TSpoolFile> output) {
            recorded.SetWidth(200);
            recorded.SetHeight(100);
            EmfRecorder recorder(recorded);
            concurrent.emplace(recorder, std::move(output));
            PlayEnhMetaFile(picture, recorder, { 0, 0, 200, 100 });
            recorder.Close();
        };
        TMetafile unlimited;
        std::optional<ConcurrentWmfConversion> first;
        record(unlimited, first, nullptr);
        const std::size_t emf_size = unlimited.EmfBytes().size();
        ASSERT_GT(emf_size, 64u * MaxChunkSize); // its chunks' fields pass the limit below
        std::uint64_t records_at = WmfRecorder::ChunksAt;
        for (std::size_t at = 0; at < emf_size; at += MaxChunkSize)
            records_at += 2 * std::uint64_t { EmbeddedEmfChunkWords(std::min(MaxChunkSize, emf_size - at)) };
        const std::size_t wmf_size = ConvertEmfToWmf(unlimited).size();
        ASSERT_GT(wmf_size, records_at + 200000); // records past the first blocks

        test::TempDir dir;
        TMetafile recorded;
        std::optional<ConcurrentWmfConversion> concurrent;
        struct rlimit saved {};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = saved;
        limit.rlim_cur = in_records ? (records_at + wmf_size) / 2 : emf_size + 1000;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        record(recorded, concurrent, TSpoolFile::IntoOutput(dir.file("out.wmf")));
        const bool ready = concurrent->Ready(recorded);
        std::unique_ptr<TSpoolFile> output = ready ? concurrent->WriteInPlace(recorded) : nullptr;
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, old_handler);
        ASSERT_TRUE(ready);
        EXPECT_FALSE(output);
        EXPECT_TRUE(dir.names().empty());
        MemorySink out;
        concurrent->Write(recorded, out);
        EXPECT_EQ(out.Bytes(), ConvertEmfToWmf(recorded));
    }

    // A write of the recording that fails (the file size limit again) fails it as it
    // does without the conversion, with the same error.
    {
        auto failure = [&picture](bool converted) {
            TMetafile recorded;
            recorded.SetWidth(200);
            recorded.SetHeight(100);
            EmfRecorder recorder(recorded);
            std::optional<ConcurrentWmfConversion> concurrent;
            if (converted)
                concurrent.emplace(recorder);
            try {
                PlayEnhMetaFile(picture, recorder, { 0, 0, 200, 100 });
                recorder.Close();
            } catch (const Error& e) {
                return std::string(e.what());
            }
            return std::string("no error");
        };
        struct rlimit saved {};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = saved;
        limit.rlim_cur = plain.size() / 2;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const std::string without = failure(false), with = failure(true);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, old_handler);
        EXPECT_NE(without, "no error");
        EXPECT_EQ(with, without);
    }

    // Given up before the recording ends: the destructor stops the threads and takes the
    // temporary file with it.
    test::TempDir dir;
    TMetafile abandoned;
    abandoned.SetWidth(200);
    abandoned.SetHeight(100);
    EmfRecorder recorder(abandoned);
    {
        ConcurrentWmfConversion concurrent(recorder, TSpoolFile::IntoOutput(dir.file("out.wmf")));
        PlayEnhMetaFile(picture, recorder, { 0, 0, 200, 100 });
        recorder.Listen(nullptr);
        EXPECT_EQ(dir.names().size(), 1u);
    }
    EXPECT_TRUE(dir.names().empty());
    recorder.Close();
    EXPECT_TRUE(std::ranges::equal(abandoned.EmfBytes(), plain));
}

} // namespace
} // namespace glyphmill
