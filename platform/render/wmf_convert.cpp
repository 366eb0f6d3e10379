#include "platform/render/wmf_convert.h"

#include "platform/format/wmf_embedded.h"
#include "platform/format/wmf_records.h"
#include "platform/io/errors.h"
#include "platform/render/emf_player.h"
#include "platform/render/wmf_recorder.h"
#include "platform/render/wmf_to_emf.h"

#include "platform/io/file_stream.h"
#include "platform/runtime/codepage.h"

#include <fmt/format.h>

#include <sys/mman.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace glyphmill {

std::vector<std::uint8_t> ConvertWmfToEmf(std::span<const std::uint8_t> wmf, const PlaceableHeader& header)
{
    if (wmf.size() < PlaceableHeaderSize)
        ThrowNotValid("offset 0x0 (0): shorter than the placeable WMF header");
    auto body = wmf.subspan(PlaceableHeaderSize);
    auto records = frame_wmf_records(body);
    if (!records) {
        ByteReader r(body);
        std::uint16_t type = r.u16(), header_size = r.u16();
        ThrowNotValid(r.ok() ? fmt::format("offset 0x16 (22), META_HEADER: type {} (1 or 2 expected), header size {} "
                                           "words (9 expected)",
                                   type, header_size)
                             : "offset 0x16 (22): no room for META_HEADER after the placeable header");
    }
    // A complete, consistent embedded EMF is the picture; anything less falls back to
    // the 16-bit records.
    if (auto emf = ExtractEmbeddedEmf(*records, body); emf && validate_emf(*emf))
        return std::move(*emf);
    return TranslateWmfToEmf(*records, header);
}

void ConvertEmfToWmf(const MetafileContainer& metafile, ByteSink& out)
{
    // The picture is played onto the WMF canvas at its own size, and the EMF itself
    // rides along in comment chunks, as the platform writes it, so that a reader
    // that knows them (this one included) gets it back whole.
    WmfRecorder recorder(metafile.Width(), metafile.Height(), out, &metafile);
    if (!metafile.Empty())
        PlayEnhMetaFile(metafile, recorder, RectI { 0, 0, metafile.Width(), metafile.Height() });
    recorder.Close();
}

std::vector<std::uint8_t> ConvertEmfToWmf(const MetafileContainer& metafile)
{
    MemorySink out;
    ConvertEmfToWmf(metafile, out);
    return out.Take();
}

namespace {

// The 16-bit records as the WMF canvas writes them: in memory up to a bound (written
// out at the end with one call, where a scratch file cost its writes and a copy), the
// rest in a scratch file.
class RecordsSink final : public ByteSink {
public:
    explicit RecordsSink(std::uint64_t held_at_most)
        : m_held_at_most(held_at_most)
    {
    }
    using ByteSink::Write;
    void Write(std::span<const std::uint8_t> bytes) override
    {
        m_pos += bytes.size();
        if (!m_spool && m_held + bytes.size() > m_held_at_most)
            m_spool.emplace();
        if (m_spool) {
            m_spool->Write(bytes);
            return;
        }
        if (m_blocks.empty() || m_blocks.back().room() < bytes.size()) {
            // Growing with what is held, so that a small picture maps little.
            const std::uint64_t grown = std::clamp<std::uint64_t>(m_held, FirstBlockBytes, BlockBytes);
            m_blocks.emplace_back(std::max<std::uint64_t>(bytes.size(), std::min(grown, m_held_at_most - m_held)));
        }
        m_blocks.back().append(bytes);
        m_held += bytes.size();
    }
    [[nodiscard]] std::uint64_t Position() const override { return m_pos; }

