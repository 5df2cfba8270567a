#include "csv/Separator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quillmor;

namespace {

TEST(Separator, TheUserNamesOneCharacterOrTab) {
    EXPECT_EQ(ParseSeparator(";"), ';');
    EXPECT_EQ(ParseSeparator("tab"), '\t');
    EXPECT_EQ(ParseSeparator("\\t"), '\t');
    EXPECT_EQ(ParseSeparator("\t"), '\t');
    EXPECT_EQ(ParseSeparator("|"), '|');
    for (const char *refused : {"", ";;", "\"", "a", "7", " ", "\n", "\xC3\xA9"})
        EXPECT_EQ(ParseSeparator(refused), std::nullopt) << refused;
}

} // namespace
