#include "csv/HeadingTables.h"

#include "csv/ColumnPlan.h"
#include "csv/HeadingWords.h"

#include "platform/Unicode.h"

#include "platform/Blanks.h"
#include "platform/System.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <sstream>
#include <unordered_map>

namespace quillmor {

namespace {

// One heading text in UTF-8 and the kind it stands for. Several texts may share a kind, as the
// English date names do.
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
    // Whether the headings name the code page of the text: an English Outlook runs on every
    // Windows, and writes that system's code page.
    bool namesCodePage = true;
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
          {"Sent Time", HEADING_DATE}},
         nullptr,
         false},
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

// Trimmed and in lower case, its punctuation kept: the shape of "ROLE: (FIELD)" is read in this.
std::string Lowered(std::string_view text) {
    text = TrimBlanks(text);
    std::string out;
    for (size_t i = 0; i < text.size();)
        AppendUTF8(out, FoldCase(DecodeUTF8(text, i)));
    return out;
}

// The tables' headings, folded once.
const std::vector<std::vector<std::string>> &FoldedTables() {
    static const std::vector<std::vector<std::string>> tables = [] {
        std::vector<std::vector<std::string>> folded;
        for (const t_Language &language : Languages()) {
            folded.emplace_back();
            for (const t_Heading &heading : language.headings)
                folded.back().push_back(FoldHeading(heading.text));
        }
        return folded;
    }();
    return tables;
}

t_HeadingClue Clue(std::optional<HeadingKind> role, RoleSource source, int rank, std::string said) {
    t_HeadingClue clue;
    clue.role = role;
    clue.source = source;
    clue.rank = rank;
    clue.said = std::move(said);
    return clue;
}

struct t_ShapeMatch {
    ColumnMap map;
    std::string said;
};

// "ROLE: (FIELD)" split into its two words; false for another shape.
bool SplitAddressHeading(const std::string &text, std::string &role, std::string &field) {
    // For "from: (name)" the colon is at 4 and the size is 12, so the role is the first 4
    // characters and the field is the 12 - 4 - 4 = 4 characters from position 7. The size test
    // keeps that subtraction from going below zero.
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
std::optional<t_ShapeMatch> MatchStructure(const std::vector<std::string> &folded) {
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
    t_ShapeMatch match{ColumnMap(HEADING_COUNT, NO_COLUMN), ""};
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
    return match;
}

} // namespace

std::string RoleName(HeadingKind kind) {
    return std::string(RoleOf(kind).name);
}

