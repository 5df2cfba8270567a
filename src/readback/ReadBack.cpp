#include "readback/ReadBack.h"

#include "platform/QuotedValue.h"
#include "platform/System.h"
#include "readback/MailboxReader.h"

#include <chrono>
#include <new>
#include <system_error>

namespace quillmor {

namespace {

// How long the reading thread waits for the writer before it looks again: the writer's buffers
// are half a MiB, so it rarely waits twice for one.
constexpr std::chrono::milliseconds WAIT_FOR_WRITER{1};

// Asks the processor for a meaning's cache lines ahead of its use, to be read or (`write`) to
// be filled, where the compiler can.
template <bool write> void Prefetch(const t_Meaning *meaning) {
#if defined(__GNUC__)
    if (meaning == nullptr)
        return;
    const char *const bytes = reinterpret_cast<const char *>(meaning);
    for (size_t at = 0; at < sizeof(t_Meaning); at += 64)
        __builtin_prefetch(bytes + at, write ? 1 : 0);
#else
    (void)meaning;
#endif
}

std::string DifferenceText(const t_Meaning &expected, const t_Meaning &found,
                           const t_Difference &difference) {
    const size_t p = static_cast<size_t>(difference.part);
    std::string text = "Record " + std::to_string(expected.record) + ": " +
                       std::string(PartName(difference.part)) + " read back is " +
                       QuotedValue(difference.found) + ", where the export has " +
                       QuotedValue(difference.expected);
    if (difference.found == difference.expected)
        text += " (they differ after their first " + std::to_string(PART_START) + " bytes: " +
                std::to_string(found.parts[p].size) + " bytes read back, " +
                std::to_string(expected.parts[p].size) + " made)";
    return text;
}

} // namespace

t_ReadBack::t_ReadBack(t_MailboxFile &file_) : file(file_) {}

t_ReadBack::~t_ReadBack() {
    Abandon();
    ReleaseMeaningScratch(); // the run's thread's, which made the meanings
}

void t_ReadBack::Fail(std::string why) {
    std::lock_guard<std::mutex> guard(lock);
    if (problem.empty())
        problem = std::move(why);
    failed.store(true, std::memory_order_release);
    roomFreed.notify_all();
}

bool t_ReadBack::Expect(const t_WrittenMessage &written, int64_t record) {
    if (Failed())
        return false;
    // `checked` only grows: while the count last seen leaves room, there is room.
    if (made - checkedSeen >= static_cast<int64_t>(RING)) {
        std::unique_lock<std::mutex> guard(lock);
        while (made - checked >= static_cast<int64_t>(RING)) {
            if (failed.load() || StopRequested())
                return false;
            waitingForRoom = true;
            roomFreed.wait_for(guard, std::chrono::milliseconds(100));
            waitingForRoom = false;
        }
        checkedSeen = checked;
    }
    // The slot is the run's thread's until it is counted made.
    const int64_t at = made.load(std::memory_order_relaxed);
    std::unique_ptr<t_Meaning> &slot = ring[static_cast<size_t>(at % static_cast<int64_t>(RING))];
    if (!slot)
        slot = std::make_unique<t_Meaning>();
    MeaningOfWritten(written, record, *slot);
    // The next slot was last read by the other thread: it is fetched while this message is
    // written.
    Prefetch<true>(ring[static_cast<size_t>((at + 1) % static_cast<int64_t>(RING))].get());
    // Counted without the lock, which the run's thread then takes only to wait for room.
    made.store(made.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    // Once the writer has written: its thread first, so that a system without threads to give
    // says so of the writer's.
    if (!thread.joinable() && file.WrittenSize() > 0)
        StartReading();
    return !Failed();
}

void t_ReadBack::StartReading() {
    try {
        thread = std::thread([this] { Read(); });
    } catch (const std::system_error &) {
        Fail("the system gave no thread to read the mailbox back with");
    }
}

size_t t_ReadBack::Source(char *buffer, size_t size) {
    for (;;) {
        std::string error;
        const int64_t n = file.ReadWritten(offset, buffer, size, error);
        if (n < 0) {
            Fail("the mailbox cannot be read back: " + error);
            return 0;
        }
        if (n > 0) {
            offset += static_cast<uint64_t>(n);
            return static_cast<size_t>(n);
        }
        std::unique_lock<std::mutex> guard(lock);
        if (stopping)
            return 0;
        // The messages before the one being read are checked: the run's thread may fill their
        // slots while this one waits.
        PublishChecked();
        // Every write had returned before `finishing` was set: what is not there now never comes.
        if (finishing && offset >= file.WrittenSize())
            return 0;
        told.wait_for(guard, WAIT_FOR_WRITER);
    }
}

void t_ReadBack::PublishChecked() {
    checked = next;
    // The run's thread is woken once a batch of slots is free, not for each: a wake for every
    // message would cost more than reading it.
    if (waitingForRoom && made - checked <= static_cast<int64_t>(RING - ROOM_BATCH))
        roomFreed.notify_all();
}

void t_ReadBack::Read() {
    const struct t_Release {
        ~t_Release() { ReleaseMeaningScratch(); }
    } release;
    // What was checked is counted in `checked` on every way out.
    const struct t_Published {
        t_ReadBack &self;
        ~t_Published() {
            std::lock_guard<std::mutex> guard(self.lock);
            self.checked = self.next;
            self.roomFreed.notify_all();
        }
    } published{*this};
    try {
        t_MailboxReader reader([this](char *buffer, size_t size) { return Source(buffer, size); });
        t_ReadHead head;
        t_Meaning found;
        std::string error;
        int64_t madeSeen = 0; // `made` as last seen: slots before it are filled
        while (reader.NextMessage(head)) {
            // A stop ends the reading too: the run rolls back.
            if (StopRequested()) {
                Fail("interrupted");
                return;
            }
            if (next >= madeSeen)
                madeSeen = made.load(std::memory_order_acquire);
            // The lock is taken for a batch of messages, or where no meaning seems waiting.
            if (next >= madeSeen || next - checkedPublished >= CHECKED_BATCH) {
                std::lock_guard<std::mutex> guard(lock);
                if (stopping)
                    return;
                PublishChecked();
                checkedPublished = next;
                // A message reaches the file only after its meaning was made.
                if (next >= made.load(std::memory_order_acquire)) {
                    problem = problem.empty() ? "the mailbox holds a message at line " +
                                                    std::to_string(head.line) +
                                                    " that was not written"
                                              : problem;
                    failed.store(true, std::memory_order_release);
                    return;
                }
            }
            // Filled before `made` counted it, and not filled again before `checked` does.
            const t_Meaning &expected =
                *ring[static_cast<size_t>(next % static_cast<int64_t>(RING))];
            // The next one was filled by the other thread long ago: it is fetched meanwhile.
            if (next + 1 < madeSeen)
                Prefetch<false>(
                    ring[static_cast<size_t>((next + 1) % static_cast<int64_t>(RING))].get());
            if (!MeaningOfRead(reader, head, expected, found, error)) {
                Fail("Record " + std::to_string(expected.record) +
                     ": its message cannot be read back: " + error);
                return;
            }
            if (const std::optional<t_Difference> difference = FirstDifference(expected, found)) {
                Fail(DifferenceText(expected, found, *difference));
                return;
            }
            ++next;
        }
        if (!reader.Error().empty())
            Fail("the mailbox cannot be read back: " + reader.Error());
    } catch (const std::bad_alloc &) {
        Fail("not enough memory to read the mailbox back");
    }
}

void t_ReadBack::Stop() {
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    told.notify_all();
    if (thread.joinable())
        thread.join();
}

void t_ReadBack::Abandon() {
    Stop();
}

t_ReadBackResult t_ReadBack::Finish() {
    {
        std::lock_guard<std::mutex> guard(lock);
        finishing = true;
    }
    told.notify_all();
    if (!thread.joinable() && made > 0 && !Failed())
        StartReading();
    if (thread.joinable())
        thread.join();
    t_ReadBackResult result;
    std::lock_guard<std::mutex> guard(lock);
    result.messages = checked;
    if (problem.empty() && checked < made) {
        const t_Meaning &missing =
            *ring[static_cast<size_t>(checked % static_cast<int64_t>(RING))];
        problem = "Record " + std::to_string(missing.record) +
                  ": its message is not in the mailbox read back";
    }
    result.ok = problem.empty();
    result.problem = problem;
    return result;
}

} // namespace quillmor
