#pragma once
// Writes a mailbox's filled buffers on a thread of its own, so that the next buffers are filled
// while the last ones go to the file: the system's copy into the file overlaps the conversion.
// Buffers are written in the order they are handed over. Marked parts of a buffer are made into
// their final text on that thread as well (header lines, quoted-printable bodies), which shares
// the conversion's work between the two threads.
//
// The contract between the caller's thread and the writer's thread:
//  - Ownership. The buffer Buffer() returns, and its marks, are the caller's until Hand; from
//    then on the writer's thread's until it has written it and counted it out of the queue
//    (under `lock`). The caller never gets a buffer the thread still holds: Hand waits until one
//    is free. Staging, `formatted` and the formatter's state are the thread's alone.
//  - What crosses. The bytes of a handed-over buffer, its marks (t_Mark: offsets into that one
//    buffer, in order, none past its size: FormatLater asserts it and WriteMarked refuses a mark
//    that is not), the file to write to, and the count of whole messages in it. A mark's own
//    bytes are whatever the caller's formatter reads back (t_UnixMail packs a t_HeaderTexts there
//    with PackHeaderTexts, and its formatter unpacks it with UnpackHeaderTexts).
//  - Back. Whether writing failed and why (`failed`, `error`), and how many messages reached the
//    file (`written`), under `lock`; Hand and Wait report a failure, Reset forgets it.
//  - Locks. `lock` guards the queue and what comes back; `idleLock` guards the idle work and is
//    held while it runs (it may take the CSV reader's read-ahead lock inside); `lock` is never
//    held with `idleLock`. Nothing is called out of this class with `lock` held.
//  - The file. The writer's thread only writes to it; an append's lock file is kept fresh by
//    the file's own thread (MailboxFile.h), however long this one waits for a buffer.
//  - Exceptions. Nothing leaves the thread: an exception while writing fails the write, one in
//    the idle work only ends that work. A thread that cannot be started fails Hand.

#include "platform/MailboxFile.h"

#include <array>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quillmor {

class t_BufferWriter {
public:
    explicit t_BufferWriter(size_t capacity);
    // Waits for the buffers being written, then ends the thread.
    ~t_BufferWriter();
    t_BufferWriter(const t_BufferWriter &) = delete;
    t_BufferWriter &operator=(const t_BufferWriter &) = delete;

    // The buffer to fill, of the capacity given; another one after each Hand.
    [[nodiscard]] char *Buffer() const { return buffers[fillingSlot].data; }
    // Makes the text that goes in place of a mark's bytes, from them and the message's body
    // after them, and says whether the body goes quoted-printable (else as it stands). Called one
    // mark at a time on the writer's thread.
    using Formatter =
        std::function<bool(std::string_view bytes, std::string_view body, std::string &text)>;
    void SetFormatter(Formatter formatter_) { formatter = std::move(formatter_); }
    // Work for the thread while it has no buffer to write, such as reading the input ahead for
    // the caller: called until it says it did nothing, whenever the thread finds nothing waiting.
    // Set and cleared by the caller (null: none) while the thread may be running.
    void SetIdleWork(std::function<bool()> work);
    // Marks `length` bytes of Buffer() at `offset`, and a body of `bodyLength` bytes at
    // `bodyOffset` after them: the formatter's text is written in place of the first, and the
    // body as the formatter says. This takes the making of the header and the body's encoding
    // off the caller's thread. Marks come in the order of their offsets and do not overlap.
    void FormatLater(size_t offset, size_t length, size_t bodyOffset, size_t bodyLength) {
        std::vector<t_Mark> &marks = buffers[fillingSlot].marks;
        assert(offset + length <= bodyOffset && bodyOffset + bodyLength <= capacity &&
               (marks.empty() || marks.back().bodyOffset + marks.back().bodyLength <= offset) &&
               "a mark must lie in the buffer, after the one before it");
        marks.push_back({offset, length, bodyOffset, bodyLength});
    }

    // Hands over the first `size` bytes of Buffer(), which end `messages` whole messages, to be
    // written to `file`, and gives the next buffer to fill once one is free. The thread writes
    // buffers in the order they are handed over. False once a write has failed (nothing more is
    // written then); Error() says why.
    [[nodiscard]] bool Hand(t_MailboxFile &file, size_t size, int64_t messages);
    // Waits until everything handed over has been written; false when a write failed.
    [[nodiscard]] bool Wait();
    // Forgets a failure and the count of messages written, for the next file.
    void Reset();

    // Whether the thread is behind: every buffer but the one being filled waits for it. Work
    // that could go to either thread is better done by the caller then, who would otherwise
    // wait at the next Hand.
    [[nodiscard]] bool Busy() const { return behind.load(std::memory_order_relaxed); }

    // Messages whose bytes all reached the file, so far.
    [[nodiscard]] int64_t MessagesWritten() const;
    // Why a write failed. Call after Hand or Wait said so.
    [[nodiscard]] const std::string &Error() const { return error; }

    static constexpr size_t BUFFERS = 4;

private:
    struct t_Mark {
        size_t offset, length, bodyOffset, bodyLength;
    };
    // The two threads work at once on fields of this object, each on its own: each group of them
    // (a slot, the caller's, the thread's, those under the lock) has cache lines of its own, so
    // that a write by one thread does not take from the other the line it is reading.
    static constexpr size_t LINE = 64;

    // A buffer and its marks.
    struct alignas(LINE) t_Slot {
        char *data = nullptr;
        std::vector<t_Mark> marks;
        // Once handed over: how much, how many messages, to which file.
        size_t size = 0;
        int64_t messages = 0;
        t_MailboxFile *file = nullptr;
    };

    void Run();
    bool WorkWhileIdle();
    // Writes a buffer handed over, its marks made into their text on the way, through `staging`;
    // false on failure.
    bool WriteMarked(t_Slot &slot);
    // With the lock held: waits until at most `most` buffers wait for the thread.
    void WaitQueued(std::unique_lock<std::mutex> &lock, size_t most);
    void SetBehind() { behind.store(queued + 1 >= BUFFERS, std::memory_order_relaxed); }

    const size_t capacity; // of each buffer
    const size_t stagingSize;
    // The buffers, in one block that the system can give as huge pages (see the constructor).
    struct t_FreeBlock {
        void operator()(char *block) const;
    };
    std::unique_ptr<char, t_FreeBlock> block;
    Formatter formatter;
    std::array<t_Slot, BUFFERS> buffers;

    alignas(LINE) size_t fillingSlot = 0; // the caller's; the next after those handed over

    // The thread's.
    alignas(LINE) std::unique_ptr<char[]> staging; // where the marks' texts are put together
    std::string formatted;                         // the formatter's text
    bool failedMark = false;                       // WriteMarked met a mark out of place

    alignas(LINE) std::mutex idleLock; // held while the idle work runs, and to change it
    std::function<bool()> idleWork;

    alignas(LINE) mutable std::mutex lock;
    std::condition_variable changed;
    // The buffers handed over and not yet written, the first of them at `head`.
    size_t head = 0;
    size_t queued = 0;
    std::atomic<bool> behind{false}; // for Busy() without the lock
    bool stopping = false;
    bool failed = false;
    int64_t written = 0;
    std::string error;
    std::thread thread; // started with the first Hand
};

} // namespace quillmor
