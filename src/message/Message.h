#pragma once
// One mail message on its way from a CSV record to the mailbox: sender, To, Cc and Bcc lists,
// subject, body and the record's date text. Copies are independent values.

#include "csv/Roles.h"
#include "message/MailRecipient.h"
#include "platform/DateTime.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmor {

// Selects a recipient list; any other number selects none, and operations then do nothing.
using RecipientKind = int32_t;
constexpr RecipientKind RECIPIENT_TO = 0;
constexpr RecipientKind RECIPIENT_CC = 1;
constexpr RecipientKind RECIPIENT_BCC = 2;

class t_Message {
public:
    std::string body;
    std::string subject;
    // The record's date text, unparsed; none when the record gave none.
    std::optional<std::string> dateText;
    // The date it names (message/DateReading.h, ReadMessageDate), as local time, and the zone
    // the text names where it names one (seconds east of UTC); none: the time of writing.
    std::optional<TDateTime> date;
    std::optional<int> dateZone;
    // Whether the date text is the original's own Date header (a header block or raw message)
    // rather than the export's date column.
    bool dateFromOriginal = false;
    // The texts of the property roles (Importance, Categories, Message-ID...), in the order of
    // PROPERTY_ROLES, trimmed ("" where the export has none).
    std::array<std::string, PROPERTY_COUNT> properties;
    // The original's internet header block and whole raw message, where the export has them.
    std::string headerBlock;
    std::string rawMessage;
    // Lines of the original's header block that stand as they are (each with its line end, folded
    // as it was), and which of the sender, To, Cc, Bcc and subject lines they are (KEPT_FROM <<
    // field, KEPT_SUBJECT): the writer makes no line of its own for those.
    std::string keptHeaders;
    uint32_t keptFields = 0;
    static constexpr uint32_t KEPT_FROM = 1, KEPT_SUBJECT = 16;

    [[nodiscard]] std::string &Property(HeadingKind kind) {
        return properties[PropertyIndex(kind)];
    }
    [[nodiscard]] const std::string &Property(HeadingKind kind) const {
        return properties[PropertyIndex(kind)];
    }

    // Removes every recipient of `kind`.
    void ClearRecipients(RecipientKind kind);
    // The sender becomes a copy of `recipient` (no longer empty, whatever `recipient` was).
    void SetFrom(const t_MailRecipient &recipient);
    void SetFrom(t_MailRecipient &&recipient);
    // The most parties that the three recipient lists may hold together; adding one more
    // throws std::bad_alloc, as running out of memory would, so that a record of more parties
    // than the run allows ends as one that memory cannot hold: reported, and rolled back. Kept
    // by Reset; no limit until one is set.
    void SetPartyLimit(size_t parties) { partyLimit = parties; }
    // Appends a copy of `recipient` to the list of `kind`.
    void AddRecipient(const t_MailRecipient &recipient, RecipientKind kind);
    void AddRecipient(t_MailRecipient &&recipient, RecipientKind kind);
    // The same, from the texts (the type none where not given). The message keeps the parties
    // of the records before (see Reset), and this fills one of them, so that a record's parties
    // mostly need no new allocation.
    void AddRecipient(std::string_view address, std::string_view name,
                      std::optional<std::string_view> type, RecipientKind kind);
    void SetFrom(std::string_view address, std::string_view name,
                 std::optional<std::string_view> type);
    // dateText becomes `text`, in the room the date text of the record before had.
    void SetDateText(std::string_view text);

    // The sender (empty until one is set) and the recipients of a kind, empty for a non-kind.
    [[nodiscard]] const t_MailRecipient &From() const { return from; }
    [[nodiscard]] std::span<const t_MailRecipient> Recipients(RecipientKind kind) const;

    // Back to the state of a new message; the texts keep their capacity, so that one message can
    // be filled record after record without new allocations for the body.
    void Reset();

    // Calls `visit` with each text of the message that came from its record (subject, body, date
    // text, the texts of every party) for changes in place.
    template <typename Visit> void ForEachText(Visit &&visit) {
        // One call each rather than a loop over their addresses: the compiler stores such a list
        // in a way the processor cannot read back at once, a stall for every record.
        visit(subject);
        visit(body);
        for (std::string &text : properties)
            visit(text);
        visit(headerBlock);
        if (dateText)
            visit(*dateText);
        from.ForEachText(visit);
        const auto parties = [&visit](t_List &list) {
            for (size_t i = 0; i < list.count; ++i)
                list.parties[i].ForEachText(visit);
        };
        parties(to);
        parties(cc);
        parties(bcc);
    }

private:
    // A recipient list's first `count` parties; those after them are of earlier records, kept
    // so that their texts' room serves the next record without new allocations.
    struct t_List {
        std::vector<t_MailRecipient> parties;
        size_t count = 0;
    };
    [[nodiscard]] t_List *List(RecipientKind kind);
    // The next party of `list`, one of the kept ones where there is one.
    t_MailRecipient &Next(t_List &list);

    t_List to;
    t_List cc;
    t_List bcc;
    size_t partyLimit = SIZE_MAX;
    t_MailRecipient from;
    // The sender and the date text of an earlier record, whose texts keep their room.
    t_MailRecipient spareFrom;
    std::string spareDateText;
};

} // namespace quillmor
