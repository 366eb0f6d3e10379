// File streams whose failures carry the platform's messages.
#pragma once

#include "platform/io/byte_sink.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace glyphmill {

/// Largest file the loader reads into memory.
constexpr std::uint64_t MaxInputFileSize = 1ull << 31;

/// Reads a whole file. Throws Error(FileOpen, "Cannot open file NAME") when it
/// cannot be opened or read, and Error(Limit) when it is larger than MaxInputFileSize.
[[nodiscard]] std::vector<std::uint8_t> ReadWholeFile(const std::string& file_name);

/// The bytes of a whole file, read-only: mapped where the system can map the file
/// (the pages come from the file as they are read and cost no copy), read into memory
/// otherwise. Throws as ReadWholeFile does. A mapped file must keep its size while it
/// is mapped: pages past a new, shorter end cannot be read (the system raises SIGBUS),
/// as with any mapping; see ExitOnSourceChange.
class TFileBytes {
public:
    explicit TFileBytes(const std::string& file_name);
    /// Maps the first `size` bytes of an open file (read into memory when it cannot be
    /// mapped); the descriptor stays the caller's.
    TFileBytes(int descriptor, std::uint64_t size);
    ~TFileBytes();
    TFileBytes(const TFileBytes&) = delete;
    TFileBytes& operator=(const TFileBytes&) = delete;

    [[nodiscard]] std::span<const std::uint8_t> Bytes() const { return { m_data, m_size }; }
    [[nodiscard]] bool Mapped() const { return m_mapped; }
    /// Lets the system take the pages wholly inside [begin, end) out of this process's
    /// memory; they are read again from the file when touched. Nothing happens for a
    /// read copy, whose bytes exist nowhere else.
    void Release(std::size_t begin, std::size_t end) const;

private:
    const std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    bool m_mapped = false;
    int m_watch = -1; // see ExitOnSourceChange
    std::vector<std::uint8_t> m_copy;
};

/// Makes a source that another program cuts short while it is read a clear error
/// rather than a crash. From this call on, while a file is mapped by TFileBytes(name),
/// a SIGBUS from reading its lost pages removes the temporary files of the outputs not
/// yet committed, writes "PROGRAM: The source file NAME changed while it was read." to
/// standard error and ends the process with status 1 (nothing else can be sound: the
/// read happens anywhere a record is looked at). A SIGBUS at any other address gets the
/// action that was in place before. Off until called: a library leaves its host's
/// signals alone, and the program turns it on.
void ExitOnSourceChange(const char* program);

/// The message of a system error number as the platform's input/output error
/// names it: "File not found", "Invalid filename", "Too many open files",
/// "File access denied", "Disk full", "File too large" (past the size limit of the
/// process or the file system), else "I/O error N".
[[nodiscard]] std::string InOutMessage(int error_number);

/// An output file that appears under its name only when complete. The bytes go to a
/// temporary file created exclusively (never through a link or over someone else's
/// file) in the target's folder; `Commit` closes it and renames it over the target.
/// An object destroyed without a commit deletes its temporary file, so a failed run
/// leaves an existing target as it was and no partial file. A target that exists and
/// is not a regular file (a terminal, a pipe, /dev/null) is written in place, since a
/// rename would replace the device itself. Not copyable; one per output.
class AtomicFile {
public:
    /// Opens the temporary file; `File()` is null when it cannot be created (or the
    /// target is a folder) and `OpenError()` says why, as an errno value.
    explicit AtomicFile(const std::string& file_name);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    [[nodiscard]] std::FILE* File() const { return m_file; }
    [[nodiscard]] int OpenError() const { return m_open_error; }
    /// True when the bytes go to a temporary file (opened for reading too), not in place.
    [[nodiscard]] bool Temporary() const { return !m_temp.empty(); }
    /// Flushes, closes and renames; a failure throws InOutError and leaves the target
    /// untouched. Does nothing the second time.
    void Commit();

private:
    std::FILE* m_file = nullptr;
    std::string m_name;
    std::string m_temp; // empty when writing in place
    int m_open_error = 0;
    int m_watch = -1; // see ExitOnSourceChange
};

