// Times the table layout against the grid on large generated metafiles: texts in a
// table of 20 columns, ragged rows (1 to 20 cells, left edges wandering by up to 60
// units), every text on one baseline, and the table of 20 with a border around every
// cell (thin filled boxes, as a PDF import draws them). Each conversion runs the real
// program in a child process, so its peak memory is its own (the metafile is written by another
// child: a conversion's peak would count the pages it was forked with). It runs three
// times and the fastest counts, as the machine is shared (its user and system time,
// steadier under load, gives a ratio of its own). A conversion the format
// refuses (more rows or columns than a worksheet holds) is shown as refused, with the
// program's message under the table.
//
// Usage: bench_table_layout [GLYPHMILL] [SIZES...] [SHAPES...]
//   (defaults: ../glyphmill, 100000 1000000, every shape; shapes: table ragged baseline ruled)
//        bench_table_layout --write DIR [SIZES...] [SHAPES...]
//   writes the metafiles into DIR and measures nothing (to compare outputs of two
//   builds on them, bench/table_outputs.sh)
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

constexpr int Runs = 3;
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

// The fastest of `Runs` conversions, with the highest peak; a failure's first line
// of standard error goes into `message`.
glyphmill::bench::Result measure(const std::string& program, const std::string& source, const char* format,
    const std::string& target, const char* layout, const std::string& errors, std::string& message)
{
    glyphmill::bench::Result best;
    for (int run = 0; run < Runs; ++run) {
        auto r = glyphmill::bench::convert(program, source, format, target, { "--layout", layout }, errors);
        std::remove(target.c_str());
        if (r.status != 0) {
            message.clear();
            if (std::FILE* f = std::fopen(errors.c_str(), "r")) {
                char line[512];
                if (std::fgets(line, sizeof line, f))
                    message = line;
                std::fclose(f);
            }
            while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
                message.pop_back();
            return r;
        }
        if (run == 0 || r.seconds < best.seconds)
            best.seconds = r.seconds;
        if (run == 0 || r.cpu_seconds < best.cpu_seconds)
            best.cpu_seconds = r.cpu_seconds;
        best.peak_kib = std::max(best.peak_kib, r.peak_kib);
        best.status = 0;
    }
    return best;
}

std::string cell(const glyphmill::bench::Result& r, bool memory)
{
    char text[64];
    if (r.status != 0)
        return "refused";
    if (memory)
        std::snprintf(text, sizeof text, "%.1f", static_cast<double>(r.peak_kib) / 1024);
    else
        std::snprintf(text, sizeof text, "%.2f", r.seconds);
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    const bool write_only = argc > 2 && std::string(argv[1]) == "--write";
    std::string program = argc > 1 ? argv[1] : "../glyphmill";
    if (write_only) {
        program = argv[2];
        --argc;
        ++argv;
    }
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
    if (write_only) {
        for (Shape shape : chosen) {
            for (long size : sizes)
                std::printf("%s\n", write_texts(program, size, shape).c_str());
        }
        return 0;
    }
    char dir_template[] = "/tmp/glyphmill-bench-XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (!dir) {
        std::perror("mkdtemp");
        return 1;
    }
    const char* shapes[] = { "table of 20", "ragged", "one baseline", "ruled table of 20" };
    std::vector<std::string> refusals;
    std::printf("| texts | shape | format | grid s | grid peak MiB | table s | table peak MiB | time ratio | cpu time ratio | memory ratio |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    for (Shape shape : chosen) {
        for (long size : sizes) {
            // Written by a child of its own: a child's peak counts the pages it was
            // forked with, and the metafile's builder would be most of them.
            std::string source;
            {
                int fd[2];
                if (pipe(fd) != 0) {
                    std::perror("pipe");
                    return 1;
                }
                const pid_t writer = fork();
                if (writer == 0) {
                    close(fd[0]);
                    const std::string path = write_texts(dir, size, shape);
                    const bool sent = write(fd[1], path.data(), path.size()) == static_cast<ssize_t>(path.size());
                    _exit(sent ? 0 : 1);
                }
                close(fd[1]);
                char buffer[4096];
                ssize_t got = 0;
                while ((got = read(fd[0], buffer, sizeof buffer)) > 0)
                    source.append(buffer, static_cast<std::size_t>(got));
                close(fd[0]);
                int status = 0;
                if (writer < 0 || waitpid(writer, &status, 0) != writer || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                    std::fprintf(stderr, "could not write the %ld texts\n", size);
                    return 1;
                }
            }
            for (const char* format : { "CSV", "XLS", "TXT" }) {
                const std::string target = std::string(dir) + "/out." + format;
                const std::string errors = std::string(dir) + "/errors.txt";
                std::string grid_message, table_message;
                auto grid = measure(program, source, format, target, "grid", errors, grid_message);
                auto table = measure(program, source, format, target, "table", errors, table_message);
                std::remove(errors.c_str());
                const bool both = grid.status == 0 && table.status == 0;
                char ratios[64] = " |  | ";
                if (both)
                    std::snprintf(ratios, sizeof ratios, "%.2f | %.2f | %.2f", table.seconds / std::max(grid.seconds, 1e-9),
                        table.cpu_seconds / std::max(grid.cpu_seconds, 1e-9),
                        static_cast<double>(table.peak_kib) / static_cast<double>(std::max(grid.peak_kib, 1L)));
                std::printf("| %ld | %s | %s | %s | %s | %s | %s | %s |\n", size, shapes[static_cast<int>(shape)],
                    format, cell(grid, false).c_str(), cell(grid, true).c_str(), cell(table, false).c_str(),
                    cell(table, true).c_str(), ratios);
                for (const auto* m : { &grid_message, &table_message }) {
                    if (!m->empty())
                        refusals.push_back(std::to_string(size) + " " + shapes[static_cast<int>(shape)] + " " + format
                            + (m == &grid_message ? ", grid: " : ", table: ") + *m);
                }
                std::fflush(stdout);
            }
            std::remove(source.c_str());
        }
    }
    rmdir(dir);
    if (!refusals.empty()) {
        std::printf("\nRefused (the format's own limit, not a failure of the layout):\n");
        for (const auto& r : refusals)
            std::printf("- %s\n", r.c_str());
    }
    return 0;
}
