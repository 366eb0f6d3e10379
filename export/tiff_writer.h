// The TIFF writer of unit VexUtils: one uncompressed little-endian baseline image in
// one strip (TIFF 6.0).
#pragma once

#include "platform/gdi/bitmap.h"
#include "platform/io/byte_sink.h"

#include <functional>
#include <string>

namespace glyphmill {

/// Largest width or height a TIFF file holds here: ImageWidth and ImageLength are
/// SHORT values.
constexpr std::int32_t MaxTiffDimension = 65535;

/// Creates (or replaces) `FileName` and writes `Bitmap` into it with WriteTIFF; the
/// file is closed also when writing fails. A bitmap past MaxTiffDimension is an
/// Error(Limit) before the file is touched; a file that cannot be created is
/// Error(FileCreate).
void SaveTIFF(const std::string& FileName, const TBitmap& Bitmap);

/// Writes `Bitmap` as a TIFF file from the start of `Stream` (which must be able to
/// seek back to byte 4 at the end). The layout follows the bitmap's device-independent
/// form: a palette image for 4 and 8 bits, a bilevel image for 1 bit, an RGB image
/// otherwise (16-bit pixels widened to 8 bits a sample). An empty bitmap writes
/// nothing. Throws Error(Limit) past MaxTiffDimension.
void WriteTIFF(ByteSink& Stream, const TBitmap& Bitmap);

/// A picture handed over in bands of rows, so that it need never be whole in memory:
/// `Band(Top)` gives the bitmap of the rows from `Top` (a multiple of `BandRows`),
/// `BandRows` high but for the last band, `Width` wide, every band with the same pixel
/// settings. The reference is used until the next call.
struct TBitmapBands {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::int32_t BandRows = 0;
    std::function<const TBitmap&(std::int32_t Top)> Band;
};

/// WriteTIFF of a picture in bands, asking for each band once, top band first: the
/// same bytes as WriteTIFF of the whole bitmap.
void WriteTIFF(ByteSink& Stream, const TBitmapBands& Bands);

} // namespace glyphmill