    /// Everything written, in order, at `out`'s position.
    void WriteTo(ByteSink& out)
    {
        for (const auto& block : m_blocks)
            out.Write(block.bytes());
        if (!m_spool)
            return;
        // The scratch file's pages are given back behind, a piece at a time.
        const auto spooled = m_spool->Map();
        const std::span<const std::uint8_t> bytes = spooled->Bytes();
        constexpr std::size_t piece = std::size_t { 4 } << 20;
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            const std::size_t end = std::min(bytes.size(), at + piece);
            out.Write(bytes.subspan(at, end - at));
            spooled->Release(at, end);
        }
    }
    /// The same into a spool, whose scratch part the kernel copies. With `release`,
    /// the memory goes as it is written, unmapped on a thread of its own beside the
    /// writes (64 MiB of pages given back were a few ms of the output's end), and
    /// nothing can be written again (`Released`).
    void WriteTo(TSpoolFile& out, bool release = false)
    {
        std::optional<Releaser> releaser;
        if (release && !m_blocks.empty()) {
            try {
                releaser.emplace();
            } catch (const std::system_error&) {
                // No thread to be had: the blocks stay until the sink goes.
            }
        }
        m_released = releaser.has_value(); // set first: a failed write leaves blocks gone
        for (auto& block : m_blocks) {
            out.Write(block.bytes());
            if (releaser)
                releaser->give(std::move(block));
        }
        if (releaser)
            m_blocks.clear();
        if (m_spool)
            out.Append(*m_spool);
    }
    [[nodiscard]] bool Released() const { return m_released; }

private:
    class Block;
    // Takes blocks one by one and unmaps them, until it goes.
    class Releaser {
    public:
        Releaser()
            : m_thread([this] { run(); })
        {
        }
        Releaser(const Releaser&) = delete;
        Releaser& operator=(const Releaser&) = delete;
        ~Releaser()
        {
            {
                std::lock_guard lock(m_mutex);
                m_closing = true;
            }
            m_changed.notify_one();
            m_thread.join();
        }
        void give(Block&& block);

    private:
        void run();
        std::mutex m_mutex;
        std::condition_variable m_changed;
        std::vector<Block> m_given;
        bool m_closing = false;
        std::thread m_thread; // last: started once the rest is made
    };

    // Memory mapped with its pages at once: a fault per page of 64 MiB of records was
    // a few per cent of the WMF thread.
    class Block {
    public:
        explicit Block(std::size_t capacity)
            : m_capacity(capacity)
        {
            void* at = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
            if (at == MAP_FAILED)
                throw std::bad_alloc();
            m_data = static_cast<std::uint8_t*>(at);
        }
        Block(Block&& other) noexcept
            : m_data(std::exchange(other.m_data, nullptr))
            , m_size(other.m_size)
            , m_capacity(other.m_capacity)
        {
        }
        Block(const Block&) = delete;
        Block& operator=(const Block&) = delete;
        Block& operator=(Block&&) = delete;
        ~Block()
        {
            if (m_data)
                ::munmap(m_data, m_capacity);
        }
        [[nodiscard]] std::size_t room() const { return m_capacity - m_size; }
        void append(std::span<const std::uint8_t> bytes)
        {
            std::memcpy(m_data + m_size, bytes.data(), bytes.size());
            m_size += bytes.size();
        }
        [[nodiscard]] std::span<const std::uint8_t> bytes() const { return { m_data, m_size }; }

    private:
        std::uint8_t* m_data = nullptr;
        std::size_t m_size = 0, m_capacity;
    };

    static constexpr std::size_t FirstBlockBytes = std::size_t { 64 } << 10, BlockBytes = std::size_t { 4 } << 20;
    std::uint64_t m_held_at_most;
    std::vector<Block> m_blocks;
    std::uint64_t m_held = 0, m_pos = 0;
    std::optional<TSpoolFile> m_spool;
    bool m_released = false;
};

void RecordsSink::Releaser::give(Block&& block)
{
    {
        std::lock_guard lock(m_mutex);
        m_given.push_back(std::move(block));
    }
    m_changed.notify_one();
}

void RecordsSink::Releaser::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_closing || !m_given.empty(); });
        std::vector<Block> taken;
        taken.swap(m_given);
        const bool last = m_closing;
        lock.unlock();
        taken.clear(); // unmapped outside the lock
        lock.lock();
        if (last && m_given.empty())
            return;
    }
}

} // namespace

