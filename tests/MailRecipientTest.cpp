#include "message/MailRecipient.h"

#include <gtest/gtest.h>

using namespace quillmor;

namespace {

TEST(MailRecipient, NoneAndEmptyTextsDiffer) {
    const t_MailRecipient blank;
    EXPECT_TRUE(blank.IsEmpty());
    EXPECT_EQ(blank.Address(), std::nullopt);

    const t_MailRecipient emptyTexts("", "");
    EXPECT_FALSE(emptyTexts.IsEmpty());
    EXPECT_EQ(emptyTexts.Address(), std::optional<std::string>(""));
    EXPECT_EQ(emptyTexts.Name(), std::optional<std::string>(""));
    EXPECT_EQ(emptyTexts.Type(), std::nullopt);
}

TEST(MailRecipient, AssignFromBlankClearsTextsButStaysFilled) {
    t_MailRecipient target("a@example.com", "Ann");
    target.Assign(t_MailRecipient());
    EXPECT_FALSE(target.IsEmpty());
    EXPECT_EQ(target.Address(), std::nullopt);
    EXPECT_EQ(target.Name(), std::nullopt);
}

} // namespace
