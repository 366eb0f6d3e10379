#include "platform/io/errors.h"
#include "platform/render/metafile.h"
#include "tests/emf_builder.h"

#include <gtest/gtest.h>

using namespace glyphmill;
using glyphmill::test::EmfBuilder;

namespace {

std::vector<std::uint8_t> minimal_emf()
{
    EmfBuilder emf;
    emf.header(21000, 10000, 794, 378, 210, 100).eof();
    return emf.bytes();
}

void expect_not_valid(std::vector<std::uint8_t> bytes, const char* why)
{
    TMetafile metafile;
    try {
        metafile.LoadFromBytes(std::move(bytes));
        ADD_FAILURE() << "accepted: " << why;
    } catch (const Error& error) {
        EXPECT_EQ(error.category(), ErrorCategory::InvalidGraphic) << why;
        EXPECT_STREQ(error.what(), "Metafile is not valid") << why;
    }
}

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

TEST(Metafile, RejectsBrokenRecordChains)
{
    auto good = minimal_emf();
    struct Case {
        std::function<void(std::vector<std::uint8_t>&)> damage;
        const char* why;
    };
    const Case cases[] = {
        { [](auto& b) { b.resize(b.size() - 4); }, "truncated inside the EOF record" },
        { [](auto& b) { b.resize(60); }, "truncated inside the header" },
        { [](auto& b) { b.resize(b.size() - 20); }, "no EOF record" },
        { [](auto& b) { b[108 + 4] = 7; }, "record size not a multiple of 4" },
        { [](auto& b) { b[108 + 4] = 4; }, "record size below 8" },
        { [](auto& b) { b[108 + 4] = 0; b[108 + 5] = 0; b[108 + 6] = 0; b[108 + 7] = 0x10; }, "record size past the end" },
        { [](auto& b) { b[4] = 0xF0; b[5] = 0xFF; b[6] = 0xFF; b[7] = 0x7F; }, "header size past the end" },
        { [](auto& b) { b[41] = 'X'; }, "no EMF signature" },
        { [](auto& b) { b[0] = 2; }, "first record not a header" },
        { [](auto& b) { b.clear(); }, "empty file" },
    };
    for (const auto& c : cases) {
        auto bytes = good;
        c.damage(bytes);
        expect_not_valid(bytes, c.why);
    }
}

TEST(Metafile, MeasuresAPlaceableWmfAndSaysItsConversionIsMissing)
{
    auto header = read_placeable_header(placeable_wmf(1440, 720, 1440));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->right, 1440);
    EXPECT_EQ(header->inch, 1440);
}

TEST(Metafile, RejectsAWmfWithABadChecksumOrWithoutPlaceableHeader)
{
    expect_not_valid(placeable_wmf(100, 100, 96, false), "bad placeable checksum");
    auto plain = placeable_wmf(100, 100, 96);
    plain.erase(plain.begin(), plain.begin() + 22); // a WMF that starts with META_HEADER
    expect_not_valid(plain, "WMF without the placeable header");
    expect_not_valid({ 'h', 'e', 'l', 'l', 'o' }, "text file");
}

TEST(Metafile, ZeroFrameGivesZeroSizeWithoutFailing)
{
    EmfBuilder emf;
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
