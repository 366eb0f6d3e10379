#include "platform/gdi/bitmap.h"
#include "tests/emf_builder.h"

#include <gtest/gtest.h>

using namespace glyphmill;
using glyphmill::test::EmfBuilder;

TEST(DibLimits, RunLengthPictureLargerThanAScannedPageIsRefused)
{
    // Four bytes of RLE8 (an end-of-line, then end-of-bitmap) may not ask for
    // 8192 x 8192 pixels; 4096 x 4096 still decodes.
    for (auto [side, decodes] : { std::pair { 8192, false }, std::pair { 4096, true } }) {
        std::vector<std::uint8_t> header;
        EmfBuilder::put_u32(header, 40);
        EmfBuilder::put_i32(header, side);
        EmfBuilder::put_i32(header, side);
        EmfBuilder::put_u16(header, 1);
        EmfBuilder::put_u16(header, 8);
        EmfBuilder::put_u32(header, 1); // BI_RLE8
        for (int i = 0; i < 5; ++i)
            EmfBuilder::put_u32(header, 0);
        header.resize(40 + 256 * 4, 0);
        const std::vector<std::uint8_t> bits = { 0, 0, 0, 1 };
        EXPECT_EQ(DecodeDib(header, bits).has_value(), decodes) << side;
    }
}
