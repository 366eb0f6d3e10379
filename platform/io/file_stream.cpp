#include "platform/io/file_stream.h"

#include "platform/io/errors.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <optional>

namespace glyphmill {

namespace {

// Writers hand over a field or a record at a time; a buffer of 256 KiB (the C library
// gives a file 4 KiB, and ignores a size asked for without a buffer) turns those into
// few system calls.
constexpr std::size_t OutputBuffer = std::size_t { 256 } << 10;

// The caller owns the buffer and must keep it alive until the stream is closed, since fclose still
// flushes from it. setvbuf has to come before any other operation on the stream, so the
// constructors call this straight after opening. The memory is left uninitialised because stdio
// writes to it before reading it.
void buffer_output(std::FILE* file, std::unique_ptr<char[]>& buffer)
{
    buffer = std::make_unique_for_overwrite<char[]>(OutputBuffer);
    std::setvbuf(file, buffer.get(), _IOFBF, OutputBuffer);
}

// ---- a mapped source cut short ----------------------------------------------------
//
// What the SIGBUS handler reads lives in fixed slots of static memory: a handler may
// interrupt any code, so it takes no lock and allocates nothing. Each slot is a small
// sequence lock: `state` says whether it holds something, `version` changes whenever it
// is claimed, and a reader keeps what it copied only if neither moved meanwhile.

constexpr std::size_t NameRoom = 4096; // PATH_MAX with its terminator

struct Slot {
    enum : int { Free, Busy, Ready };
    std::atomic<int> state { Free };
    std::atomic<unsigned> version { 0 };
    std::atomic<std::uintptr_t> begin { 0 }, end { 0 }; // a source's mapped bytes
    char name[NameRoom] = {};

