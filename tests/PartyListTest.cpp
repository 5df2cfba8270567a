#include "message/PartyList.h"

#include <gtest/gtest.h>

using namespace quillmor;

namespace {

using Party = std::pair<std::string, std::string>; // address, name
using Parties = std::vector<Party>;

struct ListCase {
    const char *name;
    std::string list;
    Parties parties;
};

void PrintTo(const ListCase &c, std::ostream *os) {
    *os << c.name;
}

class ListCases : public testing::TestWithParam<ListCase> {};

TEST_P(ListCases, GiveEachPartyItsAddressAndName) {
    const ListCase &c = GetParam();
    Parties parties;
    std::string scratch;
    ForEachParty(c.list, scratch, [&](std::string_view address, std::string_view name) {
        parties.emplace_back(address, name);
    });
    EXPECT_EQ(parties, c.parties);
}

INSTANTIATE_TEST_SUITE_P(
    PartyList, ListCases,
    testing::Values(
        ListCase{"name_and_address", "Ann Lee <ann@example.com>", {{"ann@example.com", "Ann Lee"}}},
        ListCase{"bare_address", " ann@example.com ", {{"ann@example.com", ""}}},
        ListCase{"name_alone", "Ann Lee", {{"", "Ann Lee"}}},
        // The object model's To: display names separated by ";", a comma inside one.
        ListCase{"object_model_names", "Me; Smith, John", {{"", "Me"}, {"", "Smith, John"}}},
        ListCase{"commas_between_addresses",
                 "a@example.com, Bob <b@example.org>,c@example.net",
                 {{"a@example.com", ""}, {"b@example.org", "Bob"}, {"c@example.net", ""}}},
        ListCase{"comma_in_a_name_before_its_address",
                 "Smith, John <john@example.com>, Jane <jane@example.com>",
                 {{"john@example.com", "Smith, John"}, {"jane@example.com", "Jane"}}},
        ListCase{"quoted_name_with_separators_and_escapes",
                 "\"Lee; Ann \\\"AL\\\", Dr\" <ann@example.com>; bob@example.org",
                 {{"ann@example.com", "Lee; Ann \"AL\", Dr"}, {"bob@example.org", ""}}},
        ListCase{"empty_elements_dropped", " ; Ann ;; ", {{"", "Ann"}}},
        ListCase{"nothing", "", {}},
        ListCase{"quoted_comma_before_an_address",
                 "\"Lee, Ann\" <ann@example.com>, bob@example.org",
                 {{"ann@example.com", "Lee, Ann"}, {"bob@example.org", ""}}},
        ListCase{"unquoted_comma_name_alone_after_an_address",
                 "a@example.com, Smith, John",
                 {{"a@example.com", ""}, {"", "Smith, John"}}},
        ListCase{"names_alone_separated_by_commas", "Ann, Bob, Carol", {{"", "Ann, Bob, Carol"}}},
        ListCase{"comma_inside_angle_brackets",
                 "Ann <a,b@example.com>, c@example.net",
                 {{"a,b@example.com", "Ann"}, {"c@example.net", ""}}},
        ListCase{
            "at_sign_only_inside_quotes_still_splits", "\"a@b\", Ann", {{"", "a@b"}, {"", "Ann"}}},
        ListCase{
            "escaped_at_sign_in_quotes_still_splits", "\"x\\@\", Ann", {{"", "x@"}, {"", "Ann"}}},
        ListCase{"semicolon_wins_over_commas",
                 "a@example.com, b@example.com; Smith, John",
                 {{"", "a@example.com, b@example.com"}, {"", "Smith, John"}}},
        ListCase{"semicolon_inside_quotes_only_leaves_commas",
                 "\"A;B\" <a@example.com>, b@x",
                 {{"a@example.com", "A;B"}, {"b@x", ""}}},
        ListCase{"semicolon_inside_angle_brackets_only",
                 "<a;b@example.com>, c@x",
                 {{"a;b@example.com", ""}, {"c@x", ""}}},
        ListCase{"unclosed_quote_keeps_the_rest",
                 "a@x, \"B, c@y, d@z",
                 {{"a@x", ""}, {"", "\"B, c@y, d@z"}}},
        ListCase{"unclosed_angle_bracket_keeps_the_rest",
                 "a@x, <b@y, c@z",
                 {{"a@x", ""}, {"", "<b@y, c@z"}}},
        ListCase{"stray_closing_bracket", "a>b@x, c@y", {{"a>b@x", ""}, {"c@y", ""}}},
        ListCase{"trailing_comma_after_an_address", "a@x,", {{"a@x", ""}}}),
    [](const testing::TestParamInfo<ListCase> &row) { return std::string(row.param.name); });

// A list of names alone is split nowhere, so each comma once made the splitter read the whole
// list before it again: a few MiB of names took minutes and no stop was seen meanwhile.
struct WorkCase {
    const char *name;
    std::string piece; // repeated, then split
};

void PrintTo(const WorkCase &c, std::ostream *os) {
    *os << c.name;
}

class WorkCases : public testing::TestWithParam<WorkCase> {};

TEST_P(WorkCases, GrowInProportionToTheList) {
    const WorkCase &c = GetParam();
    const auto work = [&](size_t pieces) {
        std::string list;
        for (size_t i = 0; i < pieces; ++i)
            list.append(c.piece);
        std::string scratch;
        size_t parties = 0;
        const size_t looked =
            ForEachParty(list, scratch, [&](std::string_view, std::string_view) { ++parties; });
        EXPECT_GT(parties, 0u);
        return std::pair(looked, list.size());
    };
    const auto [small, smallSize] = work(1000);
    const auto [large, largeSize] = work(16000);
    EXPECT_LE(small, 2 * smallSize);
    EXPECT_LE(large, 2 * largeSize);
    // Sixteen times the list, at most twenty times the work (a quadratic split does 256 times).
    EXPECT_LE(large, 20 * small);
}

INSTANTIATE_TEST_SUITE_P(PartyList, WorkCases,
                         testing::Values(WorkCase{"names_alone_by_commas", "User Name, "},
                                         WorkCase{"addresses_by_commas", "user@example.com, "},
                                         WorkCase{"names_alone_by_semicolons", "User Name; "},
                                         WorkCase{"unquoted_comma_names_with_addresses",
                                                  "Smith, John <j@example.com>, "}),
                         [](const testing::TestParamInfo<WorkCase> &row) {
                             return std::string(row.param.name);
                         });

} // namespace
