#include "mailbox/HeaderFields.h"

#include "TimeZoneGuard.h"

#include <gtest/gtest.h>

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

} // namespace
