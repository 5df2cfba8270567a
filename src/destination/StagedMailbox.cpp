/*
 * Walks the staged mailbox with a reader and hands each message to the destination. Two paths read
 * the same storage: the reader pulls bytes in sequence through a callback that keeps its own
 * position, while each header block is read again by offset to get its lines as written. The
 * message's bytes are those header lines followed by the body from the reader. The i-th message is
 * paired with the i-th record number, so a count that differs, like a read that fails, rolls the
 * destination back.
 */
#include "destination/StagedMailbox.h"

#include "readback/HeaderDecoding.h"
#include "readback/MailboxReader.h"

#include <algorithm>
#include <stdexcept>

namespace quillmor {

namespace {

// The header lines of the message whose separator line starts at `offset`, as written (folds
// kept), with the empty line that ends them; header lines are never mboxrd-quoted.
bool ReadHeaderLines(const ReadStaged &read, uint64_t offset, std::string &out,
                     std::string &error) {
    // Most header blocks are a few KiB: read that much first, more only where it is not enough.
    std::string raw;
    size_t chunk = size_t(8) << 10;
    // Bytes before this point are known to hold no empty line, so a long header is not searched
    // from its start after each read.
    size_t searched = 0;
    for (;;) {
        const size_t had = raw.size();
        raw.resize(had + chunk);
        const int64_t n = read(offset + had, raw.data() + had, chunk, error);
        if (n < 0)
            return false;
        // A read may bring less than was asked for; the buffer is cut to what came, so the next
        // offset follows it without a gap.
        raw.resize(had + static_cast<size_t>(n));
        if (n == 0) {
            error = "the staged mailbox ends inside a header";
            return false;
        }
        chunk = std::min(chunk * 2, size_t(1) << 20);
        const size_t lineEnd = raw.find('\n');
        if (lineEnd == std::string::npos)
            continue;
        // The search starts one byte early, so that two line ends split between reads are found,
        // and so is a header with no lines, where the separator's own line end is the first of the
        // two.
        const size_t end = raw.find("\n\n", std::max(searched, lineEnd + 1) - 1);
        if (end != std::string::npos) {
            out.append(raw, lineEnd + 1, end + 2 - (lineEnd + 1));
            return true;
        }
        searched = raw.size();
    }
}

} // namespace

bool DeliverStagedMailbox(const ReadStaged &read, const std::vector<int64_t> &records,
                          t_Destination &destination, std::string &problem,
                          const std::function<void(size_t)> &delivered) {
    uint64_t position = 0;
    t_MailboxReader reader([&](char *buffer, size_t size) -> size_t {
        std::string error;
        const int64_t n = read(position, buffer, size, error);
        // A size_t cannot carry -1, and 0 would look like the mailbox's end, so a failed read
        // leaves as an exception.
        if (n < 0)
            throw std::runtime_error(error);
        position += static_cast<uint64_t>(n);
        return static_cast<size_t>(n);
    });
    t_ReadHead head;
    std::string bytes;
    size_t index = 0;
    while (reader.NextMessage(head)) {
        if (index >= records.size()) {
            problem = "the staged mailbox holds more messages than were written";
            destination.Rollback();
            return false;
        }
        bytes.clear();
        std::string error;
        if (!ReadHeaderLines(read, head.offset, bytes, error)) {
            problem = "the staged mailbox cannot be read: " + error;
            destination.Rollback();
            return false;
        }
        if (!reader.ReadBody(t_MailboxReader::Body::AsWritten,
                             [&](std::string_view piece) { bytes.append(piece); })) {
            problem = "the staged mailbox cannot be read: " + reader.Error();
            destination.Rollback();
            return false;
        }
        t_DestinationMessage message;
        message.record = records[index];
        std::string subject;
        if (const t_ReadField *field = head.Field("Subject"))
            subject = DecodeHeaderText(field->value);
        message.subject = subject;
        const t_ReadField *dateField = head.Field("Date");
        // The Date header comes first. The separator line's date stands in without a zone, and
        // where neither can be read the message keeps its default date.
        if (const auto date = dateField ? ReadMailDate(dateField->value) : std::nullopt) {
            message.utcSeconds = date->utcSeconds;
            message.zoneMinutes = date->zoneMinutes;
        } else if (const auto separator = ReadSeparatorDate(head.dateText)) {
            message.utcSeconds = *separator;
        }
        message.bytes = bytes;
        // There is no rollback here, unlike on the other failures: a destination whose Add fails
        // has done it itself.
        if (!destination.Add(message)) {
            problem = destination.LastError();
            return false;
        }
        ++index;
        if (delivered)
            delivered(index);
    }
    if (!reader.Error().empty() || index != records.size()) {
        problem = !reader.Error().empty()
                      ? "the staged mailbox cannot be read: " + reader.Error()
                      : "the staged mailbox holds fewer messages than were written";
        destination.Rollback();
        return false;
    }
    return true;
}

} // namespace quillmor
