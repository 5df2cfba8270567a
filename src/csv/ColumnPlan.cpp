#include "csv/ColumnPlan.h"

#include <algorithm>
#include <array>
#include <tuple>

namespace quillmor {

namespace {

// The four parties' roles: the column of whole parties, the name, the address, the type.
constexpr std::array<std::array<HeadingKind, 4>, 4> PARTY_ROLES = {{
    {HEADING_FROM_PARTIES, HEADING_FROM_NAME, HEADING_FROM_ADDRESS, HEADING_FROM_TYPE},
    {HEADING_TO_PARTIES, HEADING_TO_NAME, HEADING_TO_ADDRESS, HEADING_TO_TYPE},
    {HEADING_CC_PARTIES, HEADING_CC_NAME, HEADING_CC_ADDRESS, HEADING_CC_TYPE},
    {HEADING_BCC_PARTIES, HEADING_BCC_NAME, HEADING_BCC_ADDRESS, HEADING_BCC_TYPE},
}};
enum PartyField { PARTIES = 0, NAME = 1, ADDRESS = 2, TYPE = 3 };

// The party (0 From to 3 Bcc) and field of a role; -1 for a role of no party.
std::pair<int, int> PartyOf(HeadingKind role) {
    for (int party = 0; party < 4; ++party)
        for (int field = 0; field < 4; ++field)
            if (PARTY_ROLES[party][field] == role)
                return {party, field};
    return {-1, -1};
}

bool Is(ValueKind main, std::initializer_list<ValueKind> kinds) {
    return std::find(kinds.begin(), kinds.end(), main) != kinds.end();
}

// A script that exports an object without its properties writes the object's type name in
// every row ("Microsoft.Graph.PowerShell.Models.MicrosoftGraphItemBody"): no mail text.
bool HoldsTypeNames(const t_ColumnValues &values) {
    const std::string &first = values.First();
    return values.AllSame() && first.find(' ') == std::string::npos &&
           (first.rfind("Microsoft.", 0) == 0 || first.rfind("System.", 0) == 0);
}

int SourceOrder(RoleSource source) {
    switch (source) {
    case RoleSource::UserMap:
        return 0;
    case RoleSource::Table:
        return 1;
    case RoleSource::Shape:
        return 2;
    case RoleSource::Words:
        return 3;
    default:
        return 4;
    }
}

class t_Planner {
public:
    t_Planner(const t_HeadingReading &reading_, const std::vector<t_ColumnValues> *values_,
              const TimeStampTest &isTimeStamps_)
        : reading(reading_), values(values_), isTimeStamps(isTimeStamps_),
          n(reading_.columns.size()) {
        match.map.assign(HEADING_COUNT, NO_COLUMN);
        match.columns.resize(n);
        match.kind = reading.kind;
        match.rule = reading.rule;
        match.codePage = reading.codePage;
        match.codePageFromText = reading.codePageFromText;
        match.datesMonthFirst = reading.datesMonthFirst;
        match.said = reading.said;
        match.placeSaid = reading.placeSaid;
    }

    t_HeadingMatch Decide() {
        TakeHeadings();
        RefineParties();
        TakeValues();
        if (match.kind == MatchKind::None && byValues) {
            match.kind = MatchKind::Values;
            match.rule = "their values";
            match.said = "Columns taken by their values";
        }
        return std::move(match);
    }

private:
    [[nodiscard]] const t_ColumnValues *Values(size_t column) const {
        return values && column < values->size() && (*values)[column].Filled() > 0
                   ? &(*values)[column]
                   : nullptr;
    }
    [[nodiscard]] bool Free(HeadingKind role) const { return match.map[role] == NO_COLUMN; }
    [[nodiscard]] bool Taken(size_t column) const { return match.columns[column].role.has_value(); }
    [[nodiscard]] bool PartyFree(int party) const {
        return Free(PARTY_ROLES[party][PARTIES]) && Free(PARTY_ROLES[party][NAME]) &&
               Free(PARTY_ROLES[party][ADDRESS]);
    }

