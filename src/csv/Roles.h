#pragma once
// The roles a column can have, one row each: the English heading and the name map files use,
// what the role's text is to a message, whether a column of it alone makes one, how a further
// column of the role joins it, and for the texts written as header lines of their own, which
// line. The column map, the message's fields, their decoding, the header lines and what crosses
// to the writer's thread are all read from this table, so that adding a role is adding a row.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillmor {

// Index of a role in ROLES (and of its heading in KnownHeadings()).
enum HeadingKind : int {
    HEADING_SUBJECT = 0,
    HEADING_BODY,
    HEADING_FROM_NAME,
    HEADING_FROM_ADDRESS,
    HEADING_TO_NAME,
    HEADING_TO_ADDRESS,
    HEADING_CC_NAME,
    HEADING_CC_ADDRESS,
    HEADING_BCC_NAME,
    HEADING_BCC_ADDRESS,
    HEADING_DATE,
    // Outlook's other columns, read where an export has them.
    HEADING_FROM_TYPE,
    HEADING_TO_TYPE,
    HEADING_CC_TYPE,
    HEADING_BCC_TYPE,
    HEADING_IMPORTANCE,
    HEADING_SENSITIVITY,
    HEADING_CATEGORIES,
    HEADING_BILLING,
    HEADING_MILEAGE,
    // Whole parties in one column ("Name <address>", bare addresses, names; lists of them), as
    // users' spreadsheets and scripts over Outlook's object model write them.
    HEADING_FROM_PARTIES,
    HEADING_TO_PARTIES,
    HEADING_CC_PARTIES,
    HEADING_BCC_PARTIES,
    // What identifies and threads the original message, kept as it was.
    HEADING_MESSAGE_ID,
    HEADING_IN_REPLY_TO,
    HEADING_REFERENCES,
    // The original message's internet header block (Outlook's PR_TRANSPORT_MESSAGE_HEADERS, as
    // scripts read it), and a whole raw message (headers, an empty line, the body).
    HEADING_HEADER_BLOCK,
    HEADING_RAW_MESSAGE,
    HEADING_COUNT
};

// What a role's text is to the message.
enum class RoleUse : uint8_t {
    Subject,
    Body,
    Date,
    // A party field's (`field`: From, To, Cc, Bcc) names, addresses or types, ";" lists paired
    // by place, or its whole parties.
    PartyName,
    PartyAddress,
    PartyType,
    Parties,
    // A text of its own, trimmed, written as the header line `form` says (`header`).
    Property,
    HeaderBlock, // the original's internet header block
    RawMessage,  // the whole original message, written as it is
};

// How a property's text becomes header lines.
enum class HeaderForm : uint8_t {
    None,         // not a property
    Importance,   // High or Low: Importance, with the X-Priority older readers look at
    Sensitivity,  // RFC 2156's words
    Keywords,     // a ";" list, each its own phrase
    Unstructured, // the text as it is, in encoded words where it needs them
    MessageId,    // the Message-ID where it is one, else kept in `header`
    IdList,       // a list of msg-ids
};

struct t_Role {
    HeadingKind kind;
    std::string_view heading; // as Outlook's English export writes it
    std::string_view name;    // in map files and --show-columns
    RoleUse use;
    int field; // party roles: 0 From, 1 To, 2 Cc, 3 Bcc; else -1
    // Whether a column of the role, filled, makes a message (the others only add to one).
    bool makesMessage;
    // What goes between the texts of the role's columns where an export has several ("To 1",
    // "To 2"); party lists keep an empty text's place, so that names and addresses pair.
    std::string_view joiner;
    HeaderForm form;
    std::string_view header; // the property's header line, for Unstructured, MessageId, IdList
};

inline constexpr int PARTY_FIELDS = 4; // From, To, Cc, Bcc

