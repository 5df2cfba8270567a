#include "message/MailRecipient.h"

#include <utility>

namespace quillmor {

t_MailRecipient::t_MailRecipient(std::string address_, std::string name_)
    : empty(false), address(std::move(address_)), name(std::move(name_)) {}

t_MailRecipient::t_MailRecipient(std::string address_, std::string name_, std::string type_)
    : empty(false), address(std::move(address_)), name(std::move(name_)), type(std::move(type_)) {}

t_MailRecipient &t_MailRecipient::Assign(const t_MailRecipient &source) {
    if (this != &source) {
        address = source.address;
        name = source.name;
        type = source.type;
    }
    empty = false;
    return *this;
}

namespace {

void AssignText(std::optional<std::string> &text, std::string_view value) {
    if (text)
        text->assign(value);
    else
        text.emplace(value);
}

} // namespace

void t_MailRecipient::Set(std::string_view address_, std::string_view name_,
                          std::optional<std::string_view> type_) {
    empty = false;
    AssignText(address, address_);
    AssignText(name, name_);
    if (type_)
        AssignText(type, *type_);
    else
        type.reset();
}

} // namespace quillmor
