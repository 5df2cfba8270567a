#pragma once
// Reads a mailbox back from its file while it is written, and checks every message against the
// meaning taken from it when it was made (MessageCheck.h), so that what the run keeps is known
// to hold what the export held.
//
// The contract between the run's thread and the reading thread:
//  - What crosses: the meanings of the messages handed to the writer, in the order handed, in a
//    ring of RING slots. The run's thread fills slot `made % RING` and then counts it made
//    (`made` is atomic: a release store after the slot is filled, an acquire load before the
//    reading thread reads it); the reading thread reads slot `next % RING` once `made` is past
//    it, and counts the slots before `next` checked under `lock`, for CHECKED_BATCH messages at
//    once or before it waits; a slot is filled again only after that. A meaning goes in before
//    its message goes to the writer, so that a message read from the file always has its
//    meaning waiting.
//  - The file: the reading thread only reads what t_MailboxFile::WrittenSize() has counted, with
//    ReadWritten; the file is committed or rolled back only after Finish or Abandon.
//  - Back: the first difference or fault, under `lock`; Failed() is one atomic load.
//  - Waits: the run's thread waits while the ring is full (the reading thread is RING messages
//    behind), the reading thread while the writer has written nothing new; both see stops.

#include "mailbox/UnixMail.h"
#include "platform/MailboxFile.h"
#include "readback/MessageCheck.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillmor {

struct t_ReadBackResult {
    bool ok = false;
    int64_t messages = 0; // read back and found as made
    // Where it was not: "Record 7: the subject read back is 'x', where the export has 'y'", or
    // why the mailbox could not be read back.
    std::string problem;
};

class t_ReadBack {
public:
    // The fewest bytes a message takes in the mailbox: its separator, From, Date, MIME and
    // Message-ID lines alone are more.
    static constexpr size_t SMALLEST_MESSAGE = 256;
    // At most this many messages are made and not yet read back: twice what a write buffer
    // holds (and 256 at the least), so that the oldest of them is always in the file by the
    // time the ring is full.
    static constexpr size_t RING =
        std::max<size_t>(256, 2 * (t_UnixMail::BUFFER_SIZE / SMALLEST_MESSAGE));
    // A run's thread that waits for room is woken when this many slots are free: fewer than
    // RING less a write buffer's messages, so that the reading never waits for a message that
    // is still in the buffer being filled.
    static constexpr size_t ROOM_BATCH = RING / 8;
    static_assert(RING - ROOM_BATCH > t_UnixMail::BUFFER_SIZE / SMALLEST_MESSAGE);
    // The reading thread counts its checked messages under the lock this many at a time.
    static constexpr int64_t CHECKED_BATCH = 64;

    explicit t_ReadBack(t_MailboxFile &file);
    // Abandons the reading.
    ~t_ReadBack();
    t_ReadBack(const t_ReadBack &) = delete;
    t_ReadBack &operator=(const t_ReadBack &) = delete;

    // Takes the meaning of the next message handed to the writer; starts the reading thread with
    // the first. False where it cannot be taken (the reading failed, or a stop came while the
    // ring was full).
    [[nodiscard]] bool Expect(const t_WrittenMessage &written, int64_t record);
    // Whether the reading has found a difference or a fault.
    [[nodiscard]] bool Failed() const { return failed.load(std::memory_order_acquire); }
    // Once every message is in the file (t_UnixMail::WriteOut): reads the rest and says how it
    // went.
    [[nodiscard]] t_ReadBackResult Finish();
    // Stops the reading, for a run that ends without its mailbox.
    void Abandon();

private:
    void Read();
    size_t Source(char *buffer, size_t size);
    void Fail(std::string problem);
    void Stop();
    void StartReading();
    // Counts the messages before `next` checked (under `lock`).
    void PublishChecked();

    t_MailboxFile &file;
    // RING slots, each made when first filled, so that a short run costs little; the slots stay
    // where they are while the other thread reads one.
    std::vector<std::unique_ptr<t_Meaning>> ring{RING};
    std::atomic<int64_t> made{0}; // written by the run's thread only
    int64_t checked = 0; // under `lock`
    int64_t checkedSeen = 0;      // `checked` as the run's thread last saw it; that thread's
    int64_t next = 0;             // the next meaning to check; the reading thread's
    int64_t checkedPublished = 0; // `checked` as the reading thread last set it; that thread's
    bool finishing = false; // every message is in the file; under `lock`
    bool stopping = false;  // under `lock`
    std::mutex lock;
    std::condition_variable roomFreed; // told when `checked` moves and the run's thread waits
    std::condition_variable told;      // told when `finishing` or `stopping` is set
    bool waitingForRoom = false;
    std::atomic<bool> failed{false};
    std::string problem; // under `lock`
    uint64_t offset = 0; // the reading thread's
    std::thread thread;
};

} // namespace quillmor