    void Assign(size_t column, HeadingKind role, RoleSource source, std::string reason,
                bool weak = false) {
        match.map[role] = static_cast<int32_t>(column);
        match.columns[column] = {role, source, weak, false, std::move(reason)};
    }

    std::string ValuesReason(size_t column) const {
        const t_ColumnValues *v = Values(column);
        return v ? " (" + v->Describe() + ")" : std::string();
    }

    void TakeHeadings() {
        struct t_Candidate {
            int source, rank;
            size_t column;
        };
        std::vector<t_Candidate> candidates;
        for (size_t column = 0; column < n; ++column) {
            const t_HeadingClue &clue = reading.columns[column];
            if (!clue.role)
                continue;
            const t_ColumnValues *v = Values(column);
            if (v && HoldsTypeNames(*v)) {
                match.columns[column].reason =
                    "not used: every value is the type name " + v->First();
                continue;
            }
            // An everyday word is only a likely name: values that cannot be its role overrule
            // it.
            if (clue.source == RoleSource::Words && v && !ValuesFitRole(*clue.role, *v)) {
                contradicted.push_back(column);
                continue;
            }
            if (clue.needsValues &&
                (!v || v->Share(ValueKind::Address) + v->Share(ValueKind::Parties) < 0.9))
                continue;
            candidates.push_back({SourceOrder(clue.source), clue.rank, column});
        }
        std::sort(candidates.begin(), candidates.end(), [](const auto &a, const auto &b) {
            return std::tie(a.source, a.rank, a.column) < std::tie(b.source, b.rank, b.column);
        });
        for (const t_Candidate &candidate : candidates) {
            const size_t column = candidate.column;
            const t_HeadingClue &clue = reading.columns[column];
            const HeadingKind role = *clue.role;
            const bool confirmed = clue.source == RoleSource::Words && Values(column);
            const std::string reason =
                "by " + clue.said + (confirmed ? " and its values" + ValuesReason(column) : "");
            if (Free(role)) {
                Assign(column, role, clue.source, reason);
                continue;
            }
            const auto first = static_cast<size_t>(match.map[role]);
            // One recipient a column: the same words with another number.
            const bool numbered = clue.number > 0 || reading.columns[first].number > 0;
            if (PartyOf(role).first >= 0 && numbered &&
                clue.words == reading.columns[first].words) {
                match.joined.emplace_back(static_cast<int32_t>(column), role);
                match.columns[column] = {role, clue.source, false, true,
                                         reason + ", joined to column " +
                                             std::to_string(first + 1)};
                continue;
            }
            match.columns[column].reason = "not used: column " + std::to_string(first + 1) +
                                           " is " + RoleName(role) + " already";
            match.columns[column].mapRoleTaken = clue.source == RoleSource::UserMap &&
                                                 match.columns[first].source == RoleSource::UserMap;
        }
    }

