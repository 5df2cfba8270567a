#pragma once
// Writes a mailbox's filled buffers on a thread of its own, so that the next buffer is filled
// while the last one goes to the file: the system's copy into the file overlaps the conversion.
// Buffers are written in the order they are handed over. Marked parts of a buffer are made into
// their final text on that thread as well (header lines, quoted-printable bodies), which shares
// the conversion's work between the two threads.

#include "platform/MailboxFile.h"

#include <atomic>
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

class t_BufferWriter {
public:
    explicit t_BufferWriter(size_t capacity);
    // Waits for the buffer being written, then ends the thread.
    ~t_BufferWriter();
    t_BufferWriter(const t_BufferWriter &) = delete;
    t_BufferWriter &operator=(const t_BufferWriter &) = delete;

    // The buffer to fill, of the capacity given; another one after each Hand.
    [[nodiscard]] char *Buffer() const { return filling; }
    // Makes the text that goes in place of a mark's bytes, from them and the message's body
    // after them, and says whether the body goes quoted-printable (else as it stands). Called one
    // mark at a time on the writer's thread, and on the caller's while it waits in Hand
    // (`writerThread` says which).
    using Formatter = std::function<bool(std::string_view bytes, std::string_view body,
                                         std::string &text, bool writerThread)>;
    void SetFormatter(Formatter formatter_) { formatter = std::move(formatter_); }
    // Marks `length` bytes of Buffer() at `offset`, and a body of `bodyLength` bytes at
    // `bodyOffset` after them: the formatter's text is written in place of the first, and the
    // body as the formatter says. This takes the making of the header and the body's encoding
    // off the caller's thread. Marks come in the order of their offsets and do not overlap.
    void FormatLater(size_t offset, size_t length, size_t bodyOffset, size_t bodyLength) {
        fillingMarks.push_back({offset, length, bodyOffset, bodyLength, 0});
    }

    // Hands over the first `size` bytes of Buffer(), which end `messages` whole messages, to be
    // written to `file`. While the buffer handed over before is still being written, makes its
    // marks' texts here, from the first, rather than wait idle, then waits for it. False
    // once a write has failed (nothing more is written then); Error() says why.
    [[nodiscard]] bool Hand(t_MailboxFile &file, size_t size, int64_t messages);
    // Waits until everything handed over has been written; false when a write failed.
    [[nodiscard]] bool Wait();
    // Forgets a failure and the count of messages written, for the next file.
    void Reset();

    // Whether the thread is still at work on the buffer handed over last: work that could go to
    // either thread is better done by the caller then, who would otherwise wait at the next Hand.
    [[nodiscard]] bool Busy() const { return working.load(std::memory_order_relaxed); }

    // Messages whose bytes all reached the file, so far.
    [[nodiscard]] int64_t MessagesWritten() const;
    // Why a write failed. Call after Hand or Wait said so.
    [[nodiscard]] const std::string &Error() const { return error; }

private:
    void Run();
    struct t_Mark {
        size_t offset, length, bodyOffset, bodyLength;
        size_t doneEnd; // where the mark's text ends in the done area, once made by the caller
    };
    // The caller's share of the work: the marks of the buffer being filled, in order, made into
    // their text in the done area while the thread is busy.
    void HelpWhileBusy();

    // Writes the buffer handed over with its marks done, through `staging`; false on failure.
    bool WriteMarked(t_MailboxFile &target, const char *data, size_t bytes);
    // With the lock held: waits until the thread holds no buffer.
    void WaitIdle(std::unique_lock<std::mutex> &lock);

    const size_t capacity;
    const size_t stagingSize;
    // Both buffers, in one block that the system can give as huge pages (see the constructor).
    struct t_FreeBlock {
        void operator()(char *block) const;
    };
    std::unique_ptr<char, t_FreeBlock> block;
    char *filling;
    char *handed; // being written, or free for the next Hand
    std::vector<t_Mark> fillingMarks, handedMarks;
    std::unique_ptr<char[]> staging; // where the marks' texts are put together with the rest
    Formatter formatter;
    std::string formatted; // the formatter's text, on the thread
    // Marks whose text the caller made, at the start of fillingMarks and handedMarks, and where
    // it went: a done area each, of DONE_SIZE bytes.
    size_t fillingDone = 0, handedDone = 0;
    std::unique_ptr<char[]> fillingArea, handedArea;
    size_t areaUsed = 0;
    size_t helpedEnd = 0;        // where the last mark made by the caller ends in the buffer
    std::string helperFormatted; // the formatter's text, on the caller's thread

    mutable std::mutex lock;
    std::condition_variable changed;
    // The buffer handed to the thread, while it is there: the file, how much, how many messages.
    t_MailboxFile *file = nullptr;
    size_t size = 0;
    int64_t messages = 0;
    bool busy = false;
    std::atomic<bool> working{false}; // busy, for Busy() without the lock
    bool stopping = false;
    bool failed = false;
    int64_t written = 0;
    std::string error;
    std::thread thread; // started with the first Hand
};
