// Writes the bundled WMF sample: a placeable metafile of the old kind, a price list in
// three fonts and three character sets, with rules and a shaded header, and no
// embedded EMF, so that loading it plays the 16-bit records.
#include "tests/wmf_builder.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using glyphmill::test::WmfBuilder;

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: glyphmill_make_sample_wmf OUTPUT.wmf\n");
        return 1;
    }
    // 8 x 4 inches at 1000 units per inch: 768 x 384 pixels.
    WmfBuilder wmf;
    wmf.placeable(0, 0, 8000, 4000, 1000);
    wmf.map_mode(8).window_org(0, 0).window_ext(8000, 4000);
    wmf.record(0x0102, { 1 }); // SETBKMODE TRANSPARENT
    wmf.text_align(24);        // TA_BASELINE | TA_LEFT

    // Slot 0: the title font; slots 1 to 3: a Latin, a Cyrillic and a Greek font.
    wmf.font(-220, "Arial", 0, 0, 700).select_object(0).text_color(0x800000);
    wmf.text_out(400, 500, "Price list, spring 1997");
    wmf.font(-140, "Times New Roman", 0);
    wmf.font(-140, "Times New Roman", 204);
    wmf.font(-140, "Times New Roman", 161);

    // A shaded header band with a rule under it.
    wmf.pen(0, 10, 0x404040).select_object(4);
    wmf.brush(0, 0xE0E0E0).select_object(5);
    wmf.rectangle(300, 800, 7700, 1150);
    wmf.move_to(300, 1150).line_to(7700, 1150);

    struct Row {
        std::uint16_t font;
        const char* item;
        const char* origin;
        const char* price;
    };
    const Row rows[] = {
        { 1, "Item", "Origin", "Price" },
        { 1, "Coffee, ground", "Brazil", "4.20" },
        { 2, "\xD7\xE0\xE9 \xF7\xE5\xF0\xED\xFB\xE9", "Russia", "3.15" },                   // "Чай чёрный" in cp1251 (Чай черный)
        { 3, "\xCA\xE1\xF6\xDD\xF2", "Greece", "5.80" },                                  // "Καφές" in cp1253
        { 1, "Cocoa \"Dutch\"; 250 g", "Netherlands", "2.95" },
    };
    wmf.text_color(0x000000);
    std::int16_t y = 1050;
    for (const Row& row : rows) {
        wmf.select_object(row.font);
        wmf.text_out(400, y, row.item);
        wmf.select_object(1);
        wmf.text_out(4000, y, row.origin);
        wmf.text_align(24 | 2); // right-aligned numbers
        wmf.text_out(7600, y, row.price);
        wmf.text_align(24);
        y = static_cast<std::int16_t>(y + (y == 1050 ? 400 : 300));
    }
    wmf.move_to(300, static_cast<std::int16_t>(y - 150)).line_to(7700, static_cast<std::int16_t>(y - 150));
    wmf.polygon({ 7300, 300, 7700, 300, 7500, 650 });
    wmf.delete_object(5).delete_object(4).delete_object(3).delete_object(2).delete_object(1).delete_object(0);

    auto bytes = wmf.bytes();
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "glyphmill_make_sample_wmf: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
