#include "destination/EmlName.h"

#include <gtest/gtest.h>

#include <string>

using namespace quillmor;

namespace {

struct t_NameCase {
    const char *name;
    std::string subject;
    int copy;
    std::string expected;
};

class EmlFileNames : public testing::TestWithParam<t_NameCase> {};

TEST_P(EmlFileNames, AreSafeReadableAndShort) {
    const t_NameCase &c = GetParam();
    const std::string name = EmlFileName(42, 2024, 3, 10, c.subject, c.copy);
    EXPECT_EQ(name, c.expected);
    EXPECT_LE(name.size(), EML_NAME_MOST_BYTES);
}

const std::string LONG_ASCII(200, 'x');
std::string Repeated(const std::string &piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, EmlFileNames,
    testing::Values(
        t_NameCase{"plain", "Quarterly report", 1, "000042 2024-03-10 Quarterly report.eml"},
        t_NameCase{"no_subject", "", 1, "000042 2024-03-10.eml"},
        t_NameCase{"forbidden_characters", "Re: <a>/b\\c|d?e*f\"g", 1,
                   "000042 2024-03-10 Re_ _a__b_c_d_e_f_g.eml"},
        t_NameCase{"controls_and_c1",
                   "a\tb\x01"
                   "c\x7f"
                   "d\xc2\x85"
                   "e",
                   1, "000042 2024-03-10 a_b_c_d_e.eml"},
        t_NameCase{"bytes_that_are_not_utf8", "caf\xe9", 1, "000042 2024-03-10 caf_.eml"},
        t_NameCase{"trailing_dots_and_blanks", "Wait... ", 1, "000042 2024-03-10 Wait.eml"},
        t_NameCase{"only_dots", "...", 1, "000042 2024-03-10.eml"},
        t_NameCase{"cut_at_sixty_characters", LONG_ASCII, 1,
                   "000042 2024-03-10 " + std::string(60, 'x') + ".eml"},
        t_NameCase{"cut_at_sixty_characters_not_bytes", "\xc3\xa9" + std::string(69, 'x'), 1,
                   "000042 2024-03-10 \xc3\xa9" + std::string(59, 'x') + ".eml"},
        t_NameCase{"two_byte_characters_cut_at_78_bytes", Repeated("\xc3\xa9", 70), 1,
                   "000042 2024-03-10 " + Repeated("\xc3\xa9", 39) + ".eml"},
        // 100 bytes: 18 of number and date, 4 of ".eml": 78 for the subject, 26 characters of 3.
        t_NameCase{"cut_at_100_bytes_never_inside_a_character", Repeated("\xe4\xbb\xb6", 70), 1,
                   "000042 2024-03-10 " + Repeated("\xe4\xbb\xb6", 26) + ".eml"},
        t_NameCase{"four_byte_characters", Repeated("\xf0\x9f\x93\xa7", 30), 1,
                   "000042 2024-03-10 " + Repeated("\xf0\x9f\x93\xa7", 19) + ".eml"},
        t_NameCase{"cut_leaves_no_trailing_blank", std::string(59, 'x') + "  tail", 1,
                   "000042 2024-03-10 " + std::string(59, 'x') + ".eml"},
        t_NameCase{"second_copy", "Hello", 2, "000042 2024-03-10 Hello (2).eml"},
        t_NameCase{"copy_keeps_the_limit", Repeated("\xe4\xbb\xb6", 70), 12,
                   "000042 2024-03-10 " + Repeated("\xe4\xbb\xb6", 24) + " (12).eml"},
        t_NameCase{"reserved_word_as_subject", "CON", 1, "000042 2024-03-10 CON.eml"}),
    [](const testing::TestParamInfo<t_NameCase> &row) { return std::string(row.param.name); });

struct t_PartCase {
    const char *name;
    std::string text;
    std::string expected;
};

class SafeNameParts : public testing::TestWithParam<t_PartCase> {};

TEST_P(SafeNameParts, AreNamesEverySystemTakes) {
    EXPECT_EQ(SafeNamePart(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SafeNameParts,
    testing::Values(t_PartCase{"con", "CON", "_CON"}, t_PartCase{"nul_lower_case", "nul", "_nul"},
                    t_PartCase{"aux_with_extension", "aux.txt", "_aux.txt"},
                    t_PartCase{"prn_with_blank", "PRN .eml", "_PRN .eml"},
                    t_PartCase{"com1", "COM1", "_COM1"},
                    t_PartCase{"lpt9", "lpt9.log", "_lpt9.log"},
                    t_PartCase{"com0_is_no_device", "COM0", "COM0"},
                    t_PartCase{"com10_is_no_device", "COM10", "COM10"},
                    t_PartCase{"console_is_no_device", "CONSOLE", "CONSOLE"},
                    t_PartCase{"colon", "a:b", "a_b"}, t_PartCase{"trailing_dot", "name.", "name"},
                    t_PartCase{"reserved_after_trailing_dot", "CON.", "_CON"}),
    [](const testing::TestParamInfo<t_PartCase> &row) { return std::string(row.param.name); });

TEST(EmlFileName, RecordNumbersSortInTheExportsOrder) {
    EXPECT_LT(EmlFileName(9, 2024, 1, 1, "b"), EmlFileName(10, 2020, 1, 1, "a"));
    EXPECT_EQ(EmlFileName(1234567, 2024, 1, 1, ""), "1234567 2024-01-01.eml");
}

TEST(CutUTF8, NeverCutsInsideACharacter) {
    EXPECT_EQ(CutUTF8("\xc3\xa9\xc3\xa9", 10, 3), "\xc3\xa9");
    EXPECT_EQ(CutUTF8("abc", 2, 10), "ab");
    EXPECT_EQ(CutUTF8("\xe9x", 10, 10), "\xe9x"); // a stray byte counts as one
}

} // namespace
