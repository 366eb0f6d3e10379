// The exporter classes of this build, in the registration order of the registry.
#include "export/vex_export.h"
#include "export/vex_pictures.h"

namespace glyphmill {

const std::vector<const TClassInfo*>& ExportClasses()
{
    static const std::vector<const TClassInfo*> classes = {
        &TVexExportToText::StaticClass(),
        &TVexExportToEMF::StaticClass(),
        &TVexExportToBMP::StaticClass(),
        &TVexExportToTIFF::StaticClass(),
    };
    return classes;
}

} // namespace glyphmill
