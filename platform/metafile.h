// The metafile object: a loaded picture held as an in-memory enhanced metafile.
#pragma once

#include "platform/emfplus_records.h"
#include "platform/records.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace glyphmill {

/// The placeable header of a Windows metafile ([MS-WMF] 2.3.2.3 META_PLACEABLE).
struct PlaceableHeader {
    std::int16_t left = 0, top = 0, right = 0, bottom = 0;
    std::uint16_t inch = 0;
};

/// Reads and checks the 22-byte placeable header (key 0x9AC6CDD7, checksum = XOR of
/// the first ten 16-bit words). Empty when the bytes are not a placeable WMF.
[[nodiscard]] std::optional<PlaceableHeader> read_placeable_header(std::span<const std::uint8_t> bytes);

/// The picture as the rest of the program sees it: EMF bytes whose record chain has
/// been validated, and its size in pixels. A placeable WMF is converted to an EMF
/// when it is loaded; `Enhanced` only says in which format `SaveToFile` writes.
class TMetafile {
public:
    TMetafile() = default;
    TMetafile(const TMetafile&) = delete; // records are views into the owned bytes
    TMetafile& operator=(const TMetafile&) = delete;

    /// Loads a file. Throws Error(FileOpen) when it cannot be read and
    /// Error(InvalidGraphic, "Metafile is not valid") when it is neither an EMF nor a
    /// placeable WMF, or its records are broken.
    void LoadFromFile(const std::string& file_name);
    /// The same checks on bytes in memory.
    void LoadFromBytes(std::vector<std::uint8_t> bytes);
    /// Takes EMF bytes (validated like a file). The `Enhanced` flag is kept: a
    /// recording that ends into this object is saved in the format chosen before.
    void LoadFromEmf(std::vector<std::uint8_t> emf);

    /// Width and height in pixels: for an EMF the frame (0.01 mm) scaled by the
    /// reference device's pixels per millimetre; for a placeable WMF its bounding box
    /// scaled from its units per inch to 96.
    [[nodiscard]] std::int32_t Width() const { return m_width; }
    [[nodiscard]] std::int32_t Height() const { return m_height; }
    void SetWidth(std::int32_t width) { m_width = width; }
    void SetHeight(std::int32_t height) { m_height = height; }

    /// Whether `SaveToFile` writes an EMF (true) or a placeable WMF (false).
    [[nodiscard]] bool Enhanced() const { return m_enhanced; }
    void SetEnhanced(bool enhanced) { m_enhanced = enhanced; }

    [[nodiscard]] bool Empty() const { return m_emf.empty(); }
    [[nodiscard]] std::span<const std::uint8_t> EmfBytes() const { return m_emf; }
    [[nodiscard]] const std::vector<EmfRecord>& Records() const { return m_records; }
    [[nodiscard]] EmfHeaderInfo Header() const;
    /// True when the picture was converted from a placeable WMF on load.
    [[nodiscard]] bool FromWmf() const { return m_from_wmf; }
    /// Whether the file carries EMF+ records, which half of it is the picture, and
    /// how many EMF+ records were not played. An EMF whose EMF+ half is chosen holds,
    /// from loading on, that half rewritten as GDI records (`EmfBytes`, `Records`).
    [[nodiscard]] const EmfPlusInfo& EmfPlus() const { return m_emfplus; }

    /// Sets the header's frame (0.01 mm) and the size in pixels that follows from it;
    /// false, with nothing changed, for an empty frame or a picture past the limits.
    bool ReplaceFrame(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom);

    /// Writes the picture as an EMF or, with `Enhanced` false, as a placeable WMF.
    void SaveToFile(const std::string& file_name) const;

private:
    void adopt_emf(std::vector<std::uint8_t> emf);

    std::vector<std::uint8_t> m_emf;
    std::vector<EmfRecord> m_records;
    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
    bool m_enhanced = true;
    bool m_from_wmf = false;
    EmfPlusInfo m_emfplus;
};

/// Width and height in pixels of an EMF as the loader computes them.
void emf_pixel_size(const EmfHeaderInfo& header, std::int32_t& width, std::int32_t& height);

} // namespace glyphmill
