// Conversions between the 16-bit Windows metafile format and the enhanced format.
#pragma once

#include "platform/format/metafile_container.h"
#include "platform/format/emf_writer.h"
#include "platform/io/byte_sink.h"
#include "platform/io/file_stream.h"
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
///
/// With `output` (the output's temporary file, TSpoolFile::IntoOutput), a second thread
/// writes the EMF's chunks into it where the finished metafile has them, so that the
/// end is only their fields, the front and the 16-bit records (`WriteInPlace`).
class ConcurrentWmfConversion final : public EmfRecordListener {
public:
    /// The 16-bit records are held in memory up to this many bytes, the rest in a
    /// scratch file.
    static constexpr std::uint64_t RecordsInMemory = std::uint64_t { 128 } << 20;
    /// Listens to `recorder` from now on; it must not have drawn yet, and it goes after
    /// this object, or is closed or stops listening first (its writes may still be on this
    /// object's thread).
    explicit ConcurrentWmfConversion(EmfRecorder& recorder, std::unique_ptr<TSpoolFile> output = nullptr,
        std::uint64_t records_in_memory = RecordsInMemory);
    ~ConcurrentWmfConversion() override;
    ConcurrentWmfConversion(const ConcurrentWmfConversion&) = delete;
    ConcurrentWmfConversion& operator=(const ConcurrentWmfConversion&) = delete;

    void Records(std::span<const std::uint8_t> records) override;
    void Spilled() override;
    /// The recording's own writes go to a thread of this object's too: beside the
    /// recording they were a third of the recording thread's time.
    bool TakeWrites(ByteSink& sink) override;
    void Written() override;

    /// After the recorder's Close, with `recorded` the recording it made: waits for the
    /// thread, and says whether `Write` gives what ConvertEmfToWmf(recorded) would.
    [[nodiscard]] bool Ready(const MetafileContainer& recorded);
    /// ConvertEmfToWmf(recorded, out), from what the thread made. Once, after Ready.
    void Write(const MetafileContainer& recorded, ByteSink& out);
    /// After Ready: the output given to the constructor holding ConvertEmfToWmf(recorded),
    /// to be committed; null (its temporary file gone) when it has none or a write into
    /// it failed, and then Write makes the metafile.
    [[nodiscard]] std::unique_ptr<TSpoolFile> WriteInPlace(const MetafileContainer& recorded);

private:
    struct State;
    [[nodiscard]] static bool foreseen(const State& s, const MetafileContainer& recorded);
    std::unique_ptr<State> m_state;
};

} // namespace glyphmill
