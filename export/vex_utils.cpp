/*
 * Pads numbers, escapes markup text, reads a reproducible build time from the environment, and
 * creates files under names not yet taken. Both naming routes draw a start number from one
 * per-process counter and step through hexadecimal names until an exclusive create succeeds. One
 * route hands back only a name, while the other keeps the descriptor open and writes through it
 * until it is closed or destroyed.
 */
#include "export/vex_utils.h"

#include "platform/io/errors.h"
#include "platform/io/file_stream.h"
#include "platform/runtime/codepage.h"

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace glyphmill {

std::string ZeroPad(const std::string& S, std::int32_t MinLength)
{
    // The sign test must come first, since a negative length cast to size_t would become huge.
    // With "7" and 3 the result is "007".
    if (MinLength <= 0 || S.size() >= static_cast<std::size_t>(MinLength))
        return S;
    return std::string(static_cast<std::size_t>(MinLength) - S.size(), '0') + S;
}

std::string EscapeMarkup(const std::string& S)
{
    std::string out;
    out.reserve(S.size());
    // In UTF-8 the bytes of those symbols are parts of other characters.
    const bool single_byte = !IsUtf8CodePage();
    for (char ch : S) {
        const auto byte = static_cast<unsigned char>(ch);
        // In UTF-8, "é" is the bytes C3 A9; without this test its second byte, 169, would turn
        // into "&copy;".
        if (byte >= 0x80 && !single_byte) {
            out.push_back(ch);
            continue;
        }
        switch (byte) {
        case 34: out += "&quot;"; break;
        case 38: out += "&amp;"; break;
        case 39: out += "&apos;"; break;
        case 60: out += "&lt;"; break;
        case 62: out += "&gt;"; break;
        // Windows-1252 symbols; the entities without a closing semicolon are the
        // legacy forms that HTML parsers still accept.
        case 153: out += "&trade;"; break;
        case 169: out += "&copy;"; break;
        case 176: out += "&deg"; break;
        case 177: out += "&plusmn"; break;
        case 182: out += "&para"; break;
        default: out.push_back(ch); break;
        }
    }
    return out;
}

namespace {

// Numbers of the names tried: four hexadecimal digits, as the classic temporary-name
// service numbers them, starting somewhere that differs between processes.
constexpr unsigned NameSpace = 0x10000;

unsigned first_number()
{
    // Set once per process, then counted up by each call. The multiplier is odd, so process ids
    // that differ in their low 16 bits start at different names; neighbouring ids start 31153
    // apart.
    static unsigned next = static_cast<unsigned>(::getpid()) * 2654435761u;
    return next++;
}

std::string vex_name(unsigned number, const std::string& extension)
{
    // Only the low 16 bits count and nothing is padded: 0x1002A with ".bmp" gives "Vex2A.bmp".
    return fmt::format("Vex{:X}{}", number % NameSpace, extension);
}

// Creates `path` exclusively: fails when it exists, whatever it is (a link among
// them), so a name is never taken over from someone else.
int create_exclusive(const std::string& path)
{
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
}

} // namespace

bool SourceDateEpoch(std::time_t& clock)
{
    const char* text = std::getenv("SOURCE_DATE_EPOCH");
    if (text == nullptr || *text == '\0')
        return false;
    long long seconds = 0;
    const char* end = text + std::strlen(text);
    auto [stop, error] = std::from_chars(text, end, seconds);
    // The whole value must be a number: "12x" stops before the end and is refused, as is a value
    // too large for long long. `clock` is left untouched on failure.
    if (error != std::errc {} || stop != end || seconds < 0)
        return false;
    clock = static_cast<std::time_t>(seconds);
    return true;
}

std::string TempFileName(const std::string& Ext)
{
    unsigned start = first_number();
    for (unsigned i = 0; i < NameSpace; ++i) {
        std::string base = "./" + vex_name(start + i, "");
        int fd = create_exclusive(base + ".TMP");
        if (fd < 0) {
            // Only a taken name is worth another try; other errors, such as an unwritable folder,
            // end the search at once.
            if (errno == EEXIST)
                continue;
            return {};
        }
        ::close(fd);
        ::unlink((base + ".TMP").c_str());
        return base + Ext;
    }
    return {};
}

std::string DirectoryOf(const std::string& file_name)
{
    auto slash = file_name.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    // For "/a.html" the cut below would give an empty string, so the root is returned by name.
    if (slash == 0)
        return "/";
    return file_name.substr(0, slash);
}

TExclusiveFile::TExclusiveFile(const std::string& directory, const std::string& extension)
{
    unsigned start = first_number();
    // NameSpace consecutive numbers cover each possible name exactly once, even if the sum wraps.
    for (unsigned i = 0; i < NameSpace; ++i) {
        std::string name = vex_name(start + i, extension);
        std::string path = directory == "." ? name : directory + "/" + name;
        int fd = create_exclusive(path);
        if (fd >= 0) {
            m_fd = fd;
            m_name = std::move(name);
            m_path = std::move(path);
            return;
        }
        if (errno != EEXIST)
            throw Error(ErrorCategory::FileCreate, "Cannot create file " + path);
    }
    throw Error(ErrorCategory::FileCreate, "Cannot create file " + directory + "/" + vex_name(start, extension));
}

TExclusiveFile::~TExclusiveFile()
{
    // Closes a file that Close() has not, ignoring errors; call Close() to learn of a failure.
    if (m_fd >= 0)
        ::close(m_fd);
}

void TExclusiveFile::Write(std::span<const std::uint8_t> bytes)
{
    // A write may take only part of the bytes, so the loop goes on from `done`, and repeats a call
    // interrupted by a signal. The position moves only once the whole span is written.
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int code = errno;
            throw InOutError(code, InOutMessage(code));
        }
        done += static_cast<std::size_t>(n);
    }
    m_pos += bytes.size();
}

void TExclusiveFile::Close()
{
    if (m_fd < 0)
        return;
    int fd = m_fd;
    // Cleared before closing, so that even after a failed close the destructor does not close the
    // same descriptor number again.
    m_fd = -1;
    if (::close(fd) != 0) {
        int code = errno;
        throw InOutError(code, InOutMessage(code));
    }
}

} // namespace glyphmill