struct ConcurrentWmfConversion::State {
    using Piece = std::shared_ptr<std::vector<std::uint8_t>>; // read only once handed over

    explicit State(std::uint64_t records_in_memory)
        : records(records_in_memory)
    {
    }

    EmfHeaderInfo header;
    std::int32_t width = 0, height = 0; // the recording's, as its container will say
    RecordsSink records;                 // the WMF's records, after its front
    std::optional<WmfRecorder> wmf;
    std::optional<EmfStreamPlayer> player;
    std::unique_ptr<TSpoolFile> output; // the output's temporary file, or null
    bool into_output = false;           // there was one (`output` is moved at the end)
    std::optional<EmbeddedEmfChunkStream> chunks;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Piece> pieces;   // for the player
    std::deque<Piece> to_write; // for the chunks' writer
    bool closing = false;       // no more pieces come
    bool failed = false;        // the player gave up, or the recorder could not hand over
    bool done = false;          // the player finished
    bool write_failed = false;  // the chunks' writer gave up
    bool flushed = false;       // the chunks' writer has put every piece in the file
    bool written = false;       // and their fields
    std::exception_ptr error;
    std::thread thread, writer;

    // The recording's writes into its own sink, in order, whatever becomes of the
    // conversion: the recording must stay whole for the usual conversion.
    ByteSink* spool = nullptr;    // taken over until Written
    std::deque<Piece> to_spool;   // for the spooler
    bool spool_closing = false;   // no more pieces come for it
    bool spooler_started = false; // set once, under the lock: others read it
    bool spooler_waits = false;
    std::exception_ptr spool_error; // the first failed write; the rest are not made
    std::thread spooler;

    // Pieces wait at most this many for each thread: the recorder waits beyond it, so
    // that a slower thread never holds the recording in memory, until they are down to
    // half (a wake-up per piece taken was a system call on both sides each time).
    static constexpr std::size_t MaxPieces = 16, ResumeAt = MaxPieces / 2, WakeWriterAt = 4;
    bool recorder_waits = false, player_waits = false, writer_waits = false;
    std::vector<Piece> spare; // pieces both threads are done with, kept for their memory

    void run(int code_page);
    void write(TSpoolFile& out); // `output`, which the main thread may move meanwhile
    void write_spool();
    // The spooler's pieces written and the thread gone; its error, if any, rethrown.
    void join_spooler()
    {
        if (spooler.joinable()) {
            {
                std::lock_guard lock(mutex);
                spool_closing = true;
                changed.notify_all();
            }
            spooler.join();
        }
        if (spool_error)
            std::rethrow_exception(std::exchange(spool_error, nullptr));
    }
    [[nodiscard]] bool spooling() const { return spooler_started && !spool_closing; }
    void join_writer()
    {
        if (!writer.joinable())
            return;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [this] { return written || write_failed; });
        }
        writer.join();
    }
    [[nodiscard]] bool writing() const { return into_output && !write_failed; }
    [[nodiscard]] bool room(std::size_t waiting) const
    {
        return pieces.size() < waiting && (!writing() || to_write.size() < waiting)
            && (!spooling() || to_spool.size() < waiting);
    }
    // Under the lock: a consumer takes the next piece and gives back the one it is
    // done with, which the recorder fills again when the other is done with it too.
    Piece take(std::deque<Piece>& queue, Piece finished)
    {
        if (finished && finished.use_count() == 1 && spare.size() < 2 * MaxPieces)
            spare.push_back(std::move(finished));
        finished.reset();
        Piece next = std::move(queue.front());
        queue.pop_front();
        if (recorder_waits && room(ResumeAt + 1))
            changed.notify_all();
        return next;
    }
    // Under the lock: the player's or the writer's next piece into `taken`, once
    // `wake_at` of them wait; false once the conversion failed, or is closing and
    // the queue is empty.
    bool next(std::unique_lock<std::mutex>& lock, std::deque<Piece>& queue, bool& waits, std::size_t wake_at, Piece& taken)
    {
        if (!failed && !closing && queue.empty()) {
            waits = true;
            changed.wait(lock, [&] { return failed || closing || queue.size() >= wake_at; });
            waits = false;
        }
        if (failed || queue.empty())
            return false;
        taken = take(queue, std::move(taken));
        return true;
    }
    void fail()
    {
        std::lock_guard lock(mutex);
        failed = true;
        pieces.clear();
        to_write.clear();
        changed.notify_all();
    }
};

