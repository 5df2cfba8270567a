#include "readback/MessageCheck.h"

#include "mailbox/HeaderFields.h"
#include "message/OriginalHeaders.h"
#include "readback/HeaderDecoding.h"
#include "vector/Levels.h"

#include <algorithm>
#include <cstring>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace quillmor {

namespace {

constexpr std::string_view PARTY_SEPARATOR = "\x1E";

// The length of the blank or control character at `i` (C0, DEL, or C1 in UTF-8), which header
// lines show as a blank; 0 for any other.
size_t ControlAt(std::string_view text, size_t i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte <= ' ' || byte == 0x7F)
        return 1;
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F)
        return 2;
    return 0;
}

// Where the run of bytes from `i` that ControlAt need not look at ends: none a blank, a control
// character or the first byte of one.
size_t WordEnd(std::string_view text, size_t i) {
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte <= ' ' || byte == 0x7F || byte == 0xC2)
            break;
        ++i;
    }
    return i;
}

// Feeds one part's text to its hash and keeps its start; text given with Text is put in the
// normal form as it goes, so that a list of a million parties is never copied whole.
class t_PartWriter {
public:
    explicit t_PartWriter(t_PartMeaning &part_) : part(part_) {
        part.ClearStart();
        part.size = 0;
    }
    t_PartWriter(const t_PartWriter &) = delete;
    t_PartWriter &operator=(const t_PartWriter &) = delete;
    ~t_PartWriter() {
        // Most parts are a few words: hashed at once, without the streaming state's set-up.
        if (!streaming) {
            Keep(std::string_view(buffer, used));
            part.size = used;
            part.hash = XXH3_64bits(buffer, used);
            return;
        }
        Flush();
        part.hash = XXH3_64bits_digest(&state);
    }

    // Text in the normal form: its blanks and control characters, one blank between words.
    void Text(std::string_view text) {
        for (size_t i = 0; i < text.size();) {
            // A word goes in at once.
            const size_t word = WordEnd(text, i);
            const size_t control = word == i ? ControlAt(text, i) : 0;
            if (control != 0) {
                blank = !atStart;
                i += control;
                continue;
            }
            if (blank)
                Put(' ');
            blank = false;
            atStart = false;
            const size_t end = word == i ? i + 1 : word; // a 0xC2 that starts no C1 character
            Bytes(text.substr(i, end - i));
            i = end;
        }
    }
    // Ends a text: the blanks after its last word are dropped.
    void EndText() {
        blank = false;
        atStart = true;
    }
    // Bytes as they are (a body, a mark between entries).
    void Bytes(std::string_view bytes) {
        if (used + bytes.size() > sizeof buffer)
            Flush();
        if (bytes.size() >= sizeof buffer) {
            Flush();
            Keep(bytes);
            XXH3_64bits_update(&state, bytes.data(), bytes.size());
            part.size += bytes.size();
            return;
        }
        std::memcpy(buffer + used, bytes.data(), bytes.size());
        used += bytes.size();
    }

private:
    void Put(char c) {
        if (used == sizeof buffer)
            Flush();
        buffer[used++] = c;
    }
    void Keep(std::string_view bytes) { part.KeepStart(bytes); }
    void Flush() {
        if (!streaming) {
            XXH3_64bits_reset(&state);
            streaming = true;
        }
        Keep(std::string_view(buffer, used));
        XXH3_64bits_update(&state, buffer, used);
        part.size += used;
        used = 0;
    }

    t_PartMeaning &part;
    XXH3_state_t state;
    char buffer[4096];
    size_t used = 0;
    bool streaming = false; // the state is in use: more than a buffer was fed
    bool blank = false;
    bool atStart = true;
};

// A body's bytes, one line end at its very end left out: a mailbox ends every message with a
// line end and an empty line, whether its text ended with a line end or not. Hashed with
// XXH3-128 (its low half), which the kernels' table gives at the widest level for a body in one
// piece (SetBody); a body that comes in pieces is gathered up to BODY_GATHERED bytes and hashed
// so too, and a longer one is streamed: the same value either way.
class t_BodyWriter {
public:
    static constexpr size_t BODY_GATHERED = 64 * 1024;

