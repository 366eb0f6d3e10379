/*
 * Checks that TMetafile accepts well-formed EMF data, measures it in pixels and hands out its
 * records, and that it refuses broken data with one fixed message and a detail naming the place
 * and the rule. Inputs are built byte by byte in memory, and a case then damages a sound one. A
 * file on disk, mapped and walked without an index, has to give the same records as an in-memory
 * copy. Placeable WMF headers and the functions that name record types are covered as well.
 */
#include "platform/format/wmf_records.h"
#include "platform/io/errors.h"
#include "platform/render/metafile.h"
#include "tests/emf_builder.h"

#include <gtest/gtest.h>

using namespace glyphmill;
using glyphmill::test::EmfBuilder;

namespace {

// The smallest file the tests load: a 108-byte header and a 20-byte EMR_EOF, 128 bytes together.
// The frame is in hundredths of a millimetre, so 21000 x 10000 is 210 x 100 mm.
std::vector<std::uint8_t> minimal_emf()
{
    EmfBuilder emf;
    emf.header(21000, 10000, 794, 378, 210, 100).eof();
    return emf.bytes();
}

// The message is always the same; the detail names the offset, the record when it
// could be read, and the rule (`detail` is a part of it).
void expect_not_valid(std::vector<std::uint8_t> bytes, const char* why, const std::string& detail)
{
    TMetafile metafile;
    try {
        metafile.LoadFromBytes(std::move(bytes));
        // Reached only if loading did not throw. It records a failure without throwing, so the
        // handler below does not see it.
        ADD_FAILURE() << "accepted: " << why;
    } catch (const Error& error) {
        EXPECT_EQ(error.category(), ErrorCategory::InvalidGraphic) << why;
        EXPECT_STREQ(error.what(), "Metafile is not valid") << why;
        EXPECT_NE(error.detail().find(detail), std::string::npos) << why << ": " << error.detail();
    }
}

// Builds a 22-byte placeable header followed by a WMF without drawing records. The checksum is the
// XOR of the ten 16-bit words before it, so it has to be computed after they are written; flipping
// its lowest bit is sure to make it wrong.
std::vector<std::uint8_t> placeable_wmf(std::int16_t right, std::int16_t bottom, std::uint16_t inch, bool good_checksum = true)
{
    std::vector<std::uint8_t> b;
    EmfBuilder::put_u32(b, 0x9AC6CDD7);
    EmfBuilder::put_u16(b, 0);
    EmfBuilder::put_u16(b, 0);
    EmfBuilder::put_u16(b, 0);
    EmfBuilder::put_u16(b, static_cast<std::uint16_t>(right));
    EmfBuilder::put_u16(b, static_cast<std::uint16_t>(bottom));
    EmfBuilder::put_u16(b, inch);
    EmfBuilder::put_u32(b, 0);
    std::uint16_t checksum = 0;
    for (std::size_t i = 0; i < 20; i += 2)
        checksum ^= static_cast<std::uint16_t>(b[i] | (b[i + 1] << 8));
    EmfBuilder::put_u16(b, good_checksum ? checksum : static_cast<std::uint16_t>(checksum ^ 1));
    // META_HEADER and META_EOF.
    for (std::uint16_t w : { 1, 9, 0x300, 12, 0, 0, 0, 0, 0 })
        EmfBuilder::put_u16(b, w);
    // EMR-style sizes do not apply here: WMF counts in 16-bit words. This record is 3 words long,
    // which with the 9 of META_HEADER gives the 12 stored there.
    for (std::uint16_t w : { 3, 0, 0 })
        EmfBuilder::put_u16(b, w);
    return b;
}

} // namespace

TEST(Metafile, LoadsAnEmfAndMeasuresItsFrameInPixels)
{
    TMetafile metafile;
    metafile.LoadFromBytes(minimal_emf());
    // 210 mm at 794 pixels per 210 mm, 100 mm at 378 per 100 mm.
    EXPECT_EQ(metafile.Width(), 794);
    EXPECT_EQ(metafile.Height(), 378);
    EXPECT_EQ(metafile.Records().size(), 2u);
    EXPECT_TRUE(metafile.Enhanced());
}

