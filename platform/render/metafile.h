// The metafile object: a picture loaded from a file or bytes and held as an
// in-memory enhanced metafile. A placeable WMF is converted to an EMF when it is
// loaded and back when it is saved, by playing its records; the container below
// holds the result.
#pragma once

#include "platform/format/metafile_container.h"

#include <cstdint>
#include <string>
#include <vector>

namespace glyphmill {

class TMetafile : public MetafileContainer {
public:
    /// Loads a file; an EMF stays mapped from the file rather than copied. Throws Error(FileOpen) when it cannot be read and
    /// Error(InvalidGraphic, "Metafile is not valid") when it is neither an EMF nor a
    /// placeable WMF, or its records are broken.
    void LoadFromFile(const std::string& file_name);
    /// The same checks on bytes in memory. An EMF with EMF+ records keeps the half
    /// that is its picture (see `EmfPlus`); `LoadFromEmf` takes bytes as they are.
    void LoadFromBytes(std::vector<std::uint8_t> bytes);

    /// Writes the picture as an EMF or, with `Enhanced` false, as a placeable WMF.
    void SaveToFile(const std::string& file_name) const;

private:
    /// Keeps the EMF+ half as GDI records when it is the picture (see `EmfPlus`).
    void choose_emfplus_half();
};

} // namespace glyphmill
