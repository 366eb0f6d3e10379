// The exporter classes of this build, in the registration order of the registry.
#include "export/vex_documents.h"
#include "export/vex_export.h"
#include "export/vex_layout.h"
#include "export/vex_pictures.h"
#include "export/vex_tables.h"

namespace glyphmill {

// Gives the exporter classes as pointers to their static class records. An exporter joins this
// list only through an entry here, and its place in the list is its registration order, so a new
// entry in the middle shifts those after it.
const std::vector<const TClassInfo*>& ExportClasses()
{
    // Built once, on the first call, and kept until the program ends, so callers may hold on to
    // the reference.
    static const std::vector<const TClassInfo*> classes = {
        &TVexExportToText::StaticClass(),
        &TVexExportToCSV::StaticClass(),
        &TVexExportToEMF::StaticClass(),
        &TVexExportToWMF::StaticClass(),
        &TVexExportToBMP::StaticClass(),
        &TVexExportToHTML::StaticClass(),
        &TVexExportToXML::StaticClass(),
        &TVexExportToExcel::StaticClass(),
        &TVexExportToLotus::StaticClass(),
        &TVexExportToQuattroPro::StaticClass(),
        &TVexExportToRTF::StaticClass(),
        &TVexExportToPDF::StaticClass(),
        &TVexExportToTIFF::StaticClass(),
        &TVexExportToPNG::StaticClass(),
        &TVexExportToSVG::StaticClass(),
        &TVexExportToXLSX::StaticClass(),
    };
    return classes;
}

} // namespace glyphmill
