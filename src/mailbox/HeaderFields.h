#pragma once
// The header lines of a message between its separator line and its body, made from their texts.
// The texts are gathered from the message on the converting thread (GatherHeaderTexts); the lines
// are made of them (AppendHeaderFields) on that thread or on the writer's. What crosses to the
// writer's thread is t_HeaderTexts, packed into the mailbox buffer by PackHeaderTexts and read
// back by UnpackHeaderTexts: both go through one function, so that the order of the texts cannot
// differ between the two. All of this is free of threads and files: the tests call it directly.

#include "mailbox/MimeText.h"
#include "message/Message.h"
#include "message/OriginalHeaders.h"
#include "platform/DateTime.h"
#include "platform/TimeZone.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quillmor {

// One sender or recipient shown in an address header: views of its name (none: the address
// alone) and of a plain address (empty: the name as an empty group). Two pointers and two sizes,
// since a record of a million parties holds a million of them; a text is at most 4 GiB, as in
// the packed texts.
class t_Party {
public:
    t_Party() = default;
    t_Party(std::optional<std::string_view> name_, std::string_view address_)
        : nameData(name_ ? name_->data() : nullptr), addressData(address_.data()),
          nameSize(name_ ? static_cast<uint32_t>(name_->size()) : NO_NAME),
          addressSize(static_cast<uint32_t>(address_.size())) {}
    [[nodiscard]] std::optional<std::string_view> Name() const {
        if (nameSize == NO_NAME)
            return std::nullopt;
        return std::string_view(nameData, nameSize);
    }
    [[nodiscard]] std::string_view Address() const { return {addressData, addressSize}; }
    [[nodiscard]] bool Plain() const { return addressSize != 0; }

private:
    static constexpr uint32_t NO_NAME = UINT32_MAX;
    const char *nameData = nullptr;
    const char *addressData = nullptr;
    uint32_t nameSize = NO_NAME;
    uint32_t addressSize = 0;
};

enum class DateKind : uint32_t {
    Text,   // dateText stands as it is (the time of writing)
    Local,  // date, at the offset local time had then
    InZone, // date, at the offset `zone` that its text named
};

// The texts of one message's header lines. The views point into the message (or, once unpacked,
// into the buffer they were packed in), and into the gathering's own strings.
struct t_HeaderTexts {
    std::array<std::vector<t_Party>, 4> parties; // shown in From, To, Cc and Bcc
    std::string_view subject;
    DateKind dateKind = DateKind::Text;
    std::string_view dateText;
    double date = 0;
    int32_t zone = 0; // seconds east of UTC
    // What the Message-ID is made of but the body, how many earlier messages of the mailbox were
    // copies of this one (see GatherHeaderTexts), and the domain it ends with.
    std::string_view idTexts;
    uint32_t copiesBefore = 0;
    std::string_view idDomain;
    // The message's property texts, in the order of PROPERTY_ROLES.
    std::array<std::string_view, PROPERTY_COUNT> properties;
    // The original's Message-ID, where the message has one that is a msg-id: it stands instead
    // of ours (a text that is none is kept in the Message-ID property's own header instead).
    std::string_view messageId;
    // The original's header lines that stand as they are, and which of ours they are
    // (t_Message::keptFields).
    std::string_view keptHeaders;
    uint32_t keptFields = 0;
    // Per field (From, To, Cc, Bcc), the recipients whose address is no address, as one text.
    std::array<std::string_view, 4> keptAside;
    // Where the date came from, for X-Quillmor-Date-Source: the date column's heading,
    // DATE_FROM_ORIGINAL or DATE_FROM_WRITING; no line where empty.
    std::string_view dateSource;
};

// The empty group that stands in From for a record without a sender.
inline constexpr std::string_view UNKNOWN_SENDER = "Unknown sender";

// The Message-ID a message's line gives (with its brackets): the original's, or the hash of
// its texts and `body`.
[[nodiscard]] std::string MessageIdOf(const t_HeaderTexts &texts, std::string_view body);
// Appends the lines that property `property` (an index of PROPERTY_ROLES) makes of `text`;
// none for a text it makes none of.
void AppendPropertyLines(std::string &h, size_t property, std::string_view text);
// The header that keeps aside what a field (From, To, Cc, Bcc) held that was no address.
[[nodiscard]] std::string_view OriginalFieldName(size_t field);

inline constexpr std::string_view DATE_FROM_ORIGINAL = "original header";
inline constexpr std::string_view DATE_FROM_WRITING = "time of writing";
inline constexpr std::string_view DATE_SOURCE_FIELD = "X-Quillmor-Date-Source";

