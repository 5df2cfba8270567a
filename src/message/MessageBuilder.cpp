#include "message/MessageBuilder.h"

#include "message/PartyList.h"
#include "platform/Blanks.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace quillmor {

namespace {

// What one party costs beyond its text, for the bound on a record's parties: its
// t_MailRecipient, and about as much again in the writer's view of it and the lengths its
// Message-ID is made of.
constexpr uint64_t PARTY_BYTES = 2 * sizeof(t_MailRecipient);

// Scans from the lowest kind up, so when two kinds name the same column the lower one wins; -1
// means that no kind has it.
int KindOfColumn(const ColumnMap &map, size_t kinds, int64_t column) {
    for (size_t k = 0; k < kinds; ++k)
        if (map[k] == column)
            return static_cast<int>(k);
    return -1;
}

struct t_NamePair {
    int nameKind;
    int addressKind;
    int typeKind;
    int partiesKind;
    RecipientKind kind;
};
constexpr t_NamePair PartyColumns(int field) {
    return {PartyRole(field, RoleUse::PartyName), PartyRole(field, RoleUse::PartyAddress),
            PartyRole(field, RoleUse::PartyType), PartyRole(field, RoleUse::Parties),
            static_cast<RecipientKind>(RECIPIENT_TO + field - 1)};
}
constexpr t_NamePair SENDER_COLUMNS = PartyColumns(0);
constexpr t_NamePair RECIPIENT_COLUMNS[] = {PartyColumns(1), PartyColumns(2), PartyColumns(3)};

// Where a party list's text keeps an empty text's place when columns join: names and addresses
// joined from "To 1 Name", "To 1 Address"... pair by place only so.
constexpr bool KeepsPlaces(const t_Role &role) {
    return role.use == RoleUse::PartyName || role.use == RoleUse::PartyAddress ||
           role.use == RoleUse::PartyType || role.use == RoleUse::Parties;
}

} // namespace

// The text is passed by value, so a caller may give the same variable as text and tail, as
// AddRecipientList does. "a;" gives head "a", an empty tail and true, so one more, empty element
// follows.
bool SplitAtSemicolon(std::string_view text, std::string_view &head, std::string_view &tail) {
    const size_t at = text.find(';');
    if (at == std::string_view::npos) {
        head = text;
        tail = {};
        return false;
    }
    head = text.substr(0, at);
    tail = text.substr(at + 1);
    return true;
}

void AddRecipientList(t_Message &message, std::string_view addresses, std::string_view names,
                      RecipientKind kind) {
    AddRecipientList(message, addresses, names, std::nullopt, kind);
}

void AddRecipientList(t_Message &message, std::string_view addresses, std::string_view names,
                      std::optional<std::string_view> types, RecipientKind kind) {
    // Both start true, so even an empty list yields one empty element. Addresses "a;b" with names
    // "N" give the pairs (a, N) and (b, empty).
    bool addressesLeft = true;
    bool namesLeft = true;
    bool typesLeft = types.has_value();
    std::string_view typeList = types.value_or(std::string_view());
    // Types do not keep the loop going: those beyond the longer of the other two lists are
    // dropped.
    while (addressesLeft || namesLeft) {
        std::string_view address, name, type;
        if (addressesLeft)
            addressesLeft = SplitAtSemicolon(addresses, address, addresses);
        if (namesLeft)
            namesLeft = SplitAtSemicolon(names, name, names);
        if (typesLeft)
            typesLeft = SplitAtSemicolon(typeList, type, typeList);
        address = TrimBlanks(address);
        name = TrimBlanks(name);
        // Each list has already moved on, so skipping this pair keeps the later ones aligned. A
        // type alone adds no recipient.
        if (address.empty() && name.empty())
            continue;
        message.AddRecipient(
            address, name, types ? std::optional<std::string_view>(TrimBlanks(type)) : std::nullopt,
            kind);
    }
}

