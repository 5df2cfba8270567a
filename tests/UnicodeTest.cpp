#include "platform/Unicode.h"

#include <gtest/gtest.h>

using namespace quillmor;

namespace {

struct ShowCase {
    const char *name;
    std::string text, shown;
};

void PrintTo(const ShowCase &c, std::ostream *os) {
    *os << c.name;
}

class ShowableTextCases : public testing::TestWithParam<ShowCase> {};

TEST_P(ShowableTextCases, EscapesWhatWouldActOnATerminal) {
    EXPECT_EQ(ShowableText(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ShowableTextCases,
    testing::Values(ShowCase{"plain_ascii", "Subject: (Name)", "Subject: (Name)"},
                    ShowCase{"utf8_stays",
                             "Gr\xC3\xBC\xC3\x9F"
                             "e \xE2\x82\xAC \xF0\x9F\x93\xA7",
                             "Gr\xC3\xBC\xC3\x9F"
                             "e \xE2\x82\xAC \xF0\x9F\x93\xA7"},
                    ShowCase{"escape_sequence",
                             "a\x1B]0;owned\x07"
                             "b",
                             "a\\x1B]0;owned\\x07b"},
                    ShowCase{"line_ends_tab_and_del", "a\r\n\tb\x7F", "a\\x0D\\x0A\\x09b\\x7F"},
                    ShowCase{"c1_control_sequence_introducer",
                             "x\xC2\x9B"
                             "31m",
                             "x\\u009B31m"},
                    ShowCase{"nbsp_is_no_control",
                             "a\xC2\xA0"
                             "b",
                             "a\xC2\xA0"
                             "b"},
                    ShowCase{"legacy_byte",
                             "Gr\xFC\xDF"
                             "e",
                             "Gr\\xFC\\xDFe"},
                    ShowCase{"cut_off_sequence", "a\xE2\x82", "a\\xE2\\x82"},
                    ShowCase{"overlong_slash", "\xC0\xAF", "\\xC0\\xAF"},
                    ShowCase{"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
                    ShowCase{"nul", std::string("a\0b", 3), "a\\x00b"}),
    [](const testing::TestParamInfo<ShowCase> &row) { return std::string(row.param.name); });

} // namespace
