#include "platform/render/wmf_convert.h"

#include "platform/format/wmf_embedded.h"
#include "platform/format/wmf_records.h"
#include "platform/io/errors.h"
#include "platform/render/emf_player.h"
#include "platform/render/wmf_recorder.h"
#include "platform/render/wmf_to_emf.h"

#include <fmt/format.h>

namespace glyphmill {

std::vector<std::uint8_t> ConvertWmfToEmf(std::span<const std::uint8_t> wmf, const PlaceableHeader& header)
{
    if (wmf.size() < PlaceableHeaderSize)
        ThrowNotValid("offset 0x0 (0): shorter than the placeable WMF header");
    auto body = wmf.subspan(PlaceableHeaderSize);
    auto records = frame_wmf_records(body);
    if (!records) {
        ByteReader r(body);
        std::uint16_t type = r.u16(), header_size = r.u16();
        ThrowNotValid(r.ok() ? fmt::format("offset 0x16 (22), META_HEADER: type {} (1 or 2 expected), header size {} "
                                           "words (9 expected)",
                                   type, header_size)
                             : "offset 0x16 (22): no room for META_HEADER after the placeable header");
    }
    // A complete, consistent embedded EMF is the picture; anything less falls back to
    // the 16-bit records.
    if (auto emf = ExtractEmbeddedEmf(*records, body); emf && validate_emf(*emf))
        return std::move(*emf);
    return TranslateWmfToEmf(*records, header);
}

void ConvertEmfToWmf(const MetafileContainer& metafile, ByteSink& out)
{
    // The picture is played onto the WMF canvas at its own size, and the EMF itself
    // rides along in comment chunks, as the platform writes it, so that a reader
    // that knows them (this one included) gets it back whole.
    WmfRecorder recorder(metafile.Width(), metafile.Height(), out, &metafile);
    if (!metafile.Empty())
        PlayEnhMetaFile(metafile, recorder, RectI { 0, 0, metafile.Width(), metafile.Height() });
    recorder.Close();
}

std::vector<std::uint8_t> ConvertEmfToWmf(const MetafileContainer& metafile)
{
    MemorySink out;
    ConvertEmfToWmf(metafile, out);
    return out.Take();
}

} // namespace glyphmill