RecordStatus t_RecordReader::Read(t_CSVFile &csv, const std::optional<ColumnMap> &columnMap,
                                  int32_t headingCount, t_Message &message,
                                  const JoinedColumns *joined) {
    message.Reset();
    // As the field limit bounds each text, it bounds what the parties of a record cost beyond
    // theirs: a list of a million short addresses would cost a hundred times its own size.
    message.SetPartyLimit(
        static_cast<size_t>(std::min<uint64_t>(csv.FieldLimit() / PARTY_BYTES, SIZE_MAX)));
    itemsFilled = 0;
    const size_t kinds = columnMap
                             ? std::min({static_cast<size_t>(std::max(headingCount, 0)),
                                         columnMap->size(), static_cast<size_t>(HEADING_COUNT)})
                             : 0;
    static const JoinedColumns NONE_JOINED;
    const JoinedColumns &joins = joined && kinds ? *joined : NONE_JOINED;

    // Subject and body go straight into the message; the other known columns wait here until
    // the whole record has been read, since a name pairs with an address that may follow it.
    // The strings are kept from record to record, so that they are not made anew each time; those
    // of columns the record does not reach are emptied after it.
    uint32_t kindsRead = 0;
    static_assert(HEADING_COUNT <= 32);
    // Each column's kind, worked out once for a map rather than for every field of every record,
    // for as many columns as an export can have; a column past them is looked for in the map.
    // A joined column's entry is HEADING_COUNT and its place among the joins.
    if (columnMap && (kinds != kindsSeen || *columnMap != mapSeen || joins != joinsSeen)) {
        mapSeen = *columnMap;
        kindsSeen = kinds;
        joinsSeen = joins;
        kindOfColumn.clear();
        const auto take = [&](int32_t at, int entry) {
            const auto column = static_cast<size_t>(at);
            if (at < 0 || column >= static_cast<size_t>(MAX_HEADINGS))
                return;
            if (kindOfColumn.size() <= column)
                kindOfColumn.resize(column + 1, -1);
            if (kindOfColumn[column] < 0) // the first kind a column is given, as KindOfColumn
                kindOfColumn[column] = entry;
        };
        for (size_t k = 0; k < kinds; ++k)
            take((*columnMap)[k], static_cast<int>(k));
        for (size_t j = 0; j < joins.size(); ++j)
            if (joins[j].second >= 0 && static_cast<size_t>(joins[j].second) < kinds)
                take(joins[j].first, HEADING_COUNT + static_cast<int>(j));
        joinedTexts.resize(joins.size());
    }
    int64_t lastColumn = 0;
    for (int64_t column = 0;; ++column) {
        int kind = -1;
        if (kinds && column < static_cast<int64_t>(kindOfColumn.size()))
            kind = kindOfColumn[static_cast<size_t>(column)];
        else if (kinds && column >= MAX_HEADINGS)
            kind = KindOfColumn(*columnMap, kinds, column);
        std::string *target = kind >= HEADING_COUNT
                                  ? &joinedTexts[static_cast<size_t>(kind - HEADING_COUNT)]
                              : kind >= 0 ? &Target(kind, message)
                                          : nullptr;
        if (kind >= 0 && kind < HEADING_COUNT)
            kindsRead |= uint32_t{1} << kind;
        const FieldStatus status = target ? csv.ReadField(*target) : csv.SkipField();
        if (status == FieldStatus::ReadError || status == FieldStatus::TooLarge) {
            message.Reset();
            return status == FieldStatus::TooLarge ? RecordStatus::FieldTooLarge
                                                   : RecordStatus::Unreadable;
        }
        if (status == FieldStatus::EndOfFile) {
            if (column == 0)
                return RecordStatus::EndOfInput;
            lastColumn = column - 1;
            break;
        }
        lastColumn = column;
        if (csv.IsEndOfRecord())
            break;
    }

    for (uint32_t unread = ~kindsRead & ((uint32_t{1} << HEADING_COUNT) - 1); unread != 0;
         unread &= unread - 1)
        texts[static_cast<size_t>(std::countr_zero(unread))].clear();
    if (!joins.empty())
        JoinColumns(lastColumn, message);

    const auto filled = [&](int kind) { return !texts[static_cast<size_t>(kind)].empty(); };
    bool anything = false;
    for (int kind = 0; kind < HEADING_COUNT && !anything; ++kind)
        anything = IsMessageKind(kind) && !Target(kind, message).empty();
    if (!anything)
        return RecordStatus::NoMessage;

    int steps = 0;
    steps += !message.subject.empty();
    steps += !message.body.empty();
    const t_NamePair &sender = SENDER_COLUMNS;
    if (filled(sender.nameKind) || filled(sender.addressKind)) {
        // The same blanks are dropped around the sender as around every recipient.
        const std::string &type = texts[static_cast<size_t>(sender.typeKind)];
        message.SetFrom(TrimBlanks(texts[static_cast<size_t>(sender.addressKind)]),
                        TrimBlanks(texts[static_cast<size_t>(sender.nameKind)]),
                        filled(sender.typeKind) ? std::optional<std::string_view>(TrimBlanks(type))
                                                : std::nullopt);
        ++steps;
    } else if (filled(sender.partiesKind)) {
        // A column of whole parties gives the sender its first; a From of several authors has
        // no place in the message.
        bool first = true;
        ForEachParty(texts[static_cast<size_t>(sender.partiesKind)], scratch,
                     [&](std::string_view address, std::string_view name) {
                         if (first)
                             message.SetFrom(address, name, std::nullopt);
                         first = false;
                     });
        ++steps;
    }
    for (const t_NamePair &pair : RECIPIENT_COLUMNS) {
        // The paired columns, where a record fills them, are Outlook's own; a column of whole
        // parties beside them stands in where they are empty.
        if (!filled(pair.nameKind) && !filled(pair.addressKind) && filled(pair.partiesKind)) {
            ForEachParty(texts[static_cast<size_t>(pair.partiesKind)], scratch,
                         [&](std::string_view address, std::string_view name) {
                             message.AddRecipient(address, name, std::nullopt, pair.kind);
                         });
            ++steps;
        } else if (filled(pair.nameKind) || filled(pair.addressKind)) {
            const auto typeColumn = static_cast<size_t>(pair.typeKind);
            AddRecipientList(message, texts[static_cast<size_t>(pair.addressKind)],
                             texts[static_cast<size_t>(pair.nameKind)],
                             filled(pair.typeKind)
                                 ? std::optional<std::string_view>(texts[typeColumn])
                                 : std::nullopt,
                             pair.kind);
            ++steps;
        }
    }
    for (size_t p = 0; p < PROPERTY_COUNT; ++p)
        message.properties[p].assign(TrimBlanks(texts[static_cast<size_t>(PROPERTY_ROLES[p])]));
    if (filled(HEADING_DATE)) {
        message.SetDateText(texts[HEADING_DATE]);
        ++steps;
    }

    itemsFilled = steps;
    return RecordStatus::Message;
}

