// Times the document writers (RTF, PDF) on large generated metafiles: 10^4, 10^5 and
// 10^6 text records in a grid of 20 columns whose rows run over pages of 1000 units
// (50 rows a page), and a metafile with a few hundred pictures among its texts. CSV
// runs beside them as the baseline of loading and laying out the same records. Each
// conversion runs the real program in a child process, so its peak memory is its own
// (getrusage of the child).
//
// Usage: bench_documents [GLYPHMILL] [SIZES...]   (defaults: ../glyphmill, 10000 100000 1000000)
#include "bench/bench_run.h"
#include "tests/emf_builder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using glyphmill::test::EmfBuilder;

namespace {

constexpr int Columns = 20;
constexpr int ColumnPitch = 200;
constexpr int RowPitch = 20;
constexpr int PageHeight = 1000; // pixels of the reference device: 100 mm at 10 per mm

EmfBuilder page_header()
{
    EmfBuilder emf;
    // 400 x 100 mm on a device of 10 pixels per mm: 4000 x 1000 pixels.
    emf.header(40000, 10000, 4000, 1000, 400, 100);
    emf.font(1, -12, "Arial");
    emf.font(2, -12, "Courier New", 700);
    return emf;
}

std::string write_grid(const std::string& dir, long count)
{
    EmfBuilder emf = page_header();
    long made = 0;
    for (long row = 0; made < count; ++row) {
        const int top = static_cast<int>(row * RowPitch);
        if (row % 10 == 0) {
            emf.move_to(40, top - 2);
            emf.line_to(40 + Columns * ColumnPitch, top - 2);
        }
        for (int c = 0; c < Columns && made < count; ++c, ++made) {
            int left = 50 + c * ColumnPitch;
            std::string text = "r" + std::to_string(row) + "c" + std::to_string(c);
            emf.text_w(left, top, left + 90, top + 12, text);
        }
    }
    emf.eof();
    std::string path = dir + "/grid_" + std::to_string(count) + ".emf";
    emf.write(path);
    return path;
}

std::string write_pictures(const std::string& dir, int pictures)
{
    EmfBuilder emf = page_header();
    std::vector<std::vector<std::uint32_t>> pixels(64, std::vector<std::uint32_t>(64));
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x)
            pixels[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = static_cast<std::uint32_t>(x * 4 << 16 | y * 4 << 8 | 128);
    }
    for (int i = 0; i < pictures; ++i) {
        const int top = i / 10 * 100;
        const int left = 50 + i % 10 * 300;
        emf.text_w(left, top, left + 90, top + 12, "picture " + std::to_string(i + 1));
        emf.stretch_dibits_24(left, top + 20, 64, 64, pixels);
    }
    emf.eof();
    std::string path = dir + "/pictures_" + std::to_string(pictures) + ".emf";
    emf.write(path);
    return path;
}

using glyphmill::bench::convert;
using glyphmill::bench::Result;

double mib_of(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<double>(info.st_size) / (1 << 20) : 0;
}

void run(const std::string& program, const std::string& dir, const std::string& source, const std::string& what)
{
    for (const char* format : { "CSV", "RTF", "PDF" }) {
        std::string target = dir + "/out." + format;
        Result r = convert(program, source, format, target);
        std::printf("| %s | %.1f | %s | %.2f | %.1f | %.1f | %d |\n", what.c_str(), mib_of(source), format, r.seconds,
            static_cast<double>(r.peak_kib) / 1024, mib_of(target), r.status);
        std::fflush(stdout);
        std::remove(target.c_str());
    }
}

} // namespace

int main(int argc, char** argv)
{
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
    std::printf("| metafile | metafile MiB | format | seconds | peak MiB | output MiB | status |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (long size : sizes) {
        std::string source = write_grid(dir, size);
        long pages = (size / Columns * RowPitch + PageHeight - 1) / PageHeight;
        run(program, dir, source, std::to_string(size) + " texts, " + std::to_string(pages) + " pages");
        std::remove(source.c_str());
    }
    std::string source = write_pictures(dir, 300);
    run(program, dir, source, "300 pictures of 64 x 64, 300 texts");
    std::remove(source.c_str());
    rmdir(dir);
    return 0;
}