    explicit t_BodyWriter(t_PartMeaning &part_) : part(part_), gathered(Gathered()) {
        part.ClearStart();
        part.size = 0;
        gathered.clear();
    }
    t_BodyWriter(const t_BodyWriter &) = delete;
    t_BodyWriter &operator=(const t_BodyWriter &) = delete;
    ~t_BodyWriter() {
        if (streaming) {
            part.hash = XXH3_128bits_digest(&state).low64;
            return;
        }
        uint64_t lowHigh[2];
        Kernels().hashTexts(gathered.data(), gathered.size(), nullptr, 0, lowHigh);
        part.hash = lowHigh[0];
    }

    void Bytes(std::string_view bytes) {
        if (bytes.empty())
            return;
        if (heldLineEnd)
            Feed("\n");
        heldLineEnd = bytes.back() == '\n';
        Feed(heldLineEnd ? bytes.substr(0, bytes.size() - 1) : bytes);
    }

private:
    void Feed(std::string_view bytes) {
        part.KeepStart(bytes);
        part.size += bytes.size();
        if (!streaming && gathered.size() + bytes.size() <= BODY_GATHERED) {
            gathered.append(bytes);
            return;
        }
        if (!streaming) {
            XXH3_INITSTATE(&state);
            XXH3_128bits_reset(&state);
            XXH3_128bits_update(&state, gathered.data(), gathered.size());
            streaming = true;
        }
        XXH3_128bits_update(&state, bytes.data(), bytes.size());
    }

    // Each thread's, made once with its room.
    static std::string &Gathered();

    t_PartMeaning &part;
    std::string &gathered;
    XXH3_state_t state;
    bool streaming = false;
    bool heldLineEnd = false;
};

// The meaning of a body in one piece, as t_BodyWriter makes it, hashed at the widest level.
void SetBody(t_PartMeaning &part, std::string_view body) {
    if (!body.empty() && body.back() == '\n')
        body.remove_suffix(1);
    part.ClearStart();
    part.KeepStart(body);
    part.size = body.size();
    uint64_t lowHigh[2];
    Kernels().hashTexts(body.data(), body.size(), nullptr, 0, lowHigh);
    part.hash = lowHigh[0];
}

// The meaning of a part with no text, as a t_PartWriter given none makes it (most messages have
// no Cc and no Bcc).
void SetEmpty(t_PartMeaning &part) {
    static const uint64_t EMPTY_HASH = XXH3_64bits(nullptr, 0);
    part.ClearStart();
    part.size = 0;
    part.hash = EMPTY_HASH;
}

void SetText(t_PartMeaning &part, std::string_view text) {
    t_PartWriter writer(part);
    writer.Text(text);
}

void AppendDigits(std::string &out, int value, int digits) {
    char text[8];
    for (int i = digits - 1; i >= 0; --i, value /= 10)
        text[i] = static_cast<char>('0' + value % 10);
    out.append(text, static_cast<size_t>(digits));
}

// "2024-01-02 09:05:00 UTC"; every message has two of them, so the civil date is found with
// integers alone (Howard Hinnant's civil_from_days), not through the run's floating-point dates.
void AppendUTCText(std::string &text, int64_t seconds) {
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shifted = (5 * dayOfYear + 2) / 153; // months from March
    const unsigned month = shifted < 10 ? shifted + 3 : shifted - 9;
    const struct {
        int year, month, day, hour, minute, second;
    } t{static_cast<int>(static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0)),
        static_cast<int>(month),
        static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1),
        static_cast<int>(rest / 3600),
        static_cast<int>(rest / 60 % 60),
        static_cast<int>(rest % 60)};
    // Made in place, then appended once.
    char out[] = "0000-00-00 00:00:00 UTC";
    const auto digits = [&out](size_t at, int value, int count) {
        for (int i = count - 1; i >= 0; --i, value /= 10)
            out[at + static_cast<size_t>(i)] = static_cast<char>('0' + value % 10);
    };
    digits(0, t.year, 4);
    digits(5, t.month, 2);
    digits(8, t.day, 2);
    digits(11, t.hour, 2);
    digits(14, t.minute, 2);
    digits(17, t.second, 2);
    text.append(out, sizeof out - 1);
}

void AppendZoneText(std::string &text, int minutes) {
    text.push_back(minutes < 0 ? '-' : '+');
    const int shown = minutes < 0 ? -minutes : minutes;
    AppendDigits(text, shown / 60 % 100, 2);
    AppendDigits(text, shown % 60, 2);
}

