// Writes the bundled sample: an invoice-like page with a table in two fonts and
// colours, rules, a shaded box and a small picture, the kind of printout users bring.
#include "tests/emf_builder.h"

#include <cstdio>
#include <string>
#include <vector>

using glyphmill::test::EmfBuilder;

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: glyphmill_make_sample OUTPUT.emf\n");
        return 1;
    }
    // Texts carry their bounds for the layout engine and their reference points
    // (the top-left, or the top-right for right-aligned numbers) for the renderers.
    // A 96 dpi reference device: 794 x 400 pixels over 210 x 105.8 mm.
    EmfBuilder emf;
    emf.header(21000, 10583, 794, 400, 210, 106);
    emf.font(1, -19, "Arial", 700);
    emf.select_object(1);
    emf.text_color(0x800000);
    emf.text_w(40, 20, 205, 41, "Invoice No. 2024-117", 40, 20);
    emf.font(2, -13, "Times New Roman");
    emf.select_object(2);
    emf.text_color(0x000000);
    emf.text_w(570, 24, 700, 39, "Date: 2024-03-14", 570, 24);
    emf.move_to(40, 56);
    emf.line_to(754, 56);

    const char* header[] = { "Item", "Description", "Qty", "Unit price", "Amount" };
    const int columns[] = { 40, 170, 440, 570, 700 }; // further apart than the column tolerance
    emf.font(3, -13, "Arial", 700);
    emf.select_object(3);
    emf.bk_color(0xE0E0E0);
    for (int c = 0; c < 5; ++c)
        emf.text_w(columns[c], 70, columns[c] + 90, 85, header[c], columns[c], 70);
    emf.bk_color(0xFFFFFF);

    struct Line {
        const char* item;
        const char* description;
        const char* qty;
        const char* price;
        const char* amount;
    };
    const Line lines[] = {
        { "A-100", "Hex bolt M8 x 40, zinc plated", "250", "0.12", "30.00" },
        { "A-205", "Washer 8.4 mm (DIN 125)", "500", "0.02", "10.00" },
        { "B-310", "Cable tie 200 mm; black", "100", "0.05", "5.00" },
        { "C-007", "Bracket \"L\" 40 x 40 & screws", "12", "1.85", "22.20" },
    };
    emf.font(4, -13, "Arial");
    emf.select_object(4);
    int top = 95;
    for (const Line& line : lines) {
        emf.text_align(0);
        emf.text_w(columns[0], top, columns[0] + 60, top + 15, line.item, columns[0], top);
        emf.text_w(columns[1], top, columns[1] + 250, top + 15, line.description, columns[1], top);
        emf.text_align(2); // right-aligned numbers
        emf.text_w(columns[2], top, columns[2] + 40, top + 15, line.qty, columns[2] + 40, top);
        emf.text_w(columns[3], top, columns[3] + 60, top + 15, line.price, columns[3] + 60, top);
        emf.text_w(columns[4], top, columns[4] + 70, top + 15, line.amount, columns[4] + 70, top);
        top += 22;
    }
    emf.text_align(0);
    emf.move_to(40, top + 4);
    emf.line_to(754, top + 4);
    emf.font(5, -13, "Arial", 700);
    emf.select_object(5);
    emf.text_color(0x0000C0);
    emf.rectangle(560, top + 8, 770, top + 32);
    emf.text_w(570, top + 12, 640, top + 27, "Total", 570, top + 12);
    emf.text_w(700, top + 12, 760, top + 27, "67.20", 700, top + 12);

    // A small logo: a 16 x 16 picture with a diagonal band.
    std::vector<std::vector<std::uint32_t>> logo(16, std::vector<std::uint32_t>(16, 0xFFFFFF));
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            if (x - y >= -3 && x - y <= 3)
                logo[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = 0x2060C0;
        }
    }
    emf.stretch_dibits_24(740, 12, 32, 32, logo);
    emf.font(6, -11, "Courier New", 400, 1);
    emf.select_object(6);
    emf.text_color(0x606060);
    emf.text_w(40, top + 60, 400, top + 73, "Payable within 30 days. Thank you!", 40, top + 60);
    emf.eof();
    emf.write(argv[1]);
    return 0;
}
