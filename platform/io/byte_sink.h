// Byte output: one abstraction, with a file sink, a memory sink, a sink that appends
// to a caller's vector and a counting sink that knows the current offset. Every
// little-endian writer of the program goes through it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace glyphmill {

/// Where a writer's bytes go. Writes either succeed whole or throw Error.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void Write(std::span<const std::uint8_t> bytes) = 0;
    /// Bytes written so far (the offset of the next byte for sinks without seeking).
    [[nodiscard]] virtual std::uint64_t Position() const = 0;
    /// Moves the write position; only sinks that can seek implement it.
    virtual void Seek(std::uint64_t position);

    void Write(std::string_view text)
    {
        Write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    void WriteU8(std::uint8_t v) { Write(std::span<const std::uint8_t>(&v, 1)); }
    void WriteU16(std::uint16_t v)
    {
        std::uint8_t b[2] = { static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8) };
        Write(b);
    }
    void WriteU32(std::uint32_t v)
    {
        std::uint8_t b[4] = { static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24) };
        Write(b);
    }
    void WriteI16(std::int16_t v) { WriteU16(static_cast<std::uint16_t>(v)); }
    void WriteI32(std::int32_t v) { WriteU32(static_cast<std::uint32_t>(v)); }
};

/// Collects bytes in memory; seeking overwrites.
class MemorySink final : public ByteSink {
public:
    using ByteSink::Write;
    void Write(std::span<const std::uint8_t> bytes) override;
    [[nodiscard]] std::uint64_t Position() const override { return m_pos; }
    void Seek(std::uint64_t position) override;
    [[nodiscard]] const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }
    /// Hands the bytes over and starts empty again.
    [[nodiscard]] std::vector<std::uint8_t> Take()
    {
        m_pos = 0;
        return std::exchange(m_bytes, {});
    }
    [[nodiscard]] std::string Text() const { return std::string(m_bytes.begin(), m_bytes.end()); }
    void Clear()
    {
        m_bytes.clear();
        m_pos = 0;
    }

private:
    std::vector<std::uint8_t> m_bytes;
    std::uint64_t m_pos = 0;
};

/// Appends to a byte vector that someone else owns (a record being assembled, a
/// fixture): the sink's encoding without a copy of the bytes.
class AppendSink final : public ByteSink {
public:
    explicit AppendSink(std::vector<std::uint8_t>& out)
        : m_out(out)
    {
    }
    using ByteSink::Write;
    void Write(std::span<const std::uint8_t> bytes) override { m_out.insert(m_out.end(), bytes.begin(), bytes.end()); }
    [[nodiscard]] std::uint64_t Position() const override { return m_out.size(); }

private:
    std::vector<std::uint8_t>& m_out;
};

/// Passes bytes on and counts them: offsets come from here, not from arithmetic
/// beside the writer.
class CountingSink final : public ByteSink {
public:
    explicit CountingSink(ByteSink& next)
        : m_next(next)
    {
    }
    using ByteSink::Write;
    void Write(std::span<const std::uint8_t> bytes) override
    {
        m_next.Write(bytes);
        m_count += bytes.size();
    }
    [[nodiscard]] std::uint64_t Position() const override { return m_count; }

private:
    ByteSink& m_next;
    std::uint64_t m_count = 0;
};

} // namespace glyphmill