void ConcurrentWmfConversion::State::run(int code_page)
{
    // Per-thread settings of the conversion, as the recording's thread has them.
    SetAnsiCodePage(code_page);
    try {
        bool playing = true;
        Piece taken;
        for (;;) {
            {
                std::unique_lock lock(mutex);
                if (!next(lock, pieces, player_waits, 1, taken)) {
                    if (failed)
                        return;
                    break; // closing
                }
            }
            // Whole records, as the writer hands them over.
            const std::span<const std::uint8_t> piece(*taken);
            std::size_t at = 0;
            while (at < piece.size()) {
                if (piece.size() - at < 8)
                    throw Error(ErrorCategory::Convert, "A recorded piece ends inside a record");
                const EmfRecord head(piece.subspan(at, 8));
                const std::uint32_t size = head.u32(4);
                if (size < 8 || size % 4 != 0 || size > piece.size() - at)
                    throw Error(ErrorCategory::Convert, "A recorded record does not fit its piece");
                if (playing)
                    playing = player->Play(EmfRecord(piece.subspan(at, size)));
                at += size;
            }
        }
        player->Finish();
        wmf->Close();
        std::lock_guard lock(mutex);
        done = true;
        changed.notify_all();
    } catch (...) {
        std::lock_guard lock(mutex);
        error = std::current_exception();
        failed = true;
        pieces.clear();
        to_write.clear();
        changed.notify_all();
    }
}

void ConcurrentWmfConversion::State::write(TSpoolFile& out)
{
    // The spool is the main thread's again once `flushed` is set; from then on this
    // thread only overwrites the chunks' fields, which the main thread does not touch.
    try {
        Piece taken;
        for (;;) {
            {
                std::unique_lock lock(mutex);
                // Woken for a few pieces at a time.
                if (!next(lock, to_write, writer_waits, WakeWriterAt, taken))
                    break;
            }
            chunks->Append(*taken);
        }
        bool given_up = false;
        out.Flush();
        {
            std::lock_guard lock(mutex);
            flushed = true;
            given_up = failed;
            changed.notify_all();
        }
        // The fields, while the main thread writes the 16-bit records after the chunks.
        if (!given_up)
            chunks->WriteFields([&out](std::uint64_t begin, std::uint64_t end,
                                    const std::function<void(std::span<std::uint8_t>)>& change) { out.Patch(begin, end, change); });
        std::lock_guard lock(mutex);
        written = true;
        changed.notify_all();
    } catch (...) {
        // A write that fails here (a full disk) is left to the usual write, which
        // reports it as it always has.
        std::lock_guard lock(mutex);
        write_failed = true;
        to_write.clear();
        changed.notify_all();
    }
}

void ConcurrentWmfConversion::State::write_spool()
{
    Piece taken;
    for (;;) {
        {
            std::unique_lock lock(mutex);
            if (!spool_closing && to_spool.empty()) {
                spooler_waits = true;
                changed.wait(lock, [this] { return spool_closing || to_spool.size() >= WakeWriterAt; });
                spooler_waits = false;
            }
            if (to_spool.empty())
                break; // closing
            taken = take(to_spool, std::move(taken));
            if (spool_error)
                continue; // the recording fails on the main thread
        }
        try {
            spool->Write(*taken);
        } catch (...) {
            std::lock_guard lock(mutex);
            spool_error = std::current_exception();
        }
    }
    std::lock_guard lock(mutex);
    if (taken && taken.use_count() == 1 && spare.size() < 2 * MaxPieces)
        spare.push_back(std::move(taken));
}

