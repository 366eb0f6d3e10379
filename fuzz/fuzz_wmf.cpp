// The WMF loader over hostile files: the placeable header, the record framing, the
// embedded-EMF chain and the record player. What loads goes through the text
// exporter and the WMF exporter, whose output must load again.
#include "export/vex_pictures.h"
#include "platform/io/errors.h"
#include "platform/render/metafile.h"
#include "fuzz/record_mutator.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

using namespace glyphmill;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The inputs are WMF bodies: the placeable header is put in front with a valid
    // checksum, so the fuzzer spends its time on the records.
    std::vector<std::uint8_t> wmf = { 0xD7, 0xCD, 0xC6, 0x9A, 0, 0, 0, 0, 0, 0, 0xE8, 0x03, 0xE8, 0x03, 0xE8, 0x03, 0, 0, 0, 0 };
    std::uint16_t checksum = 0;
    for (std::size_t i = 0; i < wmf.size(); i += 2)
        checksum ^= static_cast<std::uint16_t>(wmf[i] | (wmf[i + 1] << 8));
    wmf.push_back(static_cast<std::uint8_t>(checksum));
    wmf.push_back(static_cast<std::uint8_t>(checksum >> 8));
    wmf.insert(wmf.end(), data, data + size);
    TMetafile metafile;
    try {
        metafile.LoadFromBytes(std::move(wmf));
    } catch (const Error&) {
        return 0;
    }
    // In the temporary folder, which fuzz/run_all.sh puts in memory where it can.
    static const std::string stem
        = (std::filesystem::temp_directory_path() / ("glyphmill_fuzz_wmf_" + std::to_string(getpid()))).string();
    const std::string target = stem + ".txt";
    try {
        TVexExportToText exporter;
        exporter.Execute(&metafile, target);
    } catch (const Error&) {
    }
    std::remove(target.c_str());
    if (metafile.Width() > 0 && metafile.Height() > 0) {
        const std::string wmf_target = stem + ".wmf";
        bool written = false;
        try {
            TVexExportToWMF exporter;
            // Drawn at most 256 pixels across, through the size options a user has: a
            // big picture takes long and finds nothing new.
            constexpr std::int32_t side = 256;
            if (metafile.Width() > side || metafile.Height() > side) {
                exporter.Width = std::min(metafile.Width(), side);
                exporter.Height = std::min(metafile.Height(), side);
            }
            exporter.Execute(&metafile, wmf_target);
            written = true;
        } catch (const Error&) {
        }
        if (written) {
            TMetafile again;
            try {
                again.LoadFromFile(wmf_target);
            } catch (const Error&) {
                std::abort(); // what we write must load
            }
        }
        std::remove(wmf_target.c_str());
    }
    return 0;
}

GLYPHMILL_RECORD_MUTATOR(glyphmill::fuzz::WmfLayout)
