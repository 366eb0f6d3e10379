// Metafiles built to break the reader, one per fault found from outside: the tests
// run each through what it broke, and tools/make_fuzz_seeds writes them into the
// fuzz corpora so every fuzz target starts from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace glyphmill::test {

/// Which fuzz corpora an input seeds.
enum class SeedFor { Emf, Wmf };

struct HostileInput {
    std::string name; // a file name: regression_WHAT
    std::string why;  // what used to go wrong
    SeedFor kind;
    std::vector<std::uint8_t> bytes; // a whole EMF, or a whole placeable WMF
};

/// A record that carries a DIB, with the offset of its four DIB fields (offBmi,
/// cbBmi, offBits, cbBits), the size of its fixed part, and where the destination
/// extent lies (0 when it has none).
struct DibRecordShape {
    const char* name;
    std::uint32_t type;
    std::uint32_t fields_at;
    std::uint32_t fixed_size;
};
[[nodiscard]] const std::vector<DibRecordShape>& DibRecordShapes();

/// Ways the declared sizes of a DIB disagree: a cbBmi of 2 before a 40-byte header,
/// a header whose own size passes cbBmi, bits past the record, a header past it.
enum class DibLie { TinyBmi, HeaderPastBmi, BitsPastRecord, HeaderPastRecord };
inline constexpr DibLie AllDibLies[] = { DibLie::TinyBmi, DibLie::HeaderPastBmi, DibLie::BitsPastRecord,
    DibLie::HeaderPastRecord };
[[nodiscard]] const char* DibLieName(DibLie lie);

/// A 100 x 100 pixel EMF holding one `shape` record whose DIB sizes disagree as `lie` says.
[[nodiscard]] std::vector<std::uint8_t> EmfWithLyingDib(const DibRecordShape& shape, DibLie lie);

/// A placeable WMF whose DIB record (META_STRETCHDIB, META_DIBSTRETCHBLT, META_SETDIBTODEV,
/// META_DIBBITBLT, META_DIBCREATEPATTERNBRUSH, by `function`) declares a 40-byte header
/// but carries 20 bytes of it.
[[nodiscard]] std::vector<std::uint8_t> WmfWithShortDib(std::uint16_t function);

/// A 100 x 100 EMF with texts whose spacing array puts glyphs near plus and minus 2^30.
[[nodiscard]] std::vector<std::uint8_t> EmfWithHugeSpacing();
/// A 100 x 100 EMF with EMR_SETPIXELV after a viewport origin of -2^31 and after a
/// world transform that scales by 10^30.
[[nodiscard]] std::vector<std::uint8_t> EmfWithFarPixels();
/// A 100 x 100 EMF drawing a text with a font of lfHeight = lfWidth = -10^9.
[[nodiscard]] std::vector<std::uint8_t> EmfWithHugeFont();
/// A 100 x 100 EMF with one text whose characters lie past the record and one whose
/// spacing array does, beside a whole text "fine".
[[nodiscard]] std::vector<std::uint8_t> EmfWithBrokenTexts();
/// An EMF whose frame and reference device come to 0 pixels in some way: frame 0, an
/// inverted frame, szlMillimeters INT_MIN.
enum class ZeroPicture { Frame0, Inverted, MillimetersMin };
[[nodiscard]] std::vector<std::uint8_t> EmfOfZeroPixels(ZeroPicture how);
/// A placeable WMF whose bounding box is 0 wide.
[[nodiscard]] std::vector<std::uint8_t> WmfOfZeroPixels();
/// A 100 x 100 EMF+ only picture (Clear, then FillRegion of a rectangle) whose header
/// says the reference device is INT_MIN pixels each way.
[[nodiscard]] std::vector<std::uint8_t> EmfPlusOnAHugeDevice();
/// An EMF of three texts whose record chain breaks after them: a record claims to
/// reach past the end, and no EMR_EOF follows.
[[nodiscard]] std::vector<std::uint8_t> EmfBrokenAfterThreeTexts();

/// Every input above, named, for the tests' tables and the fuzz seeds.
[[nodiscard]] std::vector<HostileInput> HostileInputs();

} // namespace glyphmill::test
