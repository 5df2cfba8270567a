#include "mailbox/UnixMail.h"

#include "mailbox/DateText.h"
#include "mailbox/MimeText.h"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstring>

namespace {

// Appends "Name <address>" as words of `line`, or "<address>" when the name is empty; false
// (nothing appended) for a recipient without an address. (A recipient has both texts or none.)
bool AppendAddress(t_HeaderLine &line, const t_MailRecipient &recipient) {
    if (recipient.IsEmpty() || !recipient.Address())
        return false;
    if (recipient.Name() && !recipient.Name()->empty())
        AppendPhrase(line, *recipient.Name());
    line.Word('<', *recipient.Address(), '>', false);
    return true;
}

// The separator line's sender must be one token, or mail readers take the line for text.
void AppendEnvelopeSender(std::string &out, const t_MailRecipient &sender) {
    if (!sender.Address() || sender.Address()->empty()) {
        out.append("MAILER-DAEMON");
        return;
    }
    // Mailbox readers take the separator line for ASCII; an address beyond it cannot stand there.
    const std::string &address = *sender.Address();
    if (std::any_of(address.begin(), address.end(),
                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        out.append("MAILER-DAEMON");
        return;
    }
    for (char c : address) {
        const auto byte = static_cast<unsigned char>(c);
        out.push_back(byte <= 0x20 || byte == 0x7F ? '-' : c);
    }
}

const char *const RECIPIENT_FIELDS[] = {"To", "Cc", "Bcc"};

} // namespace

t_UnixMail::t_UnixMail() : buffer(new char[BUFFER_SIZE]) {}

t_UnixMail::~t_UnixMail() {
    Abandon();
}

void t_UnixMail::Start() {
    isOpen = true;
    failed = false;
    used = 0;
    messagesInBuffer = 0;
    messagesOnDisk = 0;
}

bool t_UnixMail::Open(const std::string &path, int mode, std::chrono::milliseconds lockWait) {
    if (isOpen && !Close())
        return false;
    lastError.clear();
    if (mode != UM_APPEND && mode != UM_CREATE) {
        lastError = std::strerror(EINVAL);
        return false;
    }
    const auto fileMode =
        mode == UM_APPEND ? t_MailboxFile::Mode::Append : t_MailboxFile::Mode::Replace;
    if (!file.Open(path, fileMode, lockWait)) {
        lastError = file.LastError();
        return false;
    }
    Start();

    // Appended messages must start on a line of their own, after an empty line.
    if (mode == UM_APPEND) {
        std::string tail;
        if (!file.ReadLastBytes(tail)) {
            lastError = file.LastError();
            file.Rollback();
            isOpen = false;
            return false;
        }
        if (!tail.empty() && tail.back() != '\n')
            Put("\n\n");
        else if (tail.size() == 2 && tail[0] != '\n')
            Put("\n");
    }
    return true;
}

bool t_UnixMail::OpenDescriptor(int descriptor) {
    if (isOpen && !Close())
        return false;
    lastError.clear();
    file.OpenDescriptor(descriptor);
    Start();
    return true;
}

bool t_UnixMail::Close() {
    if (!isOpen)
        return true;
    isOpen = false;
    if (!Flush() || failed) {
        file.Rollback();
        return false;
    }
    const bool undoable = file.CanRollBack();
    if (!file.Commit()) {
        if (!failed)
            lastError = file.LastError();
        failed = true;
        if (undoable)
            messagesOnDisk = 0;
        return false;
    }
    return true;
}

void t_UnixMail::Abandon() {
    if (!isOpen)
        return;
    isOpen = false;
    used = 0;
    messagesInBuffer = 0;
    if (file.CanRollBack())
        messagesOnDisk = 0;
    file.Rollback();
}

void t_UnixMail::Fail(const std::string &reason) {
    if (!failed)
        lastError = reason;
    failed = true;
    // Whatever reached a file that can be put back is put back, so none of it counts.
    if (file.CanRollBack())
        messagesOnDisk = 0;
}

bool t_UnixMail::WriteAll(const char *data, size_t size) {
    if (failed)
        return false;
    if (!file.Write(data, size))
        Fail(file.LastError());
    return !failed;
}

bool t_UnixMail::Flush() {
    const bool ok = WriteAll(buffer.get(), used);
    used = 0;
    if (ok) {
        messagesOnDisk += messagesInBuffer;
        messagesInBuffer = 0;
    }
    return ok;
}

void t_UnixMail::Put(const char *data, size_t size) {
    if (used + size > BUFFER_SIZE) {
        Flush();
        if (size >= BUFFER_SIZE) {
            WriteAll(data, size);
            return;
        }
    }
    std::memcpy(buffer.get() + used, data, size);
    used += size;
}

void t_UnixMail::PutBody(std::string_view body, BodyEncoding encoding) {
    // Bodies that hold a line a mailbox reader could take for a separator go quoted-printable,
    // which encodes that line's first character; so no line of the file needs mboxrd quoting,
    // and readers that do not undo it get the body back exactly all the same.
    if (encoding == BodyEncoding::QuotedPrintable)
        EncodeQuotedPrintable(body, [this](char *filled) {
            if (filled)
                used = static_cast<size_t>(filled - buffer.get());
            if (BUFFER_SIZE - used < QP_ROOM)
                Flush();
            return t_Room{buffer.get() + used, buffer.get() + BUFFER_SIZE};
        });
    else
        Put(body);
    if (body.empty() || body.back() != '\n')
        Put("\n", 1);
    Put("\n", 1); // the empty line that ends every message
}

void t_UnixMail::AppendDate(std::string &out, TDateTime value, bool separatorForm) {
    const t_CivilTime civil = DecodeDateTime(value);
    if (separatorForm) {
        AppendDateTime(out, SEPARATOR_DATE_FORMAT, civil);
    } else {
        AppendDateTime(out, HEADER_DATE_FORMAT, civil);
        AppendZone(out, zone.OffsetAt(value));
    }
}

void t_UnixMail::UpdateTimeOfWriting() {
    // Whole seconds: the texts show no more, and change once a second.
    const auto second =
        static_cast<int64_t>(std::floor(Now() * static_cast<double>(SECONDS_PER_DAY)));
    if (second == secondOfWriting)
        return;
    secondOfWriting = second;
    const TDateTime now = static_cast<double>(second) / static_cast<double>(SECONDS_PER_DAY);
    separatorTime.clear();
    AppendDate(separatorTime, now, true);
    headerTime.clear();
    AppendDate(headerTime, now, false);
}

std::optional<std::string> t_UnixMail::FormatAddress(const t_MailRecipient *recipient) {
    std::string text;
    t_HeaderLine line(text, "");
    if (!recipient || !AppendAddress(line, *recipient))
        return std::nullopt;
    return text.substr(2); // the field name's colon and the blank after it
}

std::string t_UnixMail::FormatDate(TDateTime dateTime, bool separatorForm) {
    std::string text;
    AppendDate(text, dateTime, separatorForm);
    return text;
}

t_WriteResult t_UnixMail::WriteMessage(const t_Message &message) {
    t_WriteResult result;
    if (!isOpen) {
        result.status = WriteStatus::NotOpen;
        return result;
    }
    if (failed) {
        result.status = WriteStatus::WriteError;
        result.detail = lastError;
        return result;
    }
    UpdateTimeOfWriting();

    // The date is read before anything is written, so a bad one never leaves half a message.
    std::optional<TDateTime> date;
    if (message.dateText) {
        t_DateConversion parsed = ParseDateTime(*message.dateText, CSV_DATE_FORMAT);
        date = parsed.value;
        if (!date) {
            result.status = WriteStatus::DateRejected;
            result.detail = std::move(parsed.error);
        }
    }

    std::string &h = header;
    h.clear();
    h.append("From ");
    AppendEnvelopeSender(h, message.From());
    h.append("  ").append(separatorTime).push_back('\n');
    {
        t_HeaderLine line(h, "From");
        AppendAddress(line, message.From());
        line.End();
    }
    for (RecipientKind kind = RECIPIENT_TO; kind <= RECIPIENT_BCC; ++kind) {
        const auto &recipients = message.Recipients(kind);
        if (recipients.empty())
            continue;
        t_HeaderLine line(h, RECIPIENT_FIELDS[kind]);
        for (size_t i = 0; i < recipients.size(); ++i)
            if (AppendAddress(line, recipients[i]) && i + 1 < recipients.size())
                line.Glue(",");
        line.End();
    }
    {
        t_HeaderLine line(h, "Subject");
        AppendUnstructured(line, message.subject);
        line.End();
    }
    h.append("Date: ");
    if (date) {
        AppendDate(h, *date, false);
    } else {
        h.append(headerTime);
    }
    const BodyEncoding encoding = ChooseBodyEncoding(message.body);
    h.append("\nMIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n"
             "Content-Transfer-Encoding: ");
    h.append(EncodingName(encoding));
    h.append("\n\n");
    Put(h);
    PutBody(message.body, encoding);

    if (failed) {
        result.status = WriteStatus::WriteError;
        result.detail = lastError;
        return result;
    }
    ++messagesInBuffer; // counted as on disk once the buffer has been written out
    return result;
}
