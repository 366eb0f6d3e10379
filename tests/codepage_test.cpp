/*
 * Checks conversion between UTF-16 and single-byte, double-byte, symbol and DOS code pages, mostly
 * by walking whole tables and partly by short texts with known bytes. iconv_char supplies a second
 * opinion on single characters; in the ANSI and double-byte walks a negative answer from it skips
 * that comparison, but the round trip is still checked. The ANSI code page is a process or thread
 * setting that outlives a test, so the tests that change it leave 1252 behind, which the charset
 * table also expects on entry.
 */
#include "platform/runtime/codepage.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <iconv.h>
#include <vector>

using namespace glyphmill;

namespace {

// glibc's conversion of one character (one or two bytes), or -1 where it leaves the
// bytes undefined or does not take them as one character.
long iconv_char(int code_page, std::string bytes)
{
    std::string name = "CP" + std::to_string(code_page);
    // Naming the byte order keeps glibc from writing a byte order mark, which would make every
    // result four bytes long and fail the length check below.
    iconv_t cd = iconv_open("UTF-16LE", name.c_str());
    // A page iconv doesn't know gives -2, negative like -1, so a test of oracle >= 0 treats both
    // alike.
    if (cd == reinterpret_cast<iconv_t>(-1))
        return -2;
    char out[8] = {};
    char* in_ptr = bytes.data();
    char* out_ptr = out;
    std::size_t in_left = bytes.size(), out_left = sizeof out;
    // iconv moves the pointers and lowers both counts as it goes, so afterwards they tell how much
    // was read and written.
    std::size_t result = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    iconv_close(cd);
    // Just one UTF-16 unit counts as an answer. Two bytes that iconv reads as two characters write
    // four bytes and end here, as does a lead byte without its trail byte, which iconv reports as
    // an error.
    if (result == static_cast<std::size_t>(-1) || in_left != 0 || sizeof out - out_left != 2)
        return -1;
    // The low byte comes first: 0x80 in 1252 gives AC 20, and 0xAC | 0x20 << 8 is 0x20AC. Without
    // the casts a signed char of 0xAC would extend its sign over the upper bits.
    return static_cast<unsigned char>(out[0]) | (static_cast<unsigned char>(out[1]) << 8);
}

} // namespace

TEST(CodePage, EveryDefinedByteAgreesWithIconvAndRoundTrips)
{
    for (int code_page : SupportedCodePages()) {
        if (code_page == Utf8CodePage)
            continue; // not a byte table: tests/utf8_output_test.cpp
        for (int b = 0; b < 256; ++b) {
            std::string byte(1, static_cast<char>(b));
            std::u16string unicode = AnsiToUtf16(byte, code_page);
            // Has to be an ASSERT, since unicode[0] is read next.
            ASSERT_EQ(unicode.size(), 1u);
            long oracle = iconv_char(code_page, byte);
            if (oracle >= 0) {
                EXPECT_EQ(static_cast<long>(unicode[0]), oracle) << "cp" << code_page << " byte " << b;
            }
            // Stands outside the oracle check on purpose: bytes that iconv leaves undefined must
            // also come back unchanged, so no two bytes of a page may share a character.
            EXPECT_EQ(Utf16ToAnsi(unicode, code_page), byte) << "cp" << code_page << " byte " << b;
        }
    }
}

TEST(CodePage, UnmappableCharactersBecomeQuestionMarks)
{
    // "Łódź": Ł is not in 1252, ó is; ź is not.
    std::u16string text = u"\u0141\u00F3d\u017A";
    // The literal is split because a hex escape takes every hex digit that follows: "\xF3d" would
    // be read as one escape.
    EXPECT_EQ(Utf16ToAnsi(text, 1252), "?\xF3" "d?");
    EXPECT_EQ(Utf16ToAnsi(text, 1250), "\xA3\xF3" "d\x9F");
    // A surrogate pair is one character; a lone surrogate one more.
    std::u16string emoji = u"a\U0001F600b";
    EXPECT_EQ(Utf16ToAnsi(emoji, 1252), "a?b");
    std::u16string lone = { u'a', 0xD800, u'b' };
    EXPECT_EQ(Utf16ToAnsi(lone, 1252), "a?b");
}

TEST(CodePage, RecordBytesConvertAsTheirUnitsDo)
{
    // A record's little-endian bytes take the way of the units they hold, on every page:
    // runs of ASCII before, between and after what needs the table.
    const std::u16string texts[] = {
        u"",
        u"80501",
        u"L26617 Row",
        u"ab\u00E9cd",
        u"\u0416abc",
        u"abc\u0141",
        u"a\U0001F600b",
        { u'a', u'b', 0xD800 },
        { u'a', 0xDC00, u'b' },
        u"x\u007F\u0080y",
        u"\u20AC12",
    };
    for (int code_page : SupportedCodePages()) {
        if (code_page == Utf8CodePage)
            continue;
        for (const std::u16string& text : texts) {
            std::vector<std::uint8_t> bytes;
            for (char16_t unit : text) {
                // Low byte first, as in a record: U+0416 becomes 16 04.
                bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
                bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
            }
            EXPECT_EQ(Utf16LeBytesToAnsi(bytes, code_page), Utf16ToAnsi(text, code_page))
                << "cp" << code_page << " text of " << text.size() << " units";
        }
    }
}

