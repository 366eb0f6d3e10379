// The one exception hierarchy of the library: a category plus the message text
// that the front end shows.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace glyphmill {

enum class ErrorCategory {
    General,
    InOut,          // text-file input/output ("Disk full", "I/O error %d", ...)
    FileCreate,     // "Cannot create file %s"
    FileOpen,       // "Cannot open file %s"
    InvalidGraphic, // "Metafile is not valid"
    Convert,        // a value that does not parse
    Assign,         // "Cannot assign a %s to a %s"
    Registry,       // "A class named %s already exists"
    Unsupported,    // a format or input this build cannot handle
    Limit,          // a size read from a file that passes a sane bound
};

/// Thrown across the library boundary; `what()` is the message as shown to the user,
/// without the closing full stop the front end adds. `detail()` says, for a developer
/// or a --verbose run, where and why: for a refused metafile the offset, the record
/// and the rule it broke. It is empty where the message says it all.
class Error : public std::runtime_error {
public:
    Error(ErrorCategory category, const std::string& message, std::string detail = {})
        : std::runtime_error(message)
        , m_category(category)
        , m_detail(std::move(detail))
    {
    }
    [[nodiscard]] ErrorCategory category() const { return m_category; }
    [[nodiscard]] const std::string& detail() const { return m_detail; }

private:
    ErrorCategory m_category;
    std::string m_detail;
};

/// The loader's one refusal: "Metafile is not valid", with what broke as the detail.
[[noreturn]] inline void ThrowNotValid(std::string detail)
{
    throw Error(ErrorCategory::InvalidGraphic, "Metafile is not valid", std::move(detail));
}

/// Input/output error of text-file output, carrying the system error number.
class InOutError : public Error {
public:
    InOutError(int code, const std::string& message)
        : Error(ErrorCategory::InOut, message)
        , m_code(code)
    {
    }
    [[nodiscard]] int code() const { return m_code; }

private:
    int m_code;
};

} // namespace glyphmill
