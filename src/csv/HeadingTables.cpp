#include "csv/HeadingTables.h"

#include "platform/Unicode.h"

#include "platform/Blanks.h"
#include "platform/System.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <sstream>

namespace quillmor {

namespace {

struct t_Heading {
    const char *text;
    HeadingKind kind;
};

enum class DateOrder { MonthFirst, DayFirst, NotSaid };

struct t_Language {
    const char *name;
    const char *codePage; // "": the headings say nothing of it
    DateOrder dates;      // how that language's Outlook writes a numeric date
    std::vector<t_Heading> headings;
    const char *said = nullptr; // the status line's words for the table, where not its name
};

// Only headings seen in real exports (public code that reads them) are here; a guess would map
// a column wrongly without a word. Where a table has two headings of one role, the one listed
// first wins.
const std::vector<t_Language> &Languages() {
    static const std::vector<t_Language> languages = {
        {"English",
         "windows-1252",
         DateOrder::MonthFirst,
         {{"Subject", HEADING_SUBJECT},
          {"Body", HEADING_BODY},
          {"From: (Name)", HEADING_FROM_NAME},
          {"From: (Address)", HEADING_FROM_ADDRESS},
          {"From: (Type)", HEADING_FROM_TYPE},
          {"To: (Name)", HEADING_TO_NAME},
          {"To: (Address)", HEADING_TO_ADDRESS},
          {"To: (Type)", HEADING_TO_TYPE},
          {"CC: (Name)", HEADING_CC_NAME},
          {"CC: (Address)", HEADING_CC_ADDRESS},
          {"CC: (Type)", HEADING_CC_TYPE},
          {"BCC: (Name)", HEADING_BCC_NAME},
          {"BCC: (Address)", HEADING_BCC_ADDRESS},
          {"BCC: (Type)", HEADING_BCC_TYPE},
          {"Billing Information", HEADING_BILLING},
          {"Categories", HEADING_CATEGORIES},
          {"Importance", HEADING_IMPORTANCE},
          {"Mileage", HEADING_MILEAGE},
          {"Sensitivity", HEADING_SENSITIVITY},
          {"Date (YYYY/MM/DD HH:MM)", HEADING_DATE},
          // Outlook exports no date; scripts and custom maps that add one use these names.
          {"Date", HEADING_DATE},
          {"Received", HEADING_DATE},
          {"Sent", HEADING_DATE},
          {"ReceivedTime", HEADING_DATE},
          {"SentOn", HEADING_DATE},
          {"Received Time", HEADING_DATE},
          {"Sent Time", HEADING_DATE}}},
        {"German",
         "windows-1252",
         DateOrder::DayFirst,
         {{"Betreff", HEADING_SUBJECT},
          {"Text", HEADING_BODY},
          {"Von: (Name)", HEADING_FROM_NAME},
          {"Von: (Adresse)", HEADING_FROM_ADDRESS},
          {"An: (Name)", HEADING_TO_NAME},
          {"An: (Adresse)", HEADING_TO_ADDRESS}}},
        {"French",
         "windows-1252",
         DateOrder::DayFirst,
         {{"Objet", HEADING_SUBJECT},
          {"Corps", HEADING_BODY},
          {"De: (nom)", HEADING_FROM_NAME},
          {"De: (adresse)", HEADING_FROM_ADDRESS},
          {"De: (type)", HEADING_FROM_TYPE},
          {"\xC3\x80: (nom)", HEADING_TO_NAME},
          {"\xC3\x80: (adresse)", HEADING_TO_ADDRESS},
          {"A: (nom)", HEADING_TO_NAME},
          {"A: (adresse)", HEADING_TO_ADDRESS}}},
        {"Spanish",
         "windows-1252",
         DateOrder::DayFirst,
         {{"Asunto", HEADING_SUBJECT},
          {"Cuerpo", HEADING_BODY},
          {"De: (nombre)", HEADING_FROM_NAME},
          {"De: (direcci\xC3\xB3n)", HEADING_FROM_ADDRESS},
          {"Para: (nombre)", HEADING_TO_NAME},
          {"Para: (direcci\xC3\xB3n)", HEADING_TO_ADDRESS},
          {"CC: (nombre)", HEADING_CC_NAME},
          {"CC: (direcci\xC3\xB3n)", HEADING_CC_ADDRESS},
          // Date columns of Spanish spreadsheets and scripts (column headings in public code:
          // "Fecha de recepción", "Fecha Recibido"; Outlook's own view calls it "Recibido").
          {"Fecha de recepci\xC3\xB3n", HEADING_DATE},
          {"Fecha recibido", HEADING_DATE},
          {"Recibido", HEADING_DATE}}},
        {"Portuguese",
         "windows-1252",
         DateOrder::DayFirst,
         {{"Assunto", HEADING_SUBJECT},
          {"De: (Nome)", HEADING_FROM_NAME},
          {"De: (Tipo)", HEADING_FROM_TYPE},
          {"Para: (Endere\xC3\xA7o)", HEADING_TO_ADDRESS},
          {"CC: (Endere\xC3\xA7o)", HEADING_CC_ADDRESS}}},
        {"Polish",
         "cp1250",
         DateOrder::DayFirst,
         {{"Temat", HEADING_SUBJECT},
          {"Tre\xC5\x9B\xC4\x87", HEADING_BODY},
          {"Od: (imi\xC4\x99/nazwisko)", HEADING_FROM_NAME},
          {"Od: (adres)", HEADING_FROM_ADDRESS},
          {"Od: (rodzaj)", HEADING_FROM_TYPE},
          {"Do: (imi\xC4\x99/nazwisko)", HEADING_TO_NAME},
          {"Do: (adres)", HEADING_TO_ADDRESS},
          {"Do: (rodzaj)", HEADING_TO_TYPE},
          {"DW: (imi\xC4\x99/nazwisko)", HEADING_CC_NAME},
          {"DW: (adres)", HEADING_CC_ADDRESS},
          {"DW: (rodzaj)", HEADING_CC_TYPE},
          {"UDW: (adres)", HEADING_BCC_ADDRESS},
          {"Kategorie", HEADING_CATEGORIES}}},
        {"Russian",
         "cp1251",
         DateOrder::DayFirst,
         {{"\xD0\xA2\xD0\xB5\xD0\xBC\xD0\xB0", HEADING_SUBJECT},
          {"\xD0\xA2\xD0\xB5\xD0\xBA\xD1\x81\xD1\x82", HEADING_BODY},
          {"\xD0\x9E\xD1\x82: (\xD0\xB8\xD0\xBC\xD1\x8F)", HEADING_FROM_NAME},
          {"\xD0\x9E\xD1\x82: (\xD0\xB0\xD0\xB4\xD1\x80\xD0\xB5\xD1\x81)", HEADING_FROM_ADDRESS},
          {"\xD0\x9E\xD1\x82: (\xD1\x82\xD0\xB8\xD0\xBF)", HEADING_FROM_TYPE},
          {"\xD0\x9A\xD0\xBE\xD0\xBC\xD1\x83: (\xD0\xB8\xD0\xBC\xD1\x8F)", HEADING_TO_NAME},
          {"\xD0\x9A\xD0\xBE\xD0\xBC\xD1\x83: (\xD0\xB0\xD0\xB4\xD1\x80\xD0\xB5\xD1\x81)",
           HEADING_TO_ADDRESS},
          {"\xD0\x9A\xD0\xBE\xD0\xBC\xD1\x83: (\xD1\x82\xD0\xB8\xD0\xBF)", HEADING_TO_TYPE},
          {"\xD0\x9A\xD0\xBE\xD0\xBF\xD0\xB8\xD1\x8F: (\xD0\xB8\xD0\xBC\xD1\x8F)", HEADING_CC_NAME},
          {"\xD0\x9A\xD0\xBE\xD0\xBF\xD0\xB8\xD1\x8F: (\xD0\xB0\xD0\xB4\xD1\x80\xD0\xB5\xD1\x81)",
           HEADING_CC_ADDRESS},
          {"\xD0\x9A\xD0\xBE\xD0\xBF\xD0\xB8\xD1\x8F: (\xD1\x82\xD0\xB8\xD0\xBF)", HEADING_CC_TYPE},
          {"\xD0\xA1\xD0\x9A: (\xD0\xB8\xD0\xBC\xD1\x8F)", HEADING_BCC_NAME},
          {"\xD0\xA1\xD0\x9A: (\xD0\xB0\xD0\xB4\xD1\x80\xD0\xB5\xD1\x81)", HEADING_BCC_ADDRESS},
          {"\xD0\xA1\xD0\x9A: (\xD1\x82\xD0\xB8\xD0\xBF)", HEADING_BCC_TYPE},
          // The five columns after the address columns, sorted by their Russian names.
          {"\xD0\x92\xD0\xB0\xD0\xB6\xD0\xBD\xD0\xBE\xD1\x81\xD1\x82\xD1\x8C", HEADING_IMPORTANCE},
          {"\xD0\x9A\xD0\xB0\xD1\x82\xD0\xB5\xD0\xB3\xD0\xBE\xD1\x80\xD0\xB8\xD0\xB8",
           HEADING_CATEGORIES},
          {"\xD0\x9F\xD0\xBE\xD0\xBC\xD0\xB5\xD1\x82\xD0\xBA\xD0\xB0", HEADING_SENSITIVITY},
          {"\xD0\xA0\xD0\xB0\xD1\x81\xD1\x81\xD1\x82\xD0\xBE\xD1\x8F\xD0\xBD\xD0\xB8\xD0\xB5",
           HEADING_MILEAGE},
          {"\xD0\xA1\xD1\x87\xD0\xB5\xD1\x82\xD0\xB0", HEADING_BILLING}}},
        // The names of Outlook's object model (MailItem's properties), as scripts select them
        // and write them with Export-Csv. Seen in public code:
        // - "ReceivedTime, Subject, SenderEmailAddress, To, CC, Body" (a Japanese PowerShell
        //   script, Select-Object ... | Export-Csv -Encoding Default);
        // - "Subject, ReceivedTime, SenderName, Body" (center-for-threat-informed-defense/
        //   adversary_emulation_library, stepSeventeen_email.ps1); "ReceivedTime, Subject, Body"
        //   (andrewralon/scripts, Get-OutlookInbox.ps1); "SentOn, Subject" (fleschutz/PowerShell,
        //   list-outlook-sent.ps1);
        // - "SenderName, SenderEmailAddress" (gscales/Exch-Rest, Expand-MessageProperties.ps1);
        //   "To, CC, BCC" holding names such as "Me; Tomas" (a Python test over win32com);
        // - "SentDateTime, ReceivedDateTime" (Graph's names: YuriySamorodov/
        //   Office365_PowerShell_REST, Get-O365MailStatistics.ps1);
        // - "CreationTime, Subject, Sensitivity" (Exchange's audit records of mail items);
        // - "toNames, ccNames" and "senderEmail" (mail tables of web applications in public code).
        // The object model's To, CC and BCC hold display names separated by ";".
        {"Outlook's object model",
         "",
         DateOrder::NotSaid,
         {{"Subject", HEADING_SUBJECT},
          {"Body", HEADING_BODY},
          {"SenderName", HEADING_FROM_NAME},
          {"SenderEmailAddress", HEADING_FROM_ADDRESS},
          {"SenderEmail", HEADING_FROM_ADDRESS},
          {"To", HEADING_TO_PARTIES},
          {"CC", HEADING_CC_PARTIES},
          {"BCC", HEADING_BCC_PARTIES},
          {"ToNames", HEADING_TO_NAME},
          {"CcNames", HEADING_CC_NAME},
          {"SentOn", HEADING_DATE},
          {"SentDateTime", HEADING_DATE},
          {"ReceivedTime", HEADING_DATE},
          {"ReceivedDateTime", HEADING_DATE},
          {"CreationTime", HEADING_DATE},
          {"Importance", HEADING_IMPORTANCE},
          {"Categories", HEADING_CATEGORIES},
          {"Sensitivity", HEADING_SENSITIVITY}},
         "Headings named as in Outlook's object model (a script's export)"},
        // Mail header names, as users' spreadsheets and other programs write them: "subject,
        // from, to, date, body" (akstuhl/mboxtocsv, mbox_parser.py); "Date, From, To, CC,
        // Subject, Date Sent, Date Received" (an e-discovery load file's columns in public
        // code); "Sent Date", "Received Date", "Received Time" (Outlook's own view columns, which
        // scripts copy).
        {"mail headers",
         "",
         DateOrder::NotSaid,
         {{"Subject", HEADING_SUBJECT},
          {"Body", HEADING_BODY},
          {"From", HEADING_FROM_PARTIES},
          {"To", HEADING_TO_PARTIES},
          {"Cc", HEADING_CC_PARTIES},
          {"Bcc", HEADING_BCC_PARTIES},
          {"Date", HEADING_DATE},
          {"Date Sent", HEADING_DATE},
          {"Sent Date", HEADING_DATE},
          {"Date Received", HEADING_DATE},
          {"Received Date", HEADING_DATE},
          {"Received Time", HEADING_DATE}},
         "Headings named as mail header fields (From, To, Date)"},
        // A pandas script over a Chinese export reads "主题, 正文, 发件人: (姓名), 发件人: (地址),
        // 发件人: (类型), 敏感度, 重要性"; a chart of one shows "收件人: (姓名), 收件人: (地址)".
        // Chinese Windows writes the year first, so the order of day and month never comes up.
        {"Chinese",
         "cp936",
         DateOrder::DayFirst,
         {{"\xE4\xB8\xBB\xE9\xA2\x98", HEADING_SUBJECT},
          {"\xE6\xAD\xA3\xE6\x96\x87", HEADING_BODY},
          {"\xE5\x8F\x91\xE4\xBB\xB6\xE4\xBA\xBA: (\xE5\xA7\x93\xE5\x90\x8D)", HEADING_FROM_NAME},
          {"\xE5\x8F\x91\xE4\xBB\xB6\xE4\xBA\xBA: (\xE5\x9C\xB0\xE5\x9D\x80)",
           HEADING_FROM_ADDRESS},
          {"\xE5\x8F\x91\xE4\xBB\xB6\xE4\xBA\xBA: (\xE7\xB1\xBB\xE5\x9E\x8B)", HEADING_FROM_TYPE},
          {"\xE6\x94\xB6\xE4\xBB\xB6\xE4\xBA\xBA: (\xE5\xA7\x93\xE5\x90\x8D)", HEADING_TO_NAME},
          {"\xE6\x94\xB6\xE4\xBB\xB6\xE4\xBA\xBA: (\xE5\x9C\xB0\xE5\x9D\x80)", HEADING_TO_ADDRESS},
          {"\xE9\x87\x8D\xE8\xA6\x81\xE6\x80\xA7", HEADING_IMPORTANCE},
          {"\xE6\x95\x8F\xE6\x84\x9F\xE5\xBA\xA6", HEADING_SENSITIVITY}}},
        // A Python reader of Turkish exports (outlook111.CSV) in public code.
        {"Turkish",
         "cp1254",
         DateOrder::DayFirst,
         {{"Kimden: (Ad)", HEADING_FROM_NAME},
          {"Kimden: (Adres)", HEADING_FROM_ADDRESS},
          {"Kime: (Ad)", HEADING_TO_NAME},
          {"Kime: (Adres)", HEADING_TO_ADDRESS},
          {"Bilgi: (Ad)", HEADING_CC_NAME},
          {"Bilgi: (Adres)", HEADING_CC_ADDRESS},
          {"Gizli: (Ad)", HEADING_BCC_NAME},
          {"Gizli: (Adres)", HEADING_BCC_ADDRESS}}},
    };
    return languages;
}

// Lower case for the scripts of the tables: ASCII, Latin-1, Latin Extended-A and Cyrillic.
char32_t ToLower(char32_t c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) ||
        (c >= 0x410 && c <= 0x42F))
        return c + 0x20;
    if (c >= 0x400 && c <= 0x40F)
        return c + 0x50;
    const bool evenUpper = (c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
    const bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if ((evenUpper && c % 2 == 0) || (oddUpper && c % 2 == 1))
        return c + 1;
    return c;
}

// Trimmed and in lower case, as headings are compared. Bytes that are no UTF-8 stay as they are.
std::string Folded(std::string_view text) {
    text = TrimBlanks(text);
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        char32_t c = lead;
        size_t length = 1;
        if (lead >= 0xC0 && lead < 0xE0 && i + 1 < text.size()) {
            c = (lead & 0x1Fu) << 6 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
            length = 2;
        } else if (lead >= 0xE0 && lead < 0xF0 && i + 2 < text.size()) {
            c = (lead & 0x0Fu) << 12 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6 |
                (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
            length = 3;
        } else if (lead >= 0x80) {
            out.push_back(text[i++]);
            continue;
        }
        AppendUTF8(out, ToLower(c));
        i += length;
    }
    return out;
}

std::optional<t_HeadingMatch> Match(const std::vector<std::string> &folded,
                                    const t_Language &language, size_t &known) {
    t_HeadingMatch match{ColumnMap(HEADING_COUNT, NO_COLUMN),
                         language.name,
                         language.codePage,
                         std::nullopt,
                         "",
                         ""};
    match.datesMonthFirst = language.dates == DateOrder::NotSaid
                                ? std::nullopt
                                : std::optional<bool>(language.dates == DateOrder::MonthFirst);
    match.said = language.said ? language.said : std::string("Headings in ") + language.name;
    // Which entry of the table gave each role its column: an earlier entry wins over a later.
    std::vector<size_t> entryOf(HEADING_COUNT, language.headings.size());
    std::vector<std::string> table;
    table.reserve(language.headings.size());
    for (const t_Heading &heading : language.headings)
        table.push_back(Folded(heading.text));
    known = 0;
    for (size_t column = 0; column < folded.size(); ++column) {
        for (size_t entry = 0; entry < language.headings.size(); ++entry) {
            const t_Heading &heading = language.headings[entry];
            if (folded[column] != table[entry])
                continue;
            ++known;
            if (entry < entryOf[heading.kind]) {
                entryOf[heading.kind] = entry;
                match.map[heading.kind] = static_cast<int32_t>(column);
            }
        }
    }
    if (!HasMessageColumn(match.map))
        return std::nullopt;
    return match;
}

// "ROLE: (FIELD)" split into its two words; false for another shape.
bool SplitAddressHeading(const std::string &text, std::string &role, std::string &field) {
    const size_t colon = text.find(": (");
    if (colon == std::string::npos || colon == 0 || text.size() < colon + 4 || text.back() != ')')
        return false;
    role = text.substr(0, colon);
    field = text.substr(colon + 3, text.size() - colon - 4);
    return !field.empty();
}

// "A, B and C".
std::string Listed(const std::vector<std::string> &words) {
    std::string text;
    for (size_t i = 0; i < words.size(); ++i)
        text += (i == 0 ? "" : i + 1 == words.size() ? " and " : ", ") + words[i];
    return text;
}

// Subject and Body, then groups of "ROLE: (FIELD)" headings, a role each: the shape of every
// Outlook export whatever its language (From, To, CC and BCC with name, address and type), and of
// exports mapped down to fewer columns (From and To with name and address, say). The roles are
// taken in Outlook's order, and the fields in the order of the group that has most of them.
std::optional<t_HeadingMatch> MatchStructure(const std::vector<std::string> &folded) {
    struct t_Group {
        std::string role;
        std::vector<std::string> fields;
        size_t firstColumn;
    };
    std::string role, field;
    if (folded.size() < 5 || SplitAddressHeading(folded[0], role, field) ||
        SplitAddressHeading(folded[1], role, field))
        return std::nullopt;
    std::vector<t_Group> groups;
    for (size_t column = 2; column < folded.size(); ++column) {
        if (!SplitAddressHeading(folded[column], role, field))
            break;
        if (groups.empty() || groups.back().role != role) {
            for (const t_Group &group : groups)
                if (group.role == role)
                    return std::nullopt; // a role in two places is no export's
            if (groups.size() == 4)
                return std::nullopt;
            groups.push_back({role, {}, column});
        }
        std::vector<std::string> &fields = groups.back().fields;
        if (fields.size() == 3 || std::find(fields.begin(), fields.end(), field) != fields.end())
            return std::nullopt;
        fields.push_back(field);
    }
    if (groups.size() < 2)
        return std::nullopt;
    const t_Group *widest = &groups[0];
    for (const t_Group &group : groups)
        if (group.fields.size() > widest->fields.size())
            widest = &group;
    // One field a group says nothing of which it is.
    if (widest->fields.size() < 2)
        return std::nullopt;
    static const HeadingKind KINDS[4][3] = {
        {HEADING_FROM_NAME, HEADING_FROM_ADDRESS, HEADING_FROM_TYPE},
        {HEADING_TO_NAME, HEADING_TO_ADDRESS, HEADING_TO_TYPE},
        {HEADING_CC_NAME, HEADING_CC_ADDRESS, HEADING_CC_TYPE},
        {HEADING_BCC_NAME, HEADING_BCC_ADDRESS, HEADING_BCC_TYPE}};
    t_HeadingMatch match{ColumnMap(HEADING_COUNT, NO_COLUMN), "place", "", std::nullopt, "", ""};
    match.map[HEADING_SUBJECT] = 0;
    match.map[HEADING_BODY] = 1;
    for (size_t g = 0; g < groups.size(); ++g) {
        // Each field is one of the widest group's, in the same order.
        size_t from = 0;
        for (size_t f = 0; f < groups[g].fields.size(); ++f) {
            const auto at = std::find(widest->fields.begin() + static_cast<std::ptrdiff_t>(from),
                                      widest->fields.end(), groups[g].fields[f]);
            if (at == widest->fields.end())
                return std::nullopt;
            const auto meaning = static_cast<size_t>(at - widest->fields.begin());
            match.map[KINDS[g][meaning]] = static_cast<int32_t>(groups[g].firstColumn + f);
            from = meaning + 1;
        }
    }
    static const char *const ROLES[4] = {"From", "To", "CC", "BCC"};
    static const char *const FIELDS[3] = {"name", "address", "type"};
    std::vector<std::string> roles, fields;
    for (size_t g = 0; g < groups.size(); ++g)
        roles.emplace_back(ROLES[g]);
    for (size_t f = 0; f < widest->fields.size(); ++f)
        fields.emplace_back(FIELDS[f]);
    match.said = "Headings in a language without a table: the columns are taken by their place "
                 "(Subject, Body, then " +
                 Listed(roles) + " with " + Listed(fields) + ")";
    match.placeSaid = match.said;
    return match;
}

std::optional<t_HeadingMatch> MatchTables(const std::vector<std::string> &folded,
                                          const std::vector<std::string> &row);

std::vector<std::string> FoldAll(const std::vector<std::string> &row) {
    std::vector<std::string> folded;
    folded.reserve(row.size());
    for (const std::string &heading : row)
        folded.push_back(Folded(heading));
    return folded;
}

} // namespace

