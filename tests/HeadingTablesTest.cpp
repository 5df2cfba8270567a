#include "csv/HeadingTables.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <map>

using namespace quillmor;

using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

struct TableCase {
    const char *name;
    std::vector<std::string> row;
    std::string rule; // "" for no match
    std::map<HeadingKind, int32_t> roles;
    std::string codePage;
};

void PrintTo(const TableCase &c, std::ostream *os) {
    *os << c.name;
}

class TableCases : public testing::TestWithParam<TableCase> {};

TEST_P(TableCases, GiveEachHeadingItsRole) {
    const TableCase &c = GetParam();
    const std::optional<t_HeadingMatch> match = MatchHeadings(c.row);
    if (c.rule.empty()) {
        EXPECT_EQ(match, std::nullopt);
        return;
    }
    ASSERT_TRUE(match);
    EXPECT_EQ(match->rule, c.rule);
    EXPECT_EQ(match->codePage, c.codePage);
    ColumnMap expected(HEADING_COUNT, NO_COLUMN);
    for (const auto &[kind, column] : c.roles)
        expected[kind] = column;
    EXPECT_EQ(match->map, expected);
}

const std::vector<std::string> OUTLOOK_ENGLISH = {
    "Subject",    "Body",          "From: (Name)",   "From: (Address)", "From: (Type)",
    "To: (Name)", "To: (Address)", "To: (Type)",     "CC: (Name)",      "CC: (Address)",
    "CC: (Type)", "BCC: (Name)",   "BCC: (Address)", "BCC: (Type)",     "Billing Information",
    "Categories", "Importance",    "Mileage",        "Sensitivity"};

std::map<HeadingKind, int32_t> AllNineteen() {
    const HeadingKind kinds[] = {
        HEADING_SUBJECT,     HEADING_BODY,       HEADING_FROM_NAME,  HEADING_FROM_ADDRESS,
        HEADING_FROM_TYPE,   HEADING_TO_NAME,    HEADING_TO_ADDRESS, HEADING_TO_TYPE,
        HEADING_CC_NAME,     HEADING_CC_ADDRESS, HEADING_CC_TYPE,    HEADING_BCC_NAME,
        HEADING_BCC_ADDRESS, HEADING_BCC_TYPE,   HEADING_BILLING,    HEADING_CATEGORIES,
        HEADING_IMPORTANCE,  HEADING_MILEAGE,    HEADING_SENSITIVITY};
    std::map<HeadingKind, int32_t> roles;
    for (int32_t i = 0; i < 19; ++i)
        roles[kinds[i]] = i;
    return roles;
}

// Subject, Body and the twelve address columns, in Outlook's order.
std::map<HeadingKind, int32_t> ByPlace() {
    std::map<HeadingKind, int32_t> roles = AllNineteen();
    for (auto kind : {HEADING_BILLING, HEADING_CATEGORIES, HEADING_IMPORTANCE, HEADING_MILEAGE,
                      HEADING_SENSITIVITY})
        roles.erase(kind);
    return roles;
}

