// Conversions between the 16-bit Windows metafile format and the enhanced format.
#pragma once

#include "platform/format/metafile_container.h"
#include "platform/format/emf_writer.h"
#include "platform/io/byte_sink.h"
#include "platform/render/emf_recorder.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace glyphmill {

/// Converts a placeable WMF (header already checked) into EMF bytes whose frame is
/// the placeable bounding box. Throws Error(InvalidGraphic) when the records are
/// unusable.
[[nodiscard]] std::vector<std::uint8_t> ConvertWmfToEmf(
    std::span<const std::uint8_t> wmf, const PlaceableHeader& header);

/// Writes a picture as a placeable WMF into a seekable sink, as it is drawn.
void ConvertEmfToWmf(const MetafileContainer& metafile, ByteSink& out);
/// The same, into memory.
[[nodiscard]] std::vector<std::uint8_t> ConvertEmfToWmf(const MetafileContainer& metafile);

/// ConvertEmfToWmf of a recording while it is recorded: `recorder` hands its records
/// over as it writes them, and a thread of this object's own plays them onto a WMF
/// canvas whose records wait in a scratch file (the EMF, which rides along in front
/// of them, is complete only at the end). The two playbacks then take the time of
/// the longer instead of the sum. Anything unforeseen (a record too large to hand
/// over, a header other than foreseen, an error on the thread) makes `Ready` false,
/// and the caller converts the finished recording the usual way.
class ConcurrentWmfConversion final : public EmfRecordListener {
public:
    /// Listens to `recorder` from now on; it must not have drawn yet.
    explicit ConcurrentWmfConversion(EmfRecorder& recorder);
    ~ConcurrentWmfConversion() override;
    ConcurrentWmfConversion(const ConcurrentWmfConversion&) = delete;
    ConcurrentWmfConversion& operator=(const ConcurrentWmfConversion&) = delete;

    void Records(std::span<const std::uint8_t> records) override;
    void Spilled() override;

    /// After the recorder's Close, with `recorded` the recording it made: waits for the
    /// thread, and says whether `Write` gives what ConvertEmfToWmf(recorded) would.
    [[nodiscard]] bool Ready(const MetafileContainer& recorded);
    /// ConvertEmfToWmf(recorded, out), from what the thread made. Once, after Ready.
    void Write(const MetafileContainer& recorded, ByteSink& out);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace glyphmill
