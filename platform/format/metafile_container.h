// The metafile as a plain container: validated EMF bytes, their records and the
// picture's size. Reading files and converting WMF belong to the layer above
// (platform/render/metafile.h), which plays records to convert them.
#pragma once

#include "platform/format/emfplus_records.h"
#include "platform/format/records.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace glyphmill {

class TFileBytes;

/// The placeable header of a Windows metafile ([MS-WMF] 2.3.2.3 META_PLACEABLE).
struct PlaceableHeader {
    std::int16_t left = 0, top = 0, right = 0, bottom = 0;
    std::uint16_t inch = 0;
};

/// Reads and checks the 22-byte placeable header (key 0x9AC6CDD7, checksum = XOR of
/// the first ten 16-bit words). Empty when the bytes are not a placeable WMF.
[[nodiscard]] std::optional<PlaceableHeader> read_placeable_header(std::span<const std::uint8_t> bytes);

/// The picture as the rest of the program sees it: EMF bytes whose record chain has
/// been validated, and its size in pixels. `Enhanced` only says in which format the
/// picture is to be saved.
class MetafileContainer {
public:
    MetafileContainer() = default;
    MetafileContainer(const MetafileContainer&) = delete; // records are views into the owned bytes
    MetafileContainer& operator=(const MetafileContainer&) = delete;

    /// Takes EMF bytes (validated like a file). The `Enhanced` flag is kept: a
    /// recording that ends into this object is saved in the format chosen before.
    /// Throws Error(InvalidGraphic, "Metafile is not valid") when the records are broken.
    void LoadFromEmf(std::vector<std::uint8_t> emf);
    /// The same for EMF bytes mapped from a file (a recording spooled to disk): they
    /// are viewed, not copied, and their pages are given back behind the check.
    void LoadFromEmf(std::shared_ptr<const TFileBytes> file);

    /// With salvage on, an EMF whose record chain breaks (a size below 8, not a
    /// multiple of 4 or past the end, or no EMR_EOF) keeps its header and the records
    /// before the first broken one, closed by an EMR_EOF, instead of being refused.
    /// Off by default: a loaded metafile is otherwise always whole. Placeable WMFs keep
    /// what comes before a broken record either way.
    void SetSalvage(bool salvage) { m_salvage = salvage; }
    [[nodiscard]] bool Salvage() const { return m_salvage; }
    /// The byte offset of the first broken record of the last salvaged load, or
    /// nothing when the chain was whole.
    [[nodiscard]] std::optional<std::size_t> SalvagedAt() const { return m_salvaged_at; }

    /// With this on, the record chain of an EMF mapped from a file is left to the one
    /// walk that reads it (`CheckedRecordWalk`, as TVexExport::Execute walks) instead of
    /// being walked at load: the load checks the header alone, and `ChainChecked` is
    /// false. For a conversion that reads the records once and writes nothing before
    /// its walk is done. Files with EMF+ records, and salvaged loads, are checked at
    /// load as always. Off by default.
    void SetCheckChainInWalk(bool in_walk) { m_check_in_walk = in_walk; }
    /// False while the record chain has not been walked yet (see SetCheckChainInWalk).
    [[nodiscard]] bool ChainChecked() const { return m_chain_checked; }

    /// Width and height in pixels: for an EMF the frame (0.01 mm) scaled by the
    /// reference device's pixels per millimetre; for a placeable WMF its bounding box
    /// scaled from its units per inch to 96.
    [[nodiscard]] std::int32_t Width() const { return m_width; }
    [[nodiscard]] std::int32_t Height() const { return m_height; }
    void SetWidth(std::int32_t width) { m_width = width; }
    void SetHeight(std::int32_t height) { m_height = height; }

    /// Whether the picture is saved as an EMF (true) or a placeable WMF (false).
    [[nodiscard]] bool Enhanced() const { return m_enhanced; }
    void SetEnhanced(bool enhanced) { m_enhanced = enhanced; }