    // A column that everyday words call a party, whose values show it to hold only names or only
    // addresses, beside the other half of the pair.
    void RefineParties() {
        for (size_t column = 0; column < n; ++column) {
            const t_ColumnRole &taken = match.columns[column];
            const t_ColumnValues *v = Values(column);
            // What a table says of a column's form (whole parties, say) gives way to its values;
            // the user's own map does not.
            if (!taken.role || taken.source == RoleSource::UserMap || taken.joined || !v)
                continue;
            const auto [party, field] = PartyOf(*taken.role);
            if (party < 0)
                continue;
            const double names = v->Share(ValueKind::Name) + v->Share(ValueKind::Names);
            const double addresses = v->Share(ValueKind::Address);
            HeadingKind better = *taken.role;
            if (field == PARTIES && names >= 0.9 && Free(PARTY_ROLES[party][NAME]))
                better = PARTY_ROLES[party][NAME];
            else if (field == PARTIES && addresses >= 0.9 && !Free(PARTY_ROLES[party][NAME]) &&
                     Free(PARTY_ROLES[party][ADDRESS]))
                better = PARTY_ROLES[party][ADDRESS];
            else if (field == NAME && addresses >= 0.9 && Free(PARTY_ROLES[party][ADDRESS]))
                better = PARTY_ROLES[party][ADDRESS];
            if (better == *taken.role)
                continue;
            match.map[*taken.role] = NO_COLUMN;
            Assign(column, better, taken.source,
                   taken.reason + ", whose values are " + KindWords(v->Main()));
        }
        // A column of whole parties with their names beside one of their addresses alone: the
        // pair, which wins where it is filled, would lose the names.
        for (int party = 0; party < 4; ++party) {
            const int32_t whole = match.map[PARTY_ROLES[party][PARTIES]];
            const int32_t address = match.map[PARTY_ROLES[party][ADDRESS]];
            const t_ColumnValues *v =
                whole == NO_COLUMN ? nullptr : Values(static_cast<size_t>(whole));
            if (v && address != NO_COLUMN && Free(PARTY_ROLES[party][NAME]) &&
                v->Share(ValueKind::Parties) >= 0.5)
                Unassign(static_cast<size_t>(address), "not used: column " +
                                                           std::to_string(whole + 1) +
                                                           " gives the names with the addresses");
        }
        // A name column and an address column of one party pair; a column of whole parties
        // beside them would add each person twice.
        for (int party = 0; party < 4; ++party) {
            const HeadingKind whole = PARTY_ROLES[party][PARTIES];
            if (!Free(whole) && !Free(PARTY_ROLES[party][NAME]) &&
                !Free(PARTY_ROLES[party][ADDRESS]) &&
                match.columns[static_cast<size_t>(match.map[whole])].source == RoleSource::Words)
                Unassign(static_cast<size_t>(match.map[whole]), "not used: the names and "
                                                                "addresses stand in other columns");
        }
    }

    void Unassign(size_t column, std::string reason) {
        if (match.columns[column].role && !match.columns[column].joined)
            match.map[*match.columns[column].role] = NO_COLUMN;
        match.columns[column] = {std::nullopt, RoleSource::None, false, false, std::move(reason)};
    }

    // Values of a kind no other text has (addresses, dates, whole messages) show their column
    // from two of them; texts, which may be anything, from three.
    void TakeByValues(size_t column, HeadingKind role, bool weak) {
        const t_ColumnValues *v = Values(column);
        const ValueKind main = v ? v->Main() : ValueKind::ShortText;
        const bool distinctive = !Is(
            main, {ValueKind::ShortText, ValueKind::LongText, ValueKind::Name, ValueKind::Token});
        Assign(column, role, RoleSource::Values, "by its values" + ValuesReason(column),
               weak || (v && v->Filled() < (distinctive ? 2 : 3)));
        byValues = true;
    }

