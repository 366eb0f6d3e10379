// Writes the seed inputs of the fuzz targets into a corpus folder (fuzz/corpus): for
// the export target small metafiles that reach every kind of record the exporters
// read, each ending in the byte that picks its exporter; for the render, export and
// WMF targets every hostile input of the regression tests.
//
//     glyphmill_make_fuzz_seeds fuzz/corpus
#include "tests/emf_builder.h"
#include "tests/hostile_inputs.h"

#include <cstdio>
#include <string>
#include <vector>

using glyphmill::test::EmfBuilder;

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: glyphmill_make_fuzz_seeds CORPUS_FOLDER\n");
        return 1;
    }
    std::string folder = argv[1];
    for (int format = 0; format < 13; ++format) {
        EmfBuilder emf;
        emf.header(5000, 3000, 400, 300, 100, 75);
        emf.font(1, -13, "Arial", 700, 1, 1, 0, 0, 0x22);
        emf.select_object(1).text_color(0x0000FF).bk_color(0xE0E0E0).text_align(6);
        emf.text_w(10, 10, 80, 25, "Cell; \"one\" <&>");
        emf.text_a(82, 10, 120, 25, "two|\xB0");
        emf.text_w(0, 0, -1, -1, "no bounds", 40, 60);
        emf.map_mode(8).window_ext(1440, 1440).viewport_ext(96, 96);
        emf.text_w(0, 0, 0, 0, "mapped", 500, 700, 0, { 7, 7, 7, 7, 7, 7 });
        emf.map_mode(1);
        emf.move_to(5, 40).line_to(150, 40).line_to(150, 80);
        emf.rectangle(5, 45, 60, 70).ellipse(70, 45, 120, 70);
        emf.stretch_dibits_24(130, 5, 8, 8, { { 0xFF0000, 0x00FF00 }, { 0x0000FF, 0xFFFFFF } });
        emf.bitblt_24(130, 20, { { 0x112233, 0x445566, 0x778899 } }, 0x00660046);
        emf.save_dc().world_transform(0.5f, 0, 0, 0.5f, 10, 10).text_w(0, 0, -1, -1, "scaled", 20, 20).restore_dc(-1);
        emf.eof();
        auto bytes = emf.bytes();
        bytes.push_back(static_cast<std::uint8_t>(format)); // trailing byte after EMR_EOF picks the exporter
        std::string path = folder + "/fuzz_export/seed_" + std::to_string(format) + ".emf";
        glyphmill::test::write_file(path, bytes);
    }
    // The export target reads its exporter from the last byte: each hostile input goes
    // to the picture formats that draw it and to the text formats that lay it out.
    const std::pair<const char*, std::uint8_t> exporters[] = { { "txt", 0 }, { "wmf", 3 }, { "bmp", 4 }, { "pdf", 11 } };
    for (const auto& input : glyphmill::test::HostileInputs()) {
        for (const auto& [suffix, index] : exporters) {
            auto bytes = input.bytes;
            bytes.push_back(index);
            glyphmill::test::write_file(folder + "/fuzz_export/" + input.name + "_" + suffix, bytes);
        }
        if (input.kind == glyphmill::test::SeedFor::Emf) {
            glyphmill::test::write_file(folder + "/fuzz_render/" + input.name, input.bytes);
        } else {
            // The WMF target puts the placeable header in front itself.
            std::vector<std::uint8_t> body(input.bytes.begin() + 22, input.bytes.end());
            glyphmill::test::write_file(folder + "/fuzz_wmf/" + input.name, body);
        }
    }
    return 0;
}
