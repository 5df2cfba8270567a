/*
 * Fills, reads and empties one message whose buffers outlive the record they were filled for.
 * Reset moves the used parties into one shared pool, spare, and the date text into spareDateText;
 * the setters that take texts draw from there before they make anything new. Access by kind goes
 * through List, whose null for an unknown kind turns additions into no-ops and reads into empty
 * results.
 */
#include "message/Mailmessage.h"

#include <utility>

std::vector<t_MailRecipient> *t_Message::List(RecipientKind kind) {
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

const std::vector<t_MailRecipient> &t_Message::Recipients(RecipientKind kind) const {
    static const std::vector<t_MailRecipient> none;
    // List is not const because it hands out a mutable pointer, but nothing is changed through it
    // here. An unknown kind gets the static vector, so the returned reference stays valid.
    auto *list = const_cast<t_Message *>(this)->List(kind);
    return list ? *list : none;
}

void t_Message::ClearRecipients(RecipientKind kind) {
    if (auto *list = List(kind))
        list->clear();
}

void t_Message::SetFrom(const t_MailRecipient &recipient) {
    from.Assign(recipient);
}

void t_Message::SetFrom(t_MailRecipient &&recipient) {
    from = std::move(recipient);
    from.Assign(from); // no longer empty, whatever the source was
}

t_MailRecipient t_Message::GetFrom() const {
    t_MailRecipient copy;
    copy.Assign(from);
    return copy;
}

int32_t t_Message::GetRecipientCount(RecipientKind kind) const {
    return static_cast<int32_t>(Recipients(kind).size());
}

std::optional<t_MailRecipient> t_Message::GetRecipient(int32_t index, RecipientKind kind) const {
    const auto &list = Recipients(kind);
    if (index < 0 || static_cast<size_t>(index) >= list.size())
        return std::nullopt;
    t_MailRecipient copy;
    copy.Assign(list[static_cast<size_t>(index)]);
    return copy;
}

void t_Message::AddRecipient(const t_MailRecipient &recipient, RecipientKind kind) {
    if (auto *list = List(kind))
        list->emplace_back().Assign(recipient);
}

void t_Message::AddRecipient(t_MailRecipient &&recipient, RecipientKind kind) {
    if (auto *list = List(kind)) {
        list->push_back(std::move(recipient));
        // Self-assignment copies no text; it only marks the party as not empty.
        list->back().Assign(list->back());
    }
}

void t_Message::AddRecipient(std::string_view address, std::string_view name,
                             std::optional<std::string_view> type, RecipientKind kind) {
    auto *list = List(kind);
    if (!list)
        return;
    // The pool is touched only after the kind is checked, so an unknown kind takes nothing from
    // it.
    if (spare.empty()) {
        list->emplace_back();
    } else {
        list->push_back(std::move(spare.back()));
        spare.pop_back();
    }
    list->back().Set(address, name, type);
}

void t_Message::SetFrom(std::string_view address, std::string_view name,
                        std::optional<std::string_view> type) {
    // A sender already set has buffers of its own to refill, so only an empty one is replaced from
    // the pool.
    if (from.IsEmpty() && !spare.empty()) {
        from = std::move(spare.back());
        spare.pop_back();
    }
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
    for (auto *text : {&importance, &sensitivity, &categories, &billing, &mileage})
        text->clear();
    if (dateText) {
        spareDateText = std::move(*dateText);
        dateText.reset();
    }
    // Two To parties, one Cc and a set sender add four parties to spare; clear() would destroy
    // those of the lists if they were not moved out first.
    for (auto *list : {&to, &cc, &bcc}) {
        for (t_MailRecipient &recipient : *list)
            spare.push_back(std::move(recipient));
        list->clear();
    }
    if (!from.IsEmpty())
        spare.push_back(std::move(from));
    from = t_MailRecipient();
}