t_HeadingReading ReadHeadings(const std::vector<std::string> &row, const t_UserMap *userMap) {
    t_HeadingReading reading;
    reading.columns.resize(row.size());
    std::vector<std::string> folded, lowered;
    for (const std::string &heading : row) {
        folded.push_back(FoldHeading(heading));
        lowered.push_back(Lowered(heading));
    }
    const std::vector<t_Language> &languages = Languages();
    const std::vector<std::vector<std::string>> &tables = FoldedTables();

    // Per table, the entry each column matches (the first of the table's entries), how many
    // columns it knows, and how many by a heading that no other table has and that is no
    // common word: only those name a language.
    std::vector<std::vector<size_t>> entryOf(languages.size());
    size_t naming = languages.size();
    size_t namingKnown = 0;
    for (size_t t = 0; t < languages.size(); ++t) {
        entryOf[t].assign(row.size(), SIZE_MAX);
        size_t known = 0, distinctive = 0;
        for (size_t column = 0; column < row.size(); ++column) {
            const auto found = std::find(tables[t].begin(), tables[t].end(), folded[column]);
            if (found == tables[t].end() || folded[column].empty())
                continue;
            entryOf[t][column] = static_cast<size_t>(found - tables[t].begin());
            ++known;
            bool elsewhere = false;
            for (size_t other = 0; other < tables.size() && !elsewhere; ++other)
                elsewhere = other != t && std::find(tables[other].begin(), tables[other].end(),
                                                    folded[column]) != tables[other].end();
            const std::optional<t_WordRole> word = RoleOfWords(folded[column]);
            if (!elsewhere && !(word && word->common))
                ++distinctive;
        }
        if (distinctive > 0 && known > namingKnown) {
            naming = t;
            namingKnown = known;
        }
    }
    // Every column a table knows gets its role: the naming table's first, else the first table
    // that knows it.
    for (size_t column = 0; column < row.size(); ++column) {
        const auto take = [&](size_t t, int rank) {
            const t_Heading &heading = languages[t].headings[entryOf[t][column]];
            reading.columns[column] = Clue(heading.kind, RoleSource::Table, rank,
                                           std::string("the ") + languages[t].name + " table");
        };
        if (naming < languages.size() && entryOf[naming][column] != SIZE_MAX) {
            take(naming, static_cast<int>(entryOf[naming][column]));
            continue;
        }
        for (size_t t = 0; t < languages.size(); ++t)
            if (entryOf[t][column] != SIZE_MAX) {
                take(t, static_cast<int>((t + 1) * 1000 + entryOf[t][column]));
                break;
            }
    }

    // The shape of an export stands in for a language without a table, and for the headings a
    // table lacks where the two agree on every column both place.
    const std::optional<t_ShapeMatch> shape = MatchStructure(lowered);
    if (shape) {
        bool agree = true;
        for (size_t kind = 0; kind < shape->map.size(); ++kind) {
            const int32_t column = shape->map[kind];
            if (column == NO_COLUMN)
                continue;
            const t_HeadingClue &clue = reading.columns[static_cast<size_t>(column)];
            agree = agree && (!clue.role || *clue.role == static_cast<HeadingKind>(kind));
            for (size_t other = 0; other < row.size(); ++other)
                agree = agree && (other == static_cast<size_t>(column) ||
                                  reading.columns[other].role != static_cast<HeadingKind>(kind));
        }
        const bool tableFound = naming < languages.size();
        for (size_t kind = 0; agree && kind < shape->map.size(); ++kind) {
            const int32_t column = shape->map[kind];
            if (column == NO_COLUMN || reading.columns[static_cast<size_t>(column)].role)
                continue;
            reading.columns[static_cast<size_t>(column)] =
                Clue(static_cast<HeadingKind>(kind), RoleSource::Shape, 0, "its place");
            if (tableFound)
                reading.placeSaid = std::string("Headings the ") + languages[naming].name +
                                    " table does not know are taken by their place" +
                                    shape->said.substr(shape->said.find(" ("));
        }
        if (!tableFound && agree) {
            reading.kind = MatchKind::Shape;
            reading.rule = "place";
            reading.said = shape->said;
            reading.placeSaid = shape->said;
        }
    }
    if (naming < languages.size()) {
        const t_Language &language = languages[naming];
        const bool program = !*language.codePage && language.dates == DateOrder::NotSaid;
        reading.kind = program ? MatchKind::Program : MatchKind::Language;
        reading.rule = language.name;
        reading.codePage = language.codePage;
        reading.codePageFromText = !language.namesCodePage || reading.codePage.empty();
        if (language.dates != DateOrder::NotSaid)
            reading.datesMonthFirst = language.dates == DateOrder::MonthFirst;
        reading.said = language.said ? language.said : std::string("Headings in ") + language.name;
    }

    // The everyday words, for the columns nothing above knows.
    bool byWords = false;
    for (size_t column = 0; column < row.size(); ++column) {
        t_HeadingClue &clue = reading.columns[column];
        clue.endsWithDate = EndsWithDateWord(folded[column]);
        if (clue.source != RoleSource::None)
            continue;
        if (const std::optional<t_WordRole> word = RoleOfWords(folded[column])) {
            const bool endsWithDate = clue.endsWithDate;
            clue = Clue(word->role, RoleSource::Words, RankOfWords(folded[column]),
                        "an everyday word");
            clue.knownOther = !word->role.has_value();
            clue.needsValues = word->needsValues;
            clue.endsWithDate = endsWithDate;
            byWords = byWords || word->role.has_value();
        }
    }
    if (reading.kind == MatchKind::None && byWords) {
        reading.kind = MatchKind::Words;
        reading.rule = "everyday words";
        reading.said = "Headings read as everyday words for the columns of a mail";
    }

    // The user's map comes first; what it leaves out, the rest fill in.
    if (userMap && !userMap->empty()) {
        // A map of many lines against a row of many headings: looked up, not compared in pairs.
        // Of two lines for one heading, the later counts.
        std::unordered_map<std::string_view, HeadingKind> roles;
        roles.reserve(userMap->size());
        for (const auto &[heading, kind] : *userMap)
            roles[heading] = kind;
        bool mapped = false;
        for (size_t column = 0; column < row.size(); ++column)
            if (const auto found = roles.find(folded[column]); found != roles.end()) {
                reading.columns[column] =
                    Clue(found->second, RoleSource::UserMap, 0, "the column map");
                mapped = true;
            }
        if (reading.kind == MatchKind::None || reading.kind == MatchKind::Words) {
            reading.kind = MatchKind::UserMap;
            reading.rule = "the column map";
            reading.said = "Headings read by the column map";
        } else if (mapped) {
            reading.rule = "the column map and " + reading.rule;
            reading.said = "Headings read by " + reading.rule;
            reading.datesMonthFirst.reset(); // the user's columns may come from anywhere
        }
    }
    for (size_t column = 0; column < row.size(); ++column) {
        const t_NumberedHeading numbered = SplitHeadingNumber(folded[column]);
        reading.columns[column].words = numbered.words;
        reading.columns[column].number = numbered.number;
    }
    return reading;
}