// The date part's text, made in `text` (reused: two of them a message).
void SetDate(t_PartMeaning &part, std::string &text, std::optional<int64_t> separator,
             std::optional<t_ReadDate> line, bool withLine) {
    text.assign("separator line ");
    if (separator)
        AppendUTCText(text, *separator);
    else
        text.append("unreadable");
    if (withLine) {
        text.append(", Date line ");
        if (line) {
            AppendUTCText(text, line->utcSeconds);
            text.push_back(' ');
            AppendZoneText(text, line->zoneMinutes);
        } else {
            text.append("unreadable");
        }
    }
    // Made in the normal form already: one blank between words, none at either end.
    t_PartWriter writer(part);
    writer.Bytes(text);
}

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x | 0x20) == (y | 0x20) || x == y;
           });
}

// Calls `visit` with each top-level piece of an address list (between the commas outside
// quotes, comments, angle brackets and groups), so that a list of a million parties is read a
// party at a time.
template <typename Visit> void ForEachAddressPiece(std::string_view list, Visit &&visit) {
    size_t start = 0;
    int comment = 0;
    bool quoted = false, angle = false, group = false;
    for (size_t i = 0; i < list.size(); ++i) {
        const char c = list[i];
        if (quoted) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
        } else if (comment > 0) {
            if (c == '\\')
                ++i;
            else
                comment += c == '(' ? 1 : c == ')' ? -1 : 0;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '(') {
            comment = 1;
        } else if (c == '<') {
            angle = true;
        } else if (c == '>') {
            angle = false;
        } else if (c == ':' && !angle) {
            group = true;
        } else if (c == ';' && !angle) {
            group = false;
        } else if (c == ',' && !angle && !group) {
            visit(list.substr(start, i - start));
            start = i + 1;
        }
    }
    visit(list.substr(start));
}

// The header fields the reading reads by name; the rest, Other, are the header lines our
// reading leaves to Other: all but the ones of their own parts and the MIME lines, which say
// how the body reads.
enum class ReadName : uint8_t {
    From, // From, To, Cc and Bcc in the order of CheckedPart
    To,
    Cc,
    Bcc,
    Subject,
    Date,
    MessageId,
    ContentType,
    MimeLine, // MIME-Version, Content-Transfer-Encoding
    Other
};
constexpr size_t READ_NAMES = static_cast<size_t>(ReadName::Other);

ReadName NameOf(std::string_view name) {
    // By length first: a field's name is compared with at most two.
    const auto either = [&](std::string_view a, ReadName ra, std::string_view b, ReadName rb) {
        return SameName(a, name) ? ra : SameName(b, name) ? rb : ReadName::Other;
    };
    switch (name.size()) {
    case 2:
        return either("To", ReadName::To, "Cc", ReadName::Cc);
    case 3:
        return SameName("Bcc", name) ? ReadName::Bcc : ReadName::Other;
    case 4:
        return either("From", ReadName::From, "Date", ReadName::Date);
    case 7:
        return SameName("Subject", name) ? ReadName::Subject : ReadName::Other;
    case 10:
        return SameName("Message-ID", name) ? ReadName::MessageId : ReadName::Other;
    case 12:
        return either("Content-Type", ReadName::ContentType, "MIME-Version", ReadName::MimeLine);
    case 25:
        return SameName("Content-Transfer-Encoding", name) ? ReadName::MimeLine : ReadName::Other;
    default:
        return ReadName::Other;
    }
}

void AppendNormalText(std::string &normal, std::string_view text) {
    const size_t start = normal.size();
    bool blank = false;
    for (size_t i = 0; i < text.size();) {
        const size_t word = WordEnd(text, i);
        const size_t control = word == i ? ControlAt(text, i) : 0;
        if (control != 0) {
            blank = normal.size() > start;
            i += control;
            continue;
        }
        if (blank)
            normal.push_back(' ');
        blank = false;
        const size_t end = word == i ? i + 1 : word;
        normal.append(text.substr(i, end - i));
        i = end;
    }
}

// Whether the normal form of `text` is empty: it is all blanks and control characters.
bool NormalIsEmpty(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const size_t control = ControlAt(text, i);
        if (control == 0)
            return false;
        i += control - 1;
    }
    return true;
}

// The texts a meaning is made in, kept by each thread from one message to the next, so that a
// message costs no allocation once the first have been made.
struct t_Scratch {
    std::vector<std::string> entries; // the first `used` are the message's
    size_t used = 0;
    std::string text;    // a date, a decoded value
    std::string decoded; // a value's encoded words decoded
    std::string made;    // a property's header lines

