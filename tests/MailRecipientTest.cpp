#include "message/MailRecipient.h"

#include <gtest/gtest.h>

#include <functional>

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

// The three texts share one string: each given back as it was set, whatever its neighbours hold,
// also when they are set from views of the recipient's own texts.
struct TextsCase {
    const char *name;
    std::function<void(t_MailRecipient &)> change;
    std::optional<std::string> address, name_, type;
};

void PrintTo(const TextsCase &c, std::ostream *os) {
    *os << c.name;
}

class TextsCases : public testing::TestWithParam<TextsCase> {};

TEST_P(TextsCases, KeepEachTextApart) {
    const TextsCase &c = GetParam();
    t_MailRecipient recipient("ann@example.com", "Ann Lee", "SMTP");
    c.change(recipient);
    EXPECT_EQ(recipient.Address(), c.address);
    EXPECT_EQ(recipient.Name(), c.name_);
    EXPECT_EQ(recipient.Type(), c.type);
}

INSTANTIATE_TEST_SUITE_P(
    MailRecipient, TextsCases,
    testing::Values(
        TextsCase{"as_made", [](t_MailRecipient &) {}, "ann@example.com", "Ann Lee", "SMTP"},
        TextsCase{"set_without_a_type",
                  [](t_MailRecipient &r) { r.Set("b@example.org", "", std::nullopt); },
                  "b@example.org", "", std::nullopt},
        TextsCase{"set_from_its_own_texts_swapped",
                  [](t_MailRecipient &r) { r.Set(*r.Name(), *r.Address(), r.Type()); }, "Ann Lee",
                  "ann@example.com", "SMTP"},
        TextsCase{"set_from_parts_of_its_own_texts",
                  [](t_MailRecipient &r) {
                      r.Set(r.Address()->substr(4), r.Name()->substr(0, 3), r.Type()->substr(1));
                  },
                  "example.com", "Ann", "MTP"},
        TextsCase{
            "changed_in_place_to_other_lengths",
            [](t_MailRecipient &r) { r.ForEachText([](std::string &text) { text.append(text); }); },
            "ann@example.comann@example.com", "Ann LeeAnn Lee", "SMTPSMTP"},
        TextsCase{"long_texts",
                  [](t_MailRecipient &r) {
                      r.Set(std::string(100, 'a'), std::string(50, 'n'), std::string(20, 't'));
                  },
                  std::string(100, 'a'), std::string(50, 'n'), std::string(20, 't')}),
    [](const testing::TestParamInfo<TextsCase> &row) { return std::string(row.param.name); });

} // namespace
