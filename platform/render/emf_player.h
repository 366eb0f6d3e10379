// Playback of an enhanced metafile onto a canvas: the records in file order through
// one device-context state machine ([MS-EMF] 2.3), as PlayEnhMetaFile draws them
// into a rectangle.
#pragma once

#include "platform/format/metafile_container.h"
#include "platform/gdi/region.h"
#include "platform/render/gdi_canvas.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace glyphmill {

/// What a playback did, for tests and benchmarks.
struct PlaybackStats {
    std::size_t Records = 0;  // records seen
    std::size_t Ignored = 0;  // records that do not draw on this device, by design
    std::size_t Unknown = 0;  // record types outside the format
    std::size_t Skipped = 0;  // records too short or broken to play
};

/// Plays `metafile` onto `canvas` with the picture frame mapped onto `dest` (device
/// pixels of the canvas). Broken records are skipped and playback goes on, as GDI's
/// does; nothing here throws for what a file holds. Throws Error(Unsupported) only
/// when no font at all can be found to draw text with.
PlaybackStats PlayEnhMetaFile(const MetafileContainer& metafile, GdiCanvas& canvas, const RectI& dest);

/// The same playback, of records handed over one by one as they are made (a recording
/// played while it is recorded), for a picture with `header`: `Play` each record in
/// order, the header record included, then `Finish` once.
class EmfStreamPlayer {
public:
    EmfStreamPlayer(const EmfHeaderInfo& header, GdiCanvas& canvas, const RectI& dest);
    ~EmfStreamPlayer();
    EmfStreamPlayer(const EmfStreamPlayer&) = delete;
    EmfStreamPlayer& operator=(const EmfStreamPlayer&) = delete;
    /// False once the playback has ended (EMR_EOF); later records are not played.
    bool Play(const EmfRecord& record);
    PlaybackStats Finish();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace glyphmill
