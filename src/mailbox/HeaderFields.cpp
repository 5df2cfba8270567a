#include "mailbox/HeaderFields.h"

#include "mailbox/DateText.h"
#include "mailbox/MessageHash.h"
#include "message/AddressKind.h"
#include "message/OriginalHeaders.h"
#include "platform/Blanks.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <span>

namespace quillmor {

namespace {

bool HasName(const t_MailRecipient &recipient) {
    return recipient.Name() && !recipient.Name()->empty();
}

// Whether the recipient shows in an address header at all; `plain` is whether its address is
// plain (ClassifyAddress), which the writer asks once per recipient since every header line
// asks it again.
bool Shows(const t_MailRecipient &recipient, bool plain) {
    return plain || (!recipient.IsEmpty() && HasName(recipient));
}

// Appends "Name <address>", or "<address>" for an empty name. A recipient whose address is no
// address shows as its name alone, as an empty group ("Name :;"), which readers take for a name
// and never for an address; its text is kept elsewhere.
void AppendAddress(t_HeaderLine &line, std::optional<std::string_view> name,
                   std::string_view address, bool plain) {
    if (name)
        AppendPhrase(line, *name);
    if (plain)
        line.Word('<', address, '>', false);
    else
        line.Word(":;");
}

std::optional<std::string_view> NameShown(const t_MailRecipient &recipient) {
    if (!HasName(recipient))
        return std::nullopt;
    return *recipient.Name();
}

const char *const RECIPIENT_FIELDS[] = {"From", "To", "Cc", "Bcc"};
const char *const ORIGINAL_FIELDS[] = {"X-Quillmor-Original-From", "X-Quillmor-Original-To",
                                       "X-Quillmor-Original-Cc", "X-Quillmor-Original-Bcc"};

// Outlook's other columns, as mail headers: Importance with the X-Priority that older readers
// look at, Sensitivity in RFC 2156's words, Categories as Keywords, and ours for the rest.
void AppendKeywords(std::string &h, std::string_view categories) {
    // Outlook separates categories with ";", a header with ",". Each is a phrase of its own,
    // encoded on its own where it must be: one encoded word over several would read as one
    // keyword.
    std::optional<t_HeaderLine> line;
    for (std::string_view rest = categories; !rest.empty();) {
        const size_t semicolon = rest.find(';');
        const std::string_view category = TrimBlanks(rest.substr(0, semicolon));
        if (!category.empty()) {
            if (line)
                line->Glue(",");
            else
                line.emplace(h, "Keywords");
            AppendPhrase(*line, category);
        }
        rest =
            semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
    }
    if (line)
        line->End();
}

bool IsAtext(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

// RFC 5322's dot-atom-text: atext with single dots between.
bool IsDotAtom(std::string_view text) {
    if (text.empty() || text.front() == '.' || text.back() == '.')
        return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(IsAtext(text[i]) || (text[i] == '.' && text[i + 1] != '.')))
            return false;
    return true;
}

bool IsDomainLiteral(std::string_view text) {
    if (text.size() < 2 || text.front() != '[' || text.back() != ']')
        return false;
    for (const char c : text.substr(1, text.size() - 2))
        if (c < 33 || c > 126 || c == '[' || c == ']' || c == '\\')
            return false;
    return true;
}

// A list of msg-ids (blanks or commas between them, brackets added where they lack them), folded
// between the IDs; what is not a list of msg-ids is kept in our header of the same name.
void AppendIdList(std::string &h, std::string_view name, std::string_view list) {
    if (list.empty())
        return;
    std::string id;
    bool whole = true;
    const auto forEachId = [&](const auto &visit) {
        for (size_t at = 0; at < list.size();) {
            const size_t start = list.find_first_not_of(" \t,", at);
            if (start == std::string_view::npos)
                break;
            size_t end = list.find_first_of(" \t,", start);
            // A bracketed ID ends at its bracket, a list without blanks between them too.
            if (list[start] == '<') {
                const size_t close = list.find('>', start);
                if (close != std::string_view::npos && close < end)
                    end = close + 1;
            }
            end = end == std::string_view::npos ? list.size() : end;
            visit(list.substr(start, end - start));
            at = end;
        }
    };
    size_t count = 0;
    forEachId([&](std::string_view token) {
        whole &= NormaliseMessageId(token, id);
        count += !id.empty();
    });
    if (count > 0) {
        t_HeaderLine line(h, name);
        forEachId([&](std::string_view token) {
            if (NormaliseMessageId(token, id))
                line.Word(id);
        });
        line.End();
    }
    if (!whole) {
        t_HeaderLine line(h, "X-Quillmor-Original-" + std::string(name));
        AppendUnstructured(line, list);
        line.End();
    }
}

void AppendProperty(std::string &h, const t_Role &role, std::string_view text) {
    switch (role.form) {
    case HeaderForm::Importance:
        if (SameFieldName(text, "High"))
            h.append("Importance: high\nX-Priority: 1\n");
        else if (SameFieldName(text, "Low"))
            h.append("Importance: low\nX-Priority: 5\n");
        return;
    case HeaderForm::Sensitivity:
        if (SameFieldName(text, "Personal"))
            h.append("Sensitivity: Personal\n");
        else if (SameFieldName(text, "Private"))
            h.append("Sensitivity: Private\n");
        else if (SameFieldName(text, "Confidential"))
            h.append("Sensitivity: Company-Confidential\n");
        return;
    case HeaderForm::Keywords:
        AppendKeywords(h, text);
        return;
    case HeaderForm::IdList:
        AppendIdList(h, role.header, text);
        return;
    case HeaderForm::Unstructured:
    case HeaderForm::MessageId: // a valid one is the Message-ID line; this keeps what is none
        if (!text.empty()) {
            t_HeaderLine line(h, role.header);
            AppendUnstructured(line, text);
            line.End();
        }
        return;
    case HeaderForm::None:
        return;
    }
}

void AppendProperties(std::string &h, const t_HeaderTexts &texts) {
    for (size_t p = 0; p < PROPERTY_COUNT; ++p)
        AppendProperty(h, RoleOf(PROPERTY_ROLES[p]), texts.properties[p]);
}

// A Message-ID is made from what the record says (sender, recipients, subject, date text, body),
// so that the same record gives the same ID on every run and machine, and mail programs can drop
// the copies when an export is converted twice. These are its texts but the body.
void GatherIdTexts(std::string &gathered, const t_Message &message) {
    // Each text goes in with its length, so that moving bytes from one field to the next changes
    // the hash. The short texts are gathered first, so that the hash is fed twice rather than
    // twice a text: the bytes hashed, and so the hash, are the same either way.
    const auto add = [&gathered](std::string_view text) {
        const uint64_t size = text.size();
        gathered.append(reinterpret_cast<const char *>(&size), sizeof size);
        gathered.append(text);
    };
    const auto addParty = [&](const t_MailRecipient &party) {
        add(party.Address() ? std::string_view(*party.Address()) : std::string_view());
        add(party.Name() ? std::string_view(*party.Name()) : std::string_view());
    };
    // Room for all of it at once, since a record of many parties would otherwise leave the
    // string with up to twice the room it needs.
    size_t size = 0;
    for (RecipientKind kind = RECIPIENT_TO; kind <= RECIPIENT_BCC; ++kind)
        for (const t_MailRecipient &recipient : message.Recipients(kind))
            size += 2 * sizeof(uint64_t) + recipient.Address().value_or("").size() +
                    recipient.Name().value_or("").size();
    if (size > gathered.capacity())
        gathered.reserve(size + 1024);
    addParty(message.From());
    for (RecipientKind kind = RECIPIENT_TO; kind <= RECIPIENT_BCC; ++kind) {
        add(std::string_view("\0kind", 5));
        for (const t_MailRecipient &recipient : message.Recipients(kind))
            addParty(recipient);
    }
    add(message.subject);
    add(message.dateText ? std::string_view(*message.dateText) : std::string_view());
    const uint64_t bodySize = message.body.size();
    gathered.append(reinterpret_cast<const char *>(&bodySize), sizeof bodySize);
}

// The right side of the Message-ID: the sender's domain, where the sender has a plain address.
std::string_view IdDomain(const t_Message &message, bool plainSender) {
    if (!plainSender)
        return "quillmor.invalid";
    const std::string_view address = *message.From().Address();
    return address.substr(address.find('@') + 1);
}

void AppendMessageId(std::string &h, std::string_view gathered, std::string_view body,
                     uint32_t copiesBefore, std::string_view domain, std::string_view original) {
    if (!original.empty()) {
        h.append("Message-ID: ").append(original).push_back('\n');
        return;
    }
    t_Hash128 hash = HashTexts(gathered, body);
    if (copiesBefore > 0) {
        char mixed[20];
        std::memcpy(mixed, &hash.low, 8);
        std::memcpy(mixed + 8, &hash.high, 8);
        std::memcpy(mixed + 16, &copiesBefore, 4);
        hash = HashTexts(std::string_view(mixed, sizeof mixed), {});
    }
    char hex[32];
    for (int i = 0; i < 16; ++i) {
        hex[15 - i] = "0123456789abcdef"[(hash.high >> (4 * i)) & 15];
        hex[31 - i] = "0123456789abcdef"[(hash.low >> (4 * i)) & 15];
    }
    h.append("Message-ID: <").append(hex, sizeof hex).append("@").append(domain).append(">\n");
}

// Moves the texts of t_HeaderTexts between the struct and the bytes that cross to the writer's
// thread, in one order for both ways: each number in four bytes, each text with its length
// before it. The sizer counts the bytes, the packer writes them where the sizer made room (a
// copy each, no check of the string's capacity for every piece), and the unpacker fills the
// struct, checking every length against what is left.
class t_Sizer {
public:
    static constexpr bool UNPACKING = false;
    void Number(uint32_t) { size += sizeof(uint32_t); }
    void Text(std::string_view text) { size += sizeof(uint32_t) + text.size(); }
    void Date(double) { size += sizeof(double); }
    size_t size = 0;
};

class t_Packer {
public:
    static constexpr bool UNPACKING = false;
    explicit t_Packer(char *out_) : out(out_) {}
    void Number(uint32_t value) { Raw(&value, sizeof value); }
    void Text(std::string_view text) {
        Number(static_cast<uint32_t>(text.size()));
        if (!text.empty()) // an empty view may have no bytes at all, which memcpy may not take
            Raw(text.data(), text.size());
    }
    void Date(double value) { Raw(&value, sizeof value); }

private:
    void Raw(const void *data, size_t size) {
        std::memcpy(out, data, size);
        out += size;
    }
    char *out;
};

class t_Unpacker {
public:
    static constexpr bool UNPACKING = true;
    explicit t_Unpacker(std::string_view bytes_) : bytes(bytes_) {}
    void Number(uint32_t &value) { Raw(&value, sizeof value); }
    void Text(std::string_view &text) {
        uint32_t size = 0;
        Number(size);
        if (size > bytes.size()) {
            whole = false;
            size = static_cast<uint32_t>(bytes.size());
        }
        text = bytes.substr(0, size);
        bytes.remove_prefix(size);
    }
    void Date(double &value) { Raw(&value, sizeof value); }
    // Whether every text was there, and nothing after them.
    [[nodiscard]] bool Whole() const { return whole && bytes.empty(); }

private:
    void Raw(void *value, size_t size) {
        if (bytes.size() < size) {
            whole = false;
            std::memset(value, 0, size);
            bytes = {};
            return;
        }
        std::memcpy(value, bytes.data(), size);
        bytes.remove_prefix(size);
    }
    std::string_view bytes;
    bool whole = true;
};

// The one order of the texts. `Texts` is const t_HeaderTexts for the packer.
template <typename Stream, typename Texts> void Transfer(Stream &stream, Texts &texts) {
    constexpr uint32_t NAMED = 1, PLAIN = 2;
    for (auto &list : texts.parties) {
        uint32_t count = static_cast<uint32_t>(list.size());
        stream.Number(count);
        if constexpr (Stream::UNPACKING)
            list.resize(count);
        for (auto &party : list) {
            uint32_t flags = (party.Name() ? NAMED : 0) | (party.Plain() ? PLAIN : 0);
            stream.Number(flags);
            if constexpr (Stream::UNPACKING) {
                std::string_view name, address;
                if (flags & NAMED)
                    stream.Text(name);
                if (flags & PLAIN)
                    stream.Text(address);
                party = t_Party(flags & NAMED ? std::optional(name) : std::nullopt, address);
            } else {
                if (const auto name = party.Name())
                    stream.Text(*name);
                if (party.Plain())
                    stream.Text(party.Address());
            }
        }
    }
    stream.Text(texts.subject);
    auto dateKind = static_cast<uint32_t>(texts.dateKind);
    stream.Number(dateKind);
    if constexpr (Stream::UNPACKING)
        texts.dateKind = static_cast<DateKind>(dateKind);
    if (texts.dateKind == DateKind::Text) {
        stream.Text(texts.dateText);
    } else {
        stream.Date(texts.date);
        if (texts.dateKind == DateKind::InZone) {
            auto zone = static_cast<uint32_t>(texts.zone);
            stream.Number(zone);
            if constexpr (Stream::UNPACKING)
                texts.zone = static_cast<int32_t>(zone);
        }
    }
    auto copiesBefore = texts.copiesBefore;
    stream.Number(copiesBefore);
    if constexpr (Stream::UNPACKING)
        texts.copiesBefore = copiesBefore;
    stream.Text(texts.idTexts);
    stream.Text(texts.idDomain);
    for (auto &text : texts.properties)
        stream.Text(text);
    stream.Text(texts.messageId);
    stream.Text(texts.keptHeaders);
    auto keptFields = texts.keptFields;
    stream.Number(keptFields);
    if constexpr (Stream::UNPACKING)
        texts.keptFields = keptFields;
    for (auto &kept : texts.keptAside)
        stream.Text(kept);
    stream.Text(texts.dateSource);
}

} // namespace

size_t PackedHeaderTextsSize(const t_HeaderTexts &texts) {
    t_Sizer sizer;
    Transfer(sizer, texts);
    return sizer.size;
}

void PackHeaderTexts(const t_HeaderTexts &texts, size_t size, std::string &bytes) {
    // Grown, never shrunk: filling bytes that are written over at once costs more than packing.
    if (bytes.size() < size)
        bytes.resize(std::max(size, 2 * bytes.size()));
    t_Packer packer(bytes.data());
    Transfer(packer, texts);
}

size_t PackHeaderTexts(const t_HeaderTexts &texts, std::string &bytes) {
    const size_t size = PackedHeaderTextsSize(texts);
    PackHeaderTexts(texts, size, bytes);
    return size;
}

uint32_t t_SeenHashes::Count(uint64_t key) {
    // The key is a hash: its bits serve as they are, for the slot as for the fingerprint.
    auto print = static_cast<uint32_t>(key ^ (key >> 32));
    print = print == 0 ? 1 : print; // 0 marks an empty slot
    if (4 * (used + 1) > 3 * table.size())
        Grow();
    const size_t mask = table.size() - 1;
    for (size_t at = print & mask;; at = (at + 1) & mask) {
        if (table[at] == 0) {
            table[at] = print;
            ++used;
            return 0;
        }
        if (table[at] == print)
            return repeats[print]++ + 1;
    }
}

void t_SeenHashes::Grow() {
    std::vector<uint32_t> old(std::max<size_t>(1024, table.size() * 2), 0);
    old.swap(table);
    const size_t mask = table.size() - 1;
    for (const uint32_t print : old) {
        if (print == 0)
            continue;
        size_t at = print & mask;
        while (table[at] != 0)
            at = (at + 1) & mask;
        table[at] = print;
    }
}

void t_SeenHashes::Clear() {
    table.clear();
    table.shrink_to_fit();
    used = 0;
    repeats.clear();
}

bool UnpackHeaderTexts(std::string_view bytes, t_HeaderTexts &texts) {
    t_Unpacker unpacker(bytes);
    Transfer(unpacker, texts);
    assert(unpacker.Whole() && "a message's header texts were not what was packed");
    return unpacker.Whole();
}

std::string MessageIdOf(const t_HeaderTexts &texts, std::string_view body) {
    std::string line;
    AppendMessageId(line, texts.idTexts, body, texts.copiesBefore, texts.idDomain,
                    texts.messageId);
    const size_t start = line.find('<');
    return line.substr(start, line.size() - 1 - start);
}

void AppendPropertyLines(std::string &h, size_t property, std::string_view text) {
    AppendProperty(h, RoleOf(PROPERTY_ROLES[property]), text);
}

std::string_view OriginalFieldName(size_t field) {
    return ORIGINAL_FIELDS[field];
}

int GatherHeaderTexts(const t_Message &message, std::optional<TDateTime> date,
                      std::optional<int> dateZone, std::string_view timeOfWriting,
                      t_GatheredTexts &store, t_HeaderTexts &texts) {
    // An address that is no address is kept aside, and written out in a header of ours after the
    // others, so that nothing of the record is lost.
    int setAside = 0;
    const AddressKind senderKind = ClassifyAddress(message.From());
    for (size_t field = 0; field < 4; ++field) {
        const std::span<const t_MailRecipient> list =
            field == 0 ? std::span<const t_MailRecipient>(&message.From(), 1)
                       : std::span<const t_MailRecipient>(
                             message.Recipients(static_cast<RecipientKind>(field - 1)));
        std::string &kept = store.keptAside[field];
        kept.clear();
        std::vector<t_Party> &shown = texts.parties[field];
        shown.clear();
        shown.reserve(list.size()); // a long list grown once, not doubled to twice its room
        for (const t_MailRecipient &recipient : list) {
            const AddressKind kind = field == 0 ? senderKind : ClassifyAddress(recipient);
            const bool plain = kind == AddressKind::Plain;
            const std::optional<std::string_view> name = NameShown(recipient);
            if (kind == AddressKind::NotAnAddress || kind == AddressKind::CouldSplit) {
                kept.append(kept.empty() ? "" : ", ");
                if (name)
                    kept.append(*name).push_back(' ');
                kept.append("<").append(*recipient.Address()).append(">");
                setAside += kind == AddressKind::CouldSplit;
            }
            if (Shows(recipient, plain))
                shown.emplace_back(name, plain ? *recipient.Address() : std::string_view());
        }
        texts.keptAside[field] = kept;
    }
    texts.subject = message.subject;
    if (!date) {
        texts.dateKind = DateKind::Text;
        texts.dateText = timeOfWriting;
    } else {
        texts.dateKind = dateZone ? DateKind::InZone : DateKind::Local;
        texts.date = *date;
        texts.zone = dateZone ? *dateZone : 0;
    }
    store.idTexts.clear();
    GatherIdTexts(store.idTexts, message);
    texts.idTexts = store.idTexts;
    {
        // The key of copies: the record's texts, and the body's length, start and end.
        constexpr size_t EDGE = 128;
        const std::string_view body = message.body;
        char sample[2 * EDGE + sizeof(uint64_t)];
        const uint64_t size = body.size();
        const size_t head = std::min<size_t>(body.size(), EDGE);
        const size_t tail = std::min<size_t>(body.size() - head, EDGE);
        std::memcpy(sample, &size, sizeof size);
        std::memcpy(sample + sizeof size, body.data(), head);
        std::memcpy(sample + sizeof size + head, body.data() + body.size() - tail, tail);
        texts.copiesBefore = store.seen.Count(
            HashTexts(store.idTexts, std::string_view(sample, sizeof size + head + tail)).low);
    }
    texts.idDomain = IdDomain(message, senderKind == AddressKind::Plain);
    for (size_t p = 0; p < PROPERTY_COUNT; ++p)
        texts.properties[p] = message.properties[p];
    {
        constexpr size_t ID = PropertyIndex(HEADING_MESSAGE_ID);
        const bool original = NormaliseMessageId(texts.properties[ID], store.messageId);
        texts.messageId = store.messageId;
        if (original)
            texts.properties[ID] = {};
    }
    texts.keptHeaders = message.keptHeaders;
    texts.keptFields = message.keptFields;
    return setAside;
}

namespace {

// The address lines but those of `skip` (KEPT_FROM << field), the From line standing always.
void AppendPartyLines(std::string &h, const t_HeaderTexts &texts, uint32_t skip) {
    for (size_t field = 0; field < 4; ++field) {
        const std::vector<t_Party> &shown = texts.parties[field];
        if (shown.empty() && field > 0)
            continue; // no To, Cc or Bcc line without an entry; From always stands
        if (skip & (t_Message::KEPT_FROM << field))
            continue; // the original's line stands
        t_HeaderLine line(h, RECIPIENT_FIELDS[field]);
        if (shown.empty()) {
            // A record without a sender: From needs a mailbox or a group, and an empty group is
            // one that no reader takes for an address.
            line.Word(UNKNOWN_SENDER);
            line.Word(":;");
        }
        for (size_t i = 0; i < shown.size(); ++i) {
            if (i > 0)
                line.Glue(",");
            AppendAddress(line, shown[i].Name(), shown[i].Address(), shown[i].Plain());
        }
        line.End();
    }
}

void AppendSubjectLine(std::string &h, const t_HeaderTexts &texts) {
    t_HeaderLine line(h, "Subject");
    AppendUnstructured(line, texts.subject);
    line.End();
}

// "Date: " and the date, without the line end.
void AppendDateField(std::string &h, const t_HeaderTexts &texts, t_LocalZone &zoneRules) {
    h.append("Date: ");
    if (texts.dateKind == DateKind::Text)
        h.append(texts.dateText);
    else
        AppendDate(h, texts.date, false, zoneRules,
                   texts.dateKind == DateKind::InZone ? std::optional<int>(texts.zone)
                                                      : std::nullopt);
}

void AppendKeptAside(std::string &h, const t_HeaderTexts &texts) {
    for (size_t field = 0; field < 4; ++field) {
        if (texts.keptAside[field].empty())
            continue;
        t_HeaderLine line(h, ORIGINAL_FIELDS[field]);
        AppendUnstructured(line, texts.keptAside[field]);
        line.End();
    }
}

// A heading is the export's text, in any language: it goes as other header text does.
void AppendDateSource(std::string &h, const t_HeaderTexts &texts) {
    if (texts.dateSource.empty())
        return;
    t_HeaderLine line(h, DATE_SOURCE_FIELD);
    AppendUnstructured(line, texts.dateSource);
    line.End();
}

// The header lines a property writes, by name: a raw message that has one of them gets none.
std::string_view PropertyHeader(const t_Role &role) {
    switch (role.form) {
    case HeaderForm::Importance:
        return "Importance";
    case HeaderForm::Sensitivity:
        return "Sensitivity";
    case HeaderForm::Keywords:
        return "Keywords";
    case HeaderForm::MessageId:
        return "Message-ID";
    default:
        return role.header;
    }
}

// One line of a raw message's header, at most MAX_LINE_LENGTH bytes: a longer one is folded at
// its last blank within the limit, or broken there where it has none.
void AppendRawLine(std::string &h, std::string_view line) {
    while (line.size() > MAX_LINE_LENGTH) {
        size_t cut = line.find_last_of(" \t", MAX_LINE_LENGTH);
        const bool blank = cut != std::string_view::npos && cut > 1;
        if (!blank)
            cut = MAX_LINE_LENGTH - 1;
        h.append(line.substr(0, cut)).append(blank ? "\n" : "\n ");
        line.remove_prefix(cut);
    }
    h.append(line).push_back('\n');
}

} // namespace

BodyEncoding AppendHeaderFields(std::string &h, const t_HeaderTexts &texts, std::string_view body,
                                t_LocalZone &zoneRules) {
    AppendPartyLines(h, texts, texts.keptFields);
    if (!(texts.keptFields & t_Message::KEPT_SUBJECT))
        AppendSubjectLine(h, texts);
    h.append(texts.keptHeaders);
    AppendDateField(h, texts, zoneRules);
    const BodyEncoding encoding = ChooseBodyEncoding(body);
    h.append("\nMIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n"
             "Content-Transfer-Encoding: ");
    h.append(EncodingName(encoding));
    h.push_back('\n');
    AppendMessageId(h, texts.idTexts, body, texts.copiesBefore, texts.idDomain, texts.messageId);
    AppendProperties(h, texts);
    AppendKeptAside(h, texts);
    AppendDateSource(h, texts);
    h.push_back('\n');
    return encoding;
}

void AppendRawHeaderFields(std::string &h, const t_RawParts &parts, const t_HeaderTexts &texts,
                           std::string_view raw, bool label, t_LocalZone &zoneRules) {
    // The fields a message has once at most (RFC 5322, 3.6): a second one is kept under our
    // name for what was set aside, so that readers see one.
    static constexpr std::string_view ONCE[] = {"From",         "Sender",
                                                "Reply-To",     "To",
                                                "Cc",           "Bcc",
                                                "Subject",      "Date",
                                                "Message-ID",   "In-Reply-To",
                                                "References",   "MIME-Version",
                                                "Content-Type", "Content-Transfer-Encoding"};
    const auto mime = [](std::string_view name) {
        return SameFieldName(name, "MIME-Version") || SameFieldName(name, "Content-Type") ||
               SameFieldName(name, "Content-Transfer-Encoding");
    };
    std::vector<std::string_view> names;
    const auto has = [&names](std::string_view name) {
        return std::any_of(names.begin(), names.end(),
                           [&](std::string_view seen) { return SameFieldName(seen, name); });
    };
    std::string line;
    ForEachRawField(parts.headers, [&](const t_RawField &field) {
        if (label && mime(field.name))
            return; // the body is labelled anew
        const bool again =
            std::any_of(std::begin(ONCE), std::end(ONCE),
                        [&](auto once) { return SameFieldName(once, field.name); }) &&
            has(field.name);
        if (!again)
            names.push_back(field.name);
        // The name as a reader takes it (no blanks before its colon, so that "From :" cannot
        // read as a separator line), then the value's lines as they are, control characters
        // made blanks as in every header.
        line.assign(again ? "X-Quillmor-Original-" : "").append(field.name).push_back(':');
        for (size_t at = field.value.data() - field.whole.data(); at <= field.whole.size();) {
            size_t end = field.whole.find('\n', at);
            end = end == std::string_view::npos ? field.whole.size() : end;
            std::string_view text = field.whole.substr(at, end - at);
            if (!text.empty() && text.back() == '\r')
                text.remove_suffix(1);
            for (const char c : text)
                line.push_back(
                    (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F ? ' ' : c);
            if (end >= field.whole.size() || end + 1 >= field.whole.size())
                break;
            AppendRawLine(h, line);
            line.clear();
            at = end + 1;
        }
        AppendRawLine(h, line);
    });
    uint32_t skip = 0;
    for (size_t field = 0; field < 4; ++field)
        skip |= has(RECIPIENT_FIELDS[field]) ? t_Message::KEPT_FROM << field : 0;
    AppendPartyLines(h, texts, skip);
    if (!texts.subject.empty() && !has("Subject"))
        AppendSubjectLine(h, texts);
    if (!has("Date")) {
        AppendDateField(h, texts, zoneRules);
        h.push_back('\n');
    }
    if (label)
        h.append("MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n"
                 "Content-Transfer-Encoding: 8bit\n");
    if (!has("Message-ID"))
        AppendMessageId(h, texts.idTexts, raw, texts.copiesBefore, texts.idDomain, texts.messageId);
    for (size_t p = 0; p < PROPERTY_COUNT; ++p) {
        const t_Role &role = RoleOf(PROPERTY_ROLES[p]);
        if (!has(PropertyHeader(role)))
            AppendProperty(h, role, texts.properties[p]);
    }
    AppendKeptAside(h, texts);
    AppendDateSource(h, texts);
    h.push_back('\n');
}

bool NormaliseMessageId(std::string_view text, std::string &out) {
    out.clear();
    text = TrimBlanks(text);
    if (!text.empty() && text.front() == '<' && text.back() == '>' && text.size() >= 2)
        text = text.substr(1, text.size() - 2);
    const size_t at = text.find('@');
    if (at == std::string_view::npos || text.size() + 2 > MAX_ID_LENGTH)
        return false;
    const std::string_view left = text.substr(0, at), right = text.substr(at + 1);
    if (!IsDotAtom(left) || !(IsDotAtom(right) || IsDomainLiteral(right)))
        return false;
    out.append("<").append(text).append(">");
    return true;
}

void AppendDate(std::string &out, TDateTime value, bool separatorForm, t_LocalZone &zoneRules,
                std::optional<int> knownZone) {
    const t_CivilTime civil = DecodeDateTime(value);
    if (separatorForm) {
        AppendDateTime(out, SEPARATOR_DATE_FORMAT, civil);
    } else {
        AppendMailDateTime(out, civil); // HEADER_DATE_FORMAT
        AppendZone(out, knownZone ? *knownZone : zoneRules.OffsetAt(value));
    }
}

void AppendEnvelopeSender(std::string &out, const t_HeaderTexts &texts) {
    // One ASCII token, or mail readers take the line for text. A sender with a plain address
    // always shows in From.
    const std::vector<t_Party> &from = texts.parties[0];
    if (!from.empty() && from.front().Plain())
        out.append(from.front().Address());
    else
        out.append("MAILER-DAEMON");
}

std::optional<std::string> FormatParty(const t_MailRecipient &recipient) {
    const bool plain = ClassifyAddress(recipient) == AddressKind::Plain;
    if (!Shows(recipient, plain))
        return std::nullopt;
    std::string text;
    t_HeaderLine line(text, "");
    AppendAddress(line, NameShown(recipient), plain ? *recipient.Address() : "", plain);
    return text.substr(2); // the field name's colon and the blank after it
}

} // namespace quillmor