void t_RecordReader::JoinColumns(int64_t lastColumn, t_Message &message) {
    uint32_t placesKept = 0;
    for (size_t j = 0; j < joinsSeen.size(); ++j) {
        const auto [column, kind] = joinsSeen[j];
        std::string &part = joinedTexts[j];
        if (column > lastColumn)
            part.clear(); // the record ends before it
        if (column < 0 || static_cast<size_t>(column) >= kindOfColumn.size() ||
            kindOfColumn[static_cast<size_t>(column)] != HEADING_COUNT + static_cast<int>(j))
            continue; // a column of another role, or past those a map can name
        std::string &into = Target(kind, message);
        const t_Role &role = RoleOf(kind);
        if (KeepsPlaces(role)) {
            into.append(role.joiner).append(part);
            placesKept |= uint32_t{1} << kind;
        } else if (!part.empty()) {
            if (!into.empty())
                into.append(role.joiner);
            into.append(part);
        }
    }
    // A list whose every place is empty says nothing, as an empty column says nothing.
    for (; placesKept != 0; placesKept &= placesKept - 1) {
        std::string &text = texts[static_cast<size_t>(std::countr_zero(placesKept))];
        if (text.find_first_not_of("; \t") == std::string::npos)
            text.clear();
    }
}

} // namespace quillmor
