#include "message/MessageBuilder.h"

#include "message/PartyList.h"
#include "platform/Blanks.h"

#include <algorithm>
#include <array>
#include <bit>
#include <string>
#include <vector>

namespace quillmor {

namespace {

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
constexpr t_NamePair RECIPIENT_COLUMNS[] = {
    {HEADING_TO_NAME, HEADING_TO_ADDRESS, HEADING_TO_TYPE, HEADING_TO_PARTIES, RECIPIENT_TO},
    {HEADING_CC_NAME, HEADING_CC_ADDRESS, HEADING_CC_TYPE, HEADING_CC_PARTIES, RECIPIENT_CC},
    {HEADING_BCC_NAME, HEADING_BCC_ADDRESS, HEADING_BCC_TYPE, HEADING_BCC_PARTIES, RECIPIENT_BCC},
};

} // namespace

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
    bool addressesLeft = true;
    bool namesLeft = true;
    bool typesLeft = types.has_value();
    std::string_view typeList = types.value_or(std::string_view());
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
        if (address.empty() && name.empty())
            continue;
        message.AddRecipient(
            address, name, types ? std::optional<std::string_view>(TrimBlanks(type)) : std::nullopt,
            kind);
    }
}

RecordStatus t_RecordReader::Read(t_CSVFile &csv, const std::optional<ColumnMap> &columnMap,
                                  int32_t headingCount, t_Message &message) {
    message.Reset();
    itemsFilled = 0;
    const size_t kinds = columnMap
                             ? std::min({static_cast<size_t>(std::max(headingCount, 0)),
                                         columnMap->size(), static_cast<size_t>(HEADING_COUNT)})
                             : 0;

    // Subject and body go straight into the message; the other known columns wait here until
    // the whole record has been read, since a name pairs with an address that may follow it.
    // The strings are kept from record to record, so that they are not made anew each time; those
    // of columns the record does not reach are emptied after it.
    uint32_t kindsRead = 0;
    static_assert(HEADING_COUNT <= 32);
    // Each column's kind, worked out once for a map rather than for every field of every record,
    // for as many columns as an export can have; a column past them is looked for in the map.
    if (columnMap && (kinds != kindsSeen || *columnMap != mapSeen)) {
        mapSeen = *columnMap;
        kindsSeen = kinds;
        kindOfColumn.clear();
        for (size_t k = 0; k < kinds; ++k) {
            const auto column = static_cast<size_t>((*columnMap)[k]);
            if ((*columnMap)[k] < 0 || column >= static_cast<size_t>(MAX_HEADINGS))
                continue;
            if (kindOfColumn.size() <= column)
                kindOfColumn.resize(column + 1, -1);
            if (kindOfColumn[column] < 0) // the first kind a column is given, as KindOfColumn
                kindOfColumn[column] = static_cast<int>(k);
        }
    }
    for (int64_t column = 0;; ++column) {
        int kind = -1;
        if (kinds && column < static_cast<int64_t>(kindOfColumn.size()))
            kind = kindOfColumn[static_cast<size_t>(column)];
        else if (kinds && column >= MAX_HEADINGS)
            kind = KindOfColumn(*columnMap, kinds, column);
        std::string *target = kind == HEADING_SUBJECT ? &message.subject
                              : kind == HEADING_BODY  ? &message.body
                              : kind >= 0             ? &texts[static_cast<size_t>(kind)]
                                                      : nullptr;
        if (kind >= 0)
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
            break;
        }
        if (csv.IsEndOfRecord())
            break;
    }

    for (uint32_t unread = ~kindsRead & ((uint32_t{1} << HEADING_COUNT) - 1); unread != 0;
         unread &= unread - 1)
        texts[static_cast<size_t>(std::countr_zero(unread))].clear();

    const auto filled = [&](int kind) { return !texts[static_cast<size_t>(kind)].empty(); };
    bool anything = !message.subject.empty() || !message.body.empty();
    for (int kind = 0; kind < HEADING_COUNT && !anything; ++kind)
        anything = IsMessageKind(kind) && filled(kind);
    if (!anything)
        return RecordStatus::NoMessage;

    int steps = 0;
    steps += !message.subject.empty();
    steps += !message.body.empty();
    if (filled(HEADING_FROM_NAME) || filled(HEADING_FROM_ADDRESS)) {
        // The same blanks are dropped around the sender as around every recipient.
        message.SetFrom(TrimBlanks(texts[HEADING_FROM_ADDRESS]),
                        TrimBlanks(texts[HEADING_FROM_NAME]),
                        filled(HEADING_FROM_TYPE)
                            ? std::optional<std::string_view>(TrimBlanks(texts[HEADING_FROM_TYPE]))
                            : std::nullopt);
        ++steps;
    } else if (filled(HEADING_FROM_PARTIES)) {
        // A column of whole parties gives the sender its first; a From of several authors has
        // no place in the message.
        bool first = true;
        ForEachParty(texts[HEADING_FROM_PARTIES], scratch,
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
    message.importance.assign(TrimBlanks(texts[HEADING_IMPORTANCE]));
    message.sensitivity.assign(TrimBlanks(texts[HEADING_SENSITIVITY]));
    message.categories.assign(TrimBlanks(texts[HEADING_CATEGORIES]));
    message.billing.assign(TrimBlanks(texts[HEADING_BILLING]));
    message.mileage.assign(TrimBlanks(texts[HEADING_MILEAGE]));
    if (filled(HEADING_DATE)) {
        message.SetDateText(texts[HEADING_DATE]);
        ++steps;
    }

    itemsFilled = steps;
    return RecordStatus::Message;
}

} // namespace quillmor
