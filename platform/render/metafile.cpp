#include "platform/render/metafile.h"

#include "platform/gdi/font.h"
#include "platform/io/errors.h"
#include "platform/io/file_stream.h"
#include "platform/render/emfplus_convert.h"
#include "platform/render/wmf_convert.h"

namespace glyphmill {

namespace {

[[noreturn]] void not_valid() { throw Error(ErrorCategory::InvalidGraphic, "Metafile is not valid"); }

} // namespace

void TMetafile::LoadFromFile(const std::string& file_name)
{
    LoadFromBytes(ReadWholeFile(file_name));
}

void TMetafile::LoadFromBytes(std::vector<std::uint8_t> bytes)
{
    SetEnhanced(true);
    if (bytes.size() >= 44 && EmfRecord(bytes).u32(0) == static_cast<std::uint32_t>(RecordType::EMR_HEADER)
        && bytes[40] == ' ' && bytes[41] == 'E' && bytes[42] == 'M' && bytes[43] == 'F') {
        LoadFromEmf(std::move(bytes));
        EmfPlusInfo info;
        auto converted = ConvertEmfPlusHalf(*this, info);
        AdoptEmfPlusHalf(info, std::move(converted));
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
