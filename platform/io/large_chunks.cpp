#include "platform/io/large_chunks.h"

#include <cstdlib>

namespace glyphmill {

void* AllocateLargeChunks(std::size_t bytes)
{
    if (bytes == 0 || bytes > SIZE_MAX - LargeChunkSize)
        throw std::bad_alloc();
    const std::size_t size = (bytes + LargeChunkSize - 1) / LargeChunkSize * LargeChunkSize;
    void* chunks = std::aligned_alloc(LargeChunkSize, size);
    if (!chunks)
        throw std::bad_alloc();
    // No MADV_HUGEPAGE: where the kernel defragments on request, asking for huge pages
    // stalled a 10^6-text CSV in compaction for up to 0.3 s once the page cache was
    // fragmented (0.11 s otherwise), far more than the faults it saves on a small file.
    return chunks;
}

void FreeLargeChunks(void* chunks) noexcept { std::free(chunks); }

} // namespace glyphmill
