#include "platform/render/wmf_convert.h"

#include "platform/format/wmf_embedded.h"
#include "platform/format/wmf_records.h"
#include "platform/io/errors.h"
#include "platform/render/emf_player.h"
#include "platform/render/wmf_recorder.h"
#include "platform/render/wmf_to_emf.h"

namespace glyphmill {

namespace {

[[noreturn]] void not_valid() { throw Error(ErrorCategory::InvalidGraphic, "Metafile is not valid"); }

} // namespace

std::vector<std::uint8_t> ConvertWmfToEmf(std::span<const std::uint8_t> wmf, const PlaceableHeader& header)
{
    if (wmf.size() < PlaceableHeaderSize)
        not_valid();
    auto body = wmf.subspan(PlaceableHeaderSize);
    auto records = frame_wmf_records(body);
    if (!records)
        not_valid();
    // A complete, consistent embedded EMF is the picture; anything less falls back to
    // the 16-bit records.
    if (auto emf = ExtractEmbeddedEmf(*records, body); emf && validate_emf(*emf))
        return std::move(*emf);
    return TranslateWmfToEmf(*records, header);
}

std::vector<std::uint8_t> ConvertEmfToWmf(const MetafileContainer& metafile)
{
    // The picture is played onto the WMF canvas at its own size, and the EMF itself
    // rides along in comment chunks, as the platform writes it, so that a reader
    // that knows them (this one included) gets it back whole.
    WmfRecorder recorder(metafile.Width(), metafile.Height());
    if (!metafile.Empty()) {
        recorder.SetPrologue(MakeEmbeddedEmfChunks(metafile.EmfBytes()));
        PlayEnhMetaFile(metafile, recorder, RectI { 0, 0, metafile.Width(), metafile.Height() });
    }
    return recorder.Finish(!metafile.Empty());
}

} // namespace glyphmill
