// EMF+ records ([MS-EMFPLUS] 2.3): GDI+ drawing carried inside an enhanced
// metafile's EMR_COMMENT records that start with the identifier "EMF+". A bounded
// reader frames them; the converter (emfplus_convert.h) turns them into GDI records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace glyphmill {

class MetafileContainer;

/// [MS-EMFPLUS] 2.1.1.1 RecordType.
enum class EmfPlusRecordType : std::uint16_t {
    Header = 0x4001,
    EndOfFile = 0x4002,
    Comment = 0x4003,
    GetDC = 0x4004,
    MultiFormatStart = 0x4005,
    MultiFormatSection = 0x4006,
    MultiFormatEnd = 0x4007,
    Object = 0x4008,
    Clear = 0x4009,
    FillRects = 0x400A,
    DrawRects = 0x400B,
    FillPolygon = 0x400C,
    DrawLines = 0x400D,
    FillEllipse = 0x400E,
    DrawEllipse = 0x400F,
    FillPie = 0x4010,
    DrawPie = 0x4011,
    DrawArc = 0x4012,
    FillRegion = 0x4013,
    FillPath = 0x4014,
    DrawPath = 0x4015,
    FillClosedCurve = 0x4016,
    DrawClosedCurve = 0x4017,
    DrawCurve = 0x4018,
    DrawBeziers = 0x4019,
    DrawImage = 0x401A,
    DrawImagePoints = 0x401B,
    DrawString = 0x401C,
    SetRenderingOrigin = 0x401D,
    SetAntiAliasMode = 0x401E,
    SetTextRenderingHint = 0x401F,
    SetTextContrast = 0x4020,
    SetInterpolationMode = 0x4021,
    SetPixelOffsetMode = 0x4022,
    SetCompositingMode = 0x4023,
    SetCompositingQuality = 0x4024,
    Save = 0x4025,
    Restore = 0x4026,
    BeginContainer = 0x4027,
    BeginContainerNoParams = 0x4028,
    EndContainer = 0x4029,
    SetWorldTransform = 0x402A,
    ResetWorldTransform = 0x402B,
    MultiplyWorldTransform = 0x402C,
    TranslateWorldTransform = 0x402D,
    ScaleWorldTransform = 0x402E,
    RotateWorldTransform = 0x402F,
    SetPageTransform = 0x4030,
    ResetClip = 0x4031,
    SetClipRect = 0x4032,
    SetClipPath = 0x4033,
    SetClipRegion = 0x4034,
    OffsetClip = 0x4035,
    DrawDriverString = 0x4036,
    StrokeFillPath = 0x4037,
    SerializableObject = 0x4038,
    SetTSGraphics = 0x4039,
    SetTSClip = 0x403A,
};

/// One EMF+ record: a view into the metafile's bytes, `Data` bounded by the record's
/// DataSize (never past the comment that holds it).
struct EmfPlusRecord {
    std::uint16_t Type = 0;
    std::uint16_t Flags = 0;
    std::span<const std::uint8_t> Data;
    /// Index of the EMF record (EMR_COMMENT) that carries it.
    std::size_t EmfIndex = 0;
};

/// What the EMF+ header says, and which half of a file was used.
struct EmfPlusInfo {
    enum class Half : std::uint8_t { Gdi, EmfPlus };
    bool Present = false;         // an EMF+ header follows the EMF header
    bool Dual = false;            // its flags say the GDI records describe the picture too
    std::uint32_t DpiX = 96, DpiY = 96;
    Half Used = Half::Gdi;        // what is drawn and read
    std::size_t Records = 0;      // EMF+ records found
    std::size_t Skipped = 0;      // EMF+ records not played (unknown, unsupported or broken)
    /// Why pictures were left out (a picture that does not decode, a metafile nested
    /// too deep), each reason once, at most MaxWarnings of them.
    std::vector<std::string> Warnings;
    static constexpr std::size_t MaxWarnings = 8;
};

/// "GDI" or "EMF+": the half's name, for reports such as `--info`.
[[nodiscard]] constexpr const char* EmfPlusHalfName(EmfPlusInfo::Half half)
{
    return half == EmfPlusInfo::Half::EmfPlus ? "EMF+" : "GDI";
}

/// The EMF+ records of `metafile` in file order. Records whose size is below 12, not
/// a multiple of 4 or past their comment end the comment's list; `info` gets the
/// header's fields and counts one skip for each such break.
[[nodiscard]] std::vector<EmfPlusRecord> FrameEmfPlusRecords(const MetafileContainer& metafile, EmfPlusInfo& info);

} // namespace glyphmill