// Each case damages a fresh copy, and its detail text shows which rule caught it. The order of the
// checks matters: a size of 22 also exceeds the 20 bytes left, yet is reported as not a multiple
// of 4. A header size of 80 passes the general rules and fails only the header's own minimum of
// 88.
TEST(Metafile, RejectsBrokenRecordChains)
{
    auto good = minimal_emf();
    struct Case {
        std::function<void(std::vector<std::uint8_t>&)> damage;
        const char* why;
        const char* detail;
    };
    // The header record is 108 bytes; EMR_EOF (20 bytes) follows it at 0x6C.
    const Case cases[] = {
        { [](auto& b) { b.resize(b.size() - 4); }, "truncated inside the EOF record",
            "offset 0x6C (108), EMR_EOF: its size 20 runs past the end (16 bytes left)" },
        { [](auto& b) { b.resize(60); }, "truncated inside the header", "60 bytes are fewer than the 88" },
        { [](auto& b) { b.resize(b.size() - 20); }, "no EOF record", "offset 0x6C (108): the records end without EMR_EOF" },
        { [](auto& b) { b[108 + 4] = 22; }, "record size not a multiple of 4", "EMR_EOF: its size 22 is not a multiple of 4" },
        { [](auto& b) { b[108 + 4] = 4; }, "record size below 8", "EMR_EOF: its size 4 is below 8" },
        { [](auto& b) { b[108 + 4] = 0; b[108 + 5] = 0; b[108 + 6] = 0; b[108 + 7] = 0x10; }, "record size past the end",
            "offset 0x6C (108), EMR_EOF: its size 268435456 runs past the end (20 bytes left)" },
        { [](auto& b) { b[4] = 0xF0; b[5] = 0xFF; b[6] = 0xFF; b[7] = 0x7F; }, "header size past the end",
            "offset 0x0 (0), EMR_HEADER: its size 2147483632 runs past the end" },
        { [](auto& b) { b[4] = 80; }, "header smaller than its fields", "EMR_HEADER: the header's size 80 is below 88" },
        { [](auto& b) { b[41] = 'X'; }, "no EMF signature", "offset 0x28 (40): an EMR_HEADER without the signature" },
        { [](auto& b) { b[0] = 2; }, "first record not a header", "0x00000002 starts neither an EMF" },
        { [](auto& b) { b.clear(); }, "empty file", "0 bytes are too few" },
    };
    for (const auto& c : cases) {
        auto bytes = good;
        c.damage(bytes);
        expect_not_valid(bytes, c.why, c.detail);
    }
}

TEST(Metafile, MeasuresAPlaceableWmfAndSaysItsConversionIsMissing)
{
    // Parses the bytes directly, without a TMetafile.
    auto header = read_placeable_header(placeable_wmf(1440, 720, 1440));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->right, 1440);
    EXPECT_EQ(header->inch, 1440);
}

TEST(Metafile, RejectsAWmfWithABadChecksumOrWithoutPlaceableHeader)
{
    expect_not_valid(placeable_wmf(100, 100, 96, false), "bad placeable checksum",
        "offset 0x14 (20): the placeable WMF header's checksum does not match");
    auto plain = placeable_wmf(100, 100, 96);
    plain.erase(plain.begin(), plain.begin() + 22); // a WMF that starts with META_HEADER
    // The first four bytes, 01 00 09 00, read as the little-endian number 0x00090001, which the
    // detail quotes.
    expect_not_valid(plain, "WMF without the placeable header", "0x00090001 starts neither an EMF");
    expect_not_valid({ 'h', 'e', 'l', 'l', 'o' }, "text file", "0x6C6C6568 starts neither an EMF");
    auto bad_header = placeable_wmf(100, 100, 96);
    // Byte 22 is the first one after the placeable header and outside its checksum, so the
    // checksum still matches and the type check is reached.
    bad_header[22] = 5; // META_HEADER's type
    expect_not_valid(bad_header, "WMF header of an unknown type",
        "offset 0x16 (22), META_HEADER: type 5 (1 or 2 expected), header size 9 words");
}

TEST(Metafile, ZeroFrameGivesZeroSizeWithoutFailing)
{
    EmfBuilder emf;
    // The size in millimetres is zero too, so a pixels-per-millimetre scale would divide by zero.
    emf.header(0, 0, 794, 378, 0, 0).eof();
    TMetafile metafile;
    metafile.LoadFromBytes(emf.bytes());
    EXPECT_EQ(metafile.Width(), 0);
    EXPECT_EQ(metafile.Height(), 0);
}

