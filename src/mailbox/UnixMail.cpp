#include "mailbox/UnixMail.h"

#include "mailbox/DateText.h"
#include "mailbox/HeaderFields.h"
#include "mailbox/MimeText.h"
#include "message/AddressKind.h"
#include "message/OriginalHeaders.h"
#include "message/PartyList.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <span>
#include <vector>

namespace quillmor {

t_UnixMail::t_UnixMail() {
    // Called on the writer's thread, which alone touches writerTexts and writerZone.
    writer.SetFormatter([this](std::string_view bytes, std::string_view body, std::string &text) {
        (void)UnpackHeaderTexts(bytes, writerTexts); // asserts where it matters
        return AppendHeaderFields(text, writerTexts, body, writerZone) ==
               BodyEncoding::QuotedPrintable;
    });
}

t_UnixMail::~t_UnixMail() {
    Abandon();
}

void t_UnixMail::Start() {
    isOpen = true;
    failed = false;
    used = 0;
    messagesInBuffer = 0;
    messagesOnDisk = 0;
    madeByWriter = 0;
    gathered.seen.Clear(); // copies are told apart within one mailbox's messages
    writer.Reset();
}

bool t_UnixMail::Open(const std::string &path, t_MailboxFile::Mode mode,
                      std::chrono::milliseconds lockWait) {
    if (isOpen && !Close())
        return false;
    lastError.clear();
    if (!file.Open(path, mode, lockWait)) {
        lastError = file.LastError();
        return false;
    }
    Start();

    // Appended messages must start on a line of their own, after an empty line.
    if (mode == t_MailboxFile::Mode::Append) {
        std::string tail;
        if (!file.ReadLastBytes(tail)) {
            lastError = file.LastError();
            (void)file.Rollback(); // nothing was written yet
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

bool t_UnixMail::WriteOut() {
    if (!isOpen)
        return !failed;
    return Flush() && Settle();
}

bool t_UnixMail::Close() {
    if (!isOpen)
        return true;
    isOpen = false;
    if (!Flush() || !Settle()) {
        (void)file.Rollback(); // what it could not undo, Unfinished() says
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
    (void)Settle();
    if (file.CanRollBack())
        messagesOnDisk = 0;
    (void)file.Rollback(); // what it could not undo, Unfinished() says
}

void t_UnixMail::Fail(const std::string &reason) {
    if (!failed)
        lastError = reason;
    failed = true;
    // Whatever reached a file that can be put back is put back, so none of it counts.
    if (file.CanRollBack())
        messagesOnDisk = 0;
}

bool t_UnixMail::Settle() {
    if (!writer.Wait())
        Fail(writer.Error());
    if (!failed || !file.CanRollBack())
        messagesOnDisk = writer.MessagesWritten();
    return !failed;
}

// Writes what cannot go through a buffer, after what went before it.
bool t_UnixMail::WriteAll(const char *data, size_t size) {
    if (!failed && Settle() && !file.Write(data, size))
        Fail(file.LastError());
    return !failed;
}

bool t_UnixMail::Flush() {
    if (!failed && (used > 0 || messagesInBuffer > 0) && !writer.Hand(file, used, messagesInBuffer))
        Fail(writer.Error());
    used = 0;
    messagesInBuffer = 0;
    return !failed;
}

void t_UnixMail::Put(const char *data, size_t size) {
    if (used + size > BUFFER_SIZE) {
        Flush();
        if (size >= BUFFER_SIZE) {
            WriteAll(data, size);
            return;
        }
    }
    std::memcpy(Buffer() + used, data, size);
    used += size;
}

void t_UnixMail::PutBody(std::string_view body, BodyEncoding encoding) {
    // Bodies that hold a line a mailbox reader could take for a separator go quoted-printable,
    // which encodes that line's first character; so no line of the file needs mboxrd quoting,
    // and readers that do not undo it get the body back exactly all the same.
    if (encoding == BodyEncoding::QuotedPrintable)
        EncodeQuotedPrintable(body, [this](char *filled) {
            if (filled)
                used = static_cast<size_t>(filled - Buffer());
            if (CAPACITY - used < QP_ROOM)
                Flush();
            return t_Room{Buffer() + used, Buffer() + CAPACITY};
        });
    else
        Put(body);
}

void t_UnixMail::UpdateTimeOfWriting() {
    // The local clock asks the zone rules each time, which costs as much as writing a short
    // message; the system clock tells cheaply whether a new second has begun.
    const auto systemSecond = std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
    if (systemSecond == systemSecondOfWriting)
        return;
    systemSecondOfWriting = systemSecond;
    // Whole seconds: the texts show no more, and change once a second.
    const auto second =
        static_cast<int64_t>(std::floor(Now() * static_cast<double>(SECONDS_PER_DAY)));
    if (second == secondOfWriting)
        return;
    secondOfWriting = second;
    const TDateTime now = static_cast<double>(second) / static_cast<double>(SECONDS_PER_DAY);
    headerTime.clear();
    AppendDate(headerTime, now, false, zone);
    const int minutes = ZoneMinutes(zone.OffsetAt(now));
    timeOfWriting = {UnixSecondsOf(now) - int64_t{minutes} * 60, minutes};
    separatorTime.clear();
    AppendSeparatorDate(separatorTime, timeOfWriting);
}

t_WrittenDate t_UnixMail::DateOf(const t_Message &message) {
    if (!message.date)
        return timeOfWriting;
    // The offset as the Date line shows it (whole minutes), so that the separator line and the
    // Date line name one instant.
    const int minutes =
        ZoneMinutes(message.dateZone ? *message.dateZone : zone.OffsetAt(*message.date));
    return {UnixSecondsOf(*message.date) - int64_t{minutes} * 60, minutes};
}

void t_UnixMail::AppendSeparatorDate(std::string &out, const t_WrittenDate &date) {
    // The separator line's date is when the message arrived, in UTC: programs that take a
    // mailbox in read it so.
    AppendDate(out, FromUnixSeconds(date.utcSeconds), true, zone);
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

    // The header lines after the separator line: the sender and each recipient list, the
    // subject, the date, what the Message-ID is made of and Outlook's other columns.
    result.addressesSetAside =
        GatherHeaderTexts(message, message.date, message.dateZone, headerTime, gathered, texts);
    texts.dateSource = !message.date              ? DATE_FROM_WRITING
                       : message.dateFromOriginal ? DATE_FROM_ORIGINAL
                                                  : std::string_view(dateColumn);
    const t_WrittenDate date = DateOf(message);
    if (!message.rawMessage.empty())
        return WriteRawMessage(message, date, std::move(result));
    if (onWritten)
        onWritten(t_WrittenMessage{message, texts, date, {}});
    const size_t packedSize = PackedHeaderTextsSize(texts);

    std::string &h = header;
    h.clear();
    h.append("From ");
    AppendEnvelopeSender(h, texts);
    h.append("  ");
    if (message.date)
        AppendSeparatorDate(h, date);
    else
        h.append(separatorTime);
    h.push_back('\n');

    // A message that fits in the buffer has its header lines made, and its body's encoding
    // chosen, on the writer's thread, from the texts packed where the lines go; a larger one
    // has them here, and so has every message while the writer's thread is behind, since this
    // thread would only wait for it at the next buffer. That keeps the two threads' shares of
    // the work even, whichever of them is the faster.
    const std::string_view body = message.body;
    const size_t size = h.size() + packedSize + body.size() + 2;
    const bool writerMakes =
        size <= BUFFER_SIZE &&
        (formatting == Formatting::Writer || (formatting == Formatting::Shared && !writer.Busy()));
    if (writerMakes) {
        ++madeByWriter;
        if (used + size > BUFFER_SIZE)
            Flush();
        // Packed only here: a larger message's texts, a copy of all its parties, go nowhere.
        PackHeaderTexts(texts, packedSize, packed);
        Put(h);
        writer.FormatLater(used, packedSize, used + packedSize, body.size());
        Put(std::string_view(packed.data(), packedSize));
        Put(body);
    } else {
        const BodyEncoding encoding = AppendHeaderFields(h, texts, body, zone);
        Put(h);
        PutBody(body, encoding);
    }
    if (body.empty() || body.back() != '\n')
        Put("\n", 1);
    Put("\n", 1); // the empty line that ends every message

    if (failed) {
        result.status = WriteStatus::WriteError;
        result.detail = lastError;
        return result;
    }
    ++messagesInBuffer; // counted as on disk once the buffer has been written out
    return result;
}

namespace {

// The separator line's sender of a raw message: its From's plain address, else its Return-Path's.
void AppendRawSender(std::string &out, std::string_view headers) {
    std::string value, scratch;
    for (const char *name : {"From", "Return-Path"}) {
        if (!FindRawField(headers, name, value))
            continue;
        std::optional<std::string> address;
        ForEachParty(value, scratch, [&](std::string_view text, std::string_view) {
            if (!address && IsPlainAddress(text))
                address.emplace(text);
        });
        if (address) {
            out.append(*address);
            return;
        }
    }
    out.append("MAILER-DAEMON");
}

} // namespace

void t_UnixMail::PutRawBody(std::string_view body) {
    // mboxrd: a line that reads as a separator line, after any ">", gets one ">" more, which
    // readers take off again; the body is never re-encoded. Line ends become LF.
    for (size_t at = 0; at < body.size();) {
        size_t end = body.find('\n', at);
        const bool ended = end != std::string_view::npos;
        end = ended ? end : body.size();
        std::string_view line = body.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const size_t quotes = line.find_first_not_of('>');
        if (quotes != std::string_view::npos && line.substr(quotes, 5) == "From ")
            Put(">", 1);
        Put(line);
        Put("\n", 1);
        at = end + 1;
    }
}

t_WriteResult t_UnixMail::WriteRawMessage(const t_Message &message, const t_WrittenDate &date,
                                          t_WriteResult result) {
    // Made here rather than on the writer's thread: it is copied as it is, with little to make.
    const t_RawParts parts = SplitRawMessage(message.rawMessage);
    std::string &h = header;
    h.clear();
    h.append("From ");
    AppendRawSender(h, parts.headers);
    h.append("  ");
    if (message.date)
        AppendSeparatorDate(h, date);
    else
        h.append(separatorTime);
    h.push_back('\n');
    const size_t linesStart = h.size();
    AppendRawHeaderFields(h, parts, texts, message.rawMessage, RawBodyNeedsLabel(parts), zone);
    if (onWritten)
        onWritten(t_WrittenMessage{message, texts, date, std::string_view(h).substr(linesStart)});
    Put(h);
    PutRawBody(parts.body);
    if (parts.body.empty())
        Put("\n", 1); // a body's one line, as every message has
    Put("\n", 1);     // the empty line that ends every message
    if (failed) {
        result.status = WriteStatus::WriteError;
        result.detail = lastError;
        return result;
    }
    ++messagesInBuffer;
    return result;
}

} // namespace quillmor
