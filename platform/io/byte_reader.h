// Bounded little-endian reading of untrusted bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace glyphmill {

/// Reads little-endian values from a byte span. Every primitive checks before it
/// reads; a read past the end returns 0 and sets a sticky failure flag, so parsing
/// code checks `ok()` once per record instead of after every field.
class ByteReader {
public:
    ByteReader() = default;
    explicit ByteReader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    [[nodiscard]] std::uint8_t u8() { return static_cast<std::uint8_t>(take(1)); }
    [[nodiscard]] std::uint16_t u16() { return static_cast<std::uint16_t>(take(2)); }
    [[nodiscard]] std::uint32_t u32() { return static_cast<std::uint32_t>(take(4)); }
    [[nodiscard]] std::int16_t i16() { return static_cast<std::int16_t>(u16()); }
    [[nodiscard]] std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    [[nodiscard]] float f32()
    {
        std::uint32_t bits = u32();
        float value;
        static_assert(sizeof value == sizeof bits);
        __builtin_memcpy(&value, &bits, sizeof value);
        return value;
    }

    /// A bounded view of the next `n` bytes; fails (and returns an empty reader)
    /// when fewer remain.
    [[nodiscard]] ByteReader sub(std::size_t n)
    {
        if (!m_ok || n > remaining()) {
            m_ok = false;
            return ByteReader {};
        }
        ByteReader result(m_bytes.subspan(m_pos, n));
        m_pos += n;
        return result;
    }

    /// The next `n` bytes as a span, or an empty span (and failure) when fewer remain.
    [[nodiscard]] std::span<const std::uint8_t> bytes(std::size_t n)
    {
        if (!m_ok || n > remaining()) {
            m_ok = false;
            return {};
        }
        auto result = m_bytes.subspan(m_pos, n);
        m_pos += n;
        return result;
    }

    void skip(std::size_t n)
    {
        if (!m_ok || n > remaining()) {
            m_ok = false;
            return;
        }
        m_pos += n;
    }

    /// Moves to an absolute offset within the view; past the end is a failure.
    void seek(std::size_t offset)
    {
        if (offset > m_bytes.size()) {
            m_ok = false;
            return;
        }
        m_pos = offset;
    }

    [[nodiscard]] bool ok() const { return m_ok; }
    [[nodiscard]] std::size_t position() const { return m_pos; }
    [[nodiscard]] std::size_t size() const { return m_bytes.size(); }
    [[nodiscard]] std::size_t remaining() const { return m_bytes.size() - m_pos; }
    [[nodiscard]] std::span<const std::uint8_t> data() const { return m_bytes; }

private:
    std::uint64_t take(std::size_t n)
    {
        if (!m_ok || n > remaining()) {
            m_ok = false;
            return 0;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < n; ++i)
            value |= static_cast<std::uint64_t>(m_bytes[m_pos + i]) << (8 * i);
        m_pos += n;
        return value;
    }

    std::span<const std::uint8_t> m_bytes;
    std::size_t m_pos = 0;
    bool m_ok = true;
};

/// Multiplies two sizes; false when the product overflows or exceeds `limit`.
[[nodiscard]] inline bool checked_multiply(std::size_t a, std::size_t b, std::size_t& out,
    std::size_t limit = SIZE_MAX)
{
    if (a != 0 && b > limit / a)
        return false;
    out = a * b;
    return out <= limit;
}

} // namespace glyphmill
