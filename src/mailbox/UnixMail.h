#pragma once
// Writes messages to a Unix mailbox (mboxrd): a "From " separator line, the headers From, To, Cc,
// Bcc, Subject and Date, the MIME headers that say the text is UTF-8 and how the body is encoded,
// an empty line, the body, and an empty line.

#include "mailbox/BufferWriter.h"
#include "mailbox/HeaderFields.h"
#include "mailbox/MimeText.h"
#include "message/Message.h"
#include "platform/DateTime.h"
#include "platform/MailboxFile.h"
#include "platform/TimeZone.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmor {

enum class WriteStatus {
    Written,
    NotOpen,
    WriteError, // the file could not be written; detail gives the system's reason
};

struct t_WriteResult {
    WriteStatus status = WriteStatus::Written;
    std::string detail;
    // Addresses that held what could end or split an address (`<`, `,`, a second `@`...): they
    // were left out of the address headers and kept in X-Quillmor-Original-* headers.
    int addressesSetAside = 0;
    [[nodiscard]] bool Ok() const { return status == WriteStatus::Written; }
};

// When a message is dated, as its Date line and its separator line say it: seconds since 1970
// UTC, and the zone shown in the Date line, in minutes east of UTC.
struct t_WrittenDate {
    int64_t utcSeconds = 0;
    int zoneMinutes = 0;
};

// What a message was made of, heard as it is handed to the writer (see SetOnWritten): its texts
// as its header lines show them, its date, and for a raw message the header lines made for it.
struct t_WrittenMessage {
    const t_Message &message;
    const t_HeaderTexts &texts;
    t_WrittenDate date;
    std::string_view rawHeader; // empty but for a raw message
};

class t_UnixMail {
public:
    t_UnixMail();
    // Abandons an open file: what was written and not closed is taken back.
    ~t_UnixMail();
    t_UnixMail(const t_UnixMail &) = delete;
    t_UnixMail &operator=(const t_UnixMail &) = delete;

    // Opens `path` to append to it or to replace it with a new mailbox. Nothing of the file
    // changes until Close: a created mailbox replaces the old one then, and an appended one is
    // locked against other programs until then (waiting up to `lockWait` for their locks). False
    // when the file cannot be opened; LastError() gives the reason.
    [[nodiscard]] bool Open(const std::string &path, t_MailboxFile::Mode mode,
                            std::chrono::milliseconds lockWait = std::chrono::seconds(30));
    // Writes to a descriptor that stays open after Close (standard output), where nothing
    // written can be taken back.
    [[nodiscard]] bool OpenDescriptor(int descriptor);
    // Writes out what is buffered and waits until it is in the file, which stays what it was
    // until Close: so that it can be read back first. False when anything could not be written
    // (LastError() says why); Close then fails too, and rolls back.
    [[nodiscard]] bool WriteOut();
    // Writes out what is buffered and makes it the mailbox. False when anything could not be
    // written, in which case the mailbox is left as it was; LastError() says why. Nothing
    // happens on a writer that is not open.
    [[nodiscard]] bool Close();
    // Takes back everything written since Open and leaves the mailbox as it was (standard
    // output and devices keep what reached them).
    void Abandon();
    // The messages that reached the mailbox and stay there: after a failure or Abandon, only
    // those written to an output that cannot be taken back.
    [[nodiscard]] int64_t MessagesOnDisk() const { return messagesOnDisk; }
    // Whether Abandon can take back what is written (not for standard output or a device).
    [[nodiscard]] bool CanTakeBack() const { return file.CanRollBack(); }
    // After a failed Close or an Abandon that could not cut an append back: what was left in the
    // mailbox, and where; else empty.
    [[nodiscard]] const std::string &Unfinished() const { return file.Unfinished(); }
    // The file written to, for reading back what reached it (t_MailboxFile::ReadWritten).
    [[nodiscard]] t_MailboxFile &File() { return file; }

