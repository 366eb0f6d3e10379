#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <iconv.h>

using namespace glyphmill;

namespace {

// glibc's conversion of one byte, or -1 where it leaves the byte undefined.
long iconv_byte(int code_page, unsigned char byte)
{
    std::string name = "CP" + std::to_string(code_page);
    iconv_t cd = iconv_open("UTF-16LE", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return -2;
    char in[1] = { static_cast<char>(byte) };
    char out[8] = {};
    char* in_ptr = in;
    char* out_ptr = out;
    std::size_t in_left = 1, out_left = sizeof out;
    std::size_t result = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    iconv_close(cd);
    if (result == static_cast<std::size_t>(-1) || sizeof out - out_left != 2)
        return -1;
    return static_cast<unsigned char>(out[0]) | (static_cast<unsigned char>(out[1]) << 8);
}

} // namespace

TEST(CodePage, EveryDefinedByteAgreesWithIconvAndRoundTrips)
{
    for (int code_page : SupportedCodePages()) {
        for (int b = 0; b < 256; ++b) {
            std::string byte(1, static_cast<char>(b));
            std::u16string unicode = AnsiToUtf16(byte, code_page);
            ASSERT_EQ(unicode.size(), 1u);
            long oracle = iconv_byte(code_page, static_cast<unsigned char>(b));
            if (oracle >= 0) {
                EXPECT_EQ(static_cast<long>(unicode[0]), oracle) << "cp" << code_page << " byte " << b;
            }
            EXPECT_EQ(Utf16ToAnsi(unicode, code_page), byte) << "cp" << code_page << " byte " << b;
        }
    }
}

TEST(CodePage, UnmappableCharactersBecomeQuestionMarks)
{
    // "Łódź": Ł is not in 1252, ó is; ź is not.
    std::u16string text = u"\u0141\u00F3d\u017A";
    EXPECT_EQ(Utf16ToAnsi(text, 1252), "?\xF3" "d?");
    EXPECT_EQ(Utf16ToAnsi(text, 1250), "\xA3\xF3" "d\x9F");
    // A surrogate pair is one character; a lone surrogate one more.
    std::u16string emoji = u"a\U0001F600b";
    EXPECT_EQ(Utf16ToAnsi(emoji, 1252), "a?b");
    std::u16string lone = { u'a', 0xD800, u'b' };
    EXPECT_EQ(Utf16ToAnsi(lone, 1252), "a?b");
}

TEST(CodePage, AnsiSettingChoosesTheDefaultTable)
{
    SetAnsiCodePage(1251);
    EXPECT_EQ(Utf16ToAnsi(std::u16string(u"\u0416")), "\xC6");
    SetAnsiCodePage(1252);
    EXPECT_EQ(Utf16ToAnsi(std::u16string(u"\u0416")), "?");
    EXPECT_THROW(SetAnsiCodePage(65001), std::exception);
    EXPECT_EQ(AnsiCodePage(), 1252);
}

TEST(CodePage, Utf8RoundTripForTheTerminal)
{
    EXPECT_EQ(AnsiToUtf8("\x80 caf\xE9", 1252), "\xE2\x82\xAC caf\xC3\xA9");
    EXPECT_EQ(Utf8ToAnsi("\xE2\x82\xAC caf\xC3\xA9", 1252), "\x80 caf\xE9");
    EXPECT_EQ(Utf8ToAnsi("\xFF", 1252), "?"); // malformed input
}
