#include "csv/HeadingWords.h"

#include <gtest/gtest.h>

#include <string>

using namespace quillmor;

namespace {

TEST(HeadingWords, HeadingsAreFoldedToTheirWords) {
    struct {
        const char *name;
        const char *heading;
        const char *folded;
    } const cases[] = {
        {"Outlook's form", "From: (Name)", "from name"},
        {"camel case", "FromName", "from name"},
        {"lower camel case", "internetMessageId", "internet message id"},
        {"capitals before a word", "HTMLBody", "html body"},
        {"capitals alone", "CCNames", "cc names"},
        {"snake case", "sender_email", "sender email"},
        {"a constant's name", "PR_TRANSPORT_MESSAGE_HEADERS", "pr transport message headers"},
        {"blanks and a trailing colon", "  Subject :  ", "subject"},
        {"a number after a word", "To2", "to 2"},
        {"accents",
         "Exp\xC3\xA9"
         "diteur",
         "expediteur"},
        {"German sharp s",
         "Stra\xC3\x9F"
         "e",
         "strasse"},
        {"Polish", "Tre\xC5\x9B\xC4\x87", "tresc"},
        {"Cyrillic capitals", "\xD0\xA2\xD0\x95\xD0\x9C\xD0\x90",
         "\xD1\x82\xD0\xB5\xD0\xBC\xD0\xB0"},
        {"fullwidth brackets",
         "\xE5\x8F\x91\xE4\xBB\xB6\xE4\xBA\xBA\xEF\xBC\x9A\xEF\xBC\x88"
         "\xE5\xA7\x93\xE5\x90\x8D\xEF\xBC\x89",
         "\xE5\x8F\x91\xE4\xBB\xB6\xE4\xBA\xBA \xE5\xA7\x93\xE5\x90\x8D"},
        {"bytes that are no UTF-8 stay", "Betreff\xE4", "betreff\xE4"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FoldHeading(c.heading), c.folded) << c.name;
}

TEST(HeadingWords, EverydayWordsNameTheirRoles) {
    struct {
        const char *heading;
        std::optional<HeadingKind> role; // none: no word of ours, or known as no role
        bool known;
    } const cases[] = {
        {"Sender", HEADING_FROM_PARTIES, true},
        {"FromEmail", HEADING_FROM_ADDRESS, true},
        {"from.emailAddress.name", HEADING_FROM_NAME, true},
        {"Sender's Email", HEADING_FROM_ADDRESS, true},
        {"toRecipients", HEADING_TO_PARTIES, true},
        {"recipient_email", HEADING_TO_ADDRESS, true},
        {"Empf\xC3\xA4nger", HEADING_TO_PARTIES, true},
        {"CC 2", HEADING_CC_PARTIES, true},
        {"Piilokopio", HEADING_BCC_PARTIES, true},
        {"Blind Copy Names", HEADING_BCC_NAME, true},
        {"plainBody", HEADING_BODY, true},
        {"bodyPreview", HEADING_BODY, true},
        {"Nachricht", HEADING_BODY, true},
        {"Onderwerp", HEADING_SUBJECT, true},
        {"sent_at", HEADING_DATE, true},
        {"Fecha", HEADING_DATE, true},
        {"Internet Message Id", HEADING_MESSAGE_ID, true},
        {"In-Reply-To", HEADING_IN_REPLY_TO, true},
        {"PR_TRANSPORT_MESSAGE_HEADERS_W", HEADING_HEADER_BLOCK, true},
        {"Raw Message", HEADING_RAW_MESSAGE, true},
        {"Reply-To", std::nullopt, true},
        {"HasAttachments", std::nullopt, true},
        {"From Date", std::nullopt, false}, // a party's word with a word of no field
        {"Posted", std::nullopt, false},
    };
    for (const auto &c : cases) {
        const std::optional<t_WordRole> word = RoleOfWords(FoldHeading(c.heading));
        EXPECT_EQ(word.has_value(), c.known) << c.heading;
        if (word) {
            EXPECT_EQ(word->role, c.role) << c.heading;
        }
    }
    // A better name of a role ranks before a lesser one.
    EXPECT_LT(RankOfWords("body"), RankOfWords("body preview"));
    // A party's word of one or two letters needs values that are parties.
    EXPECT_TRUE(RoleOfWords("a")->needsValues);
    EXPECT_FALSE(RoleOfWords("from")->needsValues);
}

TEST(HeadingWords, TheNumberThatEndsAHeadingIsTakenApart) {
    EXPECT_EQ(SplitHeadingNumber("to 2").words, "to");
    EXPECT_EQ(SplitHeadingNumber("to 2").number, 2);
    EXPECT_EQ(SplitHeadingNumber("recipient 12").number, 12);
    EXPECT_EQ(SplitHeadingNumber("to").number, 0);
    EXPECT_EQ(SplitHeadingNumber("address 2024").number, 0) << "a year is no recipient's number";
    EXPECT_TRUE(EndsWithDateWord("posted date"));
    EXPECT_TRUE(EndsWithDateWord("mail time"));
    EXPECT_FALSE(EndsWithDateWord("update"));
}

} // namespace