TEST(CodePage, AnsiSettingChoosesTheDefaultTable)
{
    SetAnsiCodePage(1251);
    EXPECT_EQ(Utf16ToAnsi(std::u16string(u"\u0416")), "\xC6");
    SetAnsiCodePage(1252);
    EXPECT_EQ(Utf16ToAnsi(std::u16string(u"\u0416")), "?");
    // A refused page must leave the earlier setting in force, which the next check reads back.
    EXPECT_THROW(SetAnsiCodePage(65000), std::exception);
    EXPECT_EQ(AnsiCodePage(), 1252);
}

TEST(CodePage, Utf8RoundTripForTheTerminal)
{
    // 0x80 is the euro sign in 1252, U+20AC, three bytes in UTF-8; 0xE9 is U+00E9, two bytes.
    EXPECT_EQ(AnsiToUtf8("\x80 caf\xE9", 1252), "\xE2\x82\xAC caf\xC3\xA9");
    EXPECT_EQ(Utf8ToAnsi("\xE2\x82\xAC caf\xC3\xA9", 1252), "\x80 caf\xE9");
    EXPECT_EQ(Utf8ToAnsi("\xFF", 1252), "?"); // malformed input
}

TEST(CodePage, CharsetsChooseTheirCodePages)
{
    const struct {
        std::uint8_t charset;
        int code_page;
    } cases[] = {
        { 238, 1250 }, { 204, 1251 }, { 161, 1253 }, { 162, 1254 }, { 177, 1255 }, { 178, 1256 }, { 186, 1257 },
        { 163, 1258 }, { 222, 874 }, { 128, 932 }, { 134, 936 }, { 129, 949 }, { 136, 950 },
        { SYMBOL_CHARSET, SymbolCodePage }, { 0, 1252 }, { 1, 1252 }, { 255, 1252 },
    };
    // The charset is printed as an int, since a uint8_t would go to the stream as a character.
    for (const auto& c : cases)
        EXPECT_EQ(CharsetCodePage(c.charset), c.code_page) << int(c.charset);
    SetAnsiCodePage(1250);
    EXPECT_EQ(CharsetCodePage(0), 1250) << "ANSI follows the setting";
    EXPECT_EQ(CharsetCodePage(1), 1250) << "DEFAULT follows the setting";
    // Puts back the default, because the setting would otherwise reach whatever runs next.
    SetAnsiCodePage(1252);
}

// Every pair of every double-byte code page against glibc, and back: the bytes that
// a character encodes to decode to that character again.
TEST(CodePage, DoubleBytePagesAgreeWithIconvAndRoundTrip)
{
    for (int code_page : { 932, 936, 949, 950 }) {
        ASSERT_TRUE(IsKnownCodePage(code_page));
        int pairs = 0;
        for (int lead = 0; lead < 256; ++lead) {
            // A byte that is no lead byte is a whole character, so it is checked alone, as on a
            // single-byte page.
            if (!IsLeadByte(static_cast<std::uint8_t>(lead), code_page)) {
                std::uint8_t one[1] = { static_cast<std::uint8_t>(lead) };
                std::u16string unicode = CodePageBytesToUtf16(one, code_page);
                ASSERT_EQ(unicode.size(), 1u);
                long oracle = iconv_char(code_page, std::string(1, static_cast<char>(lead)));
                if (oracle >= 0) {
                    EXPECT_EQ(static_cast<long>(unicode[0]), oracle) << "cp" << code_page << " byte " << lead;
                }
                EXPECT_EQ(Utf16ToCodePageBytes(unicode, code_page), std::string(1, static_cast<char>(lead)));
                continue;
            }
            // Trail bytes of these four pages start no lower than 0x40; a smaller byte after a
            // lead byte is the subject of the next test.
            for (int trail = 0x40; trail < 256; ++trail) {
                std::uint8_t two[2] = { static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(trail) };
                std::u16string unicode = CodePageBytesToUtf16(two, code_page);
                ASSERT_EQ(unicode.size(), 1u);
                // U+FFFD marks a pair the page does not define. It is neither compared nor
                // counted.
                if (unicode[0] == 0xFFFD)
                    continue;
                ++pairs;
                long oracle = iconv_char(code_page, std::string(reinterpret_cast<const char*>(two), 2));
                if (oracle >= 0) {
                    EXPECT_EQ(static_cast<long>(unicode[0]), oracle)
                        << "cp" << code_page << " pair " << std::hex << lead << " " << trail;
                }
                // The characters are compared, not the bytes, because a page may hold one
                // character under several pairs, as 932 does, and encoding can return just one of
                // them.
                std::string back = Utf16ToCodePageBytes(unicode, code_page);
                auto back_bytes = std::span(reinterpret_cast<const std::uint8_t*>(back.data()), back.size());
                EXPECT_EQ(CodePageBytesToUtf16(back_bytes, code_page), unicode);
            }
        }
        // Without this floor a decoder that answered U+FFFD to every pair would pass, as each pair
        // would be skipped.
        EXPECT_GT(pairs, 9000) << "cp" << code_page;
    }
}

