// Times the table layout against the grid on large generated metafiles: texts in a
// table of 20 columns, ragged rows (1 to 20 cells, left edges wandering by up to 60
// units), every text on one baseline, and the table of 20 with a border around every
// cell (thin filled boxes, as a PDF import draws them). Each conversion runs the real
// program in a child process, so its peak memory is its own.
//
// Usage: bench_table_layout [GLYPHMILL] [SIZES...] [SHAPES...]
//   (defaults: ../glyphmill, 100000 1000000, every shape; shapes: table ragged baseline ruled)
#include "bench/bench_run.h"
#include "tests/emf_builder.h"

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using glyphmill::test::EmfBuilder;

namespace {

enum class Shape { Table, Ragged, OneBaseline, Ruled };

constexpr int Columns = 20;
constexpr int ColumnPitch = 200;
constexpr int RowPitch = 20;

std::string write_texts(const std::string& dir, long count, Shape shape)
{
    EmfBuilder emf;
    emf.header(100000, 100000, 10000, 10000, 1000, 1000);
    emf.font(1, -12, "Arial").select_object(1);
    std::mt19937 random(12345);
    long made = 0;
    for (long row = 0; made < count; ++row) {
        const int cells = shape == Shape::Ragged ? 1 + static_cast<int>(random() % Columns) : Columns;
        const int top = shape == Shape::OneBaseline ? 0 : static_cast<int>(row * RowPitch);
        for (int c = 0; c < cells && made < count; ++c, ++made) {
            int left = 50 + c * ColumnPitch + (shape == Shape::Ragged ? static_cast<int>(random() % 60) : 0);
            if (shape == Shape::OneBaseline)
                left = static_cast<int>(made * 60);
            std::string text = "r" + std::to_string(row) + "c" + std::to_string(c);
            std::vector<std::int32_t> dx(text.size(), 7);
            emf.text_w(left, top, left + 90, top + 12, text, left, top, 0, dx);
            if (shape == Shape::Ruled) {
                // The cell's left border, and its bottom one: [MS-EMF] 2.3.5.22 EMR_POLYGON.
                const int x = left - 20, y0 = top - 4, y1 = top + 16, x1 = x + ColumnPitch;
                emf.record(3, { x, y0, x + 1, y1, 4, x, y0, x + 1, y0, x + 1, y1, x, y1 });
                emf.record(3, { x, y1, x1, y1 + 1, 4, x, y1, x1, y1, x1, y1 + 1, x, y1 + 1 });
            }
        }
    }
    emf.eof();
    const char* names[] = { "table_", "ragged_", "baseline_", "ruled_" };
    std::string path = dir + "/" + names[static_cast<int>(shape)] + std::to_string(count) + ".emf";
    emf.write(path);
    return path;
}

} // namespace

int main(int argc, char** argv)
{
    std::string program = argc > 1 ? argv[1] : "../glyphmill";
    std::vector<long> sizes;
    std::vector<Shape> chosen;
    const char* keys[] = { "table", "ragged", "baseline", "ruled" };
    for (int i = 2; i < argc; ++i) {
        const auto key = std::find_if(std::begin(keys), std::end(keys), [&](const char* k) { return std::string(k) == argv[i]; });
        if (key != std::end(keys))
            chosen.push_back(static_cast<Shape>(key - std::begin(keys)));
        else
            sizes.push_back(std::atol(argv[i]));
    }
    if (chosen.empty())
        chosen = { Shape::Table, Shape::Ragged, Shape::OneBaseline, Shape::Ruled };
    if (sizes.empty())
        sizes = { 100000, 1000000 };
    char dir_template[] = "/tmp/glyphmill-bench-XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (!dir) {
        std::perror("mkdtemp");
        return 1;
    }
    const char* shapes[] = { "table of 20", "ragged", "one baseline", "ruled table of 20" };
    std::printf("| texts | shape | format | grid s | grid peak MiB | table s | table peak MiB | time ratio | memory ratio |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (Shape shape : chosen) {
        for (long size : sizes) {
            const std::string source = write_texts(dir, size, shape);
            for (const char* format : { "CSV", "XLS", "TXT" }) {
                const std::string target = std::string(dir) + "/out." + format;
                auto grid = glyphmill::bench::convert(program, source, format, target, { "--layout", "grid" });
                std::remove(target.c_str());
                auto table = glyphmill::bench::convert(program, source, format, target, { "--layout", "table" });
                std::remove(target.c_str());
                std::printf("| %ld | %s | %s | %.2f%s | %.1f | %.2f%s | %.1f | %.2f | %.2f |\n", size,
                    shapes[static_cast<int>(shape)], format, grid.seconds, grid.status ? " (failed)" : "",
                    static_cast<double>(grid.peak_kib) / 1024, table.seconds, table.status ? " (failed)" : "",
                    static_cast<double>(table.peak_kib) / 1024, table.seconds / std::max(grid.seconds, 1e-9),
                    static_cast<double>(table.peak_kib) / static_cast<double>(std::max(grid.peak_kib, 1L)));
                std::fflush(stdout);
            }
            std::remove(source.c_str());
        }
    }
    rmdir(dir);
    return 0;
}
