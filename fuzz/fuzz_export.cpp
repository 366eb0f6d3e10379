// The loader and every exporter of the build over hostile metafile bytes: each input
// is loaded (EMF, or placeable WMF) and, when it loads, converted by one exporter
// chosen by the input's last byte (the byte before it picks the table layout). A
// conversion may fail with an Error; it must never crash, hang, read outside the
// input or take memory the input does not bound.
#include "export/vex_export.h"
#include "export/vex_pictures.h"
#include "platform/gdi/bitmap.h"
#include "platform/io/errors.h"
#include "platform/render/metafile.h"
#include "fuzz/record_mutator.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace glyphmill;

namespace {

const std::filesystem::path& work_dir()
{
    // Never destroyed, so the clean-up at exit can still name it.
    static const std::filesystem::path& dir = *new std::filesystem::path([] {
        std::string pattern = (std::filesystem::temp_directory_path() / "glyphmill-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(work_dir(), ignored);
        });
        return pattern;
    }());
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> bytes(data, data + size);
    TMetafile metafile;
    try {
        metafile.LoadFromBytes(bytes);
    } catch (const Error&) {
        return 0;
    }
    const auto& formats = FormatTable();
    int index = size ? data[size - 1] % static_cast<int>(formats.size()) : 0;
    std::string keyword = formats[static_cast<std::size_t>(index)].Keyword;
    // A frame may ask for a bitmap of up to a quarter of a gigapixel, which the
    // exporters allow; the fuzzer keeps pictures small so each input runs quickly.
    // The bitmap formats draw at most 64 x 64 pixels, through the size options a user
    // has, so every frame is drawn; SVG has no such option and keeps to a megapixel.
    if (keyword == "SVG" && static_cast<std::int64_t>(metafile.Width()) * metafile.Height() > (1 << 20))
        return 0;
    try {
        auto exporter = CreateExporter(index);
        if (auto* picture = dynamic_cast<TVexExportToEMF*>(exporter.get())) {
            constexpr std::int32_t side = 64;
            if (metafile.Width() > side || metafile.Height() > side) {
                picture->Width = std::clamp(metafile.Width(), 1, side);
                picture->Height = std::clamp(metafile.Height(), 1, side);
            }
        }
        // Half of the BMP and TIFF runs draw in strips, as a picture taller than 32767
        // rows is drawn, so that path is fuzzed at this size too.
        if (auto* bitmap = dynamic_cast<TVexExportToBMP*>(exporter.get()); bitmap && size >= 2 && (data[size - 2] & 1)) {
            bitmap->WholeRows = 16;
            bitmap->StripRows = 8;
        }
        HorzTolerance = 120;
        VertTolerance = 5;
        // The byte before it picks the table layout, where the format has one.
        const TPropertyList published = exporter->PublishedProperties();
        if (size > 1 && (data[size - 2] & 1)
            && std::any_of(published.begin(), published.end(), [](const auto& p) { return p.Name == "Layout"; }))
            exporter->SetPropertyByName("Layout", "table");
        auto target = work_dir() / ("out." + keyword);
        exporter->Execute(&metafile, target.string());
    } catch (const Error&) {
    }
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(work_dir(), ignored))
        std::filesystem::remove_all(entry.path(), ignored);
    return 0;
}

GLYPHMILL_RECORD_MUTATOR(glyphmill::fuzz::EmfLayout)
