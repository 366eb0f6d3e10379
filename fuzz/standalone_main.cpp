// Runs a fuzz target's entry point without a fuzzing engine: over the empty input and
// over every file named on the command line, folders meaning all the files in them.
// A crash, a sanitizer report or an escaping exception fails the run.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool run_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.string().c_str());
        return false;
    }
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    LLVMFuzzerTestOneInput(nullptr, 0);
    std::size_t inputs = 1;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path path(argv[i]);
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator(path, error))
                if (entry.is_regular_file(error))
                    files.push_back(entry.path());
            std::sort(files.begin(), files.end()); // a stable order, so a failure names the same file each run
            for (const auto& file : files) {
                ok = run_file(file) && ok;
                ++inputs;
            }
        } else if (std::filesystem::exists(path, error)) {
            ok = run_file(path) && ok;
            ++inputs;
        } else {
            std::printf("no inputs at %s\n", argv[i]);
        }
    }
    std::printf("%zu inputs run\n", inputs);
    return ok ? 0 : 1;
}