std::optional<t_HeadingMatch> MatchHeadings(const std::vector<std::string> &row,
                                            const t_UserMap *userMap) {
    t_HeadingMatch match = DecideColumns(ReadHeadings(row, userMap), nullptr);
    if (!HasMessageColumn(match.map))
        return std::nullopt;
    return match;
}

namespace {

// A map is a few dozen lines: anything much larger is no map (/dev/zero, say).
constexpr size_t MAX_MAP_BYTES = size_t(1) << 20;

// The map file's text: a regular file or a pipe (a shell's <(...)), at most MAX_MAP_BYTES.
std::optional<std::string> ReadMapText(const std::string &path, std::string &error) {
    std::error_code failed;
    const auto kind = std::filesystem::status(PathFromUTF8(path), failed).type();
    // If the status itself cannot be had, the open below is still tried, and its failure supplies
    // the reason for the message.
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
    // One byte more than the limit, so that a file that is too large can be told from one that
    // just fits: 1048576 bytes pass, and a 1048577th fills the buffer and is refused.
    std::string text(MAX_MAP_BYTES + 1, '\0');
    size_t used = 0;
    int64_t n = 0;
    // A read may give less than was asked for, as pipes often do, so this goes on until the end
    // (0), a failure (below 0) or a full buffer.
    while (used < text.size() &&
           (n = ReadSome(descriptor, text.data() + used, text.size() - used, why)) > 0)
        used += static_cast<size_t>(n);
    // Closed before the results are judged, so that none of the returns below leaves the
    // descriptor open.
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
        const std::string heading = FoldHeading(text.substr(0, equals));
        const std::string role = FoldHeading(text.substr(equals + 1));
        std::optional<HeadingKind> kind;
        for (int k = 0; k < HEADING_COUNT; ++k)
            if (FoldHeading(RoleName(static_cast<HeadingKind>(k))) == role ||
                FoldHeading(KnownHeadings()[static_cast<size_t>(k)]) == role)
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

namespace {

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