    // Columns that no heading gave a role (or whose everyday word the values overruled), by what
    // their values are.
    void TakeValues() {
        std::vector<size_t> open;
        for (size_t column = 0; column < n; ++column)
            if (!Taken(column) && !reading.columns[column].knownOther &&
                match.columns[column].reason.empty())
                open.push_back(column);
        const auto each = [&](auto &&take) {
            for (const size_t column : open)
                if (!Taken(column))
                    take(column);
        };
        // Kinds no other text has.
        each([&](size_t column) {
            const t_ColumnValues *v = Values(column);
            if (!v) {
                // No values to go by: a heading that names a date stands for one.
                if (reading.columns[column].endsWithDate && Free(HEADING_DATE))
                    Assign(column, HEADING_DATE, RoleSource::Words,
                           "by its heading, which names a date");
                return;
            }
            const ValueKind main = v->Main();
            const double share = v->Share(main);
            if (main == ValueKind::RawMessage && share >= 0.5 && Free(HEADING_RAW_MESSAGE))
                TakeByValues(column, HEADING_RAW_MESSAGE, share < 0.9);
            else if (main == ValueKind::HeaderBlock && share >= 0.5 && Free(HEADING_HEADER_BLOCK))
                TakeByValues(column, HEADING_HEADER_BLOCK, share < 0.9);
            else if (main == ValueKind::MessageId && share >= 0.9 && Free(HEADING_MESSAGE_ID))
                TakeByValues(column, HEADING_MESSAGE_ID, false);
            else if (main == ValueKind::Date && share >= 0.9 && Free(HEADING_DATE))
                TakeByValues(column, HEADING_DATE, false);
            else if (main == ValueKind::Number && share >= 0.9 && Free(HEADING_DATE) &&
                     (reading.columns[column].endsWithDate ||
                      (isTimeStamps && isTimeStamps(column))))
                TakeByValues(column, HEADING_DATE, false); // time stamps: the run reads them
        });
        // Parties, in the order of the columns: From, To, Cc, Bcc.
        each([&](size_t column) {
            const t_ColumnValues *v = Values(column);
            if (!v || v->PartyShare() < 0.9 ||
                v->Share(ValueKind::Address) + v->Share(ValueKind::Parties) +
                        v->Share(ValueKind::Directory) <
                    0.5)
                return;
            // The address beside a party's name column is that party's.
            for (int party = 0; party < 4; ++party) {
                const int32_t name = match.map[PARTY_ROLES[party][NAME]];
                if (name != NO_COLUMN && Free(PARTY_ROLES[party][ADDRESS]) &&
                    Free(PARTY_ROLES[party][PARTIES]) &&
                    (static_cast<size_t>(name) + 1 == column ||
                     column + 1 == static_cast<size_t>(name))) {
                    TakeByValues(column, PARTY_ROLES[party][ADDRESS], false);
                    return;
                }
            }
            for (int party = 0; party < 4; ++party)
                if (PartyFree(party)) {
                    TakeByValues(column, PARTY_ROLES[party][PARTIES], false);
                    return;
                }
            // More recipients than parties: one recipient a column, after the To column.
            const int32_t to = match.map[HEADING_TO_PARTIES];
            if (to != NO_COLUMN &&
                match.columns[static_cast<size_t>(to)].source == RoleSource::Values) {
                match.joined.emplace_back(static_cast<int32_t>(column), HEADING_TO_PARTIES);
                match.columns[column] = {HEADING_TO_PARTIES, RoleSource::Values, false, true,
                                         "by its values" + ValuesReason(column) +
                                             ", joined to column " + std::to_string(to + 1)};
            }
        });
        // Names beside a party's column of addresses: the pair.
        each([&](size_t column) {
            const t_ColumnValues *v = Values(column);
            if (!v || v->Share(ValueKind::Name) + v->Share(ValueKind::Names) < 0.9)
                return;
            for (const size_t beside : {column + 1, column - 1}) {
                if (beside >= n || !Taken(beside) || match.columns[beside].joined)
                    continue;
                const auto [party, field] = PartyOf(*match.columns[beside].role);
                const t_ColumnValues *addresses = Values(beside);
                if (party < 0 || (field != PARTIES && field != ADDRESS) || !addresses ||
                    addresses->Share(ValueKind::Address) < 0.9 || !Free(PARTY_ROLES[party][NAME]))
                    continue;
                if (field == PARTIES) {
                    const t_ColumnRole was = match.columns[beside];
                    match.map[PARTY_ROLES[party][PARTIES]] = NO_COLUMN;
                    Assign(beside, PARTY_ROLES[party][ADDRESS], was.source, was.reason, was.weak);
                }
                TakeByValues(column, PARTY_ROLES[party][NAME], false);
                return;
            }
        });
        // The body: the column of the longest texts.
        {
            size_t best = n;
            for (const size_t column : open) {
                const t_ColumnValues *v = Values(column);
                if (Taken(column) || !v || v->Share(ValueKind::LongText) < 0.5)
                    continue;
                if (best == n || v->MeanLength() > Values(best)->MeanLength())
                    best = column;
            }
            if (best < n && Free(HEADING_BODY))
                TakeByValues(best, HEADING_BODY, Values(best)->Share(ValueKind::LongText) < 0.9);
        }
        // The subject: the first column of one-line texts. Names and subjects can look alike,
        // so this is never more than a guess that the run names, and only where something else
        // shows the file to be mail.
        const bool mail = HasMessageColumn(match.map);
        each([&](size_t column) {
            const t_ColumnValues *v = Values(column);
            if (!v || !mail || !Free(HEADING_SUBJECT) || v->AllSame() ||
                v->Share(ValueKind::ShortText) + v->Share(ValueKind::Name) < 0.8 ||
                v->Share(ValueKind::ShortText) < 0.3)
                return;
            TakeByValues(column, HEADING_SUBJECT, true);
        });
        // Without a column of long texts, the last column of one-line texts after the subject's
        // is the body (a script that wrote each body on one line, at the end of its record).
        if (Free(HEADING_BODY) && !Free(HEADING_SUBJECT) &&
            match.columns[static_cast<size_t>(match.map[HEADING_SUBJECT])].source ==
                RoleSource::Values) {
            size_t last = n;
            for (const size_t column : open) {
                const t_ColumnValues *v = Values(column);
                if (!Taken(column) && v && !v->AllSame() && v->Share(ValueKind::ShortText) >= 0.8 &&
                    column > static_cast<size_t>(match.map[HEADING_SUBJECT]))
                    last = column;
            }
            if (last < n)
                TakeByValues(last, HEADING_BODY, true);
        }
        for (const size_t column : contradicted)
            if (!Taken(column)) {
                const t_ColumnValues *v = Values(column);
                match.columns[column].reason =
                    "not used: its heading names " + RoleName(*reading.columns[column].role) +
                    ", but " + (v ? v->Describe() : std::string("its values do not fit"));
            }
        for (const size_t column : contradicted)
            if (Taken(column) && match.columns[column].source == RoleSource::Values)
                match.columns[column].reason +=
                    ", not " + RoleName(*reading.columns[column].role) + " as its heading says";
    }

