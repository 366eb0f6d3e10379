/*
 * Checks how a requested face, height, weight, slant and charset become a concrete font, and how
 * that font measures text. Most tests build a FontRequest through request(), pass it to
 * ResolveFont and read family, file path, metrics, advances or glyph indices from the result; two
 * others call the family mapping and the file lookup directly. Expected paths and pixel values are
 * those of particular font families, so the results depend on the Liberation and DejaVu fonts
 * being installed.
 */
#include "platform/gdi/font_resolver.h"

#include "platform/gdi/dc_mapping.h"
#include "platform/gdi/drawing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace glyphmill {
namespace {

// Sets four fields only; Width and Charset keep the defaults of FontRequest, so a test that needs
// them assigns them on the returned value before resolving.
FontRequest request(std::u16string face, std::int32_t height, std::int32_t weight = 400, bool italic = false)
{
    FontRequest r;
    r.Face = std::move(face);
    r.Height = height;
    r.Weight = weight;
    r.Italic = italic;
    return r;
}

// The size test must come first: the sizes are unsigned, so a tail longer than s would make the
// subtraction wrap to a huge offset and compare would throw.
bool ends_with(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(FontResolver, ClassicFacesMapToMetricCompatibleFamilies)
{
    struct Case {
        std::u16string face;
        // The charset matters when the face is unknown: the same unmatched name gives Liberation
        // Sans with 0 but DejaVu Sans with 177.
        std::uint8_t charset;
        const char* family;
    } cases[] = {
        { u"Arial", 0, "Liberation Sans" },
        { u"ARIAL", 0, "Liberation Sans" },
        { u"MS Sans Serif", 0, "Liberation Sans" },
        { u"Tahoma", 0, "Liberation Sans" },
        { u"Arial CE", 238, "Liberation Sans" },
        { u"Arial Narrow", 0, "Liberation Sans Narrow" },
        { u"Times New Roman", 0, "Liberation Serif" },
        { u"MS Serif", 0, "Liberation Serif" },
        { u"Courier New", 0, "Liberation Mono" },
        { u"Courier", 0, "Liberation Mono" },
        { u"Symbol", 2, "DejaVu Sans" },
        { u"Wingdings", 2, "DejaVu Sans" },
        { u"Some Face Nobody Has", 0, "Liberation Sans" },
        { u"", 1, "Liberation Sans" },
        { u"Some Face Nobody Has", 177, "DejaVu Sans" }, // Hebrew: not in Liberation
    };
    // The failure message narrows each UTF-16 unit to a char, which keeps the name readable
    // because the faces in the table are plain ASCII.
    for (const auto& c : cases)
        EXPECT_EQ(MappedFamily(c.face, c.charset), c.family) << std::string(c.face.begin(), c.face.end());
}

TEST(FontResolver, PicksTheFileOfTheMappedFamilyAndStyle)
{
    auto regular = ResolveFont(request(u"Arial", -20));
    EXPECT_EQ(regular->Family(), "Liberation Sans");
    // Only the end of the path is compared, since the directory differs between systems.
    EXPECT_TRUE(ends_with(regular->FilePath(), "LiberationSans-Regular.ttf")) << regular->FilePath();
    auto bold = ResolveFont(request(u"Arial", -20, 700));
    EXPECT_TRUE(ends_with(bold->FilePath(), "LiberationSans-Bold.ttf")) << bold->FilePath();
    auto italic = ResolveFont(request(u"Times New Roman", -20, 400, true));
    EXPECT_TRUE(ends_with(italic->FilePath(), "LiberationSerif-Italic.ttf")) << italic->FilePath();
    // The bold and italic files already carry the style, so nothing may be emboldened or slanted
    // on top of them.
    EXPECT_FALSE(bold->SyntheticBold());
    EXPECT_FALSE(italic->SyntheticItalic());
}

// The resolver takes a family's file from where its package installs it before it
// asks fontconfig; both must give the file, so that pictures do not depend on which
// route found it. A family or style fontconfig does not have is left out.
TEST(FontResolver, ThePackagesFilesAreTheOnesFontconfigPicks)
{
    for (const char* family : { "Liberation Sans", "Liberation Sans Narrow", "Liberation Serif", "Liberation Mono", "DejaVu Sans" }) {
        for (int style = 0; style < 4; ++style) {
            // Bit 0 is bold and bit 1 italic: style 0 is regular, 1 bold, 2 italic and 3 both.
            bool bold = style & 1, italic = style & 2;
            std::string by_fontconfig = FontFileFor(family, bold, italic, FontLookup::Fontconfig);
            if (by_fontconfig.empty())
                continue;
            EXPECT_EQ(FontFileFor(family, bold, italic, FontLookup::Any), by_fontconfig)
                << family << (bold ? " bold" : "") << (italic ? " italic" : "");
        }
    }
}

// Conversions on several threads (--jobs) measure and outline text with the same
// resolved fonts: what each thread gets is what one thread alone gets.
TEST(FontResolver, FontsReadFromSeveralThreadsGiveWhatOneThreadGets)
{
    auto font = ResolveFont(request(u"Times New Roman", -23, 700, true));
    // Every character here fits one UTF-16 unit, so the loop below can pass each unit to
    // GlyphIndex as a whole code point. A character needing a surrogate pair would break that.
    const std::u16string text = u"\u0391\u03B2\u03B3 \u0416\u0437\u0444 Latin \u20AC\u2122";
    auto measure = [&] {
        double width = 0;
        std::size_t elements = 0;
        for (int round = 0; round < 50; ++round) {
            width += font->TextWidth(text);
            for (char16_t c : text) {
                // A fresh path for each glyph, so that Size() counts this glyph's elements and not
                // those of the glyphs before it.
                DevicePath path;
                font->AppendGlyphOutline(font->GlyphIndex(c), XForm {}, path);
                elements += path.Size();
            }
        }
        return std::make_pair(width, elements);
    };
    // The baseline is taken before any thread starts.
    auto alone = measure();
    // Sized in full before the threads start, because each one keeps a reference to its own
    // element; growing the vector later would leave those references dangling.
    std::vector<std::pair<double, std::size_t>> results(6);
    std::vector<std::thread> threads;
    for (auto& r : results)
        threads.emplace_back([&r, &measure] { r = measure(); });
    // Joining makes the results complete before they are read, and a thread still joinable at
    // destruction would terminate the program.
    for (auto& t : threads)
        t.join();
    for (const auto& r : results)
        EXPECT_EQ(r, alone);
    // Without this, the comparisons above would also hold if no glyph had an outline at all.
    EXPECT_GT(alone.second, 0u);
}

TEST(FontResolver, TheSameRequestGivesTheSameFont)
{
    EXPECT_EQ(ResolveFont(request(u"Arial", -13)), ResolveFont(request(u"Arial", -13)));
    // The sign of the height is part of the request: -13 and 13 must not share a font.
    EXPECT_NE(ResolveFont(request(u"Arial", -13)), ResolveFont(request(u"Arial", 13)));
}

TEST(FontResolver, NegativeHeightIsTheEmAndPositiveTheCell)
{
    // Arial's (and Liberation Sans') usWinAscent 1854 and usWinDescent 434 over 2048
    // units: at 100 pixels per em the cell is 91 + 21 pixels.
    auto em = ResolveFont(request(u"Arial", -100));
    EXPECT_DOUBLE_EQ(em->EmSize(), 100);
    EXPECT_EQ(em->Metrics().Ascent, 91);
    EXPECT_EQ(em->Metrics().Descent, 21);
    // Internal leading is the cell less the em: 91 + 21 - 100 = 12.
    EXPECT_EQ(em->Metrics().InternalLeading, 12);
    // Arial's xAvgCharWidth is 904 units: 44 pixels at 100 per em.
    EXPECT_EQ(em->Metrics().AveCharWidth, 44);

    auto cell = ResolveFont(request(u"Arial", 100));
    // Ascent and descent are whole pixels, so their sum may miss the requested cell by one. The em
    // comes to about 100 * 2048 / 2288 = 89.5, hence the check below that it is under 100.
    EXPECT_NEAR(cell->Metrics().Ascent + cell->Metrics().Descent, 100, 1);
    EXPECT_LT(cell->EmSize(), 100);
}

TEST(FontResolver, AdvancesAreWholePixelsAndMonospaced)
{
    auto mono = ResolveFont(request(u"Courier New", -20));
    EXPECT_EQ(mono->Advance(U'i'), mono->Advance(U'W'));
    EXPECT_EQ(mono->Advance(U'i'), 12); // 1229 units of 2048 at 20 per em
    auto sans = ResolveFont(request(u"Arial", -20));
    EXPECT_LT(sans->Advance(U'i'), sans->Advance(U'W'));
    // The width of a text is the plain sum of its advances, with no kerning between the pair.
    EXPECT_EQ(sans->TextWidth(u"iW"), sans->Advance(U'i') + sans->Advance(U'W'));
    EXPECT_EQ(sans->Advance(U'x'), std::floor(sans->Advance(U'x')));
}

TEST(FontResolver, WidthStretchesToTheRequestedAverage)
{
    FontRequest r = request(u"Arial", -40);
    r.Width = 30;
    auto wide = ResolveFont(r);
    EXPECT_EQ(wide->Metrics().AveCharWidth, 30);
    // The unstretched average is 904 * 40 / 2048, about 17.7 pixels, so reaching 30 takes a scale
    // near 1.7.
    EXPECT_GT(wide->WidthScale(), 1.5);
    EXPECT_GT(wide->Advance(U'm'), ResolveFont(request(u"Arial", -40))->Advance(U'm'));
}

TEST(FontResolver, SymbolTextShowsItsGreekLetters)
{
    FontRequest r = request(u"Symbol", -20);
    r.Charset = 2;
    auto symbol = ResolveFont(r);
    auto plain = ResolveFont(request(u"DejaVu Sans", -20));
    ASSERT_EQ(symbol->Family(), "DejaVu Sans");
    EXPECT_EQ(symbol->GlyphIndex(U'a'), plain->GlyphIndex(U'\u03B1'));
    // 0xF061 is 0xF000 + 0x61, the private use form of 'a'; both spellings must reach the same
    // alpha.
    EXPECT_EQ(symbol->GlyphIndex(0xF061), plain->GlyphIndex(U'\u03B1'));
    // Glyph 0 is the missing glyph, so this rules out the equalities above holding merely because
    // neither font found the letter.
    EXPECT_NE(symbol->GlyphIndex(U'a'), 0u);
}

TEST(FontResolver, AbsurdHeightsAreHeldToASaneRange)
{
    // INT32_MIN has no positive counterpart in 32 bits, so its magnitude can't be had by plain
    // negation; the two extremes test both the em and the cell meaning of the height.
    EXPECT_LE(ResolveFont(request(u"Arial", INT32_MIN))->EmSize(), 16384);
    EXPECT_LE(ResolveFont(request(u"Arial", INT32_MAX))->EmSize(), 16384);
    // A height of 0 must still give a readable default size, not an empty font.
    EXPECT_GT(ResolveFont(request(u"Arial", 0))->EmSize(), 10);
}

} // namespace
} // namespace glyphmill