    // The heading of the export's date column, which X-Quillmor-Date-Source names for a message
    // dated by it.
    void SetDateColumn(std::string heading) { dateColumn = std::move(heading); }
    // Hears every message on the caller's thread as it is written, with what it was made of.
    void SetOnWritten(std::function<void(const t_WrittenMessage &)> hear) {
        onWritten = std::move(hear);
    }

    // Appends one whole message, dated with its date (message.date, read by ReadMessageDate) or
    // the time of writing where it has none. The file is written on
    // a thread of its own, a buffer at a time: a failed write is reported (WriteError) by the
    // first call after it is known, and by every later call and Close.
    [[nodiscard]] t_WriteResult WriteMessage(const t_Message &message);

    [[nodiscard]] const std::string &LastError() const { return lastError; }

    // Which thread makes the header lines and encodes the body of a message that fits in a
    // buffer: Shared leaves it to the writer's thread unless that one is behind (the fastest);
    // the tests choose one thread or the other, to see that both make the same file.
    enum class Formatting { Shared, Caller, Writer };
    void SetFormatting(Formatting who) { formatting = who; }
    // Messages whose lines the writer's thread made, since Open.
    [[nodiscard]] int64_t MadeByWriter() const { return madeByWriter; }

    // Work for the writer's thread while it has nothing to write (see t_BufferWriter).
    void SetIdleWork(std::function<bool()> work) { writer.SetIdleWork(std::move(work)); }

    // A test build makes it tiny (QUILLMOR_SMALL_BUFFERS), so that every flush path is taken.
#ifndef QUILLMOR_WRITE_BUFFER
#define QUILLMOR_WRITE_BUFFER (1 << 19)
#endif
    static constexpr size_t BUFFER_SIZE = QUILLMOR_WRITE_BUFFER;

private:
    void Put(const char *data, size_t size);
    void Put(std::string_view text) {
        Put(text.data(), text.size());
    }
    void PutBody(std::string_view body, BodyEncoding encoding);
    void PutRawBody(std::string_view body);
    t_WriteResult WriteRawMessage(const t_Message &message, const t_WrittenDate &date,
                                  t_WriteResult result);
    bool Flush();
    bool WriteAll(const char *data, size_t size);
    // Waits for the buffers handed to the writer, takes up its failure and counts what it wrote.
    bool Settle();
    [[nodiscard]] char *Buffer() const {
        return writer.Buffer();
    }
    void UpdateTimeOfWriting();
    [[nodiscard]] t_WrittenDate DateOf(const t_Message &message);
    void AppendSeparatorDate(std::string &out, const t_WrittenDate &date);
    void Start();
    void Fail(const std::string &reason);

    t_MailboxFile file;
    bool isOpen = false;
    bool failed = false;
    // BUFFER_SIZE, or the room the quoted-printable encoder needs if that is more.
    static constexpr size_t CAPACITY = BUFFER_SIZE > QP_ROOM ? BUFFER_SIZE : QP_ROOM;
    t_BufferWriter writer{CAPACITY};
    alignas(64) size_t used = 0;  // a line apart from the writer's, which its thread writes
    int64_t messagesInBuffer = 0; // whole messages not yet written out
    int64_t messagesOnDisk = 0;
    std::string lastError;
    std::string header;  // reused for each message's separator line
    std::string packed;  // the texts of the header lines after it, for the writer's thread
    t_HeaderTexts texts; // reused for each message
    t_GatheredTexts gathered;
    Formatting formatting = Formatting::Shared;
    int64_t madeByWriter = 0;

    // Per message the time of writing is needed twice, and it changes once a second.
    t_LocalZone zone;
    int64_t secondOfWriting = -1;       // counted as TDateTime counts days
    int64_t systemSecondOfWriting = -1; // by the system clock, when the texts were made
    std::string separatorTime;
    std::string headerTime;
    t_WrittenDate timeOfWriting;
    std::string dateColumn;
    std::function<void(const t_WrittenMessage &)> onWritten;

    // The writer's thread's, last and on cache lines of their own: what it writes for every
    // message must not share a line with what the converting thread writes.
    alignas(64) t_HeaderTexts writerTexts;
    t_LocalZone writerZone;
};

} // namespace quillmor
