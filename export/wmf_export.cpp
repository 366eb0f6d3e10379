// The WMF exporter: the EMF exporter's picture, saved in the 16-bit format.
#include "export/vex_pictures.h"

namespace glyphmill {

GLYPHMILL_DEFINE_CLASS(TVexExportToWMF, TVexExportToEMF)

void TVexExportToWMF::NewPage(std::int32_t PageIndex, std::int32_t PageFlag)
{
    TVexExportToEMF::NewPage(PageIndex, PageFlag);
    // The output metafile is saved as a placeable WMF.
    if (OutputMetafile)
        OutputMetafile->SetEnhanced(false);
}

} // namespace glyphmill