    /// Takes the slot for `text` (and a range); false when it is in use or `text`
    /// does not fit.
    bool claim(std::string_view text, std::uintptr_t from = 0, std::uintptr_t to = 0)
    {
        int expected = Free;
        if (text.size() >= NameRoom || !state.compare_exchange_strong(expected, Busy, std::memory_order_acquire))
            return false;
        version.fetch_add(1, std::memory_order_acq_rel);
        std::memcpy(name, text.data(), text.size());
        name[text.size()] = '\0';
        begin.store(from, std::memory_order_relaxed);
        end.store(to, std::memory_order_relaxed);
        state.store(Ready, std::memory_order_release);
        return true;
    }
    void free()
    {
        state.store(Busy, std::memory_order_release);
        version.fetch_add(1, std::memory_order_acq_rel);
        state.store(Free, std::memory_order_release);
    }
    /// Copies the name into `out` when the slot holds one (and, with `address`, a
    /// range that holds the address) and did not change while it was read.
    bool read(char (&out)[NameRoom], const std::uintptr_t* address = nullptr) const
    {
        const unsigned seen = version.load(std::memory_order_acquire);
        if (state.load(std::memory_order_acquire) != Ready)
            return false;
        if (address
            && (*address < begin.load(std::memory_order_relaxed) || *address >= end.load(std::memory_order_relaxed)))
            return false;
        const volatile char* from = name;
        std::size_t n = 0;
        for (; n + 1 < NameRoom && from[n] != '\0'; ++n)
            out[n] = from[n];
        out[n] = '\0';
        std::atomic_thread_fence(std::memory_order_acquire);
        return version.load(std::memory_order_relaxed) == seen && state.load(std::memory_order_relaxed) == Ready;
    }
};

Slot g_sources[16];      // mapped sources, by name and range
Slot g_temporaries[32];  // temporary files of outputs not yet committed
std::atomic<bool> g_exit_on_change { false };
char g_program[64] = "glyphmill";
std::mutex g_handler_lock; // installing and restoring the handler, never in it
int g_mapped_sources = 0;  // under g_handler_lock
struct sigaction g_previous {};

void say(const char* text)
{
    for (std::size_t left = std::strlen(text); left > 0;) {
        const ssize_t n = ::write(STDERR_FILENO, text, left);
        if (n <= 0)
            return;
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

void on_bus_error(int signal, siginfo_t* info, void* context)
{
    static char name[NameRoom];
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    bool ours = false;
    if (info->si_code > 0) // raised by a fault, not sent
        for (const Slot& source : g_sources)
            if ((ours = source.read(name, &address)))
                break;
    if (!ours) {
        // Not a source's page: the earlier handler takes the signal, or the default
        // action as the faulting instruction runs again (a signal sent by kill is
        // raised again).
        if ((g_previous.sa_flags & SA_SIGINFO) && g_previous.sa_sigaction) {
            g_previous.sa_sigaction(signal, info, context);
            return;
        }
        if (!(g_previous.sa_flags & SA_SIGINFO) && g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
            g_previous.sa_handler(signal);
            return;
        }
        ::sigaction(signal, &g_previous, nullptr);
        if (info->si_code <= 0)
            ::raise(signal);
        return;
    }
    static char temporary[NameRoom];
    for (const Slot& slot : g_temporaries)
        if (slot.read(temporary))
            ::unlink(temporary);
    say(g_program);
    say(": The source file ");
    say(name);
    say(" changed while it was read.\n");
    ::_exit(1);
}

/// A source's bytes at [data, data + size) are mapped: watched while mapped. Returns
/// the slot to give back, or -1.
int watch_source(const std::string& file_name, const std::uint8_t* data, std::size_t size)
{
    if (!g_exit_on_change.load(std::memory_order_acquire))
        return -1;
    const auto from = reinterpret_cast<std::uintptr_t>(data);
    int slot = -1;
    for (int i = 0; i < static_cast<int>(std::size(g_sources)) && slot < 0; ++i)
        if (g_sources[i].claim(file_name, from, from + size))
            slot = i;
    if (slot < 0)
        return -1;
    std::lock_guard hold(g_handler_lock);
    if (g_mapped_sources++ == 0) {
        struct sigaction action {};
        action.sa_sigaction = on_bus_error;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &g_previous);
    }
    return slot;
}

void unwatch_source(int slot)
{
    if (slot < 0)
        return;
    g_sources[slot].free();
    std::lock_guard hold(g_handler_lock);
    if (--g_mapped_sources == 0)
        ::sigaction(SIGBUS, &g_previous, nullptr);
}

int watch_temporary(const std::string& name)
{
    if (!g_exit_on_change.load(std::memory_order_acquire))
        return -1;
    for (int i = 0; i < static_cast<int>(std::size(g_temporaries)); ++i)
        if (g_temporaries[i].claim(name))
            return i;
    return -1;
}

void unwatch_temporary(int& slot)
{
    if (slot >= 0)
        g_temporaries[slot].free();
    slot = -1;
}

} // namespace

void ExitOnSourceChange(const char* program)
{
    std::lock_guard hold(g_handler_lock);
    std::snprintf(g_program, sizeof g_program, "%s", program);
    g_exit_on_change.store(true, std::memory_order_release);
}

// Sinks that do not override Seek, such as AppendSink and CountingSink, end up here.
void ByteSink::Seek(std::uint64_t) { throw Error(ErrorCategory::General, "Stream does not support seeking"); }

// Seek and Write keep m_pos at or below the size, so a write either appends or overlaps existing
// bytes. With 10 bytes held and m_pos at 8, writing 5 grows the vector to 13 and replaces bytes 8
// to 12.
void MemorySink::Write(std::span<const std::uint8_t> bytes)
{
    if (m_pos == m_bytes.size()) {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    } else {
        if (m_pos + bytes.size() > m_bytes.size())
            m_bytes.resize(m_pos + bytes.size());
        std::copy(bytes.begin(), bytes.end(), m_bytes.begin() + static_cast<std::ptrdiff_t>(m_pos));
    }
    m_pos += bytes.size();
}

// Seeking past the end fills the gap with zeros at once; seeking back never shortens the contents.
void MemorySink::Seek(std::uint64_t position)
{
    if (position > m_bytes.size())
        m_bytes.resize(position);
    m_pos = position;
}

// Several causes share one text, so a caller that must tell them apart needs the number kept in
// InOutError::code().
std::string InOutMessage(int error_number)
{
    switch (error_number) {
    case ENOENT:
        return "File not found";
    case ENOTDIR:
    case ENAMETOOLONG:
    case EINVAL:
        return "Invalid filename";
    case EMFILE:
    case ENFILE:
        return "Too many open files";
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
        return "File access denied";
    case ENOSPC:
    case EDQUOT:
        return "Disk full";
    case EFBIG:
        return "File too large";
    default:
        return fmt::format("I/O error {}", error_number);
    }
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& file_name)
{
    std::FILE* file = std::fopen(file_name.c_str(), "rb");
    if (!file)
        throw Error(ErrorCategory::FileOpen, fmt::format("Cannot open file {}", file_name));
    struct stat info {};
    // Only a regular file has an st_size that can be relied on as the number of bytes to read; a
    // folder can be opened with fopen on some systems and is refused here.
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
        std::fclose(file);
        throw Error(ErrorCategory::FileOpen, fmt::format("Cannot open file {}", file_name));
    }
    // Checked before the allocation, so an oversized file costs no memory. A file of exactly
    // MaxInputFileSize still passes.
    if (static_cast<std::uint64_t>(info.st_size) > MaxInputFileSize) {
        std::fclose(file);
        throw Error(ErrorCategory::Limit, fmt::format("File {} is too large", file_name));
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), file);
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    // A file that shrank after fstat gives a short read without a stream error, so the count is
    // compared too.
    if (failed || got != bytes.size())
        throw Error(ErrorCategory::FileOpen, fmt::format("Cannot open file {}", file_name));
    return bytes;
}

