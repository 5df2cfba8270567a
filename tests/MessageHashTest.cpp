#include "mailbox/MessageHash.h"
#include "LevelGuard.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace quillmor;

namespace {

using testsupport::LevelGuard;
using testsupport::TestedLevels;

std::string Bytes(size_t size, unsigned start = 0) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>((start + i) & 0xFF);
    return text;
}

// Values of XXH3's 128-bit hash as xxHash's own library gives them: a Message-ID must not change
// from one version or processor to the next.
TEST(MessageHash, GivesXXH3sValuesAtEveryLevel) {
    struct Case {
        const char *name;
        std::string first, second;
        uint64_t high, low;
    };
    const std::vector<Case> cases = {
        {"nothing", "", "", 0x99aa06d3014798d8, 0x6001c324468d497f},
        {"three bytes, split", "a", "bc", 0x06b05ab6733a6185, 0x78af5f94892f3950},
        {"1280 bytes, split past a stripe", Bytes(100), Bytes(1180, 100), 0xd92ab3a1cb0542a7,
         0x4844b009e164352e},
    };
    for (const VectorLevel level : TestedLevels()) {
        const LevelGuard use(level);
        for (const Case &c : cases) {
            const t_Hash128 hash = HashTexts(c.first, c.second);
            EXPECT_EQ(hash.high, c.high) << c.name << ", " << LevelName(level);
            EXPECT_EQ(hash.low, c.low) << c.name << ", " << LevelName(level);
        }
    }
}

TEST(MessageHash, LevelsAgreeOnEverySizeAndSplit) {
    const std::vector<VectorLevel> levels = TestedLevels();
    if (levels.size() == 1)
        GTEST_SKIP() << "only the SSE2 level here: nothing to compare it with";
    std::mt19937 random(11);
    for (size_t size = 0; size < 5000; size += 1 + size / 16) {
        const std::string text = Bytes(size, static_cast<unsigned>(random()));
        const size_t split = size == 0 ? 0 : random() % (size + 1);
        const std::string first = text.substr(0, split), second = text.substr(split);
        t_Hash128 narrow{};
        for (const VectorLevel level : levels) {
            const LevelGuard use(level);
            const t_Hash128 hash = HashTexts(first, second);
            if (level == VectorLevel::SSE2) {
                narrow = hash;
                continue;
            }
            ASSERT_EQ(hash.low, narrow.low)
                << LevelName(level) << ", size " << size << ", split " << split;
            ASSERT_EQ(hash.high, narrow.high)
                << LevelName(level) << ", size " << size << ", split " << split;
        }
    }
}

} // namespace
