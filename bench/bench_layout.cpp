// Times the layout-engine formats on large generated metafiles: 10^4, 10^5 and 10^6
// text records in a grid of 20 columns, and a ragged layout (rows of 1 to 20 cells
// whose left edges wander within the tolerance). Each conversion runs the real
// program in a child process, so its peak memory is its own (getrusage of the child).
//
// Usage: bench_layout [GLYPHMILL] [SIZES...]   (defaults: ../glyphmill, 10000 100000 1000000)
//        bench_layout write DIR COUNT grid|ragged   writes one of the metafiles into DIR
//                                                   and prints its path
#include "bench/bench_run.h"
#include "tests/emf_builder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using glyphmill::test::EmfBuilder;

namespace {

constexpr int Columns = 20;
constexpr int ColumnPitch = 200; // more than the 120 of the horizontal tolerance
constexpr int RowPitch = 20;     // more than the 5 of the vertical tolerance

std::string write_grid(const std::string& dir, long count, bool ragged)
{
    EmfBuilder emf;
    emf.header(100000, 100000, 10000, 10000, 1000, 1000);
    emf.font(1, -12, "Arial");
    std::mt19937 random(12345);
    long made = 0;
    for (long row = 0; made < count; ++row) {
        const int cells = ragged ? 1 + static_cast<int>(random() % Columns) : Columns;
        const int top = static_cast<int>(row * RowPitch);
        for (int c = 0; c < cells && made < count; ++c, ++made) {
            int left = 50 + c * ColumnPitch + (ragged ? static_cast<int>(random() % 60) : 0);
            std::string text = "r" + std::to_string(row) + "c" + std::to_string(c);
            emf.text_w(left, top, left + 90, top + 12, text);
        }
    }
    emf.eof();
    std::string path = dir + "/" + (ragged ? "ragged_" : "grid_") + std::to_string(count) + ".emf";
    emf.write(path);
    return path;
}

using glyphmill::bench::convert;
using glyphmill::bench::Result;

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::string(argv[1]) == "write") {
        std::printf("%s\n", write_grid(argv[2], std::atol(argv[3]), std::string(argv[4]) == "ragged").c_str());
        return 0;
    }
    std::string program = argc > 1 ? argv[1] : "../glyphmill";
    std::vector<long> sizes;
    for (int i = 2; i < argc; ++i)
        sizes.push_back(std::atol(argv[i]));
    if (sizes.empty())
        sizes = { 10000, 100000, 1000000 };
    char dir_template[] = "/tmp/glyphmill-bench-XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (!dir) {
        std::perror("mkdtemp");
        return 1;
    }
    const char* formats[] = { "CSV", "HTML", "XML", "XLS", "WK1", "WQ1" };
    std::printf("| layout | text records | metafile MiB | format | seconds | peak MiB | status |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (bool ragged : { false, true }) {
        for (long size : sizes) {
            std::string source = write_grid(dir, size, ragged);
            FILE* f = std::fopen(source.c_str(), "rb");
            std::fseek(f, 0, SEEK_END);
            double mib = static_cast<double>(std::ftell(f)) / (1 << 20);
            std::fclose(f);
            for (const char* format : formats) {
                std::string target = std::string(dir) + "/out." + format;
                Result r = convert(program, source, format, target);
                std::printf("| %s | %ld | %.1f | %s | %.2f | %.1f | %d |\n", ragged ? "ragged" : "grid of 20", size, mib,
                    format, r.seconds, static_cast<double>(r.peak_kib) / 1024, r.status);
                std::fflush(stdout);
                std::remove(target.c_str());
            }
            std::remove(source.c_str());
        }
    }
    rmdir(dir);
    return 0;
}
