#include "mailbox/HeaderFields.h"

#include "TimeZoneGuard.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace quillmor;

namespace {

t_Message Full() {
    t_Message m;
    m.SetFrom(t_MailRecipient("sales@example.com", "Müller, Jürgen"));
    m.AddRecipient("to@example.com", "", std::nullopt, RECIPIENT_TO);
    m.AddRecipient("/O=EXCHANGELABS/CN=RECIPIENTS/CN=x", "Exchange Person", "EX", RECIPIENT_TO);
    m.AddRecipient("a@b.c>, <evil@example.com", "Cc Person", "SMTP", RECIPIENT_CC);
    m.AddRecipient("bcc@example.com", "Blind", std::nullopt, RECIPIENT_BCC);
    m.subject = "Grüße";
    m.Property(HEADING_IMPORTANCE) = "High";
    m.Property(HEADING_SENSITIVITY) = "Private";
    m.Property(HEADING_CATEGORIES) = "Red; Blue";
    m.Property(HEADING_BILLING) = "B";
    m.Property(HEADING_MILEAGE) = "12 km";
    m.body = "Hi\n";
    return m;
}

std::string Lines(const t_HeaderTexts &texts, std::string_view body) {
    t_LocalZone zone;
    std::string h;
    (void)AppendHeaderFields(h, texts, body, zone);
    return h;
}

// What the writer's thread makes of the packed texts is what the converting thread makes of
// them as they were gathered, for every kind of date.
TEST(HeaderFields, PackedTextsGiveTheSameLines) {
    TimeZoneGuard zone(NO_SUMMER_TIME);
    const t_Message message = Full();
    const struct {
        const char *name;
        std::optional<TDateTime> date;
        std::optional<int> zone;
    } dates[] = {{"text", std::nullopt, std::nullopt},
                 {"local", EncodeDate(2003, 7, 1) + EncodeTime(10, 30, 0), std::nullopt},
                 {"in_zone", EncodeDate(2024, 3, 10) + EncodeTime(14, 5, 0), 3600}};
    for (const auto &date : dates) {
        t_GatheredTexts store;
        t_HeaderTexts texts;
        EXPECT_EQ(GatherHeaderTexts(message, date.date, date.zone,
                                    "Tue, 15 Dec 2026 20:09:44 +0000", store, texts),
                  1);
        std::string packed = "bytes from before, written over";
        packed.resize(PackHeaderTexts(texts, packed));
        t_HeaderTexts unpacked;
        ASSERT_TRUE(UnpackHeaderTexts(packed, unpacked)) << date.name;
        const std::string lines = Lines(texts, message.body);
        EXPECT_EQ(Lines(unpacked, message.body), lines) << date.name;
        EXPECT_NE(lines.find("X-Quillmor-Original-Cc: Cc Person <a@b.c>, <evil@example.com>"),
                  std::string::npos)
            << lines;
    }
}

// Bytes that are not one message's texts whole are never read past their end.
TEST(HeaderFields, TextsCutShortAreRefused) {
    const t_Message message = Full(); // the texts are views into it
    t_GatheredTexts store;
    t_HeaderTexts texts;
    (void)GatherHeaderTexts(message, std::nullopt, std::nullopt, "now", store, texts);
    std::string packed;
    packed.resize(PackHeaderTexts(texts, packed));
#if defined(NDEBUG)
    for (size_t size = 0; size < packed.size(); ++size) {
        t_HeaderTexts unpacked;
        EXPECT_FALSE(UnpackHeaderTexts(std::string_view(packed).substr(0, size), unpacked)) << size;
    }
    t_HeaderTexts unpacked;
    EXPECT_FALSE(UnpackHeaderTexts(packed + "x", unpacked));
#else
    t_HeaderTexts unpacked;
    EXPECT_DEATH(
        (void)UnpackHeaderTexts(std::string_view(packed).substr(0, packed.size() / 2), unpacked),
        "were not what was packed");
#endif
}

// Copies are counted in the order they come, across the table's growth.
TEST(HeaderFields, SeenHashesCountTheEarlierCopies) {
    t_SeenHashes seen;
    std::vector<uint32_t> counts;
    for (const uint64_t hash : {5, 7, 5, 5, 0, 0, 7})
        counts.push_back(seen.Count(hash));
    EXPECT_EQ(counts, (std::vector<uint32_t>{0, 0, 1, 2, 0, 1, 1}));
    for (int pass = 0; pass < 2; ++pass)
        for (uint64_t hash = 100; hash < 20100; ++hash)
            ASSERT_EQ(seen.Count(hash * 0x9E3779B97F4A7C15ULL), static_cast<uint32_t>(pass))
                << hash;
    EXPECT_LE(seen.Bytes(), 4 * 20004 * sizeof(uint32_t));
    seen.Clear();
    EXPECT_EQ(seen.Count(5), 0u);
}

struct IdCase {
    const char *name;
    std::string text;
    std::string id; // "" where the text is no msg-id
};

void PrintTo(const IdCase &c, std::ostream *os) {
    *os << c.name;
}

class IdCases : public testing::TestWithParam<IdCase> {};

TEST_P(IdCases, NormalisesOnlyMessageIds) {
    std::string id = "left from before";
    EXPECT_EQ(NormaliseMessageId(GetParam().text, id), !GetParam().id.empty());
    EXPECT_EQ(id, GetParam().id);
}

INSTANTIATE_TEST_SUITE_P(
    HeaderFields, IdCases,
    testing::Values(
        IdCase{"bracketed", "<1234.JavaMail.evans@thyme>", "<1234.JavaMail.evans@thyme>"},
        IdCase{"brackets_added", " abc.123@mail.example.com ", "<abc.123@mail.example.com>"},
        IdCase{"domain_literal", "<x@[10.0.0.1]>", "<x@[10.0.0.1]>"}, IdCase{"no_at", "<abc>", ""},
        IdCase{"a_blank_inside", "<a b@c>", ""}, IdCase{"two_ats", "a@b@c", ""},
        IdCase{"empty_left", "<@c>", ""}, IdCase{"two_dots", "<a..b@c>", ""},
        IdCase{"beyond_ascii", "<caf\xC3\xA9@c>", ""},
        IdCase{"too_long", "<" + std::string(MAX_ID_LENGTH, 'a') + "@c>", ""}),
    [](const testing::TestParamInfo<IdCase> &row) { return std::string(row.param.name); });

// The original's IDs in the lines: its Message-ID for ours, its references folded at 78 columns
// between the IDs, and a text that is none kept beside them.
TEST(HeaderFields, OriginalIdsStandInTheirLines) {
    TimeZoneGuard zone(NO_SUMMER_TIME);
    t_Message message = Full();
    message.Property(HEADING_MESSAGE_ID) = "orig.1@example.com";
    std::string references;
    for (int i = 0; i < 40; ++i)
        references += "<ref." + std::to_string(i) + ".long.part.of.an.id@mail.example.com> ";
    message.Property(HEADING_REFERENCES) = references;
    message.Property(HEADING_IN_REPLY_TO) = "<good@example.com> not-an-id";
    t_GatheredTexts store;
    t_HeaderTexts texts;
    (void)GatherHeaderTexts(message, std::nullopt, std::nullopt, "Tue, 15 Dec 2026 20:09:44 +0000",
                            store, texts);
    const std::string lines = Lines(texts, message.body);
    EXPECT_NE(lines.find("\nMessage-ID: <orig.1@example.com>\n"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("X-Quillmor-Original-Message-ID"), std::string::npos) << lines;
    EXPECT_NE(lines.find("\nIn-Reply-To: <good@example.com>\n"
                         "X-Quillmor-Original-In-Reply-To: <good@example.com> not-an-id\n"),
              std::string::npos)
        << lines;
    const size_t start = lines.find("\nReferences: ") + 1;
    ASSERT_NE(start, 0u) << lines;
    std::string unfolded;
    size_t lineCount = 0;
    for (size_t at = start; at < lines.size();) {
        const size_t end = lines.find('\n', at);
        const std::string line = lines.substr(at, end - at);
        if (at > start && line[0] != ' ')
            break;
        EXPECT_LE(line.size(), FOLD_WIDTH) << line;
        unfolded += line;
        ++lineCount;
        at = end + 1;
    }
    EXPECT_GT(lineCount, 20u);
    EXPECT_EQ(unfolded, "References: " + references.substr(0, references.size() - 1));
    // What crosses to the writer's thread makes the same lines.
    std::string packed;
    packed.resize(PackHeaderTexts(texts, packed));
    t_HeaderTexts unpacked;
    ASSERT_TRUE(UnpackHeaderTexts(packed, unpacked));
    EXPECT_EQ(Lines(unpacked, message.body), lines);
}

// A raw message's own lines stand as they are, in LF line ends and within the limit; ours fill in
// only what it lacks.
TEST(HeaderFields, RawLinesStandAndOursFillIn) {
    TimeZoneGuard zone(NO_SUMMER_TIME);
    t_Message message;
    message.Property(HEADING_CATEGORIES) = "Red";
    message.Property(HEADING_IMPORTANCE) = "High";
    message.rawMessage = "From : ann@example.com\r\nSubject: first\r\nImportance: low\r\n"
                         "Subject: second\r\nX-Long: " +
                         std::string(1500, '#') + " " + std::string(1200, '%') +
                         "\r\nX-Folded: one\r\n\ttwo\r\n\r\nbody\r\n";
    t_GatheredTexts store;
    t_HeaderTexts texts;
    (void)GatherHeaderTexts(message, std::nullopt, std::nullopt, "Tue, 15 Dec 2026 20:09:44 +0000",
                            store, texts);
    t_LocalZone zoneRules;
    std::string h;
    AppendRawHeaderFields(h, SplitRawMessage(message.rawMessage), texts, message.rawMessage, false,
                          zoneRules);
    EXPECT_EQ(h.find('\r'), std::string::npos);
    for (size_t at = 0; at < h.size();) {
        const size_t end = h.find('\n', at);
        EXPECT_LE(end - at, MAX_LINE_LENGTH);
        at = end + 1;
    }
    EXPECT_EQ(h.rfind("From: ann@example.com\nSubject: first\nImportance: low\n"
                      "X-Quillmor-Original-Subject: second\nX-Long:",
                      0),
              0u)
        << h;
    EXPECT_EQ(std::count(h.begin(), h.end(), '#'), 1500) << "nothing of a long line is lost";
    EXPECT_EQ(std::count(h.begin(), h.end(), '%'), 1200);
    EXPECT_NE(h.find("\nX-Folded: one\n\ttwo\n"), std::string::npos) << h;
    EXPECT_NE(h.find("\nDate: Tue, 15 Dec 2026 20:09:44 +0000\n"), std::string::npos) << h;
    EXPECT_NE(h.find("\nKeywords: Red\n"), std::string::npos) << h;
    EXPECT_NE(h.find("\nMessage-ID: <"), std::string::npos) << h;
    EXPECT_EQ(h.find("Importance: high"), std::string::npos) << h;
    EXPECT_EQ(h.find("\nFrom: Unknown"), std::string::npos) << h;
    EXPECT_EQ(h.substr(h.size() - 2), "\n\n");
}

} // namespace
