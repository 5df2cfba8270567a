#include "message/AddressKind.h"

#include <gtest/gtest.h>

#include <string>

using namespace quillmor;

namespace {

TEST(AddressKind, EachPartyIsClassifiedByWhatItsAddressColumnHolds) {
    struct {
        const char *name;
        t_MailRecipient party;
        AddressKind kind;
    } const cases[] = {
        {"a plain address", t_MailRecipient("ann@example.com", "Ann"), AddressKind::Plain},
        {"a plain address of type SMTP", t_MailRecipient("ann@example.com", "Ann", "SMTP"),
         AddressKind::Plain},
        {"an Exchange entry that looks plain", t_MailRecipient("ann@example.com", "Ann", "eX"),
         AddressKind::NotAnAddress},
        {"a directory name", t_MailRecipient("/O=FIRST ORGANIZATION/CN=ann", "Ann"),
         AddressKind::NotAnAddress},
        {"a name typed as the address", t_MailRecipient("Ann Smith", ""),
         AddressKind::NotAnAddress},
        {"no domain", t_MailRecipient("ann@", ""), AddressKind::NotAnAddress},
        {"longer than any address", t_MailRecipient(std::string(250, 'a') + "@b.cd", ""),
         AddressKind::NotAnAddress},
        {"a second address inside", t_MailRecipient("a@b.c>, <evil@example.com", ""),
         AddressKind::CouldSplit},
        {"two at signs", t_MailRecipient("a@b@c.d", ""), AddressKind::CouldSplit},
        {"a line end", t_MailRecipient("a@b.c\n", ""), AddressKind::CouldSplit},
        {"an empty address", t_MailRecipient("", "Ann"), AddressKind::None},
        {"a party never given", t_MailRecipient(), AddressKind::None},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ClassifyAddress(c.party), c.kind) << c.name;
}

} // namespace
