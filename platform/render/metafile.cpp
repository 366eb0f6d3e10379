/*
 * Loads a metafile from a file or from bytes and writes it back as EMF or WMF. Both loaders test
 * for an EMF first; what fails that test is tried as a placeable WMF, which is converted and held
 * as an EMF, and anything else is refused with a message built from its first bytes. An EMF, once
 * adopted, is also searched for an EMF+ half.
 */
#include "platform/render/metafile.h"

#include "platform/format/wmf_records.h"
#include "platform/gdi/font.h"
#include "platform/io/errors.h"
#include "platform/io/file_stream.h"
#include "platform/render/emfplus_convert.h"
#include "platform/render/wmf_convert.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

namespace glyphmill {

namespace {

constexpr std::uint32_t placeable_key = 0x9AC6CDD7;

// What the first bytes are, when they are neither an EMF's nor a placeable WMF's.
std::string neither_detail(std::span<const std::uint8_t> bytes)
{
    // Runs only after both format tests have failed, so a matching key or record type here means
    // that a later part of the header was wrong.
    ByteReader r(bytes);
    std::uint32_t first = r.u32();
    if (!r.ok())
        return fmt::format("offset 0x0 (0): {} bytes are too few for any metafile header", bytes.size());
    if (first == placeable_key)
        return bytes.size() < PlaceableHeaderSize
            ? fmt::format("offset 0x0 (0): the placeable WMF header needs 22 bytes, the file has {}", bytes.size())
            : "offset 0x14 (20): the placeable WMF header's checksum does not match its first ten words";
    if (first == static_cast<std::uint32_t>(RecordType::EMR_HEADER))
        return "offset 0x28 (40): an EMR_HEADER without the signature \" EMF\"";
    return fmt::format("offset 0x0 (0): 0x{:08X} starts neither an EMF (EMR_HEADER) nor a placeable WMF (key 0x{:08X})",
        first, placeable_key);
}

bool looks_like_emf(std::span<const std::uint8_t> bytes)
{
    // The signature fills bytes 40 to 43, so the size test must come first to keep the indexing in
    // range.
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
        // LoadFromBytes takes a vector of its own, so the mapped bytes are copied; its own EMF
        // test fails again and it goes on to the WMF header.
        LoadFromBytes(std::vector<std::uint8_t>(file->Bytes().begin(), file->Bytes().end()));
        return;
    }
    SetEnhanced(true);
    AdoptMappedEmf(std::move(file));
    choose_emfplus_half();
}

void TMetafile::choose_emfplus_half()
{
    // Needs the EMF already adopted, because the conversion reads it through *this; the conversion
    // also has to finish before info is handed on.
    EmfPlusInfo info;
    auto converted = ConvertEmfPlusHalf(*this, info);
    AdoptEmfPlusHalf(info, std::move(converted));
}

void TMetafile::LoadFromBytes(std::vector<std::uint8_t> bytes)
{
    SetEnhanced(true);
    if (looks_like_emf(bytes)) {
        LoadFromEmf(std::move(bytes));
        choose_emfplus_half();
        return;
    }
    if (auto placeable = read_placeable_header(bytes)) {
        // A header with 0 units per inch would divide by zero, so 96 is used. For example, a box
        // 2880 units wide at 1440 per inch becomes 2 * ScreenPixelsPerInch pixels.
        std::int32_t inch = placeable->inch == 0 ? 96 : placeable->inch;
        std::int32_t width = MulDiv(placeable->right - placeable->left, ScreenPixelsPerInch, inch);
        std::int32_t height = MulDiv(placeable->bottom - placeable->top, ScreenPixelsPerInch, inch);
        AdoptConvertedWmf(ConvertWmfToEmf(bytes, *placeable), width, height);
        return;
    }
    ThrowNotValid(neither_detail(bytes));
}

void TMetafile::SaveToFile(const std::string& file_name) const
{
    if (Enhanced()) {
        // In pieces, each given back once written: a mapped recording is read once.
        constexpr std::size_t piece = std::size_t { 4 } << 20;
        const auto bytes = EmfBytes();
        TFileStream stream(file_name, TFileStream::Mode::Create);
        // A recording of 10 MiB goes out as 4, 4 and 2 MiB, the min cutting the last piece short.
        // ReleaseBytes must follow Write, which still reads the piece.
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            const std::size_t end = std::min(bytes.size(), at + piece);
            stream.Write(bytes.subspan(at, end - at));
            ReleaseBytes(at, end);
        }
        stream.Close();
        return;
    }
    TFileStream stream(file_name, TFileStream::Mode::Create);
    ConvertEmfToWmf(*this, stream);
    stream.Close();
}

} // namespace glyphmill