    const t_HeadingReading &reading;
    const std::vector<t_ColumnValues> *values;
    const TimeStampTest &isTimeStamps;
    const size_t n;
    t_HeadingMatch match;
    std::vector<size_t> contradicted;
    bool byValues = false;
};

} // namespace

bool ValuesFitRole(HeadingKind role, const t_ColumnValues &values) {
    if (values.Filled() == 0)
        return true;
    const ValueKind main = values.Main();
    if (values.Share(main) < 0.6)
        return true; // mixed values say nothing against the heading
    using K = ValueKind;
    const bool whole = Is(main, {K::RawMessage, K::HeaderBlock});
    if (PartyOf(role).first >= 0)
        return !whole && !Is(main, {K::Date, K::Number, K::LongText, K::MessageId});
    switch (role) {
    case HEADING_SUBJECT:
    case HEADING_BODY:
        return !whole && !Is(main, {K::Address, K::Parties, K::Date, K::Number, K::MessageId});
    case HEADING_DATE:
        return !whole &&
               !Is(main, {K::Address, K::Parties, K::LongText, K::Name, K::Names, K::MessageId});
    case HEADING_MESSAGE_ID:
    case HEADING_IN_REPLY_TO:
    case HEADING_REFERENCES:
        return Is(main, {K::MessageId, K::Token, K::Address});
    case HEADING_HEADER_BLOCK:
        return Is(main, {K::HeaderBlock, K::RawMessage, K::LongText});
    case HEADING_RAW_MESSAGE:
        return Is(main, {K::RawMessage, K::LongText});
    default:
        return !whole;
    }
}

t_HeadingMatch DecideColumns(const t_HeadingReading &reading,
                             const std::vector<t_ColumnValues> *values,
                             const TimeStampTest &isTimeStamps) {
    return t_Planner(reading, values, isTimeStamps).Decide();
}

} // namespace quillmor
