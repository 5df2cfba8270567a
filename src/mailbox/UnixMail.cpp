#include "mailbox/UnixMail.h"

#include "mailbox/DateText.h"
#include "mailbox/MessageHash.h"
#include "mailbox/MimeText.h"
#include "platform/Blanks.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <span>
#include <vector>

namespace {

// An address that every reader takes for one address: one "@" between a local part and a domain,
// in printable ASCII without blanks or the characters that separate or enclose addresses.
bool IsPlainAddress(std::string_view address) {
    // No address is longer (RFC 5321), and a longer word could not be folded into a line.
    if (address.size() > 254)
        return false;
    // Printable ASCII but for the characters that enclose or separate addresses.
    static constexpr auto allowed = [] {
        std::array<bool, 256> table{};
        for (int c = 0x21; c < 0x7F; ++c)
            table[static_cast<size_t>(c)] = true;
        for (char c : std::string_view("()<>[]:;,\\\""))
            table[static_cast<unsigned char>(c)] = false;
        return table;
    }();
    // One pass: every recipient of every message comes here.
    size_t at = std::string_view::npos;
    for (size_t i = 0; i < address.size(); ++i) {
        const char c = address[i];
        if (c == '@') {
            if (at != std::string_view::npos)
                return false;
            at = i;
        } else if (!allowed[static_cast<unsigned char>(c)]) {
            return false;
        }
    }
    return at != std::string_view::npos && at != 0 && at + 1 != address.size();
}

// A text that would end or split an address, or smuggle in another: not merely a name or a
// directory name typed where the address belongs.
bool CouldSplit(std::string_view address) {
    return address.find_first_of("<>,;\"") != std::string_view::npos ||
           std::count(address.begin(), address.end(), '@') > 1 ||
           std::any_of(address.begin(), address.end(), [](char c) {
               const auto b = static_cast<unsigned char>(c);
               return b < 0x20 || b == 0x7F;
           });
}

bool HasName(const t_MailRecipient &recipient) {
    return recipient.Name() && !recipient.Name()->empty();
}

// An Exchange directory entry ("EX" in the Type column) holds a name where the address belongs,
// however it looks.
bool IsExchangeEntry(const t_MailRecipient &recipient) {
    const auto &type = recipient.GetType();
    return type && type->size() == 2 && (type->front() | 0x20) == 'e' &&
           (type->back() | 0x20) == 'x';
}

bool HasPlainAddress(const t_MailRecipient &recipient) {
    return !recipient.IsEmpty() && recipient.Address() && IsPlainAddress(*recipient.Address()) &&
           !IsExchangeEntry(recipient);
}

// Whether the recipient shows in an address header at all; `plain` is HasPlainAddress's answer,
// which the writer takes once per recipient since every header line asks it again.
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

// The texts of a message's header lines, gathered on the converting thread and made into lines
// on the writer's (FormatFields): each text with its length before it.
class t_FieldsOut {
public:
    explicit t_FieldsOut(std::string &bytes_) : bytes(bytes_) {}
    // Returns where the number stands, for SetNumber.
    size_t Number(uint32_t value) {
        const size_t at = bytes.size();
        Raw(&value, sizeof value);
        return at;
    }
    void SetNumber(size_t at, uint32_t value) {
        std::memcpy(bytes.data() + at, &value, sizeof value);
    }
    void Text(std::string_view text) {
        Number(static_cast<uint32_t>(text.size()));
        bytes.append(text);
    }
    void Date(double value) { Raw(&value, sizeof value); }

private:
    void Raw(const void *data, size_t size) { bytes.append(static_cast<const char *>(data), size); }
    std::string &bytes;
};

class t_FieldsIn {
public:
    explicit t_FieldsIn(std::string_view bytes_) : bytes(bytes_) {}
    uint32_t Number() { return Raw<uint32_t>(); }
    std::string_view Text() {
        const size_t size = Number();
        const std::string_view text = bytes.substr(0, size);
        bytes.remove_prefix(size);
        return text;
    }
    double Date() { return Raw<double>(); }

private:
    template <typename T> T Raw() {
        T value;
        std::memcpy(&value, bytes.data(), sizeof value);
        bytes.remove_prefix(sizeof value);
        return value;
    }
    std::string_view bytes;
};

// What the fields' bytes say about a party.
constexpr uint32_t PARTY_NAMED = 1;
constexpr uint32_t PARTY_PLAIN = 2;
// How the fields' bytes give the date.
enum : uint32_t { DATE_TEXT, DATE_LOCAL, DATE_IN_ZONE };

// The separator line's sender must be one ASCII token, or mail readers take the line for text.
void AppendEnvelopeSender(std::string &out, const t_MailRecipient &sender, bool plain) {
    if (plain)
        out.append(*sender.Address());
    else
        out.append("MAILER-DAEMON");
}

const char *const RECIPIENT_FIELDS[] = {"From", "To", "Cc", "Bcc"};
const char *const ORIGINAL_FIELDS[] = {"X-Quillmor-Original-From", "X-Quillmor-Original-To",
                                       "X-Quillmor-Original-Cc", "X-Quillmor-Original-Bcc"};

bool SameWord(std::string_view text, std::string_view word) {
    return text.size() == word.size() &&
           std::equal(text.begin(), text.end(), word.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? a + 32 : a) == (b >= 'A' && b <= 'Z' ? b + 32 : b);
           });
}