    // Starts the entries of a message; a long one's room is given back.
    void StartEntries() {
        for (size_t i = 0; i < used; ++i)
            if (entries[i].capacity() > 4096)
                std::string().swap(entries[i]);
        used = 0;
    }
    std::string &NextEntry() {
        if (used == entries.size())
            entries.emplace_back();
        std::string &entry = entries[used++];
        entry.clear();
        return entry;
    }
    void Entry(std::string_view name, std::string_view value) {
        std::string &entry = NextEntry();
        for (const char c : name)
            entry.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        entry.append(": ");
        AppendNormalText(entry, value);
    }
    // `value` with its encoded words decoded (DecodeHeaderText), a copy only where it has any.
    std::string_view Decoded(std::string_view value) {
        if (value.find("=?") == std::string_view::npos)
            return value;
        decoded = DecodeHeaderText(value);
        return decoded;
    }
    void SetEntries(t_PartMeaning &part, bool sorted) {
        if (sorted)
            std::sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(used));
        t_PartWriter writer(part);
        for (size_t i = 0; i < used; ++i) {
            writer.Bytes(entries[i]);
            writer.Bytes("\n");
        }
    }
};

// What a thread reuses from message to message. Held through a plain pointer, made at a thread's
// first use and freed by ReleaseMeaningScratch: MinGW's threads free their thread_local objects
// after the storage they live in is gone, which crashes the program as the thread ends.
struct t_ThreadScratch {
    t_Scratch scratch;
    std::string gathered;
    std::string name, value;
};
thread_local t_ThreadScratch *threadScratch = nullptr;

t_ThreadScratch &ThreadScratch() {
    if (!threadScratch) {
        threadScratch = new t_ThreadScratch();
        threadScratch->gathered.reserve(t_BodyWriter::BODY_GATHERED);
    }
    return *threadScratch;
}

t_Scratch &Scratch() {
    return ThreadScratch().scratch;
}

std::string &t_BodyWriter::Gathered() {
    return ThreadScratch().gathered;
}

// The fields of header lines made for a message (LF line ends, folded lines unfolded).
template <typename Visit> void ForEachMadeField(std::string_view lines, Visit &&visit) {
    std::string &name = ThreadScratch().name;
    std::string &value = ThreadScratch().value;
    bool open = false;
    const auto finish = [&] {
        if (open)
            visit(name, value);
        open = false;
    };
    for (size_t at = 0; at < lines.size();) {
        size_t end = lines.find('\n', at);
        end = end == std::string_view::npos ? lines.size() : end;
        const std::string_view line = lines.substr(at, end - at);
        at = end + 1;
        if (line.empty())
            break;
        if ((line.front() == ' ' || line.front() == '\t') && open) {
            value.append(line);
            continue;
        }
        finish();
        const size_t colon = line.find(':');
        name.assign(line.substr(0, colon));
        value.assign(colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1));
        open = true;
    }
    finish();
}

} // namespace

void ReleaseMeaningScratch() {
    delete threadScratch;
    threadScratch = nullptr;
}

std::string_view PartName(CheckedPart part) {
    switch (part) {
    case CheckedPart::From:
        return "the From line";
    case CheckedPart::To:
        return "the To line";
    case CheckedPart::Cc:
        return "the Cc line";
    case CheckedPart::Bcc:
        return "the Bcc line";
    case CheckedPart::Subject:
        return "the subject";
    case CheckedPart::Date:
        return "the date";
    case CheckedPart::MessageId:
        return "the Message-ID";
    case CheckedPart::Other:
        return "the other header lines";
    case CheckedPart::Body:
        return "the body";
    }
    return "the message";
}

std::string NormalText(std::string_view text) {
    std::string normal;
    normal.reserve(text.size());
    AppendNormalText(normal, text);
    return normal;
}