std::string RoleName(HeadingKind kind) {
    return std::string(RoleOf(kind).name);
}

namespace {

// A map is a few dozen lines: anything much larger is no map (/dev/zero, say).
constexpr size_t MAX_MAP_BYTES = size_t(1) << 20;

// The map file's text: a regular file or a pipe (a shell's <(...)), at most MAX_MAP_BYTES.
std::optional<std::string> ReadMapText(const std::string &path, std::string &error) {
    std::error_code failed;
    const auto kind = std::filesystem::status(PathFromUTF8(path), failed).type();
    if (!failed && kind != std::filesystem::file_type::regular &&
        kind != std::filesystem::file_type::fifo) {
        error = "the column map " + path + " is not a file";
        return std::nullopt;
    }
    uint64_t size = 0;
    std::string why;
    const int descriptor = OpenForReading(path, size, why);
    if (descriptor < 0) {
        error = "cannot read the column map " + path + ": " + why;
        return std::nullopt;
    }
    std::string text(MAX_MAP_BYTES + 1, '\0');
    size_t used = 0;
    int64_t n = 0;
    while (used < text.size() &&
           (n = ReadSome(descriptor, text.data() + used, text.size() - used, why)) > 0)
        used += static_cast<size_t>(n);
    CloseForReading(descriptor);
    if (n < 0) {
        error = "cannot read the column map " + path + ": " + why;
        return std::nullopt;
    }
    if (used > MAX_MAP_BYTES) {
        error = "the column map " + path + " is larger than 1 MiB";
        return std::nullopt;
    }
    text.resize(used);
    // Editors on Windows start UTF-8 files with a byte-order mark.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0)
        text.erase(0, 3);
    return text;
}

} // namespace

