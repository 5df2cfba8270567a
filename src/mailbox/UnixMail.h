#pragma once
// Writes messages to a Unix mailbox (mboxrd): a "From " separator line, the headers From, To, Cc,
// Bcc, Subject and Date, the MIME headers that say the text is UTF-8 and how the body is encoded,
// an empty line, the body, and an empty line.

#include "mailbox/MimeText.h"
#include "message/Mailmessage.h"
#include "platform/DateTime.h"
#include "platform/TimeZone.h"

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
    [[nodiscard]] bool Ok() const {
        return status == WriteStatus::Written || status == WriteStatus::DateRejected;
    }
};

class t_UnixMail {
public:
    t_UnixMail();
    // Closes an open file; a failure to write it then goes unreported, so call Close() first.
    ~t_UnixMail();
    t_UnixMail(const t_UnixMail &) = delete;
    t_UnixMail &operator=(const t_UnixMail &) = delete;

    // Opens `path` in mode UM_APPEND or UM_CREATE (any other mode fails). False when the file
    // cannot be opened; LastError() gives the system's reason.
    [[nodiscard]] bool Open(const std::string &path, int mode);
    // Writes to a descriptor that stays open after Close (standard output).
    [[nodiscard]] bool OpenDescriptor(int descriptor);
    // Writes out what is buffered and closes the file. False when anything could not be written
    // or the close failed; LastError() says why. Nothing happens on a writer that is not open.
    [[nodiscard]] bool Close();

    // Appends one whole message. A date text that cannot be read is replaced by the time of
    // writing before anything of the message is written (DateRejected); a failed write is
    // reported (WriteError) then and on every later call.
    [[nodiscard]] t_WriteResult WriteMessage(const t_Message &message);

    // "Name <address>" ("<address>" for an empty name), the name quoted where it holds characters
    // with a meaning in an address header, or in encoded words where it is not ASCII; none for a
    // missing or empty recipient or one without an address.
    [[nodiscard]] static std::optional<std::string> FormatAddress(const t_MailRecipient *recipient);
    // The separator-line form, or the header form followed by the zone in force at that time.
    [[nodiscard]] std::string FormatDate(TDateTime dateTime, bool separatorForm);

    [[nodiscard]] const std::string &LastError() const { return lastError; }

    static constexpr size_t BUFFER_SIZE = 1 << 20;

private:
    void Put(const char *data, size_t size);
    void Put(std::string_view text) { Put(text.data(), text.size()); }
    void PutBody(std::string_view body, BodyEncoding encoding);
    bool Flush();
    bool WriteAll(const char *data, size_t size);
    void UpdateTimeOfWriting();
    // The one way a date becomes text here: the separator line's form, or the header's form
    // with the zone in force at that local time.
    void AppendDate(std::string &out, TDateTime value, bool separatorForm);
    void Fail(int error);

    int fd = -1;
    bool ownsDescriptor = false;
    bool isOpen = false;
    bool failed = false;
    std::unique_ptr<char[]> buffer;
    size_t used = 0;
    std::string lastError;
    std::string header; // reused for each message's header lines

    // Per message the time of writing is needed twice, and it changes once a second.
    t_LocalZone zone;
    int64_t secondOfWriting = -1; // counted as TDateTime counts days
    std::string separatorTime;
    std::string headerTime;
};
