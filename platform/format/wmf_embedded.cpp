/*
 * Carries an enhanced metafile through the comment escapes of a WMF, in both directions.
 * Extraction collects the chunk records in file order, gives up at the first inconsistency, and
 * returns the joined bytes only when sizes, count and checksum agree. Writing cuts the EMF into
 * pieces and leaves the checksum field 0, because its value depends on the words of the whole
 * finished WMF. The patch step therefore has to come last, once the other bytes are in place.
 */
#include "platform/format/wmf_embedded.h"

#include "platform/io/byte_sink.h"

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

std::uint32_t EmbeddedEmfChunkWords(std::size_t payload)
{
    // RecordSize includes the pad byte of an odd payload: 5 bytes give (6 + 38 + 5 + 1) / 2 = 25
    // words.
    return static_cast<std::uint32_t>((6 + Data + payload + (payload & 1)) / 2);
}

void WriteEmbeddedEmfChunks(std::span<const std::uint8_t> emf, ByteSink& out,
    const std::function<void(std::size_t, std::size_t)>& written)
{
    // Rounds up, so 20000 bytes give 3 chunks; an empty EMF gives 0 and nothing is written.
    std::size_t count = (emf.size() + MaxChunkSize - 1) / MaxChunkSize;
    std::size_t remaining = emf.size();
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t current = remaining < MaxChunkSize ? remaining : MaxChunkSize;
        remaining -= current;
        out.WriteU32(EmbeddedEmfChunkWords(current));                    // RecordSize, words
        out.WriteU16(static_cast<std::uint16_t>(WmfRecordType::META_ESCAPE));
        out.WriteU16(MFCOMMENT);                                         // EscapeFunction
        out.WriteU16(static_cast<std::uint16_t>(ChunkFields + current)); // ByteCount
        out.WriteU32(CommentIdentifier);                                 // CommentIdentifier
        out.WriteU32(CommentTypeEmf);                                    // CommentType
        out.WriteU32(CommentVersion);                                    // Version
        out.WriteU16(0);                                                 // Checksum, patched later
        out.WriteU32(0);                                                 // Flags
        out.WriteU32(static_cast<std::uint32_t>(count));                 // CommentRecordCount
        out.WriteU32(static_cast<std::uint32_t>(current));               // CurrentRecordSize
        out.WriteU32(static_cast<std::uint32_t>(remaining));             // RemainingBytes
        out.WriteU32(static_cast<std::uint32_t>(emf.size()));            // EnhancedMetafileDataSize
        const std::size_t from = emf.size() - remaining - current;
        out.Write(emf.subspan(from, current));
        // MaxChunkSize is even, so only the last chunk can need this pad. ByteCount and the range
        // passed to the callback leave it out.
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

} // namespace glyphmill