INSTANTIATE_TEST_SUITE_P(
    HeadingTables, TableCases,
    testing::Values(
        TableCase{"outlook_english", OUTLOOK_ENGLISH, "English", AllNineteen(), "windows-1252"},
        TableCase{
            "german",
            {"Betreff", "Text", "Von: (Name)", "Von: (Adresse)", "An: (Name)", "An: (Adresse)"},
            "German",
            {{HEADING_SUBJECT, 0},
             {HEADING_BODY, 1},
             {HEADING_FROM_NAME, 2},
             {HEADING_FROM_ADDRESS, 3},
             {HEADING_TO_NAME, 4},
             {HEADING_TO_ADDRESS, 5}},
            "windows-1252"},
        TableCase{"trimmed_and_any_case",
                  {" betreff ", "TEXT", "von: (name)"},
                  "German",
                  {{HEADING_SUBJECT, 0}, {HEADING_BODY, 1}, {HEADING_FROM_NAME, 2}},
                  "windows-1252"},
        TableCase{"french_with_and_without_accent",
                  {"Objet", "\xC3\x80: (adresse)", "A: (nom)"},
                  "French",
                  {{HEADING_SUBJECT, 0}, {HEADING_TO_ADDRESS, 1}, {HEADING_TO_NAME, 2}},
                  "windows-1252"},
        TableCase{"polish_upper_case_letters_folded",
                  {"TEMAT", "TRE\xC5\x9A\xC4\x86", "Od: (adres)", "UDW: (adres)"},
                  "Polish",
                  {{HEADING_SUBJECT, 0},
                   {HEADING_BODY, 1},
                   {HEADING_FROM_ADDRESS, 2},
                   {HEADING_BCC_ADDRESS, 3}},
                  "cp1250"},
        TableCase{"russian_capitals",
                  {"\xD0\xA2\xD0\x95\xD0\x9C\xD0\x90", "\xD0\xA2\xD0\xB5\xD0\xBA\xD1\x81\xD1\x82"},
                  "Russian",
                  {{HEADING_SUBJECT, 0}, {HEADING_BODY, 1}},
                  "cp1251"},
        TableCase{"unknown_language_by_place",
                  {"Aihe", "Viesti", "Kohde: (Nimi)", "Kohde: (Osoite)", "Kohde: (Tyyppi)",
                   "Vast: (Nimi)", "Vast: (Osoite)", "Vast: (Tyyppi)", "Kopio: (Nimi)",
                   "Kopio: (Osoite)", "Kopio: (Tyyppi)", "Piilo: (Nimi)", "Piilo: (Osoite)",
                   "Piilo: (Tyyppi)", "Luokat"},
                  "place",
                  ByPlace(),
                  ""},
        TableCase{"a_table_takes_its_missing_headings_from_the_shape",
                  {"Assunto", "Mensagem", "De: (Nome)", "De: (E)", "De: (Tipo)", "Para: (Nome)",
                   "Para: (E)", "Para: (Tipo)", "CC: (Nome)", "CC: (E)", "CC: (Tipo)",
                   "CCO: (Nome)", "CCO: (E)", "CCO: (Tipo)"},
                  "Portuguese",
                  ByPlace(),
                  "windows-1252"},
        TableCase{"shape_with_a_repeated_role_is_no_export",
                  {"A", "B", "X: (1)", "X: (2)", "X: (3)", "X: (1)", "X: (2)", "X: (3)", "Y: (1)",
                   "Y: (2)", "Y: (3)", "Z: (1)", "Z: (2)", "Z: (3)"},
                  "",
                  {},
                  ""},
        // Scripts over Outlook's object model: its To holds names, a column of whole parties;
        // of two date columns the sent date, listed first, wins wherever it stands.
        TableCase{"object_model_script",
                  {"ReceivedTime", "Subject", "SenderName", "SenderEmailAddress", "To", "CC",
                   "Body", "SentOn", "Importance"},
                  "Outlook's object model",
                  {{HEADING_DATE, 7},
                   {HEADING_SUBJECT, 1},
                   {HEADING_FROM_NAME, 2},
                   {HEADING_FROM_ADDRESS, 3},
                   {HEADING_TO_PARTIES, 4},
                   {HEADING_CC_PARTIES, 5},
                   {HEADING_BODY, 6},
                   {HEADING_IMPORTANCE, 8}},
                  ""},
        TableCase{"users_mail_header_columns",
                  {"Date Sent", "From", "To", "Cc", "Bcc", "Subject", "Body"},
                  "mail headers",
                  {{HEADING_DATE, 0},
                   {HEADING_FROM_PARTIES, 1},
                   {HEADING_TO_PARTIES, 2},
                   {HEADING_CC_PARTIES, 3},
                   {HEADING_BCC_PARTIES, 4},
                   {HEADING_SUBJECT, 5},
                   {HEADING_BODY, 6}},
                  ""},
        TableCase{"spanish_received_date",
                  {"Asunto", "Cuerpo", "Fecha de recepci\xC3\xB3n"},
                  "Spanish",
                  {{HEADING_SUBJECT, 0}, {HEADING_BODY, 1}, {HEADING_DATE, 2}},
                  "windows-1252"},
        TableCase{"chinese",
                  {"\xE4\xB8\xBB\xE9\xA2\x98", "\xE6\xAD\xA3\xE6\x96\x87",
                   "\xE5\x8F\x91\xE4\xBB\xB6\xE4\xBA\xBA: (\xE5\xA7\x93\xE5\x90\x8D)",
                   "\xE5\x8F\x91\xE4\xBB\xB6\xE4\xBA\xBA: (\xE5\x9C\xB0\xE5\x9D\x80)",
                   "\xE9\x87\x8D\xE8\xA6\x81\xE6\x80\xA7"},
                  "Chinese",
                  {{HEADING_SUBJECT, 0},
                   {HEADING_BODY, 1},
                   {HEADING_FROM_NAME, 2},
                   {HEADING_FROM_ADDRESS, 3},
                   {HEADING_IMPORTANCE, 4}},
                  "cp936"},
        TableCase{"turkish_with_the_shape_for_the_rest",
                  {"Konu", "\xC4\xB0leti", "Kimden: (Ad)", "Kimden: (Adres)",
                   "Kimden: (T\xC3\xBCr)", "Kime: (Ad)", "Kime: (Adres)", "Kime: (T\xC3\xBCr)",
                   "Bilgi: (Ad)", "Bilgi: (Adres)", "Bilgi: (T\xC3\xBCr)", "Gizli: (Ad)",
                   "Gizli: (Adres)", "Gizli: (T\xC3\xBCr)"},
                  "Turkish",
                  ByPlace(),
                  "cp1254"},
        // Exports mapped down to fewer columns: the roles in Outlook's order, the fields in the
        // order of the group with most of them.
        TableCase{"mapped_down_by_place",
                  {"Aihe", "Viesti", "Kohde: (Nimi)", "Kohde: (Osoite)", "Vast: (Osoite)"},
                  "place",
                  {{HEADING_SUBJECT, 0},
                   {HEADING_BODY, 1},
                   {HEADING_FROM_NAME, 2},
                   {HEADING_FROM_ADDRESS, 3},
                   {HEADING_TO_ADDRESS, 4}},
                  ""},
        TableCase{"mapped_down_fields_in_two_orders_are_no_export",
                  {"A", "B", "X: (1)", "X: (2)", "Y: (2)", "Y: (1)"},
                  "",
                  {},
                  ""},
        TableCase{"one_field_a_role_says_not_which",
                  {"A", "B", "X: (1)", "Y: (1)", "Z: (1)"},
                  "",
                  {},
                  ""},
        // Where nothing else names a date column, a heading ending with the word Date does.
        TableCase{
            "a_heading_ending_with_date",
            {"Subject", "Update", "Body", "From: (Name)", "Posted Date"},
            "English",
            {{HEADING_SUBJECT, 0}, {HEADING_BODY, 2}, {HEADING_FROM_NAME, 3}, {HEADING_DATE, 4}},
            "windows-1252"},
        TableCase{"only_other_columns", {"Importance", "Mileage"}, "", {}, ""},
        TableCase{"nothing_known", {"Name", "Text of mine"}, "", {}, ""}),
    [](const testing::TestParamInfo<TableCase> &row) { return std::string(row.param.name); });

