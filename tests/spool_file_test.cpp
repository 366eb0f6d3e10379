#include "platform/format/emf_writer.h"
#include "platform/io/errors.h"
#include "platform/io/file_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <numeric>

using namespace glyphmill;

namespace {

std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed)
{
    std::vector<std::uint8_t> bytes(size);
    std::iota(bytes.begin(), bytes.end(), seed);
    return bytes;
}

std::vector<std::uint8_t> mapped(TSpoolFile& spool)
{
    auto file = spool.Map();
    return { file->Bytes().begin(), file->Bytes().end() };
}

// Makes the same recording in memory and into a spool file; both must hold the same bytes.
template <class Record>
std::vector<std::uint8_t> recorded_both_ways(Record record)
{
    EmfWriter in_memory;
    std::vector<std::uint8_t> bytes = record(in_memory);
    TSpoolFile spool;
    EmfWriter into_spool(spool);
    EXPECT_TRUE(record(into_spool).empty());
    EXPECT_EQ(mapped(spool), bytes);
    return bytes;
}

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24);
}

// The spool keeps a window of the file in its buffer; what a memory sink makes of the
// same writes and seeks is what the spool must hold, wherever they fall.
TEST(SpoolFile, HoldsWhatAMemorySinkHoldsForTheSameWritesAndSeeks)
{
    constexpr std::size_t MiB = std::size_t { 1 } << 20;
    struct Case {
        const char* name;
        std::function<void(ByteSink&)> steps;
    };
    const Case cases[] = {
        { "nothing", [](ByteSink&) {} },
        { "small writes", [](ByteSink& s) { for (int i = 0; i < 1000; ++i) s.WriteU32(static_cast<std::uint32_t>(i)); } },
        { "a patch inside the buffer",
            [](ByteSink& s) {
                s.Write(pattern(100, 1));
                s.Seek(4);
                s.WriteU32(0xDEADBEEF);
                s.Seek(100);
                s.Write(pattern(10, 7));
            } },
        { "a patch of bytes already written out",
            [](ByteSink& s) {
                s.Write(pattern(3 * MiB + 5, 3));
                s.Seek(8);
                s.WriteU16(0x1234);
                s.Seek(3 * MiB + 5);
                s.WriteU8(9);
            } },
        { "a write larger than the buffer, then a patch across its end",
            [](ByteSink& s) {
                s.Write(pattern(10, 0));
                s.Write(pattern(2 * MiB + 3, 5));
                s.Seek(2 * MiB + 11);
                s.WriteU32(0x01020304);
            } },
        { "an overwrite running past the end",
            [](ByteSink& s) {
                s.Write(pattern(20, 2));
                s.Seek(18);
                s.WriteU32(0xA1A2A3A4);
            } },
        { "a seek past the end leaves zeros",
            [](ByteSink& s) {
                s.WriteU8(1);
                s.Seek(MiB + 7);
                s.WriteU8(2);
            } },
    };
    for (const Case& c : cases) {
        MemorySink memory;
        c.steps(memory);
        TSpoolFile spool;
        c.steps(spool);
        EXPECT_EQ(spool.Position(), memory.Position()) << c.name;
        EXPECT_EQ(mapped(spool), memory.Bytes()) << c.name;
    }
}

// A recording written into a spool is the recording written into memory: the
// header's totals are patched into bytes that have left the buffer long ago.
TEST(SpoolFile, AnEmfWrittenIntoItIsTheOneWrittenIntoMemory)
{
    auto record = [](EmfWriter& w) {
        const std::uint32_t handle = w.NewHandle();
        for (std::int32_t i = 0; i < 60000; ++i) {
            w.Begin(RecordType::EMR_MOVETOEX).I32(i).I32(-i);
            w.PatchU32(8, static_cast<std::uint32_t>(i * 3));
            w.U8(static_cast<std::uint8_t>(i)); // padded by End
            w.End();
            w.IncludeBounds(RectL { i, 0, i + 1, i % 97 });
        }
        w.Record(RecordType::EMR_DELETEOBJECT, { static_cast<std::int32_t>(handle) });
        return w.Finish(RectL { 0, 0, 5000, 4000 });
    };
    const std::vector<std::uint8_t> expected = recorded_both_ways(record);
    ASSERT_GT(expected.size(), std::size_t { 1 } << 20);
}

// Records handed out whole (Records) and records written field by field take their
// turns in one stream, across the writer's pieces, in memory and in a file alike.
TEST(EmfWriter, RecordsWrittenWholeAndFieldByFieldKeepTheirOrder)
{
    auto record = [](EmfWriter& w) {
        for (std::int32_t i = 0; i < 40000; ++i) {
            std::uint8_t* at = w.Records(16 + 8, 2);
            EmfWriter::Put32(at, static_cast<std::uint32_t>(RecordType::EMR_MOVETOEX));
            EmfWriter::Put32(at + 4, 16);
            EmfWriter::Put32(at + 8, static_cast<std::uint32_t>(i));
            EmfWriter::Put32(at + 12, static_cast<std::uint32_t>(-i));
            EmfWriter::Put32(at + 16, static_cast<std::uint32_t>(RecordType::EMR_CLOSEFIGURE));
            EmfWriter::Put32(at + 20, 8);
            w.Begin(RecordType::EMR_LINETO).I32(i).I32(i); // left open: the next Records ends it
        }
        return w.Finish(RectL { 0, 0, 10, 10 });
    };
    const std::vector<std::uint8_t> bytes = recorded_both_ways(record);
    ASSERT_EQ(bytes.size(), 108 + 40000 * (16 + 8 + 16) + 20);
    auto u32 = [&](std::size_t at) { return u32_at(bytes, at); };
    const std::size_t at = 108 + 39999 * 40; // the last turn
    EXPECT_EQ(u32(at), static_cast<std::uint32_t>(RecordType::EMR_MOVETOEX));
    EXPECT_EQ(u32(at + 8), 39999u);
    EXPECT_EQ(u32(at + 16), static_cast<std::uint32_t>(RecordType::EMR_CLOSEFIGURE));
    EXPECT_EQ(u32(at + 24), static_cast<std::uint32_t>(RecordType::EMR_LINETO));
    EXPECT_EQ(u32(at + 28), 16u);
    EXPECT_EQ(u32(48), bytes.size());
    EXPECT_EQ(u32(52), 1 + 3 * 40000 + 1u); // header, the records, EOF
}