// Outlook's other columns, as mail headers: Importance with the X-Priority that older readers
// look at, Sensitivity in RFC 2156's words, Categories as Keywords, and ours for the rest.
struct t_Properties {
    std::string_view importance, sensitivity, categories, billing, mileage;
};

void AppendProperties(std::string &h, const t_Properties &properties) {
    if (SameWord(properties.importance, "High"))
        h.append("Importance: high\nX-Priority: 1\n");
    else if (SameWord(properties.importance, "Low"))
        h.append("Importance: low\nX-Priority: 5\n");
    if (SameWord(properties.sensitivity, "Personal"))
        h.append("Sensitivity: Personal\n");
    else if (SameWord(properties.sensitivity, "Private"))
        h.append("Sensitivity: Private\n");
    else if (SameWord(properties.sensitivity, "Confidential"))
        h.append("Sensitivity: Company-Confidential\n");
    if (!properties.categories.empty()) {
        // Outlook separates categories with ";", a header with ",".
        thread_local std::string keywords; // kept from message to message
        keywords.clear();
        for (std::string_view rest = properties.categories; !rest.empty();) {
            const size_t semicolon = rest.find(';');
            const std::string_view category = TrimBlanks(rest.substr(0, semicolon));
            if (!category.empty())
                keywords.append(keywords.empty() ? "" : ", ").append(category);
            rest = semicolon == std::string_view::npos ? std::string_view()
                                                       : rest.substr(semicolon + 1);
        }
        if (!keywords.empty()) {
            t_HeaderLine line(h, "Keywords");
            AppendUnstructured(line, keywords);
            line.End();
        }
    }
    const std::pair<const char *, std::string_view> ours[] = {
        {"X-Quillmor-Billing-Information", properties.billing},
        {"X-Quillmor-Mileage", properties.mileage}};
    for (const auto &[name, text] : ours) {
        if (text.empty())
            continue;
        t_HeaderLine line(h, name);
        AppendUnstructured(line, text);
        line.End();
    }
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
                     std::string_view domain) {
    const t_Hash128 hash = HashTexts(gathered, body);
    char hex[32];
    for (int i = 0; i < 16; ++i) {
        hex[15 - i] = "0123456789abcdef"[(hash.high >> (4 * i)) & 15];
        hex[31 - i] = "0123456789abcdef"[(hash.low >> (4 * i)) & 15];
    }
    h.append("Message-ID: <").append(hex, sizeof hex).append("@").append(domain).append(">\n");
}

} // namespace

t_UnixMail::t_UnixMail() {
    writer.SetFormatter([this](std::string_view bytes, std::string_view body, std::string &text) {
        return FormatFields(bytes, body, text, writerZone) == BodyEncoding::QuotedPrintable;
    });
}

t_UnixMail::~t_UnixMail() {
    Abandon();
}

void t_UnixMail::Start() {
    isOpen = true;
    failed = false;
    used = 0;
    messagesInBuffer = 0;
    messagesOnDisk = 0;
    writer.Reset();
}