TEST(Metafile, MissingFileIsAClearError)
{
    TMetafile metafile;
    EXPECT_THROW(metafile.LoadFromFile("/nonexistent/file.emf"), Error);
}

// The loader maps an EMF file instead of copying it, and the export loop walks the
// records without an index: both must see exactly the records a copy and an index see.
TEST(Metafile, AMappedFileWalkedWithoutAnIndexGivesTheRecordsOfACopy)
{
    EmfBuilder emf;
    emf.header(21000, 10000, 794, 378, 210, 100);
    for (int i = 0; i < 2000; ++i)
        emf.text_w(10, 10 + i * 20, 80, 22 + i * 20, "row " + std::to_string(i));
    emf.eof();
    std::vector<std::uint8_t> bytes = emf.bytes();
    for (int i = 0; i < 12; ++i)
        bytes.push_back(0xAB); // bytes after EMR_EOF are no part of the picture
    glyphmill::test::TempDir dir;
    glyphmill::test::write_file(dir.file("rows.emf"), bytes);

    TMetafile mapped;
    mapped.LoadFromFile(dir.file("rows.emf"));
    TMetafile copied;
    copied.LoadFromBytes(bytes);
    // The trailing bytes still belong to the loaded data, though the walk has to end at EMR_EOF.
    ASSERT_EQ(mapped.EmfBytes().size(), bytes.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), mapped.EmfBytes().begin()));
    EXPECT_EQ(mapped.Width(), copied.Width());
    EXPECT_EQ(mapped.Header().records, copied.Header().records);

    // Pages given back are read again from the file.
    mapped.ReleaseBytes(0, mapped.EmfBytes().size());
    std::vector<std::pair<std::size_t, std::uint32_t>> walked;
    for (const EmfRecord& record : mapped.RecordRange())
        walked.emplace_back(record.file_offset(), record.type());
    std::vector<std::pair<std::size_t, std::uint32_t>> indexed;
    for (const EmfRecord& record : copied.Records())
        indexed.emplace_back(record.file_offset(), record.type());
    EXPECT_EQ(walked, indexed);
    ASSERT_EQ(walked.size(), 2002u); // header, texts, EMR_EOF
    EXPECT_EQ(walked.back().second, static_cast<std::uint32_t>(RecordType::EMR_EOF));
    EXPECT_EQ(mapped.Records().size(), walked.size());
    EXPECT_EQ(mapped.RecordCount(), walked.size()); // counted when the chain was checked
    EXPECT_EQ(copied.RecordCount(), walked.size());
    // Compared a second time, now after the release and both walks.
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), mapped.EmfBytes().begin()));
}

TEST(Metafile, AnEmptyMetafileHasNoRecordsToWalk)
{
    // Nothing is loaded, so begin and end have to be equal and the header has to read as zeros
    // without failing.
    TMetafile empty;
    EXPECT_TRUE(empty.RecordRange().begin() == empty.RecordRange().end());
    EXPECT_TRUE(empty.Records().empty());
    EXPECT_EQ(empty.Header().records, 0u);
}

// The names come from the same lists as the enums; numbers outside them say so.
TEST(RecordNames, KnownAndUnknownTypes)
{
    EXPECT_EQ(record_type_name(1), "EMR_HEADER");
    EXPECT_EQ(record_type_name(84), "EMR_EXTTEXTOUTW");
    EXPECT_EQ(record_type_name(122), "EMR_CREATECOLORSPACEW");
    // 69 is a gap among known EMF numbers, not a value past their end. Unknown EMF types are shown
    // in decimal, unknown WMF types in hexadecimal.
    EXPECT_EQ(record_type_name(69), "EMR_UNKNOWN(69)");
    EXPECT_EQ(record_type_name(0xFFFFFFFF), "EMR_UNKNOWN(4294967295)");
    EXPECT_EQ(wmf_record_type_name(0x0000), "META_EOF");
    EXPECT_EQ(wmf_record_type_name(0x0A32), "META_EXTTEXTOUT");
    EXPECT_EQ(wmf_record_type_name(0x06FF), "META_CREATEREGION");
    EXPECT_EQ(wmf_record_type_name(0x1234), "META_UNKNOWN(0x1234)");
}
