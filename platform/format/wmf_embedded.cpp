#include "platform/format/wmf_embedded.h"

#include "platform/io/byte_sink.h"
#include "platform/io/errors.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace glyphmill {

namespace {

constexpr std::uint32_t CommentIdentifier = 0x43464D57; // "WMFC"
constexpr std::uint32_t CommentTypeEmf = 0x00000001;
constexpr std::uint32_t CommentVersion = 0x00010000;
constexpr std::size_t ChunkFields = 34; // from CommentIdentifier to EnhancedMetafileDataSize

// Offsets in a chunk record's parameters ([MS-WMF] 2.3.6.25).
enum ChunkField : std::size_t {
    EscapeFunction = 0,
    ByteCount = 2,
    Identifier = 4,
    Type = 8,
    Version = 12,
    Checksum = 16,
    Flags = 18,
    RecordCount = 22,
    CurrentSize = 26,
    Remaining = 30,
    TotalSize = 34,
    Data = 38,
};

void put16(std::uint8_t*& at, std::uint16_t v)
{
    at[0] = static_cast<std::uint8_t>(v);
    at[1] = static_cast<std::uint8_t>(v >> 8);
    at += 2;
}

void put32(std::uint8_t*& at, std::uint32_t v)
{
    put16(at, static_cast<std::uint16_t>(v));
    put16(at, static_cast<std::uint16_t>(v >> 16));
}

// The record of a chunk of `current` bytes with `remaining` after it, up to its payload;
// the checksum 0 (the first chunk's is set when the whole metafile is known).
void chunk_head(std::uint8_t (&head)[EmbeddedEmfChunkHead], std::size_t current, std::size_t remaining,
    std::size_t count, std::size_t total)
{
    std::uint8_t* at = head;
    put32(at, EmbeddedEmfChunkWords(current));                       // RecordSize, words
    put16(at, static_cast<std::uint16_t>(WmfRecordType::META_ESCAPE));
    put16(at, MFCOMMENT);                                            // EscapeFunction
    put16(at, static_cast<std::uint16_t>(ChunkFields + current));    // ByteCount
    put32(at, CommentIdentifier);                                    // CommentIdentifier
    put32(at, CommentTypeEmf);                                       // CommentType
    put32(at, CommentVersion);                                       // Version
    put16(at, 0);                                                    // Checksum
    put32(at, 0);                                                    // Flags
    put32(at, static_cast<std::uint32_t>(count));                    // CommentRecordCount
    put32(at, static_cast<std::uint32_t>(current));                  // CurrentRecordSize
    put32(at, static_cast<std::uint32_t>(remaining));                // RemainingBytes
    put32(at, static_cast<std::uint32_t>(total));                    // EnhancedMetafileDataSize
}

bool is_chunk(const WmfRecord& record)
{
    // Version and flags are not tested here, so a chunk with another version makes the extraction
    // fail instead of being skipped like an unrelated escape.
    return record.record_type() == WmfRecordType::META_ESCAPE && record.u16(EscapeFunction) == MFCOMMENT
        && record.u16(ByteCount) >= ChunkFields && record.u32(Identifier) == CommentIdentifier
        && record.u32(Type) == CommentTypeEmf;
}

std::uint16_t word_at(std::span<const std::uint8_t> bytes, std::size_t i)
{
    return static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8));
}

// The checksum rule differs between writers; each of these is accepted:
// Windows makes the words of the whole metafile add up to 0; [MS-WMF] describes the
// one's complement of the XOR of the EMF's words; LibreOffice writes the two's
// complement of that XOR.
bool checksum_valid(std::uint16_t checksum, std::span<const std::uint8_t> emf, std::span<const std::uint8_t> whole_wmf)
{
    // The checksum field is itself part of this sum, so a patched file gives 0 here and the EMF's
    // own words are not compared.
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i + 1 < whole_wmf.size(); i += 2)
        sum = static_cast<std::uint16_t>(sum + word_at(whole_wmf, i));
    if (sum == 0)
        return true;
    std::uint16_t x = 0;
    for (std::size_t i = 0; i + 1 < emf.size(); i += 2)
        x ^= word_at(emf, i);
    // For x = 0x1234 the accepted values are 0xEDCB and 0xEDCC; for x = 0 the cast turns 0x10000
    // into 0.
    return checksum == static_cast<std::uint16_t>(~x) || checksum == static_cast<std::uint16_t>(0x10000 - x);
}

} // namespace

