#include "message/Message.h"

#include <new>
#include <utility>

namespace quillmor {

t_Message::t_List *t_Message::List(RecipientKind kind) {
    switch (kind) {
    case RECIPIENT_TO:
        return &to;
    case RECIPIENT_CC:
        return &cc;
    case RECIPIENT_BCC:
        return &bcc;
    default:
        return nullptr;
    }
}

std::span<const t_MailRecipient> t_Message::Recipients(RecipientKind kind) const {
    const t_List *list = const_cast<t_Message *>(this)->List(kind);
    if (!list)
        return {};
    return {list->parties.data(), list->count};
}

t_MailRecipient &t_Message::Next(t_List &list) {
    if (to.count + cc.count + bcc.count >= partyLimit)
        throw std::bad_alloc();
    if (list.count == list.parties.size()) {
        // Half as much again, not twice: a record of a million parties would leave up to half
        // the room of its list unused, and hold both rooms while it moves.
        if (list.parties.size() == list.parties.capacity())
            list.parties.reserve(list.parties.size() + list.parties.size() / 2 + 4);
        list.parties.emplace_back();
    }
    return list.parties[list.count++];
}

void t_Message::ClearRecipients(RecipientKind kind) {
    if (auto *list = List(kind))
        list->count = 0;
}

void t_Message::SetFrom(const t_MailRecipient &recipient) {
    from.Assign(recipient);
}

void t_Message::SetFrom(t_MailRecipient &&recipient) {
    from = std::move(recipient);
    from.Assign(from); // no longer empty, whatever the source was
}

void t_Message::AddRecipient(const t_MailRecipient &recipient, RecipientKind kind) {
    if (auto *list = List(kind))
        Next(*list).Assign(recipient);
}

void t_Message::AddRecipient(t_MailRecipient &&recipient, RecipientKind kind) {
    if (auto *list = List(kind)) {
        t_MailRecipient &party = Next(*list);
        party = std::move(recipient);
        party.Assign(party); // no longer empty, whatever the source was
    }
}

void t_Message::AddRecipient(std::string_view address, std::string_view name,
                             std::optional<std::string_view> type, RecipientKind kind) {
    if (auto *list = List(kind))
        Next(*list).Set(address, name, type);
}

void t_Message::SetFrom(std::string_view address, std::string_view name,
                        std::optional<std::string_view> type) {
    if (from.IsEmpty())
        from = std::move(spareFrom);
    from.Set(address, name, type);
}

void t_Message::SetDateText(std::string_view text) {
    if (!dateText)
        dateText.emplace(std::move(spareDateText));
    dateText->assign(text);
}

void t_Message::Reset() {
    body.clear();
    subject.clear();
    for (std::string &text : properties)
        text.clear();
    headerBlock.clear();
    rawMessage.clear();
    keptHeaders.clear();
    keptFields = 0;
    dateFromOriginal = false;
    if (dateText) {
        spareDateText = std::move(*dateText);
        dateText.reset();
    }
    date.reset();
    dateZone.reset();
    to.count = cc.count = bcc.count = 0;
    if (!from.IsEmpty())
        spareFrom = std::move(from);
    from = t_MailRecipient();
}

} // namespace quillmor