ConcurrentWmfConversion::ConcurrentWmfConversion(EmfRecorder& recorder, std::unique_ptr<TSpoolFile> output,
    std::uint64_t records_in_memory)
    : m_state(std::make_unique<State>(records_in_memory))
{
    State& s = *m_state;
    s.header = recorder.PlaybackHeader();
    emf_pixel_size(s.header, s.width, s.height);
    s.wmf.emplace(WmfRecorder::EmbedAtEnd {}, s.width, s.height, s.records);
    s.player.emplace(s.header, *s.wmf, RectI { 0, 0, s.width, s.height });
    s.thread = std::thread([&s, code_page = AnsiCodePage()] { s.run(code_page); });
    if (output) {
        s.output = std::move(output);
        s.into_output = true;
        s.output->Seek(WmfRecorder::ChunksAt);
        s.chunks.emplace(*s.output);
        s.writer = std::thread([&s, &out = *s.output] { s.write(out); });
    }
    recorder.Listen(this);
}

ConcurrentWmfConversion::~ConcurrentWmfConversion()
{
    m_state->fail();
    if (m_state->thread.joinable())
        m_state->thread.join();
    m_state->join_writer();
    try {
        m_state->join_spooler();
    } catch (...) {
        // A recording left unfinished: nobody reads it any more.
    }
}

bool ConcurrentWmfConversion::TakeWrites(ByteSink& sink)
{
    State& s = *m_state;
    if (s.spooler.joinable() || s.spool)
        return false;
    s.spool = &sink;
    {
        std::lock_guard lock(s.mutex);
        s.spooler_started = true;
    }
    try {
        s.spooler = std::thread([&s] { s.write_spool(); });
    } catch (const std::system_error&) {
        // No thread to be had: the writer keeps its writes.
        std::lock_guard lock(s.mutex);
        s.spooler_started = false;
        s.spool = nullptr;
        return false;
    }
    return true;
}

void ConcurrentWmfConversion::Written()
{
    State& s = *m_state;
    struct Release {
        State& s;
        ~Release() { s.spool = nullptr; }
    } release { s };
    s.join_spooler();
}

void ConcurrentWmfConversion::Records(std::span<const std::uint8_t> records)
{
    State& s = *m_state;
    State::Piece piece;
    bool by_hand = false; // the recording's write is made here, after the spooler's
    {
        std::unique_lock lock(s.mutex);
        if (!s.failed && !s.room(State::MaxPieces)) {
            s.recorder_waits = true;
            s.changed.wait(lock, [&s] { return s.failed || s.room(State::ResumeAt + 1); });
            s.recorder_waits = false;
        }
        by_hand = s.spool && (s.failed || s.closing || s.spool_error || !s.spooling());
        if ((s.failed || s.closing) && !s.spool)
            return;
        if (!s.spare.empty()) {
            piece = std::move(s.spare.back());
            s.spare.pop_back();
        }
    }
    if (by_hand) {
        // The conversion has given up (or the spooler has): the pieces before this one
        // go first, then this one the usual way.
        s.join_spooler();
        s.spool->Write(records);
        return;
    }
    // Copied outside the lock, which the threads take for their next piece.
    if (piece)
        piece->assign(records.begin(), records.end());
    else
        piece = std::make_shared<std::vector<std::uint8_t>>(records.begin(), records.end());
    std::lock_guard lock(s.mutex);
    if (s.spool)
        s.to_spool.push_back(piece);
    if (s.spooler_waits && s.to_spool.size() >= State::WakeWriterAt)
        s.changed.notify_all();
    if (s.failed || s.closing)
        return;
    if (s.writing())
        s.to_write.push_back(piece);
    s.pieces.push_back(std::move(piece));
    if ((s.player_waits && s.pieces.size() == 1) || (s.writer_waits && s.to_write.size() >= State::WakeWriterAt))
        s.changed.notify_all();
}