TFileBytes::TFileBytes(const std::string& file_name)
{
    const int fd = ::open(file_name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw Error(ErrorCategory::FileOpen, fmt::format("Cannot open file {}", file_name));
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw Error(ErrorCategory::FileOpen, fmt::format("Cannot open file {}", file_name));
    }
    if (static_cast<std::uint64_t>(info.st_size) > MaxInputFileSize) {
        ::close(fd);
        throw Error(ErrorCategory::Limit, fmt::format("File {} is too large", file_name));
    }
    m_size = static_cast<std::size_t>(info.st_size);
    if (m_size > 0) {
        void* mapped = ::mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped != MAP_FAILED) {
            // The records are read front to back, once for the layout formats.
            ::madvise(mapped, m_size, MADV_SEQUENTIAL);
            m_data = static_cast<const std::uint8_t*>(mapped);
            m_mapped = true;
            m_watch = watch_source(file_name, m_data, m_size);
        }
    }
    ::close(fd);
    if (!m_mapped) {
        // Some file systems cannot map; the bytes are then read as before.
        m_copy = ReadWholeFile(file_name);
        m_data = m_copy.data();
        m_size = m_copy.size();
    }
}

// Used by TSpoolFile::Map. MaxInputFileSize does not apply here; only the address space limits the
// size. For size zero m_data stays null and Bytes() is an empty span.
TFileBytes::TFileBytes(int descriptor, std::uint64_t size)
{
    if (size > SIZE_MAX)
        throw Error(ErrorCategory::Limit, "The file is too large to map");
    m_size = static_cast<std::size_t>(size);
    if (m_size == 0)
        return;
    void* mapped = ::mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, descriptor, 0);
    if (mapped != MAP_FAILED) {
        ::madvise(mapped, m_size, MADV_SEQUENTIAL);
        m_data = static_cast<const std::uint8_t*>(mapped);
        m_mapped = true;
        return;
    }
    m_copy.resize(m_size);
    // pread may return less than asked, so the loop continues from what has arrived, and it leaves
    // the descriptor's own offset alone. A result of 0 means the file ends before `size` and is
    // reported as EIO.
    for (std::size_t done = 0; done < m_size;) {
        const ssize_t got = ::pread(descriptor, m_copy.data() + done, m_size - done, static_cast<off_t>(done));
        if (got <= 0)
            throw InOutError(got < 0 ? errno : EIO, InOutMessage(got < 0 ? errno : EIO));
        done += static_cast<std::size_t>(got);
    }
    m_data = m_copy.data();
}

TFileBytes::~TFileBytes()
{
    if (!m_mapped)
        return;
    unwatch_source(m_watch);
    ::munmap(const_cast<std::uint8_t*>(m_data), m_size);
}

void TFileBytes::Release(std::size_t begin, std::size_t end) const
{
    if (!m_mapped || begin >= end || end > m_size)
        return;
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Rounds begin up and end down, so a page shared with bytes outside the range stays. With
    // 4096-byte pages, [5000, 13000) becomes [8192, 12288), one page; a range inside a single page
    // gives first >= last and drops nothing.
    const std::size_t first = (begin + page - 1) / page * page;
    const std::size_t last = end / page * page;
    // A private mapping never written to holds only the file's own pages: dropping
    // them loses nothing.
    if (first < last)
        ::madvise(const_cast<std::uint8_t*>(m_data) + first, last - first, MADV_DONTNEED);
}