// How many earlier messages of a mailbox had the same key: a table of 32-bit fingerprints of the
// keys seen (4 bytes a slot, at most three quarters full: 5 to 11 bytes a message), and the
// counts of those seen more than once. Two keys with one fingerprint count as copies, which
// changes only which ID the later message gets.
class t_SeenHashes {
public:
    // The number of earlier calls with this key; this one is counted too.
    uint32_t Count(uint64_t key);
    void Clear();
    [[nodiscard]] size_t Bytes() const { return table.capacity() * sizeof(uint32_t); }

private:
    void Grow();
    std::vector<uint32_t> table; // 0: empty
    size_t used = 0;
    std::unordered_map<uint32_t, uint32_t> repeats;
};

// What GatherHeaderTexts keeps, reused from message to message: the texts the views point into,
// and the hashes of the mailbox's messages so far.
struct t_GatheredTexts {
    std::string idTexts;
    std::string messageId;
    std::array<std::string, 4> keptAside;
    t_SeenHashes seen;
};

// The texts of `message`'s header lines, dated `date` (none: `timeOfWriting`, a header date
// text). The Message-ID is the hash of what the record says (sender, recipients, subject, date
// text, body), so that a record gives the same ID on every run; where earlier messages in `store`
// were copies of it, their number is mixed in, so that copies of one mail (a daily "Backup
// succeeded") are told apart, the first keeping the ID it would have alone. Copies are known by a
// key of the record's texts and its body's length, start and end, which keeps the hashing of the
// body on the thread that makes the lines; two mails that differ only within a long body share
// it, and the later one's ID is then as distinct and as stable, only not the one it has alone.
// Returns how many addresses held what could end or split an address: they are left out of the
// address headers and kept in X-Quillmor-Original-* headers.
int GatherHeaderTexts(const t_Message &message, std::optional<TDateTime> date,
                      std::optional<int> dateZone, std::string_view timeOfWriting,
                      t_GatheredTexts &store, t_HeaderTexts &texts);

// Writes the texts at the start of `bytes`, as UnpackHeaderTexts reads them, and returns how
// many bytes they took; `bytes` grows where they need more room, and may be longer than that.
size_t PackHeaderTexts(const t_HeaderTexts &texts, std::string &bytes);
// How many bytes PackHeaderTexts would take for them, so that a message whose texts go no
// further need not be copied.
[[nodiscard]] size_t PackedHeaderTextsSize(const t_HeaderTexts &texts);
// PackHeaderTexts, given that size.
void PackHeaderTexts(const t_HeaderTexts &texts, size_t size, std::string &bytes);
// Reads back what PackHeaderTexts wrote, as views into `bytes`. False, and an assertion in
// checked builds, when the bytes are not exactly one message's texts.
[[nodiscard]] bool UnpackHeaderTexts(std::string_view bytes, t_HeaderTexts &texts);

// Appends the header lines after the separator line, up to and with the empty line before the
// body, and says how the body goes.
BodyEncoding AppendHeaderFields(std::string &h, const t_HeaderTexts &texts, std::string_view body,
                                t_LocalZone &zoneRules);

// Where `text` (blanks around it aside) is a msg-id of RFC 5322, `<left@right>` or the same
// without its brackets, `out` gets it with them; false and `out` empty where it is none: each side
// a dot-atom (the right one may be a domain literal), at most MAX_ID_LENGTH bytes in all.
bool NormaliseMessageId(std::string_view text, std::string &out);
inline constexpr size_t MAX_ID_LENGTH = 900; // a Message-ID line stays within MAX_LINE_LENGTH

// The header lines of a raw message (`parts` of `raw`): its own as they are, in LF line ends and
// none over MAX_LINE_LENGTH, then those of `texts` it lacks (the sender, a date, our Message-ID,
// the properties), never a second line of a name it has; with `label`, its MIME lines give way to
// ours, for a body of UTF-8 in 8bit. Up to and with the empty line before the body.
void AppendRawHeaderFields(std::string &h, const t_RawParts &parts, const t_HeaderTexts &texts,
                           std::string_view raw, bool label, t_LocalZone &zoneRules);

// The separator line's form of a date, or the header's with the zone in force at that local
// time (or the one the date's text named).
void AppendDate(std::string &out, TDateTime value, bool separatorForm, t_LocalZone &zoneRules,
                std::optional<int> knownZone = std::nullopt);

// The separator line's sender, from the gathered texts: the sender's plain address, or
// MAILER-DAEMON.
void AppendEnvelopeSender(std::string &out, const t_HeaderTexts &texts);

// "Name <address>" ("<address>" for an empty name), the name quoted or in encoded words where it
// needs to be; a recipient without an address shows as its name alone (an empty group); none for
// a recipient that does not show at all.
[[nodiscard]] std::optional<std::string> FormatParty(const t_MailRecipient &recipient);

} // namespace quillmor