bool t_UnixMail::Open(const std::string &path, int mode, std::chrono::milliseconds lockWait) {
    if (isOpen && !Close())
        return false;
    lastError.clear();
    if (mode != UM_APPEND && mode != UM_CREATE) {
        lastError = std::strerror(EINVAL);
        return false;
    }
    const auto fileMode =
        mode == UM_APPEND ? t_MailboxFile::Mode::Append : t_MailboxFile::Mode::Replace;
    if (!file.Open(path, fileMode, lockWait)) {
        lastError = file.LastError();
        return false;
    }
    Start();

    // Appended messages must start on a line of their own, after an empty line.
    if (mode == UM_APPEND) {
        std::string tail;
        if (!file.ReadLastBytes(tail)) {
            lastError = file.LastError();
            (void)file.Rollback(); // nothing was written yet
            isOpen = false;
            return false;
        }
        if (!tail.empty() && tail.back() != '\n')
            Put("\n\n");
        else if (tail.size() == 2 && tail[0] != '\n')
            Put("\n");
    }
    return true;
}

bool t_UnixMail::OpenDescriptor(int descriptor) {
    if (isOpen && !Close())
        return false;
    lastError.clear();
    file.OpenDescriptor(descriptor);
    Start();
    return true;
}

bool t_UnixMail::Close() {
    if (!isOpen)
        return true;
    isOpen = false;
    if (!Flush() || !Settle()) {
        (void)file.Rollback(); // what it could not undo, Unfinished() says
        return false;
    }
    const bool undoable = file.CanRollBack();
    if (!file.Commit()) {
        if (!failed)
            lastError = file.LastError();
        failed = true;
        if (undoable)
            messagesOnDisk = 0;
        return false;
    }
    return true;
}

void t_UnixMail::Abandon() {
    if (!isOpen)
        return;
    isOpen = false;
    used = 0;
    messagesInBuffer = 0;
    (void)Settle();
    if (file.CanRollBack())
        messagesOnDisk = 0;
    (void)file.Rollback(); // what it could not undo, Unfinished() says
}

void t_UnixMail::Fail(const std::string &reason) {
    if (!failed)
        lastError = reason;
    failed = true;
    // Whatever reached a file that can be put back is put back, so none of it counts.
    if (file.CanRollBack())
        messagesOnDisk = 0;
}

bool t_UnixMail::Settle() {
    if (!writer.Wait())
        Fail(writer.Error());
    if (!failed || !file.CanRollBack())
        messagesOnDisk = writer.MessagesWritten();
    return !failed;
}

// Writes what cannot go through a buffer, after what went before it.
bool t_UnixMail::WriteAll(const char *data, size_t size) {
    if (!failed && Settle() && !file.Write(data, size))
        Fail(file.LastError());
    return !failed;
}

bool t_UnixMail::Flush() {
    if (!failed && (used > 0 || messagesInBuffer > 0) && !writer.Hand(file, used, messagesInBuffer))
        Fail(writer.Error());
    used = 0;
    messagesInBuffer = 0;
    return !failed;
}

void t_UnixMail::Put(const char *data, size_t size) {
    if (used + size > BUFFER_SIZE) {
        Flush();
        if (size >= BUFFER_SIZE) {
            WriteAll(data, size);
            return;
        }
    }
    std::memcpy(Buffer() + used, data, size);
    used += size;
}

void t_UnixMail::PutBody(std::string_view body, BodyEncoding encoding) {
    // Bodies that hold a line a mailbox reader could take for a separator go quoted-printable,
    // which encodes that line's first character; so no line of the file needs mboxrd quoting,
    // and readers that do not undo it get the body back exactly all the same.
    if (encoding == BodyEncoding::QuotedPrintable)
        EncodeQuotedPrintable(body, [this](char *filled) {
            if (filled)
                used = static_cast<size_t>(filled - Buffer());
            if (CAPACITY - used < QP_ROOM)
                Flush();
            return t_Room{Buffer() + used, Buffer() + CAPACITY};
        });
    else
        Put(body);
}

void t_UnixMail::AppendDate(std::string &out, TDateTime value, bool separatorForm,
                            t_LocalZone &zoneRules, std::optional<int> knownZone) {
    const t_CivilTime civil = DecodeDateTime(value);
    if (separatorForm) {
        AppendDateTime(out, SEPARATOR_DATE_FORMAT, civil);
    } else {
        AppendMailDateTime(out, civil); // HEADER_DATE_FORMAT
        AppendZone(out, knownZone ? *knownZone : zoneRules.OffsetAt(value));
    }
}