// An endless device is no map, and is not read at all.
TEST(ReadUserMap, RefusesADevice) {
    std::string error;
    EXPECT_EQ(ReadUserMap("/dev/zero", error), std::nullopt);
    EXPECT_EQ(error, "the column map /dev/zero is not a file");
}

TEST(ReadUserMap, ASavedByteOrderMarkKeepsTheFirstLine) {
    TempDir dir;
    WriteFile(dir.File("map.txt"), "\xEF\xBB\xBFThema = Subject\r\nInhalt = Body\r\n");
    std::string error;
    const std::optional<t_UserMap> map = ReadUserMap(dir.File("map.txt"), error);
    ASSERT_TRUE(map) << error;
    EXPECT_EQ(*map, (t_UserMap{{"thema", HEADING_SUBJECT}, {"inhalt", HEADING_BODY}}));
}

// What is no map is refused at once, in bounded memory, with the reason.
TEST(ReadUserMap, RefusesWhatIsNoMapFile) {
    TempDir dir;
    WriteFile(dir.File("huge.txt"), std::string((1 << 20) + 1, '#'));
    const struct {
        std::string path, error;
    } cases[] = {
        {dir.File(""), "the column map " + dir.File("") + " is not a file"},
        {dir.File("huge.txt"), "the column map " + dir.File("huge.txt") + " is larger than 1 MiB"},
        {dir.File("missing.txt"),
         "cannot read the column map " + dir.File("missing.txt") + ": No such file or directory"},
    };
    for (const auto &c : cases) {
        std::string error;
        EXPECT_EQ(ReadUserMap(c.path, error), std::nullopt) << c.path;
        EXPECT_EQ(error, c.error);
    }
}

} // namespace
