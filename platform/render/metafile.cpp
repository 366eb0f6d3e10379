#include "platform/render/metafile.h"

#include "platform/gdi/font.h"
#include "platform/io/errors.h"
#include "platform/io/file_stream.h"
#include "platform/render/wmf_convert.h"

#include <memory>

namespace glyphmill {

namespace {

[[noreturn]] void not_valid() { throw Error(ErrorCategory::InvalidGraphic, "Metafile is not valid"); }

bool looks_like_emf(std::span<const std::uint8_t> bytes)
{
    return bytes.size() >= 44 && EmfRecord(bytes).u32(0) == static_cast<std::uint32_t>(RecordType::EMR_HEADER)
        && bytes[40] == ' ' && bytes[41] == 'E' && bytes[42] == 'M' && bytes[43] == 'F';
}

} // namespace

void TMetafile::LoadFromFile(const std::string& file_name)
{
    // An EMF stays mapped from the file rather than copied; a WMF becomes a new EMF,
    // after which the file's bytes are not needed.
    auto file = std::make_shared<const TFileBytes>(file_name);
    if (!looks_like_emf(file->Bytes())) {
        LoadFromBytes(std::vector<std::uint8_t>(file->Bytes().begin(), file->Bytes().end()));
        return;
    }
    SetEnhanced(true);
    AdoptMappedEmf(std::move(file));
}

void TMetafile::LoadFromBytes(std::vector<std::uint8_t> bytes)
{
    SetEnhanced(true);
    if (looks_like_emf(bytes)) {
        LoadFromEmf(std::move(bytes));
        return;
    }
    if (auto placeable = read_placeable_header(bytes)) {
        std::int32_t inch = placeable->inch == 0 ? 96 : placeable->inch;
        std::int32_t width = MulDiv(placeable->right - placeable->left, ScreenPixelsPerInch, inch);
        std::int32_t height = MulDiv(placeable->bottom - placeable->top, ScreenPixelsPerInch, inch);
        AdoptConvertedWmf(ConvertWmfToEmf(bytes, *placeable), width, height);
        return;
    }
    not_valid();
}

void TMetafile::SaveToFile(const std::string& file_name) const
{
    if (Enhanced()) {
        TFileStream stream(file_name, TFileStream::Mode::Create);
        stream.Write(EmfBytes());
        return;
    }
    auto wmf = ConvertEmfToWmf(*this);
    TFileStream stream(file_name, TFileStream::Mode::Create);
    stream.Write(wmf);
}

} // namespace glyphmill