BodyEncoding t_UnixMail::FormatFields(std::string_view bytes, std::string_view body, std::string &h,
                                      t_LocalZone &zoneRules) {
    t_FieldsIn in(bytes);
    for (int field = 0; field < 4; ++field) {
        const uint32_t shown = in.Number();
        if (shown == 0 && field > 0)
            continue; // no To, Cc or Bcc line without an entry; From always stands
        t_HeaderLine line(h, RECIPIENT_FIELDS[field]);
        for (uint32_t i = 0; i < shown; ++i) {
            if (i > 0)
                line.Glue(",");
            const uint32_t party = in.Number();
            std::optional<std::string_view> name;
            if (party & PARTY_NAMED)
                name = in.Text();
            const std::string_view address = party & PARTY_PLAIN ? in.Text() : "";
            AppendAddress(line, name, address, (party & PARTY_PLAIN) != 0);
        }
        line.End();
    }
    {
        t_HeaderLine line(h, "Subject");
        AppendUnstructured(line, in.Text());
        line.End();
    }
    h.append("Date: ");
    const uint32_t dateKind = in.Number();
    if (dateKind == DATE_TEXT) {
        h.append(in.Text());
    } else {
        const double value = in.Date();
        std::optional<int> knownZone;
        if (dateKind == DATE_IN_ZONE)
            knownZone = static_cast<int32_t>(in.Number());
        AppendDate(h, value, false, zoneRules, knownZone);
    }
    const BodyEncoding encoding = ChooseBodyEncoding(body);
    h.append("\nMIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n"
             "Content-Transfer-Encoding: ");
    h.append(EncodingName(encoding));
    h.push_back('\n');
    const std::string_view idTexts = in.Text();
    AppendMessageId(h, idTexts, body, in.Text());
    t_Properties properties;
    properties.importance = in.Text();
    properties.sensitivity = in.Text();
    properties.categories = in.Text();
    properties.billing = in.Text();
    properties.mileage = in.Text();
    AppendProperties(h, properties);
    for (const char *field : ORIGINAL_FIELDS) {
        const std::string_view kept = in.Text();
        if (kept.empty())
            continue;
        t_HeaderLine line(h, field);
        AppendUnstructured(line, kept);
        line.End();
    }
    h.push_back('\n');
    return encoding;
}

void t_UnixMail::UpdateTimeOfWriting() {
    // The local clock asks the zone rules each time, which costs as much as writing a short
    // message; the system clock tells cheaply whether a new second has begun.
    const auto systemSecond = std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
    if (systemSecond == systemSecondOfWriting)
        return;
    systemSecondOfWriting = systemSecond;
    // Whole seconds: the texts show no more, and change once a second.
    const auto second =
        static_cast<int64_t>(std::floor(Now() * static_cast<double>(SECONDS_PER_DAY)));
    if (second == secondOfWriting)
        return;
    secondOfWriting = second;
    const TDateTime now = static_cast<double>(second) / static_cast<double>(SECONDS_PER_DAY);
    separatorTime.clear();
    AppendDate(separatorTime, now, true, zone);
    headerTime.clear();
    AppendDate(headerTime, now, false, zone);
}

std::optional<std::string> t_UnixMail::FormatAddress(const t_MailRecipient *recipient) {
    const bool plain = recipient && HasPlainAddress(*recipient);
    if (!recipient || !Shows(*recipient, plain))
        return std::nullopt;
    std::string text;
    t_HeaderLine line(text, "");
    AppendAddress(line, NameShown(*recipient), plain ? *recipient->Address() : "", plain);
    return text.substr(2); // the field name's colon and the blank after it
}

std::string t_UnixMail::FormatDate(TDateTime dateTime, bool separatorForm) {
    std::string text;
    AppendDate(text, dateTime, separatorForm, zone);
    return text;
}

