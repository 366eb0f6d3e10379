/*
 * Checks how an EMF travels inside a WMF as a chain of escape-comment chunks, and that a damaged
 * chain is turned down. The usual path is big_emf() for a payload, MakeEmbeddedEmfChunks to cut
 * it, an optional edit of the chunk bytes, wmf_with() to wrap them in a metafile, and extract() to
 * read them back. Some tests go on through TMetafile to see which content the loader picks. Edits
 * to chunks must come before wmf_with(), because it recomputes the first chunk's checksum unless
 * told not to.
 */
#include "platform/format/wmf_embedded.h"
#include "platform/io/errors.h"
#include "platform/render/metafile.h"
#include "tests/emf_builder.h"
#include "tests/wmf_builder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace glyphmill;
using glyphmill::test::EmfBuilder;
using glyphmill::test::WmfBuilder;

namespace {

using Chunks = std::vector<std::vector<std::uint8_t>>;

// Offsets of chunk fields in a chunk record ([MS-WMF] 2.3.6.25), from the record start.
constexpr std::size_t ByteCountAt = 8, IdentifierAt = 10, VersionAt = 18, ChecksumAt = 22, FlagsAt = 24,
                      CountAt = 28, CurrentAt = 32, RemainingAt = 36, TotalAt = 40;

// Writes little-endian, low byte first, so 0x00020000 is stored as 00 00 02 00. There is no bounds
// check: `at + 4` must not exceed the size.
void set_u32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t get_u32(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 as a plain
    // int would not fit a signed 32-bit value.
    return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8)
        | (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// An EMF of three chunks: a header, a big comment and a text.
std::vector<std::uint8_t> big_emf()
{
    EmfBuilder emf;
    // The 20000-byte payload sets the chunk count: two full chunks hold 16384 bytes and the small
    // remainder goes into a third. The damage cases index chunks 1 and 2, so a shorter payload
    // would break them.
    emf.header().raw(70, std::vector<std::uint8_t>(20000, 0x5A)).text_w(10, 10, 60, 30, "embedded").eof();
    return emf.bytes();
}

// A WMF whose records are `chunks` followed by a rectangle; with `patch`, the first
// chunk's checksum is made valid the way Windows makes it.
std::vector<std::uint8_t> wmf_with(const Chunks& chunks, bool patch = true)
{
    WmfBuilder wmf;
    for (const auto& chunk : chunks)
        wmf.append(chunk);
    // The rectangle comes after the chunks so that the first chunk is the first record. It is also
    // the drawing that shows up when the loader uses the records instead of the chain.
    wmf.rectangle(0, 0, 100, 100);
    auto bytes = wmf.bytes();
    // 18 is the size of META_HEADER, so it is the first record's offset once the placeable header
    // is skipped. Without chunks that record would be the rectangle, hence the check for an empty
    // list.
    if (patch && !chunks.empty())
        PatchEmbeddedEmfChecksum(std::span(bytes).subspan(PlaceableHeaderSize), 18);
    return bytes;
}

// Frames the records behind the placeable header and asks for the embedded EMF. An empty result
// can mean that framing failed or that no acceptable chain was found.
std::optional<std::vector<std::uint8_t>> extract(const std::vector<std::uint8_t>& wmf)
{
    auto body = std::span(wmf).subspan(PlaceableHeaderSize);
    auto records = frame_wmf_records(body);
    if (!records)
        return std::nullopt;
    return ExtractEmbeddedEmf(*records, body);
}

} // namespace

TEST(WmfEmbeddedEmf, AChunkChainGivesBackTheEmfByteForByte)
{
    auto emf = big_emf();
    auto chunks = MakeEmbeddedEmfChunks(emf);
    ASSERT_EQ(chunks.size(), 3u);
    // The remaining count leaves out the chunk's own bytes: the first chunk carries 8192 and
    // announces the rest, and the last one announces 0.
    EXPECT_EQ(get_u32(chunks[0], CurrentAt), 8192u);
    EXPECT_EQ(get_u32(chunks[0], RemainingAt), emf.size() - 8192);
    EXPECT_EQ(get_u32(chunks[2], RemainingAt), 0u);
    auto wmf = wmf_with(chunks);
    auto extracted = extract(wmf);
    ASSERT_TRUE(extracted);
    EXPECT_EQ(*extracted, emf);

    // The metafile also holds a rectangle record, so getting exactly `emf` back shows that the
    // loader preferred the chain to the records.
    TMetafile metafile;
    metafile.LoadFromBytes(wmf);
    EXPECT_TRUE(metafile.FromWmf());
    EXPECT_EQ(std::vector<std::uint8_t>(metafile.EmfBytes().begin(), metafile.EmfBytes().end()), emf);
    // The size in pixels still comes from the placeable header: 1000 units at 1000 per inch.
    EXPECT_EQ(metafile.Width(), 96);
    EXPECT_EQ(metafile.Height(), 96);
}

TEST(WmfEmbeddedEmf, EveryWritersChecksumRuleIsAccepted)
{
    auto emf = big_emf();
    std::uint16_t x = 0;
    // XOR of the EMF's little-endian 16-bit words; the loop bound would drop an odd last byte.
    for (std::size_t i = 0; i + 1 < emf.size(); i += 2)
        x ^= static_cast<std::uint16_t>(emf[i] | (emf[i + 1] << 8));
    // Two conventions are tried, the one's complement and the two's complement of the XOR, which
    // differ by one: for x = 0x1234 they are 0xEDCB and 0xEDCC.
    for (std::uint16_t checksum : { static_cast<std::uint16_t>(~x), static_cast<std::uint16_t>(0x10000 - x) }) {
        auto chunks = MakeEmbeddedEmfChunks(emf);
        chunks[0][ChecksumAt] = static_cast<std::uint8_t>(checksum);
        chunks[0][ChecksumAt + 1] = static_cast<std::uint8_t>(checksum >> 8);
        // Patching is off here, or it would overwrite the checksum under test.
        EXPECT_TRUE(extract(wmf_with(chunks, false))) << checksum;
    }
}

// Chunks written as the EMF comes, with their fields once its size is known, are the
// chunks written from the whole EMF, however it is cut; the first chunk can take the
// EMF's first bytes as they ended up, and the sum is that of the chunks' words.
TEST(WmfEmbeddedEmf, ChunksStreamedInPiecesAreTheChunksOfTheWholeEmf)
{
    struct Case {
        std::size_t size; // of the EMF
        std::size_t piece;
    };
    // The sizes cover an empty EMF, one smaller than a chunk, one that fills a chunk exactly, and
    // an odd length. The pieces cover single bytes, odd lengths that split words, and 8193, which
    // crosses a chunk boundary by one byte.
    for (const Case& c : { Case { 0, 1 }, Case { 6, 1 }, Case { 8192, 4096 }, Case { 8192, 8192 }, Case { 20001, 7 },
             Case { 20001, 20001 }, Case { 3 * 8192 + 100, 8193 }, Case { 3 * 8192 + 100, 5000 } }) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes in pieces of " + std::to_string(c.piece));
        std::vector<std::uint8_t> as_handed(c.size);
        // `i * 7` alone repeats every 256 bytes, which would make all full chunks identical; the
        // `i / 251` term makes them differ, so swapped or repeated chunks would show.
        for (std::size_t i = 0; i < c.size; ++i)
            as_handed[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
        std::vector<std::uint8_t> finished = as_handed; // its first bytes changed afterwards
        for (std::size_t i = 0; i < std::min<std::size_t>(c.size, 60); ++i)
            finished[i] = static_cast<std::uint8_t>(0xA0 + i);

        MemorySink out;
        // With 40 bytes in front, the chunks do not start at offset 0, so an offset counted from
        // the chunks instead of the sink would spoil the comparison.
        const std::vector<std::uint8_t> front(40, 0xEE); // what goes before the chunks
        out.Write(front);
        EmbeddedEmfChunkStream stream(out);
        for (std::size_t at = 0; at < c.size; at += c.piece)
            stream.Append(std::span(as_handed).subspan(at, std::min(c.piece, c.size - at)));
        // The callback receives a byte range of the sink and a function that edits it. The range
        // is copied, changed and written back at `begin` with the same length, so nothing after it
        // moves.
        stream.WriteFields([&out](std::uint64_t begin, std::uint64_t end, const std::function<void(std::span<std::uint8_t>)>& change) {
            std::vector<std::uint8_t> part(out.Bytes().begin() + static_cast<std::ptrdiff_t>(begin),
                out.Bytes().begin() + static_cast<std::ptrdiff_t>(end));
            change(part);
            out.Seek(begin);
            out.Write(part);
        });
        // Only the first 60 bytes differ between the two versions, so replacing the first chunk's
        // data is enough to turn the streamed EMF into `finished`.
        stream.ReplaceFirst(std::span(finished).first(std::min<std::size_t>(c.size, MaxChunkSize)),
            [&out](std::uint64_t at, std::span<const std::uint8_t> bytes) {
                out.Seek(at);
                out.Write(bytes);
            });

        MemorySink whole;
        whole.Write(front);
        // The reference is cut from `finished`, not from `as_handed`, so the streamed result
        // matches only if both the fields and the replaced bytes are right.
        WriteEmbeddedEmfChunks(finished, whole);
        EXPECT_EQ(out.Bytes(), whole.Bytes());
        EXPECT_EQ(stream.Appended(), c.size);
        EXPECT_EQ(stream.Bytes(), whole.Bytes().size() - front.size());
        // The sum has to reflect the bytes as they stand after the fields and the first data were
        // rewritten, without the 40 in front.
        EXPECT_EQ(stream.Sum(), WordSum(std::span(whole.Bytes()).subspan(front.size())));
    }
}

TEST(WmfEmbeddedEmf, OtherCommentsBetweenTheChunksAreIgnored)
{
    auto emf = big_emf();
    auto chunks = MakeEmbeddedEmfChunks(emf);
    WmfBuilder foreign;
    std::vector<std::uint8_t> note = { 'n', 'o', 't', 'e' };
    foreign.escape(MFCOMMENT, note).no_eof();
    auto foreign_bytes = foreign.bytes();
    // Skipping both headers leaves just the escape record. no_eof() matters: otherwise the slice
    // would also carry an end record into the middle of the chain.
    std::vector<std::uint8_t> foreign_record(foreign_bytes.begin() + PlaceableHeaderSize + 18, foreign_bytes.end());
    chunks.insert(chunks.begin() + 1, foreign_record);
    auto extracted = extract(wmf_with(chunks));
    ASSERT_TRUE(extracted);
    EXPECT_EQ(*extracted, emf);
}

// Each broken chain is refused as a whole, so the loader falls back to the records.
TEST(WmfEmbeddedEmf, BrokenChainsAreRefused)
{
    const struct {
        const char* why;
        std::function<void(Chunks&)> damage;
        // Left true, the checksum is recomputed after the damage, so that a stale checksum is not
        // what gets the chain refused. The checksum case turns it off, as patching would undo its
        // damage.
        bool patch = true;
    } cases[] = {
        { "missing chunk", [](Chunks& c) { c.erase(c.begin() + 1); } },
        { "repeated chunk", [](Chunks& c) { c.insert(c.begin() + 1, c[1]); } },
        { "chunks out of order", [](Chunks& c) { std::swap(c[1], c[2]); } },
        { "a chunk after the last", [](Chunks& c) { c.push_back(c.back()); } },
        { "last chunk missing", [](Chunks& c) { c.pop_back(); } },
        { "oversized chunk: its size runs past its record",
            [](Chunks& c) {
                set_u32(c[2], CurrentAt, get_u32(c[2], CurrentAt) + 100);
                // The previous chunk's remaining count grows by the same 100, so the two chunks
                // still agree with each other and the size that overruns the record is put to the
                // test.
                set_u32(c[1], RemainingAt, get_u32(c[1], RemainingAt) + 100);
            } },
        { "oversized chunk: larger than what remains",
            [](Chunks& c) { set_u32(c[0], RemainingAt, 0xFFFFFFF0u); } },
        { "byte count disagrees with the chunk size",
            [](Chunks& c) { c[1][ByteCountAt] = static_cast<std::uint8_t>(c[1][ByteCountAt] - 2); } },
        { "record count says four", [](Chunks& c) { for (auto& k : c) set_u32(k, CountAt, 4); } },
        { "record count says two", [](Chunks& c) { for (auto& k : c) set_u32(k, CountAt, 2); } },
        { "record count differs between chunks", [](Chunks& c) { set_u32(c[2], CountAt, 4); } },
        { "total size differs between chunks", [](Chunks& c) { set_u32(c[1], TotalAt, get_u32(c[1], TotalAt) + 2); } },
        { "total size larger than the metafile", [](Chunks& c) { for (auto& k : c) set_u32(k, TotalAt, 0x7FFFFFFF); } },
        { "wrong identifier on the first chunk", [](Chunks& c) { c[0][IdentifierAt] ^= 1; } },
        { "wrong version", [](Chunks& c) { set_u32(c[1], VersionAt, 0x00020000); } },
        { "flags set", [](Chunks& c) { set_u32(c[1], FlagsAt, 1); } },
        { "bad checksum", [](Chunks& c) { c[0][ChecksumAt] ^= 0x55; }, false },
    };
    for (const auto& c : cases) {
        // Fresh chunks for each case, so that damage does not carry over to the next.
        auto chunks = MakeEmbeddedEmfChunks(big_emf());
        c.damage(chunks);
        EXPECT_FALSE(extract(wmf_with(chunks, c.patch))) << c.why;
    }
}
TEST(WmfEmbeddedEmf, AnEmbeddedPayloadThatIsNoEmfFallsBackToTheRecords)
{
    std::vector<std::uint8_t> junk(300, 0x11);
    auto wmf = wmf_with(MakeEmbeddedEmfChunks(junk));
    // 300 bytes fit in one chunk, and extraction succeeds because it does not judge the payload;
    // turning down the junk is left to the loader below.
    ASSERT_TRUE(extract(wmf)) << "the chain itself is sound";
    TMetafile metafile;
    metafile.LoadFromBytes(wmf);
    // The rectangle of the records, not the junk.
    bool rectangle = false;
    for (const auto& record : metafile.Records())
        rectangle |= record.record_type() == RecordType::EMR_RECTANGLE;
    EXPECT_TRUE(rectangle);
}