void MeaningOfWritten(const t_WrittenMessage &written, int64_t record, t_Meaning &meaning) {
    const t_HeaderTexts &texts = written.texts;
    const t_Message &message = written.message;
    meaning.record = record;
    meaning.raw = !message.rawMessage.empty();
    meaning.unchecked = 0;
    const auto part = [&](CheckedPart which) -> t_PartMeaning & {
        return meaning.parts[static_cast<size_t>(which)];
    };

    for (size_t field = 0; field < 4; ++field) {
        const auto which = static_cast<CheckedPart>(field);
        if (meaning.raw || (texts.keptFields & (t_Message::KEPT_FROM << field))) {
            meaning.unchecked |= 1u << field;
            continue;
        }
        if (field != 0 && texts.parties[field].empty()) {
            SetEmpty(part(which));
            continue;
        }
        t_PartWriter writer(part(which));
        if (field == 0 && texts.parties[0].empty()) {
            writer.Text(UNKNOWN_SENDER);
            writer.Bytes(":;");
            writer.Bytes(PARTY_SEPARATOR);
        }
        for (const t_Party &party : texts.parties[field]) {
            writer.Text(party.Name().value_or(""));
            writer.EndText();
            if (party.Plain()) {
                writer.Bytes(" <");
                writer.Bytes(party.Address());
                writer.Bytes(">");
            } else {
                writer.Bytes(":;");
            }
            writer.Bytes(PARTY_SEPARATOR);
        }
    }
    if (meaning.raw || (texts.keptFields & t_Message::KEPT_SUBJECT))
        meaning.unchecked |= 1u << static_cast<unsigned>(CheckedPart::Subject);
    else
        SetText(part(CheckedPart::Subject), texts.subject);

    t_Scratch &scratch = Scratch();
    const t_ReadDate date{written.date.utcSeconds, written.date.zoneMinutes};
    SetDate(part(CheckedPart::Date), scratch.text, date.utcSeconds, date, !meaning.raw);

    scratch.StartEntries();
    if (meaning.raw) {
        meaning.unchecked |= 1u << static_cast<unsigned>(CheckedPart::MessageId);
        ForEachMadeField(written.rawHeader, [&](std::string_view name, std::string_view value) {
            std::string &entry = scratch.NextEntry();
            entry.append(name).append(": ");
            AppendNormalText(entry, value);
        });
        scratch.SetEntries(part(CheckedPart::Other), false);
        // The body's lines as the mailbox holds them: each with a line end, none with a CR.
        t_BodyWriter body(part(CheckedPart::Body));
        const std::string_view text = SplitRawMessage(message.rawMessage).body;
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            end = end == std::string_view::npos ? text.size() : end;
            std::string_view line = text.substr(at, end - at);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            body.Bytes(line);
            body.Bytes("\n");
            at = end + 1;
        }
        return;
    }

    SetText(part(CheckedPart::MessageId), MessageIdOf(texts, message.body));
    // The columns that are header lines of their own: text as text; the ones whose lines are
    // made of the value (Importance: High makes "Importance: high" and X-Priority) as made.
    for (size_t p = 0; p < PROPERTY_COUNT; ++p) {
        const t_Role &role = RoleOf(PROPERTY_ROLES[p]);
        const std::string_view text = texts.properties[p];
        if (role.form == HeaderForm::Unstructured || role.form == HeaderForm::MessageId) {
            if (!NormalIsEmpty(text))
                scratch.Entry(role.header, text);
            continue;
        }
        scratch.made.clear();
        AppendPropertyLines(scratch.made, p, text);
        ForEachMadeField(scratch.made, [&](std::string_view name, std::string_view value) {
            scratch.Entry(name, scratch.Decoded(value));
        });
    }
    for (size_t field = 0; field < 4; ++field)
        if (!texts.keptAside[field].empty())
            scratch.Entry(OriginalFieldName(field), texts.keptAside[field]);
    if (!texts.dateSource.empty())
        scratch.Entry(DATE_SOURCE_FIELD, texts.dateSource);
    scratch.SetEntries(part(CheckedPart::Other), true);

    SetBody(part(CheckedPart::Body), message.body);
}

