#include "csv/HeadingTables.h"

#include "platform/Unicode.h"

#include "platform/Blanks.h"
#include "platform/System.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <sstream>

namespace quillmor {

namespace {

struct t_Heading {
    const char *text;
    HeadingKind kind;
};

struct t_Language {
    const char *name;
    const char *codePage;
    std::vector<t_Heading> headings;
};

// Only headings seen in real exports (public code that reads them) are here; a guess would map
// a column wrongly without a word.
const std::vector<t_Language> &Languages() {
    static const std::vector<t_Language> languages = {
        {"English",
         "windows-1252",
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
         {{"Betreff", HEADING_SUBJECT},
          {"Text", HEADING_BODY},
          {"Von: (Name)", HEADING_FROM_NAME},
          {"Von: (Adresse)", HEADING_FROM_ADDRESS},
          {"An: (Name)", HEADING_TO_NAME},
          {"An: (Adresse)", HEADING_TO_ADDRESS}}},
        {"French",
         "windows-1252",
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
         {{"Asunto", HEADING_SUBJECT},
          {"Cuerpo", HEADING_BODY},
          {"De: (nombre)", HEADING_FROM_NAME},
          {"De: (direcci\xC3\xB3n)", HEADING_FROM_ADDRESS},
          {"Para: (nombre)", HEADING_TO_NAME},
          {"Para: (direcci\xC3\xB3n)", HEADING_TO_ADDRESS},
          {"CC: (nombre)", HEADING_CC_NAME},
          {"CC: (direcci\xC3\xB3n)", HEADING_CC_ADDRESS}}},
        {"Portuguese",
         "windows-1252",
         {{"Assunto", HEADING_SUBJECT},
          {"De: (Nome)", HEADING_FROM_NAME},
          {"De: (Tipo)", HEADING_FROM_TYPE},
          {"Para: (Endere\xC3\xA7o)", HEADING_TO_ADDRESS},
          {"CC: (Endere\xC3\xA7o)", HEADING_CC_ADDRESS}}},
        {"Polish",
         "cp1250",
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
    t_HeadingMatch match{ColumnMap(HEADING_COUNT, NO_COLUMN), language.name, language.codePage};
    known = 0;
    for (size_t column = 0; column < folded.size(); ++column) {
        for (const t_Heading &heading : language.headings) {
            if (folded[column] == Folded(heading.text)) {
                match.map[heading.kind] = static_cast<int32_t>(column);
                ++known;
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

// Subject, Body, then From, To, CC and BCC with three fields each in one order: the shape of
// every Outlook export, whatever its language.
std::optional<t_HeadingMatch> MatchStructure(const std::vector<std::string> &folded) {
    if (folded.size() < 14)
        return std::nullopt;
    std::array<std::string, 4> roles;
    std::array<std::string, 3> fields;
    for (size_t r = 0; r < 4; ++r) {
        for (size_t f = 0; f < 3; ++f) {
            std::string role, field;
            if (!SplitAddressHeading(folded[2 + 3 * r + f], role, field))
                return std::nullopt;
            if (f == 0)
                roles[r] = role;
            else if (role != roles[r])
                return std::nullopt;
            if (r == 0)
                fields[f] = field;
            else if (field != fields[f])
                return std::nullopt;
        }
    }
    for (size_t a = 0; a < 4; ++a)
        for (size_t b = a + 1; b < 4; ++b)
            if (roles[a] == roles[b])
                return std::nullopt;
    if (fields[0] == fields[1] || fields[1] == fields[2] || fields[0] == fields[2])
        return std::nullopt;
    t_HeadingMatch match{ColumnMap(HEADING_COUNT, NO_COLUMN), "place", ""};
    const HeadingKind kinds[14] = {HEADING_SUBJECT,      HEADING_BODY,      HEADING_FROM_NAME,
                                   HEADING_FROM_ADDRESS, HEADING_FROM_TYPE, HEADING_TO_NAME,
                                   HEADING_TO_ADDRESS,   HEADING_TO_TYPE,   HEADING_CC_NAME,
                                   HEADING_CC_ADDRESS,   HEADING_CC_TYPE,   HEADING_BCC_NAME,
                                   HEADING_BCC_ADDRESS,  HEADING_BCC_TYPE};
    for (size_t column = 0; column < 14; ++column)
        match.map[kinds[column]] = static_cast<int32_t>(column);
    return match;
}

std::optional<t_HeadingMatch> MatchTables(const std::vector<std::string> &folded);

std::vector<std::string> FoldAll(const std::vector<std::string> &row) {
    std::vector<std::string> folded;
    folded.reserve(row.size());
    for (const std::string &heading : row)
        folded.push_back(Folded(heading));
    return folded;
}

} // namespace

std::string RoleName(HeadingKind kind) {
    return kind == HEADING_DATE ? "Date" : KnownHeadings()[static_cast<size_t>(kind)];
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
    std::optional<t_HeadingMatch> tables = MatchTables(folded);
    if (!userMap || userMap->empty())
        return tables;
    // The user's map comes first; the tables fill in what it leaves out.
    t_HeadingMatch match{ColumnMap(HEADING_COUNT, NO_COLUMN), "the column map", ""};
    if (tables) {
        match = *tables;
        match.rule = "the column map and " + tables->rule;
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

std::optional<t_HeadingMatch> MatchTables(const std::vector<std::string> &folded) {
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
        // A table that lacks some headings (no one has seen them) takes those of the shape.
        for (size_t kind = 0; kind < best->map.size(); ++kind)
            if (best->map[kind] == NO_COLUMN)
                best->map[kind] = structure->map[kind];
    }
    if (best)
        return best;
    return structure;
}

} // namespace

} // namespace quillmor
