// Writes the EMF+ seeds of the fuzz targets: each record family of the tests as a
// whole metafile (for fuzz_render; for fuzz_export with the trailing byte that picks
// an exporter) and as its bare EMF+ record stream (fuzz_emfplus).
#include "tests/emf_builder.h"
#include "tests/emfplus_builder.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: glyphmill_make_emfplus_seeds RENDER_FOLDER EXPORT_FOLDER EMFPLUS_FOLDER\n");
        return 1;
    }
    std::uint8_t format = 0;
    for (const auto& family : glyphmill::test::EmfPlusFamilies()) {
        auto with_format = family.emf;
        with_format.push_back(format);
        format = static_cast<std::uint8_t>((format + 1) % 13);
        glyphmill::test::write_file(std::string(argv[2]) + "/emfplus_" + family.name + ".emf", with_format);
        glyphmill::test::write_file(std::string(argv[1]) + "/emfplus_" + family.name + ".emf", family.emf);
        if (!family.records.empty())
            glyphmill::test::write_file(std::string(argv[3]) + "/" + family.name + ".bin", family.records);
    }
    return 0;
}