    [[nodiscard]] bool Empty() const { return m_emf.empty(); }
    [[nodiscard]] std::span<const std::uint8_t> EmfBytes() const { return m_emf; }
    /// The index of the records, made when first asked for (a conversion that reads
    /// the records once walks RecordRange() instead and never makes it).
    [[nodiscard]] const std::vector<EmfRecord>& Records() const;
    /// How many records the chain holds (counted when it was checked; 0 while it is not).
    [[nodiscard]] std::size_t RecordCount() const { return m_record_count; }
    /// The records in file order, without an index.
    [[nodiscard]] EmfRecordRange RecordRange() const { return EmfRecordRange(m_emf); }
    /// Says that the bytes in [begin, end) of EmfBytes() will not be needed soon: a
    /// mapped file gives their pages back (they are read again if touched).
    void ReleaseBytes(std::size_t begin, std::size_t end) const;
    [[nodiscard]] EmfHeaderInfo Header() const;
    /// True when the picture was converted from a placeable WMF on load.
    [[nodiscard]] bool FromWmf() const { return m_from_wmf; }
    /// Whether the file carries EMF+ records, which half of it is the picture, and
    /// how many EMF+ records were not played. When the EMF+ half was chosen on load,
    /// `EmfBytes` and `Records` hold it rewritten as GDI records.
    [[nodiscard]] const EmfPlusInfo& EmfPlus() const { return m_emfplus; }

    /// Sets the header's frame (0.01 mm) and the size in pixels that follows from it;
    /// false, with nothing changed, for an empty frame or a picture past the limits.
    bool ReplaceFrame(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom);

protected:
    /// Takes the EMF converted from a placeable WMF, with the WMF's own size.
    void AdoptConvertedWmf(std::vector<std::uint8_t> emf, std::int32_t width, std::int32_t height);
    /// Records what was found of EMF+ and, when the EMF+ half is the picture, takes
    /// it as GDI records (same header, so the size stays).
    void AdoptEmfPlusHalf(const EmfPlusInfo& info, std::optional<std::vector<std::uint8_t>> emf);
    /// Takes an EMF file's bytes as they are mapped (validated like LoadFromEmf), without
    /// copying them.
    void AdoptMappedEmf(std::shared_ptr<const TFileBytes> file);

private:
    // The recorder's Close: its recording, whose records it made whole and counted as
    // it wrote them, is taken without walking the chain again (a walk over all of a
    // large recording, on the path of every EMF and WMF output). Only the header and
    // the end record are looked at; a recording that fails that is loaded like any
    // other file. Anything from outside goes through LoadFromEmf.
    friend class EmfRecorder;
    void adopt_recording(std::shared_ptr<const TFileBytes> file, std::size_t record_count);
    // The file's bytes are already adopted as the chain; the file is kept alive for them.
    void keep_file(std::shared_ptr<const TFileBytes> file);

    void adopt_emf(std::vector<std::uint8_t> emf);
    void adopt_span(std::span<const std::uint8_t> emf, const TFileBytes* file = nullptr);
    // `emf` becomes the chain, with `record_count` records, walked already when `checked`.
    void set_chain(std::span<const std::uint8_t> emf, std::size_t record_count, bool checked);

    // The EMF bytes: m_owned's, or the mapped file's (m_file).
    std::span<const std::uint8_t> m_emf;
    std::vector<std::uint8_t> m_owned;
    std::shared_ptr<const TFileBytes> m_file;
    mutable std::vector<EmfRecord> m_records;
    mutable bool m_indexed = false;
    std::size_t m_record_count = 0;
    mutable std::mutex m_index_mutex; // Records() may be asked for from several threads
    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
    bool m_enhanced = true;
    bool m_from_wmf = false;
    bool m_salvage = false;
    bool m_check_in_walk = false;
    bool m_chain_checked = true;
    std::optional<std::size_t> m_salvaged_at;
    EmfPlusInfo m_emfplus;
};

/// Width and height in pixels of an EMF as the loader computes them.
void emf_pixel_size(const EmfHeaderInfo& header, std::int32_t& width, std::int32_t& height);

} // namespace glyphmill
