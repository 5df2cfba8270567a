/*
 * Builds filled parties and copies one into another; the constructors here and Assign leave the
 * party marked as not empty, even when the source is empty.
 */
#include "message/Messagerecipient.h"

#include <utility>

t_MailRecipient::t_MailRecipient(std::string address_, std::string name_)
    : empty(false), address(std::move(address_)), name(std::move(name_)) {}

t_MailRecipient::t_MailRecipient(std::string address_, std::string name_, std::string type_)
    : empty(false), address(std::move(address_)), name(std::move(name_)), type(std::move(type_)) {}

t_MailRecipient &t_MailRecipient::Assign(const t_MailRecipient &source) {
    // Self-assignment skips the copying and only lowers the flag.
    if (this != &source) {
        address = source.address;
        name = source.name;
        type = source.type;
    }
    empty = false;
    return *this;
}
