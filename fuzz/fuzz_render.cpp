// A hostile metafile through the player: drawn into a small bitmap and recorded as a
// new metafile, which must load again.
#include "platform/io/errors.h"
#include "platform/render/cairo_canvas.h"
#include "platform/render/emf_player.h"
#include "platform/render/emf_recorder.h"
#include "platform/render/metafile.h"
#include "fuzz/record_mutator.h"

#include <algorithm>
#include <cstdint>
#include <vector>

using namespace glyphmill;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TMetafile metafile;
    try {
        metafile.LoadFromBytes(std::vector<std::uint8_t>(data, data + size));
    } catch (const Error&) {
        return 0;
    }
    // The picture is drawn into at most 128 x 128 pixels, so each input runs quickly.
    std::int32_t w = std::clamp(metafile.Width(), 1, 128), h = std::clamp(metafile.Height(), 1, 128);
    TBitmap bitmap(w, h, TPixelFormat::pf24bit);
    {
        CairoCanvas canvas(bitmap);
        PlayEnhMetaFile(metafile, canvas, { 0, 0, w, h });
    }
    EmfRecorder recorder(w, h);
    PlayEnhMetaFile(metafile, recorder, { 0, 0, w, h });
    recorder.Close();
    TMetafile again;
    again.LoadFromEmf(recorder.Bytes()); // throws, and so fails the run, if the recording is broken
    return 0;
}

GLYPHMILL_RECORD_MUTATOR(glyphmill::fuzz::EmfLayout)
