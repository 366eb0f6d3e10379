// Scratch buffers that a player or writer keeps from one record to the next, so that
// each record does not allocate them anew.
#pragma once

#include <cstddef>

namespace glyphmill {

/// Past this many elements a scratch buffer is given back after use: one unusual
/// record (a million points) must not hold its memory for the rest of a playback.
inline constexpr std::size_t ScratchKeep = std::size_t { 1 } << 16;

/// Gives back the storage of each buffer whose capacity passed ScratchKeep.
template <class... Buffers>
void TrimScratch(Buffers&... buffers)
{
    ((buffers.capacity() > ScratchKeep ? void(Buffers().swap(buffers)) : void()), ...);
}

} // namespace glyphmill
