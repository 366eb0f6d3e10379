#include "platform/wmf_convert.h"

#include "platform/errors.h"
#include "platform/wmf_embedded.h"
#include "platform/wmf_player.h"
#include "platform/wmf_records.h"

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
    return PlayWmfToEmf(*records, header);
}

std::vector<std::uint8_t> ConvertEmfToWmf(const TMetafile&)
{
    throw Error(ErrorCategory::Unsupported, "WMF output is not supported yet");
}

} // namespace glyphmill