std::optional<t_UserMap> ReadUserMap(const std::string &path, std::string &error) {
    const std::optional<std::string> content = ReadMapText(path, error);
    if (!content)
        return std::nullopt;
    std::istringstream file(*content);
    t_UserMap map;
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        const std::string_view text = TrimBlanks(line);
        if (text.empty() || text.front() == '#')
            continue;
        const size_t equals = text.rfind('=');
        const std::string where = path + " line " + std::to_string(number);
        if (equals == std::string_view::npos) {
            error = where + ": no \"=\" between a heading and its role";
            return std::nullopt;
        }
        const std::string heading = Folded(text.substr(0, equals));
        const std::string role = Folded(text.substr(equals + 1));
        std::optional<HeadingKind> kind;
        for (int k = 0; k < HEADING_COUNT; ++k)
            if (Folded(RoleName(static_cast<HeadingKind>(k))) == role ||
                Folded(KnownHeadings()[static_cast<size_t>(k)]) == role)
                kind = static_cast<HeadingKind>(k);
        if (heading.empty() || !kind) {
            error = where + ": '" + std::string(TrimBlanks(text.substr(equals + 1))) +
                    "' is not a role (roles are the English headings, such as Subject, Body, "
                    "From: (Address), and Date)";
            return std::nullopt;
        }
        map.emplace_back(heading, *kind);
    }
    return map;
}