namespace {

// A name no one else picks: the target's own, hidden, with a number that differs
// between processes and between calls.
std::string temporary_name(const std::string& target, unsigned attempt)
{
    // The result lies in the target's folder, so the later rename stays within one file system.
    // For "out/a.emf", process 0x1234 and the first call it is "out/.a.emf.1234-0-0.tmp".
    static std::atomic<unsigned> counter { 0 };
    auto slash = target.find_last_of('/');
    std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    // Cut so that the name stays within the 255 bytes a folder entry may have.
    std::string base = (slash == std::string::npos ? target : target.substr(slash + 1)).substr(0, 200);
    return fmt::format("{}.{}.{:x}-{:x}-{}.tmp", folder, base, static_cast<unsigned>(::getpid()),
        counter.fetch_add(1, std::memory_order_relaxed), attempt);
}

} // namespace

AtomicFile::AtomicFile(const std::string& file_name)
    : m_name(file_name)
{
    struct stat info {};
    if (::stat(file_name.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        if (S_ISDIR(info.st_mode)) {
            m_open_error = EISDIR;
            return;
        }
        m_file = std::fopen(file_name.c_str(), "wb");
        if (!m_file)
            m_open_error = errno;
        return;
    }
    bool existing = ::lstat(file_name.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    if (existing && ::access(file_name.c_str(), W_OK) != 0) {
        // A file we may not write stays refused, as opening it for writing was: the
        // rename would replace it all the same.
        m_open_error = errno;
        return;
    }
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::string temp = temporary_name(file_name, attempt);
        // O_EXCL with O_NOFOLLOW: a file or a link planted under the name is never
        // opened, only skipped.
        int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            m_open_error = errno;
            return;
        }
        if (existing)
            (void)::fchmod(fd, info.st_mode & 07777); // the replacement keeps the target's permissions
        m_file = ::fdopen(fd, "wb");
        if (!m_file) {
            m_open_error = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            return;
        }
        m_temp = std::move(temp);
        m_watch = watch_temporary(m_temp);
        return;
    }
    m_open_error = EEXIST;
}

AtomicFile::~AtomicFile()
{
    if (!m_file)
        return;
    std::fclose(m_file);
    if (!m_temp.empty())
        ::unlink(m_temp.c_str());
    unwatch_temporary(m_watch);
}

void AtomicFile::Commit()
{
    if (!m_file)
        return;
    std::FILE* file = m_file;
    m_file = nullptr;
    int failed = std::fflush(file) != 0 ? errno : 0;
    if (std::fclose(file) != 0 && !failed)
        failed = errno;
    if (!failed && !m_temp.empty() && std::rename(m_temp.c_str(), m_name.c_str()) != 0)
        failed = errno;
    if (failed && !m_temp.empty())
        ::unlink(m_temp.c_str());
    unwatch_temporary(m_watch);
    if (failed)
        throw InOutError(failed, InOutMessage(failed));
}

TFileStream::TFileStream(const std::string& file_name, Mode mode)
    : m_out(file_name)
    , m_name(file_name)
{
    if (!m_out.File())
        throw Error(ErrorCategory::FileCreate, fmt::format("Cannot create file {}", file_name));
    if (mode == Mode::Parts)
        std::setvbuf(m_out.File(), nullptr, _IONBF, 0);
    else
        buffer_output(m_out.File(), m_buffer);
}

TFileStream::~TFileStream() = default;

void TFileStream::Write(std::span<const std::uint8_t> bytes)
{
    std::FILE* file = m_out.File();
    if (!file)
        throw InOutError(EBADF, InOutMessage(EBADF));
    // fwrite may only fill the buffer, so a full disk can show up in a later Write or in Close.
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
        throw InOutError(errno, InOutMessage(errno));
    m_pos += bytes.size();
}

void TFileStream::Seek(std::uint64_t position)
{
    std::FILE* file = m_out.File();
    if (!file || position > static_cast<std::uint64_t>(LONG_MAX) || std::fseek(file, static_cast<long>(position), SEEK_SET) != 0)
        throw InOutError(errno, InOutMessage(errno));
    m_pos = position;
}

