// The stores of many small pieces: lists that cross from their first chunk into
// large ones keep every value where it was put.
#include "platform/io/large_chunks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace glyphmill;

namespace {

struct Value {
    std::uint64_t index;
    std::uint64_t check;
};

} // namespace

TEST(LargeChunks, AChunkedListKeepsItsValuesAcrossItsChunksAndAfterBeingEmptied)
{
    // Past the 64 KiB first chunk and two large chunks of 16-byte values.
    const std::size_t count = 4096 + 2 * (LargeChunkSize / sizeof(Value)) + 7;
    ChunkedList<Value> list;
    for (int round = 0; round < 2; ++round) {
        std::vector<const Value*> where;
        for (std::size_t i = 0; i < count; ++i) {
            list.push_back({ i, ~i });
            if (i % 1000 == 0)
                where.push_back(&list[i]);
        }
        ASSERT_EQ(list.size(), count);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < count; ++i)
            wrong += list[i].index != i || list[i].check != ~i;
        EXPECT_EQ(wrong, 0u) << round;
        for (std::size_t k = 0; k < where.size(); ++k)
            EXPECT_EQ(where[k], &list[k * 1000]) << "moved: " << k * 1000; // nothing moves as the list grows
        list.clear();
        EXPECT_TRUE(list.empty());
    }
}

TEST(LargeChunks, ACursorReadsWhatTheIndexReadsInAnyOrder)
{
    // 20-byte values, as the grid's places: a chunk's count is not a power of two.
    struct Odd {
        std::uint32_t index;
        std::uint32_t pad[4];
    };
    const std::size_t per_chunk = LargeChunkSize / sizeof(Odd);
    const std::size_t first = (std::size_t { 64 } << 10) / sizeof(Odd);
    const std::size_t count = first + 2 * per_chunk + 5;
    ChunkedList<Odd> list;
    for (std::size_t i = 0; i < count; ++i)
        list.push_back({ static_cast<std::uint32_t>(i), {} });
    const ChunkedList<Odd>::Cursor cursor(list);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < count; ++i)
        wrong += &cursor[i] != &list[i] || cursor[i].index != i;
    for (std::size_t i = count; i-- > 0;)
        wrong += &cursor[i] != &list[i];
    EXPECT_EQ(wrong, 0u);
    // Either side of each boundary, and back across two chunks at once.
    const std::size_t jumps[] = { 0, first - 1, first, first + per_chunk - 1, first + per_chunk, 1, count - 1,
        first - 1, first + 2 * per_chunk, first + per_chunk - 1 };
    for (const std::size_t i : jumps)
        EXPECT_EQ(&cursor[i], &list[i]) << i;
}

TEST(LargeChunks, AListOnTheAllocatorGrowsFromTheHeapIntoLargeChunks)
{
    std::vector<std::uint32_t, LargeChunkAllocator<std::uint32_t>> list;
    for (std::uint32_t i = 0; i < 3 * LargeChunkSize / sizeof(std::uint32_t); ++i)
        list.push_back(i * 7);
    std::size_t wrong = 0;
    for (std::uint32_t i = 0; i < list.size(); ++i)
        wrong += list[i] != i * 7;
    EXPECT_EQ(wrong, 0u);
    // Shrinking moves the values back to a small block of the heap.
    list.resize(10);
    list.shrink_to_fit();
    EXPECT_EQ(list[9], 63u);
}
