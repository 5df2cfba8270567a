#include "message/MailRecipient.h"

#include <functional>

namespace quillmor {

t_MailRecipient::t_MailRecipient(std::string_view address_, std::string_view name_) {
    Store(address_, name_, std::nullopt, FILLED | ADDRESS | NAME);
}

t_MailRecipient::t_MailRecipient(std::string_view address_, std::string_view name_,
                                 std::string_view type_) {
    Store(address_, name_, type_, FILLED | ADDRESS | NAME | TYPE);
}

t_MailRecipient &t_MailRecipient::Assign(const t_MailRecipient &source) {
    if (this != &source) {
        texts.assign(source.texts);
        addressSize = source.addressSize;
        nameSize = source.nameSize;
        present = source.present;
    }
    present |= FILLED;
    return *this;
}

void t_MailRecipient::Set(std::string_view address_, std::string_view name_,
                          std::optional<std::string_view> type_) {
    Store(address_, name_, type_, FILLED | ADDRESS | NAME | (type_ ? TYPE : 0));
}

void t_MailRecipient::Store(std::string_view address_, std::string_view name_,
                            std::optional<std::string_view> type_, uint8_t present_) {
    const auto inside = [this](std::string_view text) {
        return !text.empty() && std::less_equal<>()(texts.data(), text.data()) &&
               std::less<>()(text.data(), texts.data() + texts.size());
    };
    if (inside(address_) || inside(name_) || (type_ && inside(*type_))) {
        // Texts of this recipient's own: copied out first, as the room is written over.
        const t_MailRecipient copy(*this);
        const std::string_view base = texts;
        const auto moved = [&](std::string_view text) {
            return inside(text)
                       ? std::string_view(copy.texts)
                             .substr(static_cast<size_t>(text.data() - base.data()), text.size())
                       : text;
        };
        Store(moved(address_), moved(name_), type_ ? std::optional(moved(*type_)) : std::nullopt,
              present_);
        return;
    }
    addressSize = address_.size();
    nameSize = name_.size();
    texts.assign(address_).append(name_);
    if (type_)
        texts.append(*type_);
    present = present_;
}

} // namespace quillmor
