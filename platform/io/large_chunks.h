// Memory for stores that many small pieces fill (the records of a large table, the
// texts of a grid, their lists): such a store takes its memory in aligned chunks of
// 2 MiB, which the allocator maps and unmaps whole, and which a system that backs
// anonymous memory with huge pages always can back.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace glyphmill {

/// The size of a large chunk, and its alignment.
inline constexpr std::size_t LargeChunkSize = std::size_t { 2 } << 20;

/// `bytes` rounded up to whole large chunks, aligned to them; the contents are
/// undefined. Throws
/// std::bad_alloc. Freed with FreeLargeChunks.
[[nodiscard]] void* AllocateLargeChunks(std::size_t bytes);
void FreeLargeChunks(void* chunks) noexcept;

/// An allocator for a list that may grow large: from a quarter of a large chunk on,
/// its memory is large chunks; below that, the usual heap's.
template <class T>
class LargeChunkAllocator {
public:
    using value_type = T;
    LargeChunkAllocator() noexcept = default;
    template <class U>
    LargeChunkAllocator(const LargeChunkAllocator<U>&) noexcept
    {
    }

    [[nodiscard]] T* allocate(std::size_t n)
    {
        if (n > max_size())
            throw std::bad_alloc();
        if (large(n))
            return static_cast<T*>(AllocateLargeChunks(n * sizeof(T)));
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept
    {
        if (large(n))
            FreeLargeChunks(p);
        else
            std::allocator<T>().deallocate(p, n);
    }
    [[nodiscard]] static constexpr std::size_t max_size() noexcept { return (std::size_t { 1 } << 40) / sizeof(T); }

    template <class U>
    bool operator==(const LargeChunkAllocator<U>&) const noexcept
    {
        return true;
    }

private:
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    static constexpr bool large(std::size_t n) noexcept { return n * sizeof(T) >= LargeChunkSize / 8; }
};

/// A list of plain values that grows without moving them: a first chunk of 64 KiB
/// from the usual heap (a small picture's list stays small), then large chunks.
template <class T>
class ChunkedList {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    ChunkedList() = default;
    ~ChunkedList() { clear(); }
    ChunkedList(const ChunkedList&) = delete;
    ChunkedList& operator=(const ChunkedList&) = delete;

    void push_back(const T& value)
    {
        if (m_size == m_room)
            grow();
        // The end is kept as a pointer: finding it by index takes a division.
        *m_end++ = value;
        ++m_size;
    }
    [[nodiscard]] T& operator[](std::size_t i)
    {
        return i < FirstCount ? m_first[i] : m_chunks[(i - FirstCount) / ChunkCount][(i - FirstCount) % ChunkCount];
    }
    [[nodiscard]] const T& operator[](std::size_t i) const { return const_cast<ChunkedList&>(*this)[i]; }

    /// Reads the list as operator[] does, keeping the piece of the last value read at
    /// hand: a walk in order then finds a value without the division by a chunk's
    /// count (not a power of two for most sizes of T). The list must not grow while
    /// it is read.
    class Cursor {
    public:
        explicit Cursor(const ChunkedList& list)
            : m_list(list)
        {
        }
        [[nodiscard]] const T& operator[](std::size_t i) const
        {
            // Below the piece's first index, the difference wraps past its count.
            if (i - m_first >= m_count) [[unlikely]]
                locate(i);
            return m_data[i - m_first];
        }

    private:
        void locate(std::size_t i) const
        {
            if (i < FirstCount) {
                m_data = m_list.m_first;
                m_first = 0;
                m_count = FirstCount;
            } else {
                const std::size_t chunk = (i - FirstCount) / ChunkCount;
                m_data = m_list.m_chunks[chunk];
                m_first = FirstCount + chunk * ChunkCount;
                m_count = ChunkCount;
            }
        }

        const ChunkedList& m_list;
        mutable const T* m_data = nullptr;
        mutable std::size_t m_first = 0;
        mutable std::size_t m_count = 0;
    };
    [[nodiscard]] std::size_t size() const { return m_size; }
    [[nodiscard]] bool empty() const { return m_size == 0; }
    /// Empties the list and gives its memory back.
    void clear() noexcept
    {
        for (T* chunk : m_chunks)
            FreeLargeChunks(chunk);
        std::vector<T*>().swap(m_chunks);
        delete[] reinterpret_cast<std::byte*>(m_first);
        m_first = nullptr;
        m_end = nullptr;
        m_size = 0;
        m_room = 0;
    }

private:
    static constexpr std::size_t FirstCount = (std::size_t { 64 } << 10) / sizeof(T);
    static constexpr std::size_t ChunkCount = LargeChunkSize / sizeof(T);
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

    void grow()
    {
        if (!m_first) {
            m_first = reinterpret_cast<T*>(new std::byte[FirstCount * sizeof(T)]);
            m_end = m_first;
            m_room = FirstCount;
            return;
        }
        m_chunks.reserve(m_chunks.size() + 1);
        m_chunks.push_back(static_cast<T*>(AllocateLargeChunks(LargeChunkSize)));
        m_end = m_chunks.back();
        m_room += ChunkCount;
    }

    T* m_first = nullptr;
    T* m_end = nullptr; // where the next value goes
    std::vector<T*> m_chunks;
    std::size_t m_size = 0;
    std::size_t m_room = 0;
};

} // namespace glyphmill
