#include "platform/wmf_convert.h"

#include "platform/errors.h"

namespace glyphmill {

std::vector<std::uint8_t> ConvertWmfToEmf(std::span<const std::uint8_t>, const PlaceableHeader&)
{
    throw Error(ErrorCategory::Unsupported, "WMF input is not supported yet");
}

std::vector<std::uint8_t> ConvertEmfToWmf(const TMetafile&)
{
    throw Error(ErrorCategory::Unsupported, "WMF output is not supported yet");
}

} // namespace glyphmill