/// A binary output file, written through an AtomicFile. Creating fails with
/// Error(FileCreate, "Cannot create file NAME"); a failed write or close throws
/// InOutError, so a full disk is never reported as success. Nothing appears under
/// the name until `Close`.
class TFileStream final : public ByteSink {
public:
    /// `Parts`: for a writer that hands over its output in a few large pieces (the
    /// SVG document), written as they come instead of copied through a buffer.
    enum class Mode { Create, Parts };
    TFileStream(const std::string& file_name, Mode mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    using ByteSink::Write;
    void Write(std::span<const std::uint8_t> bytes) override;
    [[nodiscard]] std::uint64_t Position() const override { return m_pos; }
    void Seek(std::uint64_t position) override;
    /// Flushes, closes and puts the file under its name; errors surface here instead
    /// of being lost in the destructor. Without it the output is discarded.
    void Close();
    [[nodiscard]] const std::string& FileName() const { return m_name; }

private:
    std::unique_ptr<char[]> m_buffer; // the file's buffer, freed after the file is closed
    AtomicFile m_out;
    std::string m_name;
    std::uint64_t m_pos = 0;
};

/// A seekable scratch file without a name, removed by the system when it is closed:
/// large output is assembled here rather than in memory. Writes are gathered in a
/// buffer of its own (a writer hands over a field at a time, and patches fields it
/// wrote a moment ago, which stay in the buffer); failures throw InOutError.
class TSpoolFile final : public ByteSink {
public:
    TSpoolFile();
    /// A spool that is the temporary file of the output `file_name`, so that a
    /// finished recording is put under the name by `Commit` instead of being copied.
    /// Null when no such temporary can be made (the output is then written as usual,
    /// and fails as usual).
    [[nodiscard]] static std::unique_ptr<TSpoolFile> IntoOutput(const std::string& file_name);
    ~TSpoolFile() override;
    TSpoolFile(const TSpoolFile&) = delete;
    TSpoolFile& operator=(const TSpoolFile&) = delete;

    using ByteSink::Write;
    void Write(std::span<const std::uint8_t> bytes) override;
    [[nodiscard]] std::uint64_t Position() const override { return m_pos; }
    void Seek(std::uint64_t position) override;
    /// Everything written, mapped read-only; the mapping outlives the spool.
    [[nodiscard]] std::shared_ptr<const TFileBytes> Map();
    /// For a spool made by IntoOutput: whether `bytes` are those of its last Map
    /// (the whole output, unchanged), which Commit would put under the name.
    [[nodiscard]] bool Holds(std::span<const std::uint8_t> bytes) const;
    /// Puts the spool under the output's name; throws as AtomicFile::Commit does.
    void Commit();
    /// Writes everything written to `source` at the position, as Write would.
    void Append(TSpoolFile& source);
    /// Overwrites bytes that are in the file already (written and not in the buffer:
    /// after Flush, Map or Append) without moving the position or using the buffer, so
    /// that one other thread may use the spool meanwhile.
    void Overwrite(std::uint64_t at, std::span<const std::uint8_t> bytes) const;
    /// The same for many small changes in [begin, end), bytes in the file already:
    /// `patch` changes them in a writable mapping (no system call per change, and no
    /// lock of the file, which a writer beside it takes for each write).
    void Patch(std::uint64_t begin, std::uint64_t end, const std::function<void(std::span<std::uint8_t>)>& patch) const;
    /// Writes the buffer out.
    void Flush() { flush(); }

private:
    explicit TSpoolFile(std::unique_ptr<AtomicFile> output);
    void flush();

    std::unique_ptr<AtomicFile> m_output; // owns m_fd when set
    std::shared_ptr<const TFileBytes> m_mapped; // with m_output: the last Map

    int m_fd = -1;
    std::unique_ptr<std::uint8_t[]> m_buffer; // the bytes at [m_base, m_base + m_length) of the file
    std::size_t m_length = 0;
    std::uint64_t m_base = 0;
    std::uint64_t m_pos = 0;
    std::uint64_t m_end = 0; // the file's size once the buffer is written
};

/// Text-file output through an AtomicFile: creating, writing or closing fails with
/// InOutError carrying InOutMessage of the cause; nothing appears under the name until
/// `Close`.
class TTextFile {
public:
    explicit TTextFile(const std::string& file_name);
    ~TTextFile();
    TTextFile(const TTextFile&) = delete;
    TTextFile& operator=(const TTextFile&) = delete;

    void Write(std::string_view text);
    void WriteLine(std::string_view text) // CR LF, as text files on the platform end their lines
    {
        Write(text);
        Write("\r\n");
    }
    void Close();

private:
    std::unique_ptr<char[]> m_buffer; // the file's buffer, freed after the file is closed
    AtomicFile m_out;
};

} // namespace glyphmill
