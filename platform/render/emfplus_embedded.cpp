/*
 * Turns the bytes of an embedded metafile into a recorded EMF of a given device size. A call is
 * refused first for nesting depth, then for size. A WMF of type 1 next gets a header built from
 * its own window records, while the other known types are copied as they are. The file is then
 * loaded and played into a recorder, whose bytes are the result. The depth counter is raised
 * during loading and playing, so a metafile that leads back here on the same thread sees a higher
 * depth and is stopped at the limit.
 */
#include "platform/render/emfplus_embedded.h"

#include "platform/format/wmf_records.h"
#include "platform/render/emf_player.h"
#include "platform/render/emf_recorder.h"
#include "platform/render/metafile.h"

#include <algorithm>
#include <exception>

namespace glyphmill {

namespace {

// Kept per thread, so conversions running side by side do not count against each other's limit.
thread_local int t_depth = 0;
// Lives as long as its thread, so it keeps its value from one conversion to the next until a
// caller sets it through EmbeddedBytesSpent().
thread_local std::size_t t_spent = 0;

// Ties the depth to a scope, so that a return or an exception lowers it again. A copy would lower
// it twice for one increment, hence the deleted copy operations.
struct DepthGuard {
    DepthGuard() { ++t_depth; }
    ~DepthGuard() { --t_depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

// A WMF without its placeable header gets one, so that the loader takes it as any
// other: the bounding box is the window that its records set ([MS-WMF] 2.3.5.31
// META_SETWINDOWORG and 2.3.5.30 META_SETWINDOWEXT, y before x), at 96 units per inch.
std::optional<std::vector<std::uint8_t>> with_placeable_header(std::span<const std::uint8_t> wmf)
{
    auto framed = frame_wmf_records(wmf);
    if (!framed)
        return std::nullopt;
    std::int16_t left = 0, top = 0, width = 0, height = 0;
    // The loop runs to the end, so when a file sets its window several times the last origin and
    // the last extent win.
    for (const WmfRecord& r : framed->records) {
        if (r.record_type() == WmfRecordType::META_SETWINDOWORG) {
            top = r.word(0);
            left = r.word(1);
        } else if (r.record_type() == WmfRecordType::META_SETWINDOWEXT) {
            height = r.word(0);
            width = r.word(1);
        }
    }
    if (width == 0 || height == 0)
        return std::nullopt;
    // The sum is made in 32 bits and clamped to what the header's 16-bit field holds: left 30000
    // and width 10000 give 40000, stored as 32767. A negative extent is allowed: left 100 and
    // width -50 give right 50, and the min/max below puts 50 first.
    auto right = static_cast<std::int16_t>(std::clamp<std::int32_t>(left + width, -32768, 32767));
    auto bottom = static_cast<std::int16_t>(std::clamp<std::int32_t>(top + height, -32768, 32767));
    std::vector<std::uint8_t> out;
    auto put16 = [&](std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    // [MS-WMF] 2.3.2.3 META_PLACEABLE: Key, HWmf, BoundingBox, Inch, Reserved, Checksum.
    std::uint16_t words[] = { 0xCDD7, 0x9AC6, 0, static_cast<std::uint16_t>(std::min(left, right)),
        static_cast<std::uint16_t>(std::min(top, bottom)), static_cast<std::uint16_t>(std::max(left, right)),
        static_cast<std::uint16_t>(std::max(top, bottom)), 96, 0, 0 };
    // The XOR of the ten words before it. They take 20 bytes and the checksum 2, so the records
    // start at byte 22.
    std::uint16_t checksum = 0;
    for (std::uint16_t w : words) {
        put16(w);
        checksum ^= w;
    }
    put16(checksum);
    out.insert(out.end(), wmf.begin(), wmf.end());
    return out;
}

} // namespace

int EmbeddingDepth() { return t_depth; }

std::size_t& EmbeddedBytesSpent() { return t_spent; }

std::optional<std::vector<std::uint8_t>> RecordEmbeddedMetafile(std::uint32_t type,
    std::span<const std::uint8_t> bytes, std::int32_t width, std::int32_t height, std::string& why,
    std::vector<std::string>& inner)
{
    // Depths 0 to 3 pass with a limit of 4; a call made while four others are running is refused.
    if (t_depth >= MaxEmbeddingDepth) {
        why = "metafiles nested deeper than " + std::to_string(MaxEmbeddingDepth);
        return std::nullopt;
    }
    if (bytes.size() > MaxEmbeddedMetafileBytes) {
        why = "an embedded metafile of " + std::to_string(bytes.size()) + " bytes is past the limit";
        return std::nullopt;
    }
    std::vector<std::uint8_t> file;
    if (type == 1) {
        auto placed = with_placeable_header(bytes);
        if (!placed) {
            why = "an embedded WMF without a window to place it by";
            return std::nullopt;
        }
        file = std::move(*placed);
    } else if (type >= 2 && type <= 5) {
        file.assign(bytes.begin(), bytes.end());
    } else {
        why = "an embedded metafile of unknown type " + std::to_string(type);
        return std::nullopt;
    }
    // Placed after the refusals, so it counts just the calls that load and play a file.
    DepthGuard guard;
    try {
        TMetafile metafile;
        metafile.LoadFromBytes(std::move(file));
        // Copied before playing, so the caller has the warnings even when playing throws.
        inner = metafile.EmfPlus().Warnings;
        EmfRecorder recorder(width, height);
        PlayEnhMetaFile(metafile, recorder, { 0, 0, width, height });
        recorder.Close();
        return recorder.Bytes();
    } catch (const std::exception& e) {
        why = std::string("an embedded metafile that cannot be drawn: ") + e.what();
        return std::nullopt;
    }
}

} // namespace glyphmill
