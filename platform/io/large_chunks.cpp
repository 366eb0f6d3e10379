#include "platform/io/large_chunks.h"

#include <cstdlib>

#include <sys/mman.h>

namespace glyphmill {

void* AllocateLargeChunks(std::size_t bytes)
{
    if (bytes == 0 || bytes > SIZE_MAX - LargeChunkSize)
        throw std::bad_alloc();
    const std::size_t size = (bytes + LargeChunkSize - 1) / LargeChunkSize * LargeChunkSize;
    void* chunks = std::aligned_alloc(LargeChunkSize, size);
    if (!chunks)
        throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    // Advice only: without huge pages the memory is faulted in page by page as before.
    (void)::madvise(chunks, size, MADV_HUGEPAGE);
#endif
    return chunks;
}

void FreeLargeChunks(void* chunks) noexcept { std::free(chunks); }

} // namespace glyphmill