t_WriteResult t_UnixMail::WriteMessage(const t_Message &message) {
    t_WriteResult result;
    if (!isOpen) {
        result.status = WriteStatus::NotOpen;
        return result;
    }
    if (failed) {
        result.status = WriteStatus::WriteError;
        result.detail = lastError;
        return result;
    }
    UpdateTimeOfWriting();

    // The date is read before anything is written, so a bad one never leaves half a message.
    std::optional<TDateTime> date;
    std::optional<int> dateZone; // the zone the date text names, where it names one
    if (message.dateText) {
        t_DateConversion parsed = ParseDateTime(*message.dateText, CSV_DATE_FORMAT);
        date = parsed.value;
        if (!date) {
            if (const std::optional<t_IsoDate> iso = ParseIsoDateTime(*message.dateText)) {
                date = iso->local;
                dateZone = iso->zone;
            } else {
                result.status = WriteStatus::DateRejected;
                result.detail = std::move(parsed.error);
            }
        }
    }

    std::string &h = header;
    h.clear();
    const bool plainSender = HasPlainAddress(message.From());
    h.append("From ");
    AppendEnvelopeSender(h, message.From(), plainSender);
    h.append("  ").append(separatorTime).push_back('\n');

    // The header lines after the separator line go to the writer's thread as texts, to be made
    // into lines there (FormatFields): the sender and each recipient list, the subject, the date,
    // what the Message-ID is made of and Outlook's other columns. An address that is no address is
    // kept aside, and written out in a header of ours after the others, so that nothing of the
    // record is lost.
    fields.clear();
    t_FieldsOut out(fields);
    for (int field = 0; field < 4; ++field) {
        const std::span<const t_MailRecipient> list =
            field == 0 ? std::span<const t_MailRecipient>(&message.From(), 1)
                       : std::span<const t_MailRecipient>(message.Recipients(field - 1));
        std::string &kept = keptAside[static_cast<size_t>(field)];
        kept.clear();
        const size_t shownAt = out.Number(0); // how many are shown, once that is known
        uint32_t shown = 0;
        for (const t_MailRecipient &recipient : list) {
            const bool plain = field == 0 ? plainSender : HasPlainAddress(recipient);
            const std::optional<std::string_view> name = NameShown(recipient);
            if (recipient.Address() && !recipient.Address()->empty() && !plain) {
                kept.append(kept.empty() ? "" : ", ");
                if (name)
                    kept.append(*name).push_back(' ');
                kept.append("<").append(*recipient.Address()).append(">");
                result.addressesSetAside += CouldSplit(*recipient.Address());
            }
            if (!Shows(recipient, plain))
                continue;
            ++shown;
            out.Number((name ? PARTY_NAMED : 0) | (plain ? PARTY_PLAIN : 0));
            if (name)
                out.Text(*name);
            if (plain)
                out.Text(*recipient.Address());
        }
        out.SetNumber(shownAt, shown);
    }
    out.Text(message.subject);
    if (!date) {
        out.Number(DATE_TEXT);
        out.Text(headerTime);
    } else {
        out.Number(dateZone ? DATE_IN_ZONE : DATE_LOCAL);
        out.Date(*date);
        if (dateZone)
            out.Number(static_cast<uint32_t>(*dateZone));
    }

    // What the Message-ID is made of, gathered straight into the fields as one text.
    const size_t idAt = out.Number(0);
    GatherIdTexts(fields, message);
    out.SetNumber(idAt, static_cast<uint32_t>(fields.size() - idAt - sizeof(uint32_t)));
    out.Text(IdDomain(message, plainSender));
    out.Text(message.importance);
    out.Text(message.sensitivity);
    out.Text(message.categories);
    out.Text(message.billing);
    out.Text(message.mileage);
    for (const std::string &kept : keptAside)
        out.Text(kept);

    // A message that fits in the buffer has its header lines made, and its body's encoding
    // chosen, on the writer's thread; a larger one has them here, and so has every message while
    // the writer's thread is behind, since this thread would only wait for it at the next buffer.
    // That keeps the two threads' shares of the work even, whichever of them is the faster.
    const std::string_view body = message.body;
    const size_t size = h.size() + fields.size() + body.size() + 2;
    if (size <= BUFFER_SIZE && !writer.Busy()) {
        if (used + size > BUFFER_SIZE)
            Flush();
        Put(h);
        writer.FormatLater(used, fields.size(), used + fields.size(), body.size());
        Put(fields);
        Put(body);
    } else {
        const BodyEncoding encoding = FormatFields(fields, body, h, zone);
        Put(h);
        PutBody(body, encoding);
    }
    if (body.empty() || body.back() != '\n')
        Put("\n", 1);
    Put("\n", 1); // the empty line that ends every message

    if (failed) {
        result.status = WriteStatus::WriteError;
        result.detail = lastError;
        return result;
    }
    ++messagesInBuffer; // counted as on disk once the buffer has been written out
    return result;
}