// The writer assembles a record before handing it on, up to a bound; a record past
// it (a large bitmap) is written as it comes, and its size and a field patched after
// the spill must still land where they belong, in memory and in a file alike.
TEST(EmfWriter, ARecordPastTheBufferKeepsItsSizeAndItsPatchedField)
{
    const std::size_t payload = (std::size_t { 3 } << 20) + 1; // 3 MiB and one byte: padded
    std::vector<std::uint8_t> bits(payload);
    for (std::size_t i = 0; i < payload; ++i)
        bits[i] = static_cast<std::uint8_t>(i * 7);
    auto record = [&](EmfWriter& w) {
        w.Begin(RecordType::EMR_STRETCHDIBITS).U32(0xAAAAAAAA).Bytes(bits);
        w.PatchU32(8, 0x12345678); // a field written before the spill
        w.End();
        w.Record(RecordType::EMR_SAVEDC, {});
        return w.Finish(RectL { 0, 0, 10, 10 });
    };
    const std::vector<std::uint8_t> bytes = recorded_both_ways(record);

    auto u32 = [&](std::size_t at) { return u32_at(bytes, at); };
    const std::size_t at = 108; // after the header
    const std::uint32_t size = 12 + static_cast<std::uint32_t>(payload) + 3;
    ASSERT_GT(bytes.size(), at + size + 8);
    EXPECT_EQ(u32(at), static_cast<std::uint32_t>(RecordType::EMR_STRETCHDIBITS));
    EXPECT_EQ(u32(at + 4), size);
    EXPECT_EQ(u32(at + 8), 0x12345678u);
    EXPECT_TRUE(std::equal(bits.begin(), bits.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + 12)));
    EXPECT_EQ(bytes[at + size - 1], 0); // the padding
    EXPECT_EQ(u32(at + size), static_cast<std::uint32_t>(RecordType::EMR_SAVEDC));
    EXPECT_EQ(u32(at + size + 4), 8u);
    EXPECT_EQ(u32(48), bytes.size()); // nBytes
    EXPECT_EQ(u32(52), 4u);           // header, the two records, EOF
}

// What a spool's Patch, Overwrite and Append write is what the same changes make of
// the bytes in memory, wherever the pages fall and whatever the buffer held before.
TEST(SpoolFile, PatchesAndAnAppendedSpoolLandWhereTheySay)
{
    std::vector<std::uint8_t> expected = pattern(3 * 4096 + 500, 1);
    TSpoolFile spool;
    spool.Write(expected);
    spool.Flush();
    spool.Patch(4090, 4110, [](std::span<std::uint8_t> bytes) {
        ASSERT_EQ(bytes.size(), 20u);
        std::fill(bytes.begin(), bytes.end(), 0xAB); // across a page boundary
    });
    std::fill(expected.begin() + 4090, expected.begin() + 4110, 0xAB);
    spool.Patch(7, 8, [](std::span<std::uint8_t> bytes) { bytes[0] = 0xCD; });
    expected[7] = 0xCD;
    const std::vector<std::uint8_t> over = { 9, 8, 7 };
    spool.Overwrite(12000, over);
    std::copy(over.begin(), over.end(), expected.begin() + 12000);

    TSpoolFile source;
    const std::vector<std::uint8_t> appended = pattern(2 * (std::size_t { 1 } << 20) + 77, 5); // past the spool's buffer
    source.Write(appended);
    spool.Seek(expected.size() + 10); // a gap, as the records after chunks written apart
    spool.Append(source);
    expected.resize(expected.size() + 10, 0);
    expected.insert(expected.end(), appended.begin(), appended.end());
    EXPECT_EQ(spool.Position(), expected.size());
    spool.WriteU8(0x42); // the spool goes on after what was appended
    expected.push_back(0x42);
    EXPECT_EQ(mapped(spool), expected);
}

TEST(SpoolFile, AScratchFolderThatCannotTakeItIsAClearError)
{
    const char* saved = std::getenv("TMPDIR");
    const std::string before = saved ? saved : "";
    ::setenv("TMPDIR", "/nonexistent-folder-for-glyphmill", 1);
    try {
        TSpoolFile spool;
        ADD_FAILURE() << "a scratch file in a folder that does not exist";
    } catch (const Error& error) {
        EXPECT_NE(std::string(error.what()).find("Cannot create a scratch file in /nonexistent-folder-for-glyphmill"),
            std::string::npos)
            << error.what();
    }
    if (saved)
        ::setenv("TMPDIR", before.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

} // namespace
