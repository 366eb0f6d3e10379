// The one exception hierarchy of the library: a category plus the message text
// that the front end shows.
#pragma once

#include <stdexcept>
#include <string>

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
/// without the closing full stop the front end adds.
class Error : public std::runtime_error {
public:
    Error(ErrorCategory category, const std::string& message)
        : std::runtime_error(message)
        , m_category(category)
    {
    }
    [[nodiscard]] ErrorCategory category() const { return m_category; }

private:
    ErrorCategory m_category;
};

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