// File() is null afterwards, so a later Write throws with EBADF.
void TFileStream::Close() { m_out.Commit(); }

namespace {

constexpr std::size_t SpoolBuffer = std::size_t { 1 } << 20;

// Every byte of `data`: at `at` when given, else where the descriptor stands.
void write_all(int fd, const std::uint8_t* data, std::size_t size, std::optional<std::uint64_t> at)
{
    while (size > 0) {
        const ssize_t put = at ? ::pwrite(fd, data, size, static_cast<off_t>(*at)) : ::write(fd, data, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            throw InOutError(put < 0 ? errno : EIO, InOutMessage(put < 0 ? errno : EIO));
        data += put;
        size -= static_cast<std::size_t>(put);
        if (at)
            *at += static_cast<std::uint64_t>(put);
    }
}

} // namespace

TSpoolFile::TSpoolFile()
{
    const char* dir = std::getenv("TMPDIR");
    if (!dir || !*dir)
        dir = P_tmpdir;
    m_fd = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        // File systems without unnamed files: a named one, unlinked at once.
        std::string name = std::string(dir) + "/glyphmill-XXXXXX";
        m_fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (m_fd >= 0)
            ::unlink(name.c_str());
    }
    if (m_fd < 0) {
        const int error = errno;
        throw InOutError(error, fmt::format("Cannot create a scratch file in {}: {}", dir, InOutMessage(error)));
    }
    // Not zeroed: only what was written is ever read back, and zeroing a megabyte
    // costs more than a small conversion does.
    m_buffer = std::make_unique_for_overwrite<std::uint8_t[]>(SpoolBuffer);
}

TSpoolFile::TSpoolFile(std::unique_ptr<AtomicFile> output)
    : m_output(std::move(output))
{
    m_fd = ::fileno(m_output->File());
    m_buffer = std::make_unique_for_overwrite<std::uint8_t[]>(SpoolBuffer);
}