std::optional<std::vector<std::uint8_t>> ExtractEmbeddedEmf(const WmfRecords& records, std::span<const std::uint8_t> whole_wmf)
{
    std::vector<std::uint8_t> emf;
    std::uint32_t count = 0, total = 0, remaining = 0, seen = 0;
    std::uint16_t checksum = 0;
    bool complete = false;
    for (const WmfRecord& record : records.records) {
        if (!is_chunk(record))
            continue;
        if (complete)
            return std::nullopt; // a chunk after the last: repeated or foreign
        std::uint32_t current = record.u32(CurrentSize);
        // Equality with the 16-bit ByteCount caps current at 65535 - 34 = 65501, and the last test
        // confirms that those bytes are in the record.
        if (record.u32(Version) != CommentVersion || record.u32(Flags) != 0
            || record.u16(ByteCount) != ChunkFields + current || !record.has(Data, current))
            return std::nullopt;
        if (seen == 0) {
            count = record.u32(RecordCount);
            total = record.u32(TotalSize);
            checksum = record.u16(Checksum);
            // The EMF cannot be larger than the metafile that carries it.
            if (count == 0 || total == 0 || total > whole_wmf.size() || current > total)
                return std::nullopt;
            remaining = total;
            emf.reserve(total);
        } else if (record.u32(RecordCount) != count || record.u32(TotalSize) != total) {
            return std::nullopt;
        }
        // With a total of 20000 in pieces of 8192, the Remaining fields must read 11808, 3616 and
        // 0. The first test keeps the subtraction from wrapping.
        if (current > remaining || record.u32(Remaining) != remaining - current)
            return std::nullopt; // out of order, repeated or oversized
        auto data = record.span(Data, current);
        emf.insert(emf.end(), data.begin(), data.end());
        remaining -= current;
        ++seen;
        // A chunk without data leaves remaining unchanged, so the declared count is what limits
        // such chunks.
        if (seen > count)
            return std::nullopt;
        complete = remaining == 0;
    }
    if (seen == 0 || !complete || seen != count)
        return std::nullopt;
    if (!checksum_valid(checksum, emf, whole_wmf))
        return std::nullopt;
    return emf;
}

static_assert(EmbeddedEmfChecksumOffset == 6 + Checksum);
static_assert(EmbeddedEmfChunkHead == 6 + Data);

std::uint32_t EmbeddedEmfChunkWords(std::size_t payload)
{
    // RecordSize includes the pad byte of an odd payload: 5 bytes give (6 + 38 + 5 + 1) / 2 = 25
    // words.
    return static_cast<std::uint32_t>((6 + Data + payload + (payload & 1)) / 2);
}

void WriteEmbeddedEmfChunks(std::span<const std::uint8_t> emf, ByteSink& out,
    const std::function<void(std::size_t, std::size_t)>& written)
{
    std::size_t count = (emf.size() + MaxChunkSize - 1) / MaxChunkSize;
    std::size_t remaining = emf.size();
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t current = remaining < MaxChunkSize ? remaining : MaxChunkSize;
        remaining -= current;
        std::uint8_t head[EmbeddedEmfChunkHead];
        chunk_head(head, current, remaining, count, emf.size());
        out.Write(head);
        const std::size_t from = emf.size() - remaining - current;
        out.Write(emf.subspan(from, current));
        if (current & 1)
            out.WriteU8(0);
        if (written)
            written(from, from + current);
    }
}

std::vector<std::vector<std::uint8_t>> MakeEmbeddedEmfChunks(std::span<const std::uint8_t> emf)
{
    // Written whole, then cut at the record sizes.
    MemorySink all;
    WriteEmbeddedEmfChunks(emf, all);
    std::vector<std::vector<std::uint8_t>> chunks;
    const std::vector<std::uint8_t>& bytes = all.Bytes();
    for (std::size_t at = 0; at < bytes.size();) {
        // RecordSize is stored low word first and counts words, hence the doubling. It covers at
        // least the fixed fields, so the step is never 0 and the loop ends.
        const std::size_t size = std::size_t { word_at(bytes, at) | (std::uint32_t { word_at(bytes, at + 2) } << 16) } * 2;
        chunks.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
    }
    return chunks;
}

void PatchEmbeddedEmfChecksum(std::span<std::uint8_t> wmf, std::size_t first_chunk_offset)
{
    std::size_t at = first_chunk_offset + EmbeddedEmfChecksumOffset;
    if (at + 2 > wmf.size())
        return;
    // Cleared first so that an earlier checksum does not enter the sum.
    wmf[at] = 0;
    wmf[at + 1] = 0;
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i + 1 < wmf.size(); i += 2)
        sum = static_cast<std::uint16_t>(sum + word_at(wmf, i));
    // A sum of 0x1234 gives 0xEDCC, and together they make 0x10000, which is 0 in 16 bits. The
    // field must start at an even offset in wmf, since the sum pairs bytes from the start.
    auto fix = static_cast<std::uint16_t>(0x10000 - sum);
    wmf[at] = static_cast<std::uint8_t>(fix);
    wmf[at + 1] = static_cast<std::uint8_t>(fix >> 8);
}

std::uint16_t WordSum(std::span<const std::uint8_t> bytes)
{
    // The embedded EMF passes here whole (hundreds of megabytes for a large drawing):
    // sixteen bytes a step, the even and the odd words each in 32-bit lanes, which
    // 2^15 steps cannot carry out of.
    std::uint64_t sum = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi32(0xFFFF);
    while (i + 16 <= bytes.size()) {
        __m128i acc = _mm_setzero_si128();
        for (std::size_t steps = 0; steps < (1u << 15) && i + 16 <= bytes.size(); ++steps, i += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i));
            acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_and_si128(x, low), _mm_srli_epi32(x, 16)));
        }
        alignas(16) std::uint32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
        sum += std::uint64_t { lanes[0] } + lanes[1] + lanes[2] + lanes[3];
    }
