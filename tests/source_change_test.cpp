// A mapped source that another program cuts short while it is read: a message and
// status 1, the unfinished output's temporary file removed; any other SIGBUS as before.
#include "platform/io/file_stream.h"
#include "tests/emf_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace glyphmill;
using glyphmill::test::TempDir;

namespace {

constexpr std::size_t SourceSize = 3 * 4096;

// Reads the last byte of `bytes`, which lies on a page past the file's new end once
// the file is cut to 10 bytes.
int read_last(std::span<const std::uint8_t> bytes) { return *static_cast<const volatile std::uint8_t*>(&bytes.back()); }

} // namespace

TEST(SourceChange, ACutShortSourceEndsTheRunWithAMessageAndRemovesTheUnfinishedOutput)
{
    GTEST_FLAG_SET(death_test_style, "fast"); // the child writes into this process's folder
    TempDir dir;
    const std::string source = dir.file("source.emf"), target = dir.file("out.txt");
    test::write_file(source, std::vector<std::uint8_t>(SourceSize, 0x41));
    test::write_file(target, { 'o', 'l', 'd' });
    EXPECT_EXIT(
        {
            ExitOnSourceChange("glyphmill");
            TFileBytes bytes(source);
            TFileStream out(target, TFileStream::Mode::Create);
            out.Write(bytes.Bytes().first(100));
            (void)::truncate(source.c_str(), 10); // another program
            std::exit(read_last(bytes.Bytes()) == 0x41 ? 2 : 3);
        },
        testing::ExitedWithCode(1), "^glyphmill: The source file .*source\\.emf changed while it was read\\.\n$");
    EXPECT_EQ(test::read_file(target), "old");
    EXPECT_EQ(dir.names(), (std::vector<std::string> { "out.txt", "source.emf" }));
}

// Sanitizer builds keep their own handler for the signal, which reports it and exits.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool Sanitized = true;
#elif defined(__has_feature)
constexpr bool Sanitized = __has_feature(address_sanitizer);
#else
constexpr bool Sanitized = false;
#endif

bool died_of_bus_error(int status)
{
    return (WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS) || (Sanitized && WIFEXITED(status) && WEXITSTATUS(status) != 0);
}

// The handler takes only faults on a source's pages: a cut-short mapping that is no
// source, read while a source is mapped or after, and a cut-short source when the
// program never turned the handler on, still end the process by SIGBUS.
TEST(SourceChange, AnyOtherBusErrorKeepsItsAction)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    enum class When { SourceMapped, SourceUnmapped, NeverTurnedOn };
    for (When when : { When::SourceMapped, When::SourceUnmapped, When::NeverTurnedOn }) {
        SCOPED_TRACE(static_cast<int>(when));
        TempDir dir;
        const std::string source = dir.file("source.emf"), other = dir.file("other.bin");
        test::write_file(source, std::vector<std::uint8_t>(SourceSize, 0x41));
        test::write_file(other, std::vector<std::uint8_t>(SourceSize, 0x42));
        EXPECT_EXIT(
            {
                if (when != When::NeverTurnedOn)
                    ExitOnSourceChange("glyphmill");
                auto bytes = std::make_unique<TFileBytes>(source);
                if (when == When::NeverTurnedOn) {
                    (void)::truncate(source.c_str(), 10);
                    std::exit(read_last(bytes->Bytes()) == 0x41 ? 2 : 3);
                }
                if (when == When::SourceUnmapped)
                    bytes.reset();
                const int fd = ::open(other.c_str(), O_RDONLY);
                void* mapped = ::mmap(nullptr, SourceSize, PROT_READ, MAP_PRIVATE, fd, 0);
                (void)::truncate(other.c_str(), 10);
                std::exit(read_last({ static_cast<const std::uint8_t*>(mapped), SourceSize }) == 0x42 ? 2 : 3);
            },
            died_of_bus_error, Sanitized ? "BUS" : "");
    }
}

// A host's own handler keeps the bus errors that are not a source's, and the source
// stays watched after it: this host mends a fault on its own mapping by putting a
// page of zeros there, and the source cut short afterwards still gets the message.
void mend_with_zeros(int, siginfo_t* info, void*)
{
    const auto page = reinterpret_cast<std::uintptr_t>(info->si_addr) & ~std::uintptr_t { 4095 };
    ::mmap(reinterpret_cast<void*>(page), 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
}

TEST(SourceChange, AHostsHandlerKeepsItsOwnBusErrors)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    TempDir dir;
    const std::string source = dir.file("source.emf"), other = dir.file("other.bin");
    test::write_file(source, std::vector<std::uint8_t>(SourceSize, 0x41));
    test::write_file(other, std::vector<std::uint8_t>(SourceSize, 0x42));
    EXPECT_EXIT(
        {
            struct sigaction host {};
            host.sa_sigaction = mend_with_zeros;
            host.sa_flags = SA_SIGINFO;
            ::sigaction(SIGBUS, &host, nullptr);
            ExitOnSourceChange("glyphmill");
            TFileBytes bytes(source);
            const int fd = ::open(other.c_str(), O_RDONLY);
            void* mapped = ::mmap(nullptr, SourceSize, PROT_READ, MAP_PRIVATE, fd, 0);
            (void)::truncate(other.c_str(), 10);
            if (read_last({ static_cast<const std::uint8_t*>(mapped), SourceSize }) != 0)
                std::exit(2);
            (void)::truncate(source.c_str(), 10);
            std::exit(read_last(bytes.Bytes()) == 0 ? 3 : 4);
        },
        testing::ExitedWithCode(1), "changed while it was read");
}
