/*
 * Moves file bytes in both directions and turns system failures into Error or InOutError. Input is
 * mapped read-only, with a plain read as the fallback. Finished output passes through a stdio
 * stream owned by an AtomicFile, which the binary and text writers share; Close must be called
 * last, because it commits and renames the temporary file. Large output can first be gathered in a
 * scratch file through one movable buffer, then handed back as a mapping made from the same
 * descriptor. The in-memory sink and the default refusal to seek are defined here as well.
 */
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

} // namespace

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
    // mmap rejects a length of zero, so an empty file skips it and takes the fallback below, which
    // yields an empty copy.
    if (m_size > 0) {
        void* mapped = ::mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped != MAP_FAILED) {
            // The records are read front to back, once for the layout formats.
            ::madvise(mapped, m_size, MADV_SEQUENTIAL);
            m_data = static_cast<const std::uint8_t*>(mapped);
            m_mapped = true;
        }
    }
    ::close(fd);
    if (!m_mapped) {
        // Some file systems cannot map; the bytes are then read as before.
        m_copy = ReadWholeFile(file_name);
        m_data = m_copy.data();
        // Taken again from the copy, because the file is reopened by name and its size may have
        // changed since fstat.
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
    if (m_mapped)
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

// Failures are recorded in m_open_error rather than thrown, so each owner can raise its own kind
// of error. In every failing path m_file stays null, which makes Commit and the destructor do
// nothing.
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
    // This refills info without following a link; the mode read here is what fchmod copies to the
    // temporary file below.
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
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) {
            // Only a name collision is worth another attempt; any other error would recur with a
            // new name.
            if (errno == EEXIST)
                continue;
            m_open_error = errno;
            return;
        }
        // Set after opening because the mode passed to open is reduced by the umask.
        if (existing)
            (void)::fchmod(fd, info.st_mode & 07777); // the replacement keeps the target's permissions
        m_file = ::fdopen(fd, "wb");
        if (!m_file) {
            m_open_error = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            return;
        }
        // Recorded only once the stream exists; a non-empty m_temp tells Commit to rename and the
        // destructor to delete.
        m_temp = std::move(temp);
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
}

void AtomicFile::Commit()
{
    if (!m_file)
        return;
    std::FILE* file = m_file;
    // Cleared before anything can fail, so the destructor cannot close the stream twice and a
    // second Commit returns at once.
    m_file = nullptr;
    int failed = std::fflush(file) != 0 ? errno : 0;
    // The stream is closed even after a failed flush, and the first error is the one kept. The
    // rename runs only if both succeeded, so an incomplete file never replaces the target.
    if (std::fclose(file) != 0 && !failed)
        failed = errno;
    if (!failed && !m_temp.empty() && std::rename(m_temp.c_str(), m_name.c_str()) != 0)
        failed = errno;
    if (failed) {
        // The destructor will not delete the temporary file now that m_file is null, so it is done
        // here.
        if (!m_temp.empty())
            ::unlink(m_temp.c_str());
        throw InOutError(failed, InOutMessage(failed));
    }
}

TFileStream::TFileStream(const std::string& file_name, Mode)
    : m_out(file_name)
    , m_name(file_name)
{
    if (!m_out.File())
        throw Error(ErrorCategory::FileCreate, fmt::format("Cannot create file {}", file_name));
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

// Writes at an explicit offset, independent of the descriptor's position. A partial write
// continues with the rest, an interrupted one is repeated, and one that makes no progress becomes
// EIO instead of looping forever.
void write_all(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t at)
{
    while (size > 0) {
        const ssize_t put = ::pwrite(fd, data, size, static_cast<off_t>(at));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            throw InOutError(put < 0 ? errno : EIO, InOutMessage(put < 0 ? errno : EIO));
        data += put;
        size -= static_cast<std::size_t>(put);
        at += static_cast<std::uint64_t>(put);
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
        // mkostemp replaces the X characters inside name, so the unlink below uses the name
        // actually created.
        m_fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (m_fd >= 0)
            ::unlink(name.c_str());
    }
    if (m_fd < 0) {
        // Saved first, because building the message could change errno.
        const int error = errno;
        throw InOutError(error, fmt::format("Cannot create a scratch file in {}: {}", dir, InOutMessage(error)));
    }
    m_buffer = std::make_unique<std::uint8_t[]>(SpoolBuffer);
}

TSpoolFile::~TSpoolFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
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

std::shared_ptr<const TFileBytes> TSpoolFile::Map()
{
    // The mapping reads the file, not the buffer, so pending bytes must be written first; this
    // also brings m_end up to date.
    flush();
    m_base = m_pos;
    return std::make_shared<const TFileBytes>(m_fd, m_end);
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
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file) != text.size())
        throw InOutError(errno, InOutMessage(errno));
}

void TTextFile::Close() { m_out.Commit(); }

} // namespace glyphmill