#endif
    for (; i + 1 < bytes.size(); i += 2)
        sum += static_cast<std::uint32_t>(bytes[i] | (bytes[i + 1] << 8));
    return static_cast<std::uint16_t>(sum);
}

namespace {

// The words of EMF bytes that start `at` bytes into the EMF: the payload keeps the
// EMF's offsets even or odd, so a byte at an odd offset is a word's high half.
std::uint16_t payload_sum(std::span<const std::uint8_t> bytes, std::uint64_t at)
{
    std::uint16_t sum = 0;
    if (bytes.empty())
        return 0;
    if (at % 2 == 1) {
        sum = static_cast<std::uint16_t>(bytes[0] << 8);
        bytes = bytes.subspan(1);
    }
    sum = static_cast<std::uint16_t>(sum + WordSum(bytes));
    if (bytes.size() % 2 == 1)
        sum = static_cast<std::uint16_t>(sum + bytes.back());
    return sum;
}

} // namespace

EmbeddedEmfChunkStream::EmbeddedEmfChunkStream(ByteSink& out)
    : m_out(out)
    , m_start(out.Position())
{
    if (m_start % 2 != 0)
        throw Error(ErrorCategory::Convert, "Embedded EMF chunks must start on a word");
}

void EmbeddedEmfChunkStream::Append(std::span<const std::uint8_t> emf)
{
    // Room for each chunk's fields as it begins; Finish fills them.
    static constexpr std::uint8_t room[EmbeddedEmfChunkHead] = {};
    if (emf.empty())
        return;
    // An odd size so far was given its chunk's padding byte, which the next bytes replace.
    if (m_size % 2 == 1)
        m_out.Seek(m_out.Position() - 1);
    while (!emf.empty()) {
        const auto in_chunk = static_cast<std::size_t>(m_size % MaxChunkSize);
        if (in_chunk == 0)
            m_out.Write(room);
        const std::span<const std::uint8_t> piece = emf.first(std::min(emf.size(), MaxChunkSize - in_chunk));
        if (m_size < MaxChunkSize)
            m_first.insert(m_first.end(), piece.begin(), piece.end());
        m_sum = static_cast<std::uint16_t>(m_sum + payload_sum(piece, m_size));
        m_out.Write(piece);
        m_size += piece.size();
        emf = emf.subspan(piece.size());
    }
    if (m_size % 2 == 1)
        m_out.WriteU8(0);
}

std::uint64_t EmbeddedEmfChunkStream::Bytes() const
{
    return (m_size + MaxChunkSize - 1) / MaxChunkSize * EmbeddedEmfChunkHead + m_size + m_size % 2;
}

void EmbeddedEmfChunkStream::WriteFields(const Patcher& patch)
{
    // A few MiB of chunks at a time, so that little of the file is mapped at once.
    constexpr std::uint64_t per_patch = 512;
    const std::uint64_t count = (m_size + MaxChunkSize - 1) / MaxChunkSize;
    const std::uint64_t stride = EmbeddedEmfChunkHead + MaxChunkSize;
    std::uint16_t sum = 0;
    for (;;) {
        const std::uint64_t first = m_next_fields.fetch_add(per_patch);
        if (first >= count)
            break;
        const std::uint64_t last = std::min(count, first + per_patch);
        const std::uint64_t begin = m_start + first * stride;
        const std::uint64_t end = m_start + (last - 1) * stride + EmbeddedEmfChunkHead;
        patch(begin, end, [&](std::span<std::uint8_t> bytes) {
            for (std::uint64_t i = first; i < last; ++i) {
                const std::uint64_t done = i * MaxChunkSize;
                const auto current = static_cast<std::size_t>(std::min<std::uint64_t>(m_size - done, MaxChunkSize));
                std::uint8_t head[EmbeddedEmfChunkHead];
                chunk_head(head, current, static_cast<std::size_t>(m_size - done - current), static_cast<std::size_t>(count),
                    static_cast<std::size_t>(m_size));
                sum = static_cast<std::uint16_t>(sum + WordSum(head));
                std::memcpy(bytes.data() + (m_start + i * stride - begin), head, sizeof head);
            }
        });
    }
    m_fields_sum += sum;
}

void EmbeddedEmfChunkStream::ReplaceFirst(std::span<const std::uint8_t> first,
    const std::function<void(std::uint64_t, std::span<const std::uint8_t>)>& write_at)
{
    if (first.size() != m_first.size())
        throw Error(ErrorCategory::Convert, "The embedded EMF's first chunk does not match what was written");
    if (first.empty())
        return;
    m_sum = static_cast<std::uint16_t>(m_sum - payload_sum(m_first, 0) + payload_sum(first, 0));
    write_at(m_start + EmbeddedEmfChunkHead, first);
}

} // namespace glyphmill