void ConcurrentWmfConversion::Spilled() { m_state->fail(); }

bool ConcurrentWmfConversion::Ready(const MetafileContainer& recorded)
{
    State& s = *m_state;
    {
        std::unique_lock lock(s.mutex);
        s.closing = true;
        s.changed.notify_all();
        s.changed.wait(lock, [&s] { return s.failed || s.done; });
    }
    s.thread.join();
    if (s.failed || recorded.Empty() || !foreseen(s, recorded)) {
        s.fail();
        s.join_writer();
        s.output.reset(); // its temporary file goes at once
        return false;
    }
    return true;
}

bool ConcurrentWmfConversion::foreseen(const State& s, const MetafileContainer& recorded)
{
    // What the thread's player was given must be what ConvertEmfToWmf's is given.
    const EmfHeaderInfo h = recorded.Header();
    const EmfHeaderInfo& p = s.header;
    return h.frame_left == p.frame_left && h.frame_top == p.frame_top && h.frame_right == p.frame_right
        && h.frame_bottom == p.frame_bottom && h.handles == p.handles && h.device_cx == p.device_cx
        && h.device_cy == p.device_cy && h.millimeters_cx == p.millimeters_cx && h.millimeters_cy == p.millimeters_cy
        && p.frame_right > p.frame_left && p.frame_bottom > p.frame_top && recorded.Width() == s.width
        && recorded.Height() == s.height;
}

std::unique_ptr<TSpoolFile> ConcurrentWmfConversion::WriteInPlace(const MetafileContainer& recorded)
{
    State& s = *m_state;
    if (!s.output)
        return nullptr;
    std::unique_ptr<TSpoolFile> output = std::move(s.output);
    // Declared after `output`: the writer is joined before the spool can go.
    struct JoinWriter {
        State& s;
        ~JoinWriter() { s.join_writer(); }
    } join { s };
    bool write_failed = false;
    {
        std::unique_lock lock(s.mutex);
        s.changed.wait(lock, [&s] { return s.flushed || s.write_failed; });
        write_failed = s.write_failed;
    }
    const std::span<const std::uint8_t> emf = recorded.EmfBytes();
    if (write_failed || s.chunks->Appended() != emf.size())
        return nullptr;
    try {
        output->Seek(WmfRecorder::ChunksAt + s.chunks->Bytes());
        s.records.WriteTo(*output, true); // a failure from here on is converted anew
        output->Flush(); // beside the writer's patches, not after them
        // Then the fields the writer has not got to yet.
        const TSpoolFile& out = *output;
        s.chunks->WriteFields([&out](std::uint64_t begin, std::uint64_t end,
                                  const std::function<void(std::span<std::uint8_t>)>& change) { out.Patch(begin, end, change); });
        s.join_writer();
        if (s.write_failed)
            return nullptr;
        // The recorder completed its header after handing it over: the first chunk is
        // written again from the recording as it ended.
        s.chunks->ReplaceFirst(emf.first(std::min(emf.size(), MaxChunkSize)),
            [&out](std::uint64_t at, std::span<const std::uint8_t> bytes) { out.Overwrite(at, bytes); });
    } catch (const Error&) {
        // As a failed write on the writer's thread: the temporary file goes, and the
        // usual write makes the file or reports what it meets.
        return nullptr;
    }
    s.wmf->CompleteAroundChunks(*output, *s.chunks);
    return output;
}

void ConcurrentWmfConversion::Write(const MetafileContainer& recorded, ByteSink& out)
{
    State& s = *m_state;
    if (s.records.Released()) {
        // The records went after they were written in place, and that write failed
        // after them: the usual conversion, to the same bytes.
        ConvertEmfToWmf(recorded, out);
        return;
    }
    s.wmf->WriteMetafile(out, &recorded, [&s](ByteSink& to) { s.records.WriteTo(to); });
}

} // namespace glyphmill
