// Small text and file routines shared by the writers: zero padding, markup escaping
// and fresh file names for files a writer leaves beside its output.
#pragma once

#include "platform/io/byte_sink.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace glyphmill {

/// `S` with "0" put in front until it is `MinLength` long; never cut.
[[nodiscard]] std::string ZeroPad(const std::string& S, std::int32_t MinLength);

/// HTML text: the markup characters and a few Windows-1252 symbols become entities,
/// every other byte passes unchanged. The vertical bar stays a vertical bar.
[[nodiscard]] std::string EscapeMarkup(const std::string& S);

/// A unique name in the current directory, "./Vex" with a hexadecimal number and
/// `Ext` (".bmp"). The name is reserved by creating the file exclusively and then
/// deleted, so it did not exist when the call returned; empty when no name could be
/// reserved (nothing is deleted then).
[[nodiscard]] std::string TempFileName(const std::string& Ext);

/// A new file created exclusively (it did not exist, and no link is followed) under a
/// unique name "VexNNNN" + extension in a folder, written through its own descriptor,
/// so no other process can have the name between its choice and its use.
class TExclusiveFile final : public ByteSink {
public:
    /// Creates the file in `directory` ("." for the current one). Throws
    /// Error(FileCreate) naming the folder when no unique name can be created there.
    TExclusiveFile(const std::string& directory, const std::string& extension);
    ~TExclusiveFile() override;
    TExclusiveFile(const TExclusiveFile&) = delete;
    TExclusiveFile& operator=(const TExclusiveFile&) = delete;

    using ByteSink::Write;
    void Write(std::span<const std::uint8_t> bytes) override;
    [[nodiscard]] std::uint64_t Position() const override { return m_pos; }
    /// Closes the file; a failed write or close throws InOutError.
    void Close();
    /// The bare file name, without the folder.
    [[nodiscard]] const std::string& Name() const { return m_name; }
    /// The folder and the name.
    [[nodiscard]] const std::string& Path() const { return m_path; }

private:
    int m_fd = -1;
    std::string m_name;
    std::string m_path;
    std::uint64_t m_pos = 0;
};

/// The folder part of a file name ("." when it has none).
[[nodiscard]] std::string DirectoryOf(const std::string& file_name);

/// SOURCE_DATE_EPOCH (the reproducible-builds convention) as whole decimal seconds
/// into `clock`; false when it is unset or not such a number.
[[nodiscard]] bool SourceDateEpoch(std::time_t& clock);

} // namespace glyphmill