TEST(CodePage, DoubleByteTextKeepsItsCharacterStarts)
{
    // "日本 a" in Shift-JIS, then a lead byte cut off by the end of the text.
    const std::uint8_t sjis[] = { 0x93, 0xFA, 0x96, 0x7B, 0x20, 0x61, 0x93 };
    std::vector<std::size_t> starts;
    EXPECT_EQ(CodePageBytesToUtf16(sjis, 932, &starts), u"\u65E5\u672C a\uFFFD");
    // One start per decoded character: 93 FA at 0, 96 7B at 2, the space at 4, "a" at 5 and the
    // cut-off lead byte at 6.
    EXPECT_EQ(starts, (std::vector<std::size_t> { 0, 2, 4, 5, 6 }));
    // A lead byte before a byte that cannot be a trail byte leaves that byte alone.
    const std::uint8_t broken[] = { 0x93, 0x31 };
    EXPECT_EQ(CodePageBytesToUtf16(broken, 932), u"\uFFFD1");
    // Cyrillic through the charset's single-byte page; the euro sign of 936.
    const std::uint8_t cyrillic[] = { 0xCF, 0xF0 };
    EXPECT_EQ(CodePageBytesToUtf16(cyrillic, CharsetCodePage(204)), u"\u041F\u0440");
    const std::uint8_t euro[] = { 0x80 };
    EXPECT_EQ(CodePageBytesToUtf16(euro, 936), u"\u20AC");
}

TEST(CodePage, SymbolBytesBecomePrivateUseCharactersAndBack)
{
    const std::uint8_t symbol[] = { 0x61, 0xB7 };
    std::u16string unicode = CodePageBytesToUtf16(symbol, SymbolCodePage);
    // Each byte lands at 0xF000 plus its value, so 0x61 becomes U+F061.
    EXPECT_EQ(unicode, u"\uF061\uF0B7");
    EXPECT_EQ(Utf16ToCodePageBytes(unicode, SymbolCodePage), "\x61\xB7");
}

TEST(CodePage, EncodingCountsTheBytesOfEachUnit)
{
    std::vector<std::size_t> units;
    EXPECT_EQ(Utf16ToCodePageBytes(u"\u65E5a\U0001F600", 932, &units), "\x93\xFA" "a?");
    // One count per UTF-16 unit, not per character: the emoji's single "?" is booked on its high
    // surrogate and the low one gets 0. The counts add up to the four bytes written.
    EXPECT_EQ(units, (std::vector<std::size_t> { 2, 1, 1, 0 }));
    EXPECT_EQ(Utf16ToCodePageBytes(u"\u0416\u00E9", 1251), "\xC6?");
}

TEST(CodePage, TheDosPagesOfWorksheetReadersAgreeWithIconvOverEveryByte)
{
    for (int code_page : { LotusCodePage, QuattroProCodePage }) {
        EXPECT_TRUE(IsKnownCodePage(code_page));
        EXPECT_FALSE(IsSupportedCodePage(code_page)) << "never an ANSI code page";
        for (int b = 0; b < 256; ++b) {
            const std::uint8_t byte[1] = { static_cast<std::uint8_t>(b) };
            std::u16string unicode = CodePageBytesToUtf16(byte, code_page);
            ASSERT_EQ(unicode.size(), 1u);
            long oracle = iconv_char(code_page, std::string(1, static_cast<char>(b)));
            // Stricter than the walks above: a missing iconv page gives -2 and stops the test here
            // instead of skipping the comparison.
            ASSERT_GE(oracle, 0) << "cp" << code_page << " byte " << b << ": every DOS byte is defined";
            EXPECT_EQ(static_cast<long>(unicode[0]), oracle) << "cp" << code_page << " byte " << b;
            EXPECT_EQ(Utf16ToCodePageBytes(unicode, code_page), std::string(1, static_cast<char>(b)))
                << "cp" << code_page << " byte " << b;
        }
    }
}