std::unique_ptr<TSpoolFile> TSpoolFile::IntoOutput(const std::string& file_name)
{
    // Only a new file or a regular one: a device is written in place, and its
    // descriptor can be neither read back nor renamed.
    struct stat info {};
    if (::stat(file_name.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return nullptr;
    auto output = std::make_unique<AtomicFile>(file_name);
    if (!output->File() || !output->Temporary())
        return nullptr;
    return std::unique_ptr<TSpoolFile>(new TSpoolFile(std::move(output)));
}

TSpoolFile::~TSpoolFile()
{
    // A spool of an output leaves its descriptor to the AtomicFile, which removes the
    // temporary unless committed.
    if (m_fd >= 0 && !m_output)
        ::close(m_fd);
}

bool TSpoolFile::Holds(std::span<const std::uint8_t> bytes) const
{
    return m_output && m_mapped && m_mapped->Bytes().data() == bytes.data() && m_mapped->Bytes().size() == bytes.size()
        && m_end == bytes.size() && m_length == 0;
}

void TSpoolFile::Commit()
{
    flush();
    m_fd = -1;
    m_output->Commit();
}

// Leaves m_base where it was, so both callers set it afterwards. m_end takes the larger value
// because the buffer may hold a patch to earlier bytes: 4 bytes at offset 100 of a 5000-byte file
// leave it at 5000.
void TSpoolFile::flush()
{
    if (m_length > 0)
        write_all(m_fd, m_buffer.get(), m_length, m_base);
    m_end = std::max(m_end, m_base + m_length);
    m_length = 0;
}

void TSpoolFile::Write(std::span<const std::uint8_t> bytes)
{
    // The buffer takes writes that continue or overwrite what it holds.
    if (m_pos < m_base || m_pos > m_base + m_length || m_pos - m_base + bytes.size() > SpoolBuffer) {
        // Reached when m_pos lies before the buffered range, leaves a gap after it, or the data
        // would overrun the buffer. A gap cannot be buffered, since its bytes would be written out
        // with whatever the buffer held.
        flush();
        m_base = m_pos;
        if (bytes.size() > SpoolBuffer) {
            write_all(m_fd, bytes.data(), bytes.size(), m_pos);
            m_pos += bytes.size();
            m_base = m_pos;
            // These bytes bypassed the buffer, so flush would not count them.
            m_end = std::max(m_end, m_pos);
            return;
        }
    }
    const auto at = static_cast<std::size_t>(m_pos - m_base);
    if (!bytes.empty())
        std::memcpy(m_buffer.get() + at, bytes.data(), bytes.size());
    // Patching inside the buffer must not shorten it: with 100 bytes held, 4 bytes written at
    // offset 40 leave m_length at 100 and move m_pos to 44.
    m_length = std::max(m_length, at + bytes.size());
    m_pos += bytes.size();
}

// No input or output happens here; the next Write decides whether the buffer still serves the new
// position.
void TSpoolFile::Seek(std::uint64_t position) { m_pos = position; }

void TSpoolFile::Overwrite(std::uint64_t at, std::span<const std::uint8_t> bytes) const
{
    write_all(m_fd, bytes.data(), bytes.size(), at);
}

void TSpoolFile::Patch(std::uint64_t begin, std::uint64_t end, const std::function<void(std::span<std::uint8_t>)>& patch) const
{
    if (end <= begin)
        return;
    static const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t base = begin / page * page;
    const auto length = static_cast<std::size_t>(end - base);
    void* mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, static_cast<off_t>(base));
    if (mapped == MAP_FAILED)
        throw InOutError(errno, InOutMessage(errno));
    struct Unmap {
        void* at;
        std::size_t length;
        ~Unmap() { ::munmap(at, length); }
    } unmap { mapped, length };
    patch(std::span<std::uint8_t>(static_cast<std::uint8_t*>(mapped) + (begin - base), static_cast<std::size_t>(end - begin)));
}

void TSpoolFile::Append(TSpoolFile& source)
{
    // Copied by the kernel where it can, so that the pages pass through no mapping or
    // buffer of this process; a plain read and write where it cannot.
    flush();
    source.flush();
    std::uint64_t from = 0;
    bool in_kernel = true;
    while (from < source.m_end) {
        const std::size_t left = static_cast<std::size_t>(std::min<std::uint64_t>(source.m_end - from, std::size_t { 1 } << 30));
        if (in_kernel) {
            auto in = static_cast<off_t>(from), out = static_cast<off_t>(m_pos);
            const ssize_t put = ::copy_file_range(source.m_fd, &in, m_fd, &out, left, 0);
            if (put > 0) {
                from += static_cast<std::uint64_t>(put);
                m_pos += static_cast<std::uint64_t>(put);
                continue;
            }
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0 && errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EBADF)
                throw InOutError(errno, InOutMessage(errno));
            in_kernel = false;
        }
        const std::size_t step = std::min(left, SpoolBuffer);
        const ssize_t got = ::pread(source.m_fd, m_buffer.get(), step, static_cast<off_t>(from));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            throw InOutError(got < 0 ? errno : EIO, InOutMessage(got < 0 ? errno : EIO));
        write_all(m_fd, m_buffer.get(), static_cast<std::size_t>(got), m_pos);
        from += static_cast<std::uint64_t>(got);
        m_pos += static_cast<std::uint64_t>(got);
    }
    m_base = m_pos;
    m_end = std::max(m_end, m_pos);
}

std::shared_ptr<const TFileBytes> TSpoolFile::Map()
{
    flush();
    m_base = m_pos;
    auto mapped = std::make_shared<const TFileBytes>(m_fd, m_end);
    if (m_output)
        m_mapped = mapped;
    return mapped;
}

TTextFile::TTextFile(const std::string& file_name)
    : m_out(file_name)
{
    // Unlike TFileStream, this reports the cause of the failed open, not the file's name.
    if (!m_out.File())
        throw InOutError(m_out.OpenError(), InOutMessage(m_out.OpenError()));
    buffer_output(m_out.File(), m_buffer);
}

TTextFile::~TTextFile() = default;

void TTextFile::Write(std::string_view text)
{
    std::FILE* file = m_out.File();
    if (!file)
        throw InOutError(EBADF, InOutMessage(EBADF));
    if (text.size() >= OutputBuffer / 2) {
        // A writer's large piece goes to the file as it is rather than through the
        // buffer, which would copy most of it first (and touch the buffer's pages).
        if (std::fflush(file) != 0)
            throw InOutError(errno, InOutMessage(errno));
        write_all(fileno(file), reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), std::nullopt);
        return;
    }
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file) != text.size())
        throw InOutError(errno, InOutMessage(errno));
}

void TTextFile::Close() { m_out.Commit(); }

} // namespace glyphmill
