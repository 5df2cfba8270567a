#pragma once
// Writes a mailbox's filled buffers on a thread of its own, so that the next buffer is filled
// while the last one goes to the file: the system's copy into the file overlaps the conversion.
// Buffers are written in the order they are handed over.

#include "platform/MailboxFile.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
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
    [[nodiscard]] char *Buffer() const { return filling.get(); }
    // Marks `length` bytes of Buffer() at `offset` as a body to be written quoted-printable: the
    // thread encodes them as it writes, which takes the encoding off the caller's thread. Marks
    // come in the order of their offsets and do not overlap.
    void EncodeLater(size_t offset, size_t length) { fillingBodies.push_back({offset, length}); }

    // Hands over the first `size` bytes of Buffer(), which end `messages` whole messages, to be
    // written to `file`. Waits while the buffer handed over before is still being written. False
    // once a write has failed (nothing more is written then); Error() says why.
    [[nodiscard]] bool Hand(t_MailboxFile &file, size_t size, int64_t messages);
    // Waits until everything handed over has been written; false when a write failed.
    [[nodiscard]] bool Wait();
    // Forgets a failure and the count of messages written, for the next file.
    void Reset();

    // Messages whose bytes all reached the file, so far.
    [[nodiscard]] int64_t MessagesWritten() const;
    // Why a write failed. Call after Hand or Wait said so.
    [[nodiscard]] const std::string &Error() const { return error; }

private:
    void Run();
    struct t_Span {
        size_t offset, length;
    };
    // Writes the buffer handed over with its bodies encoded, through `staging`; false on failure.
    bool WriteEncoded(t_MailboxFile &target, const char *data, size_t bytes);
    // With the lock held: waits until the thread holds no buffer.
    void WaitIdle(std::unique_lock<std::mutex> &lock);

    const size_t capacity;
    const size_t stagingSize;
    std::unique_ptr<char[]> filling;
    std::unique_ptr<char[]> handed; // being written, or free for the next Hand
    std::vector<t_Span> fillingBodies, handedBodies;
    std::unique_ptr<char[]> staging; // where encoded bodies are put together with their headers

    mutable std::mutex lock;
    std::condition_variable changed;
    // The buffer handed to the thread, while it is there: the file, how much, how many messages.
    t_MailboxFile *file = nullptr;
    size_t size = 0;
    int64_t messages = 0;
    bool busy = false;
    bool stopping = false;
    bool failed = false;
    int64_t written = 0;
    std::string error;
    std::thread thread; // started with the first Hand
};
