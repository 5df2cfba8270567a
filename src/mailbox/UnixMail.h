#pragma once
// Writes messages to a Unix mailbox (mboxrd): a "From " separator line, the headers From, To, Cc,
// Bcc, Subject and Date, the MIME headers that say the text is UTF-8 and how the body is encoded,
// an empty line, the body, and an empty line.

#include "mailbox/BufferWriter.h"
#include "mailbox/MimeText.h"
#include "message/Mailmessage.h"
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

constexpr int UM_APPEND = 1404; // continue at the end of an existing file
constexpr int UM_CREATE = 1405; // empty an existing file first

enum class WriteStatus {
    Written,
    DateRejected, // written, with the time of writing as its date; detail says why
    NotOpen,
    WriteError, // the file could not be written; detail gives the system's reason
};

struct t_WriteResult {
    WriteStatus status = WriteStatus::Written;
    std::string detail;
    // Addresses that held what could end or split an address (`<`, `,`, a second `@`...): they
    // were left out of the address headers and kept in X-Quillmor-Original-* headers.
    int addressesSetAside = 0;
    [[nodiscard]] bool Ok() const {
        return status == WriteStatus::Written || status == WriteStatus::DateRejected;
    }
};

class t_UnixMail {
public:
    t_UnixMail();
    // Abandons an open file: what was written and not closed is taken back.
    ~t_UnixMail();
    t_UnixMail(const t_UnixMail &) = delete;
    t_UnixMail &operator=(const t_UnixMail &) = delete;

    // Opens `path` in mode UM_APPEND or UM_CREATE (any other mode fails). Nothing of the file
    // changes until Close: a created mailbox replaces the old one then, and an appended one is
    // locked against other programs until then (waiting up to `lockWait` for their locks). False
    // when the file cannot be opened; LastError() gives the reason.
    [[nodiscard]] bool Open(const std::string &path, int mode,
                            std::chrono::milliseconds lockWait = std::chrono::seconds(30));
    // Writes to a descriptor that stays open after Close (standard output), where nothing
    // written can be taken back.
    [[nodiscard]] bool OpenDescriptor(int descriptor);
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

    // Appends one whole message. A date text that cannot be read is replaced by the time of
    // writing before anything of the message is written (DateRejected). The file is written on
    // a thread of its own, a buffer at a time: a failed write is reported (WriteError) by the
    // first call after it is known, and by every later call and Close.
    [[nodiscard]] t_WriteResult WriteMessage(const t_Message &message);

    // "Name <address>" ("<address>" for an empty name), the name quoted where it holds characters
    // with a meaning in an address header, or in encoded words where it is not ASCII; none for a
    // missing or empty recipient or one without an address.
    [[nodiscard]] static std::optional<std::string> FormatAddress(const t_MailRecipient *recipient);
    // The separator-line form, or the header form followed by the zone in force at that time.
    [[nodiscard]] std::string FormatDate(TDateTime dateTime, bool separatorForm);

    [[nodiscard]] const std::string &LastError() const { return lastError; }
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
    bool Flush();
    bool WriteAll(const char *data, size_t size);
    // Waits for the buffers handed to the writer, takes up its failure and counts what it wrote.
    bool Settle();
    [[nodiscard]] char *Buffer() const {
        return writer.Buffer();
    }
    void UpdateTimeOfWriting();
    void Start();
    // The one way a date becomes text here: the separator line's form, or the header's form
    // with the zone in force at that local time (or the one the date's text named).
    // Each thread asks zone rules of its own (the writer's thread for FormatFields).
    static void AppendDate(std::string &out, TDateTime value, bool separatorForm,
                           t_LocalZone &zoneRules, std::optional<int> knownZone = std::nullopt);
    // Appends the header lines after the separator line, from the texts WriteMessage gathered
    // for them and the body, and says how the body goes.
    static BodyEncoding FormatFields(std::string_view bytes, std::string_view body, std::string &h,
                                     t_LocalZone &zoneRules);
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
    std::string header; // reused for each message's separator line
    std::string fields; // the texts of the header lines after it (FormatFields)
    // Per field (From, To, Cc, Bcc), the recipients whose address is no address, as one text.
    std::array<std::string, 4> keptAside;

    // Per message the time of writing is needed twice, and it changes once a second.
    t_LocalZone zone;
    t_LocalZone writerZone;             // the zone rules for FormatFields on the writer's thread
    int64_t secondOfWriting = -1;       // counted as TDateTime counts days
    int64_t systemSecondOfWriting = -1; // by the system clock, when the texts were made
    std::string separatorTime;
    std::string headerTime;
};
