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
        ListCase{"nothing", "", {}}),
    [](const testing::TestParamInfo<ListCase> &row) { return std::string(row.param.name); });

} // namespace
