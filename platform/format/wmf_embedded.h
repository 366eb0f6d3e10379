// An enhanced metafile carried inside a WMF in comment escapes ([MS-WMF] 2.3.6.25
// META_ESCAPE_ENHANCED_METAFILE): the "WMFC" chunks that Windows, and LibreOffice
// after it, write so that a reader that knows them gets the EMF back whole.
#pragma once

#include "platform/format/wmf_records.h"
#include "platform/io/byte_sink.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace glyphmill {

/// The EMF assembled from the chunks, or empty when there are none or the chain is
/// not consistent: every chunk has the identifier 0x43464D57, comment type 1, version
/// 0x00010000, flags 0, the same record count and total size; the chunks come in
/// order, each one's remaining bytes being the previous one's less its own size; their
/// count is the record count; the sizes add up to the total; the first chunk's
/// checksum is valid (see below) and no further chunk follows the last. The EMF
/// itself is not validated here. `whole_wmf` is the metafile from its META_HEADER
/// to the end, for the checksum.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> ExtractEmbeddedEmf(
    const WmfRecords& records, std::span<const std::uint8_t> whole_wmf);

/// Writes one chunk record per `MaxChunkSize` bytes of `emf`, in order. The first
/// chunk's checksum is left 0 (see `PatchEmbeddedEmfChecksum`). `written`, when given,
/// is told each range of `emf` that has been written out.
void WriteEmbeddedEmfChunks(std::span<const std::uint8_t> emf, ByteSink& out,
    const std::function<void(std::size_t, std::size_t)>& written = {});

/// The chunk records of `WriteEmbeddedEmfChunks`, one vector each.
[[nodiscard]] std::vector<std::vector<std::uint8_t>> MakeEmbeddedEmfChunks(std::span<const std::uint8_t> emf);

/// Sets the first chunk's checksum in a finished WMF (from its META_HEADER on) so that
/// the 16-bit words of the whole metafile add up to 0, as Windows checks it.
/// `first_chunk_offset` is the offset of the first chunk record in `wmf`.
void PatchEmbeddedEmfChecksum(std::span<std::uint8_t> wmf, std::size_t first_chunk_offset);

/// Chunk payload size: Windows cuts an embedded EMF into 8 KiB pieces.
constexpr std::size_t MaxChunkSize = 8192;

/// Where a chunk record's checksum lies, from the record's start.
constexpr std::size_t EmbeddedEmfChecksumOffset = 22;

/// The size in words of the chunk record that carries `payload` bytes.
[[nodiscard]] std::uint32_t EmbeddedEmfChunkWords(std::size_t payload);

/// Bytes of a chunk record before its payload.
constexpr std::size_t EmbeddedEmfChunkHead = 44;

/// The 16-bit words of `bytes`, which start on a word, added up (a last odd byte is
/// left out).
[[nodiscard]] std::uint16_t WordSum(std::span<const std::uint8_t> bytes);

/// WriteEmbeddedEmfChunks of an EMF that comes in pieces and whose size is known only
/// at its end: each chunk goes to `out` as its bytes come, with room for its fields,
/// which are written once the total is known (an odd size ends on the padding byte
/// the last chunk has). `out` is seekable and at an even offset, where the first chunk
/// goes.
class EmbeddedEmfChunkStream {
public:
    explicit EmbeddedEmfChunkStream(ByteSink& out);
    void Append(std::span<const std::uint8_t> emf);
    /// Changes the bytes of `out` in [begin, end) in place: `change` is given them.
    using Patcher = std::function<void(std::uint64_t begin, std::uint64_t end,
        const std::function<void(std::span<std::uint8_t>)>& change)>;
    /// After the last Append: the chunks' fields, through `patch` (`out` is not used,
    /// so that another thread may write there meanwhile). Threads may share the work:
    /// each call takes a few MiB of chunks at a time until none are left, and every
    /// field is written once all the calls have returned.
    void WriteFields(const Patcher& patch);
    /// After WriteFields: `first` over the first chunk's payload (the EMF's first bytes
    /// as they ended up, the header completed after it was handed over; as many bytes as
    /// that chunk holds). Through `write_at` as well.
    void ReplaceFirst(std::span<const std::uint8_t> first,
        const std::function<void(std::uint64_t, std::span<const std::uint8_t>)>& write_at);
    /// EMF bytes appended, and the chunk records' bytes they make.
    [[nodiscard]] std::uint64_t Appended() const { return m_size; }
    [[nodiscard]] std::uint64_t Bytes() const;
    /// After WriteFields: the sum of the chunk records' words.
    [[nodiscard]] std::uint16_t Sum() const { return static_cast<std::uint16_t>(m_sum + m_fields_sum.load()); }

private:
    ByteSink& m_out;
    std::uint64_t m_start;
    std::uint64_t m_size = 0;
    std::uint16_t m_sum = 0;           // of the payload's words
    std::vector<std::uint8_t> m_first; // the first chunk's payload as appended
    std::atomic<std::uint64_t> m_next_fields { 0 }; // the first chunk whose fields nobody took
    std::atomic<std::uint32_t> m_fields_sum { 0 };  // of the fields' words, modulo 2^16 when read
};

} // namespace glyphmill