inline constexpr t_Role ROLES[] = {
    {HEADING_SUBJECT, "Subject", "Subject", RoleUse::Subject, -1, true, " ", HeaderForm::None, ""},
    {HEADING_BODY, "Body", "Body", RoleUse::Body, -1, true, "\n\n", HeaderForm::None, ""},
    {HEADING_FROM_NAME, "From: (Name)", "From: (Name)", RoleUse::PartyName, 0, true, ";",
     HeaderForm::None, ""},
    {HEADING_FROM_ADDRESS, "From: (Address)", "From: (Address)", RoleUse::PartyAddress, 0, true,
     ";", HeaderForm::None, ""},
    {HEADING_TO_NAME, "To: (Name)", "To: (Name)", RoleUse::PartyName, 1, true, ";",
     HeaderForm::None, ""},
    {HEADING_TO_ADDRESS, "To: (Address)", "To: (Address)", RoleUse::PartyAddress, 1, true, ";",
     HeaderForm::None, ""},
    {HEADING_CC_NAME, "CC: (Name)", "CC: (Name)", RoleUse::PartyName, 2, true, ";",
     HeaderForm::None, ""},
    {HEADING_CC_ADDRESS, "CC: (Address)", "CC: (Address)", RoleUse::PartyAddress, 2, true, ";",
     HeaderForm::None, ""},
    {HEADING_BCC_NAME, "BCC: (Name)", "BCC: (Name)", RoleUse::PartyName, 3, true, ";",
     HeaderForm::None, ""},
    {HEADING_BCC_ADDRESS, "BCC: (Address)", "BCC: (Address)", RoleUse::PartyAddress, 3, true, ";",
     HeaderForm::None, ""},
    // A date and a time column join into one text that the date readers take.
    {HEADING_DATE, "Date (YYYY/MM/DD HH:MM)", "Date", RoleUse::Date, -1, true, " ",
     HeaderForm::None, ""},
    {HEADING_FROM_TYPE, "From: (Type)", "From: (Type)", RoleUse::PartyType, 0, false, ";",
     HeaderForm::None, ""},
    {HEADING_TO_TYPE, "To: (Type)", "To: (Type)", RoleUse::PartyType, 1, false, ";",
     HeaderForm::None, ""},
    {HEADING_CC_TYPE, "CC: (Type)", "CC: (Type)", RoleUse::PartyType, 2, false, ";",
     HeaderForm::None, ""},
    {HEADING_BCC_TYPE, "BCC: (Type)", "BCC: (Type)", RoleUse::PartyType, 3, false, ";",
     HeaderForm::None, ""},
    {HEADING_IMPORTANCE, "Importance", "Importance", RoleUse::Property, -1, false, " ",
     HeaderForm::Importance, ""},
    {HEADING_SENSITIVITY, "Sensitivity", "Sensitivity", RoleUse::Property, -1, false, " ",
     HeaderForm::Sensitivity, ""},
    {HEADING_CATEGORIES, "Categories", "Categories", RoleUse::Property, -1, false, ";",
     HeaderForm::Keywords, ""},
    {HEADING_BILLING, "Billing Information", "Billing Information", RoleUse::Property, -1, false,
     " ", HeaderForm::Unstructured, "X-Quillmor-Billing-Information"},
    {HEADING_MILEAGE, "Mileage", "Mileage", RoleUse::Property, -1, false, " ",
     HeaderForm::Unstructured, "X-Quillmor-Mileage"},
    {HEADING_FROM_PARTIES, "From", "From", RoleUse::Parties, 0, true, ";", HeaderForm::None, ""},
    {HEADING_TO_PARTIES, "To", "To", RoleUse::Parties, 1, true, ";", HeaderForm::None, ""},
    {HEADING_CC_PARTIES, "CC", "CC", RoleUse::Parties, 2, true, ";", HeaderForm::None, ""},
    {HEADING_BCC_PARTIES, "BCC", "BCC", RoleUse::Parties, 3, true, ";", HeaderForm::None, ""},
    {HEADING_MESSAGE_ID, "Message-ID", "Message-ID", RoleUse::Property, -1, false, " ",
     HeaderForm::MessageId, "X-Quillmor-Original-Message-ID"},
    {HEADING_IN_REPLY_TO, "In-Reply-To", "In-Reply-To", RoleUse::Property, -1, false, " ",
     HeaderForm::IdList, "In-Reply-To"},
    {HEADING_REFERENCES, "References", "References", RoleUse::Property, -1, false, " ",
     HeaderForm::IdList, "References"},
    {HEADING_HEADER_BLOCK, "Internet Headers", "Internet Headers", RoleUse::HeaderBlock, -1, true,
     "\n", HeaderForm::None, ""},
    {HEADING_RAW_MESSAGE, "Raw Message", "Raw Message", RoleUse::RawMessage, -1, true, "",
     HeaderForm::None, ""},
};

static_assert(std::size(ROLES) == HEADING_COUNT, "one row per role");
static_assert(
    [] {
        for (int k = 0; k < HEADING_COUNT; ++k)
            if (ROLES[k].kind != k)
                return false;
        return true;
    }(),
    "the rows in HeadingKind order");

[[nodiscard]] constexpr const t_Role &RoleOf(int kind) {
    return ROLES[kind];
}

// The role of a party field's column of `use`.
[[nodiscard]] constexpr HeadingKind PartyRole(int field, RoleUse use) {
    for (const t_Role &role : ROLES)
        if (role.field == field && role.use == use)
            return role.kind;
    return HEADING_COUNT;
}

// The property roles, in table order: the message keeps their texts in one array in this order,
// and writes their header lines in it.
inline constexpr size_t PROPERTY_COUNT = [] {
    size_t count = 0;
    for (const t_Role &role : ROLES)
        count += role.use == RoleUse::Property;
    return count;
}();
inline constexpr std::array<HeadingKind, PROPERTY_COUNT> PROPERTY_ROLES = [] {
    std::array<HeadingKind, PROPERTY_COUNT> kinds{};
    size_t at = 0;
    for (const t_Role &role : ROLES)
        if (role.use == RoleUse::Property)
            kinds[at++] = role.kind;
    return kinds;
}();

// A property role's place in PROPERTY_ROLES; PROPERTY_COUNT for any other role.
[[nodiscard]] constexpr size_t PropertyIndex(int kind) {
    for (size_t at = 0; at < PROPERTY_COUNT; ++at)
        if (PROPERTY_ROLES[at] == kind)
            return at;
    return PROPERTY_COUNT;
}

} // namespace quillmor