std::optional<t_HeadingMatch> MatchHeadings(const std::vector<std::string> &row,
                                            const t_UserMap *userMap) {
    const std::vector<std::string> folded = FoldAll(row);
    std::optional<t_HeadingMatch> tables = MatchTables(folded, row);
    if (!userMap || userMap->empty())
        return tables;
    // The user's map comes first; the tables fill in what it leaves out.
    t_HeadingMatch match{
        ColumnMap(HEADING_COUNT, NO_COLUMN), "the column map", "", std::nullopt, "", ""};
    match.said = "Headings read by the column map";
    if (tables) {
        match = *tables;
        match.rule = "the column map and " + tables->rule;
        match.said = "Headings read by the column map and " + tables->rule;
        match.datesMonthFirst.reset(); // the user's columns may come from anywhere
    }
    for (size_t column = 0; column < folded.size(); ++column)
        for (const auto &[heading, kind] : *userMap)
            if (folded[column] == heading)
                match.map[kind] = static_cast<int32_t>(column);
    if (!HasMessageColumn(match.map))
        return std::nullopt;
    return match;
}

namespace {

// A heading that ends with the word "Date": "Posted Date", "mail_date", "PostedDate", not
// "Update".
bool EndsWithDate(std::string_view heading) {
    heading = TrimBlanks(heading);
    if (heading.size() < 4)
        return false;
    if (heading.size() == 4)
        return Folded(heading) == "date";
    const std::string_view word = heading.substr(heading.size() - 4);
    // A small "date" is a word of its own only after a separator.
    return word == "Date" || word == "DATE" ||
           (word == "date" &&
            !std::isalpha(static_cast<unsigned char>(heading[heading.size() - 5])));
}

std::optional<t_HeadingMatch> MatchTables(const std::vector<std::string> &folded,
                                          const std::vector<std::string> &row) {
    std::optional<t_HeadingMatch> best;
    size_t bestKnown = 0;
    for (const t_Language &language : Languages()) {
        size_t known = 0;
        std::optional<t_HeadingMatch> match = Match(folded, language, known);
        if (match && known > bestKnown) {
            best = std::move(match);
            bestKnown = known;
        }
    }
    std::optional<t_HeadingMatch> structure = MatchStructure(folded);
    if (best && structure) {
        // A table that lacks some headings (no one has seen them) takes those of the shape,
        // where the two agree on every column they both place.
        bool agree = true;
        for (size_t kind = 0; kind < best->map.size(); ++kind)
            agree = agree && (best->map[kind] == NO_COLUMN || structure->map[kind] == NO_COLUMN ||
                              best->map[kind] == structure->map[kind]);
        for (size_t kind = 0; agree && kind < best->map.size(); ++kind) {
            if (best->map[kind] == NO_COLUMN && structure->map[kind] != NO_COLUMN) {
                best->map[kind] = structure->map[kind];
                best->placeSaid = "Headings the " + best->rule +
                                  " table does not know are taken by their place" +
                                  structure->said.substr(structure->said.find(" ("));
            }
        }
    }
    if (!best)
        best = std::move(structure);
    if (best && best->map[HEADING_DATE] == NO_COLUMN) {
        // Users' sheets name their date column in many ways ("Posted Date", "Mail Date"); where
        // no known heading names one, a heading that ends with "Date" is it.
        for (size_t column = 0; column < folded.size(); ++column) {
            const bool taken = std::find(best->map.begin(), best->map.end(),
                                         static_cast<int32_t>(column)) != best->map.end();
            if (!taken && EndsWithDate(row[column])) {
                best->map[HEADING_DATE] = static_cast<int32_t>(column);
                break;
            }
        }
    }
    return best;
}

std::vector<std::string> CodePagesOf() {
    std::vector<std::string> codePages;
    for (const t_Language &language : Languages())
        if (*language.codePage &&
            std::find(codePages.begin(), codePages.end(), language.codePage) == codePages.end())
            codePages.emplace_back(language.codePage);
    return codePages;
}

} // namespace

const std::vector<std::string> &HeadingCodePages() {
    static const std::vector<std::string> codePages = CodePagesOf();
    return codePages;
}

} // namespace quillmor