bool MeaningOfRead(t_MailboxReader &reader, const t_ReadHead &head, const t_Meaning &expected,
                   t_Meaning &meaning, std::string &error) {
    meaning.record = expected.record;
    meaning.raw = expected.raw;
    meaning.unchecked = expected.unchecked;
    const auto part = [&](CheckedPart which) -> t_PartMeaning & {
        return meaning.parts[static_cast<size_t>(which)];
    };
    // Each field's name is looked at once: the first of each name read, the others known.
    std::array<std::string_view, READ_NAMES> values{};
    std::array<bool, READ_NAMES> found{};
    uint64_t others = 0; // the first 64 fields that are Other, a bit each
    for (size_t i = 0; i < head.fields.size(); ++i) {
        const ReadName name = NameOf(head.fields[i].name);
        if (name == ReadName::Other) {
            if (i < 64)
                others |= uint64_t{1} << i;
            continue;
        }
        const auto n = static_cast<size_t>(name);
        if (!found[n]) {
            found[n] = true;
            values[n] = head.fields[i].value;
        }
    }
    const auto value = [&](ReadName name) { return values[static_cast<size_t>(name)]; };
    const auto isOther = [&](size_t i) {
        return i < 64 ? (others >> i & 1) != 0 : NameOf(head.fields[i].name) == ReadName::Other;
    };

    t_Scratch &scratch = Scratch();
    for (size_t field = 0; field < 4; ++field) {
        if (expected.unchecked & (1u << field))
            continue;
        if (values[field].empty()) {
            SetEmpty(part(static_cast<CheckedPart>(field)));
            continue;
        }
        t_PartWriter writer(part(static_cast<CheckedPart>(field)));
        const auto add = [&](std::string_view name, std::string_view address, bool group) {
            writer.Text(name);
            writer.EndText();
            if (group) {
                writer.Bytes(":;");
            } else {
                writer.Bytes(" <");
                writer.Bytes(address);
                writer.Bytes(">");
            }
            writer.Bytes(PARTY_SEPARATOR);
        };
        ForEachAddressPiece(values[field], [&](std::string_view piece) {
            // Most pieces are plain, and read without a list of strings made for them.
            std::string_view name, address;
            bool encoded = false;
            if (ReadPlainMailbox(piece, name, address, encoded)) {
                add(encoded ? scratch.Decoded(name) : name, address, false);
                return;
            }
            for (const t_ReadParty &party : ReadAddressList(piece))
                add(party.name, party.address, party.group);
        });
    }
    if (!(expected.unchecked & (1u << static_cast<unsigned>(CheckedPart::Subject))))
        SetText(part(CheckedPart::Subject), scratch.Decoded(value(ReadName::Subject)));
    SetDate(part(CheckedPart::Date), scratch.text, ReadSeparatorDate(head.dateText),
            ReadMailDate(value(ReadName::Date)), !expected.raw);

    scratch.StartEntries();
    if (expected.raw) {
        for (const t_ReadField &field : head.fields) {
            std::string &entry = scratch.NextEntry();
            entry.append(field.name).append(": ");
            AppendNormalText(entry, field.value);
        }
        scratch.SetEntries(part(CheckedPart::Other), false);
        t_BodyWriter body(part(CheckedPart::Body));
        if (!reader.ReadBody(t_MailboxReader::Body::AsWritten,
                             [&](std::string_view piece) { body.Bytes(piece); })) {
            error = reader.Error();
            return false;
        }
        return true;
    }

    SetText(part(CheckedPart::MessageId), value(ReadName::MessageId));
    for (size_t i = 0; i < head.fields.size(); ++i)
        if (isOther(i))
            scratch.Entry(head.fields[i].name, scratch.Decoded(head.fields[i].value));
    scratch.SetEntries(part(CheckedPart::Other), true);

    // Our messages are UTF-8 text; any other label means a reader takes the body for other
    // characters than were written.
    const std::string charset = HeaderParameter(value(ReadName::ContentType), "charset");
    t_BodyWriter body(part(CheckedPart::Body));
    if (charset != "utf-8") {
        body.Bytes("(labelled " + (charset.empty() ? std::string("without a charset")
                                                   : "as charset " + charset) +
                   ")");
        return reader.ReadBody(t_MailboxReader::Body::AsWritten, [](std::string_view) {}) ||
               (error = reader.Error(), false);
    }
    if (!reader.ReadBody(t_MailboxReader::Body::Decoded,
                         [&](std::string_view piece) { body.Bytes(piece); })) {
        error = reader.Error();
        return false;
    }
    return true;
}

std::optional<t_Difference> FirstDifference(const t_Meaning &expected, const t_Meaning &found) {
    for (size_t p = 0; p < CHECKED_PARTS; ++p) {
        if (expected.unchecked & (1u << p))
            continue;
        const t_PartMeaning &a = expected.parts[p], &b = found.parts[p];
        if (a.hash != b.hash || a.size != b.size)
            return t_Difference{static_cast<CheckedPart>(p), std::string(a.Start()),
                                std::string(b.Start())};
    }
    return std::nullopt;
}

} // namespace quillmor
