// Hostile EMF+ records: the input is the record stream of one EMR_COMMENT after an
// EMF+ only header, played as the picture of a 64 x 64 metafile, drawn and recorded.
#include "platform/format/emf_writer.h"
#include "platform/io/errors.h"
#include "platform/render/cairo_canvas.h"
#include "platform/render/emf_player.h"
#include "platform/render/emf_recorder.h"
#include "platform/render/metafile.h"
#include "fuzz/record_mutator.h"

#include <cstdint>
#include <vector>

using namespace glyphmill;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 20))
        return 0;
    EmfWriter writer;
    writer.Begin(RecordType::EMR_GDICOMMENT);
    writer.U32(static_cast<std::uint32_t>(4 + 28 + (size + 3) / 4 * 4)).U32(0x2B464D45);
    // EmfPlusHeader: type, flags (EMF+ only), size, data size, version, flags, dpi.
    writer.U16(0x4001).U16(0).U32(28).U32(16).U32(0xDBC01002).U32(1).U32(96).U32(96);
    writer.Bytes({ data, size });
    writer.End();
    TMetafile metafile;
    try {
        metafile.LoadFromBytes(writer.Finish({ 0, 0, 1693, 1693 }));
    } catch (const Error&) {
        return 0;
    }
    TBitmap bitmap(64, 64, TPixelFormat::pf24bit);
    {
        CairoCanvas canvas(bitmap);
        PlayEnhMetaFile(metafile, canvas, { 0, 0, 64, 64 });
    }
    EmfRecorder recorder(64, 64);
    PlayEnhMetaFile(metafile, recorder, { 0, 0, 64, 64 });
    recorder.Close();
    TMetafile again;
    again.LoadFromEmf(recorder.Bytes());
    return 0;
}

GLYPHMILL_RECORD_MUTATOR(glyphmill::fuzz::EmfPlusLayout)
