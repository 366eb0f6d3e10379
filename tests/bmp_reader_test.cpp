// BMP files of every depth opened by a reader that nobody here wrote (ImageMagick):
// its idea of size, depth and every pixel must match ours.
#include "platform/gdi/bitmap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace glyphmill;

namespace {

bool have_tool(const std::string& name) { return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0; }

// Runs a fixed command and returns its standard output.
std::string output_of(const std::string& command)
{
    std::string out;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

std::string shell_quoted(const std::string& path) { return "'" + path + "'"; }

} // namespace

TEST(BmpReaders, ImageMagickReadsEveryDepthWithOurPixels)
{
    if (!have_tool("identify") || !have_tool("convert"))
        GTEST_SKIP() << "ImageMagick (identify, convert) is not installed";
    std::string dir = testing::TempDir() + "bmp_readers_" + std::to_string(getpid());
    std::filesystem::create_directories(dir);

    // 13 x 5 (odd width, so every depth pads its rows): colour bands over a grey ramp.
    const std::int32_t w = 13, h = 5;
    TBitmap picture(w, h);
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x) {
            std::uint32_t v = static_cast<std::uint32_t>(x * 255 / (w - 1));
            const std::uint32_t rows[] = { v << 16, v << 8, v, v * 0x010101, 0xFFFFFF - v * 0x010100 };
            picture.SetPixel(x, y, rows[y]);
        }

    struct Case {
        const char* name;
        TPixelFormat format;
        bool monochrome;
    };
    const Case cases[] = {
        { "mono", TPixelFormat::pfDevice, true }, { "1", TPixelFormat::pf1bit, false },
        { "4", TPixelFormat::pf4bit, false }, { "8", TPixelFormat::pf8bit, false },
        { "15", TPixelFormat::pf15bit, false }, { "16", TPixelFormat::pf16bit, false },
        { "24", TPixelFormat::pf24bit, false }, { "32", TPixelFormat::pf32bit, false },
        { "device", TPixelFormat::pfDevice, false },
    };
    for (const Case& c : cases) {
        TBitmap bitmap = picture;
        bitmap.PixelFormat = c.format;
        bitmap.Monochrome = c.monochrome;
        std::string file = dir + "/" + c.name + ".bmp";
        bitmap.SaveToFile(file);

        std::string info = output_of("identify -format '%m %w %h' " + shell_quoted(file) + " 2>&1");
        EXPECT_EQ(info, "BMP3 13 5") << c.name;

        // What ImageMagick reads, 8 bits a sample, against what our own decoder reads.
        std::string rgb = output_of("convert " + shell_quoted(file) + " -depth 8 rgb:- 2>/dev/null");
        auto dib = DecodeDib(bitmap.DIBHeader(), bitmap.DIBBits());
        ASSERT_TRUE(dib) << c.name;
        ASSERT_EQ(rgb.size(), static_cast<std::size_t>(3 * w * h)) << c.name;
        for (std::size_t i = 0; i < dib->Pixels.size(); ++i) {
            std::uint32_t p = dib->Pixels[i];
            auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(rgb[3 * i + k]); };
            // 5- and 6-bit samples may scale to 8 bits by shifting or by rounding.
            int slack = bitmap.DIBBitsPerPixel() == 16 ? 8 : 0;
            EXPECT_NEAR(at(0), (p >> 16) & 0xFF, slack) << c.name << " pixel " << i;
            EXPECT_NEAR(at(1), (p >> 8) & 0xFF, slack) << c.name << " pixel " << i;
            EXPECT_NEAR(at(2), p & 0xFF, slack) << c.name << " pixel " << i;
        }
    }
    std::filesystem::remove_all(dir);
}
