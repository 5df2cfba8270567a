// quillmor-readback-dump MAILBOX: reads a mailbox with the project's own reader and prints what
// it read, one JSON object a line for each message, for tests/python/readback_test.py to hold
// against Python's email package.

#include "readback/HeaderDecoding.h"
#include "readback/MailboxReader.h"

#include <cstdio>
#include <stdexcept>
#include <string>

using namespace quillmor;

namespace {

// A JSON string of UTF-8 text; a byte that is not UTF-8 becomes the lone surrogate U+DCxx, as
// Python's "surrogateescape" shows it, so that the two compare byte for byte.
void AppendJSONString(std::string &out, std::string_view text) {
    // Appends to `out`, quotes included, and leaves what is there already. Each turn of the loop
    // takes either one byte or one whole valid UTF-8 sequence, so `at` moves on even through
    // malformed input.
    static const char *hex = "0123456789abcdef";
    out.push_back('"');
    size_t at = 0;
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    while (at < text.size()) {
        const unsigned char c = byte(at);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
            ++at;
            continue;
        }
        if (c < 0x20 || c == 0x7F) {
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
            ++at;
            continue;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++at;
            continue;
        }
        // A length left at 0 marks a byte that cannot begin a sequence: 0x80 to 0xC1, or above
        // 0xF4.
        size_t length = 0;
        // These bounds hold for the second byte only; later ones may be anything from 0x80 to
        // 0xBF. The narrower ranges below refuse overlong forms (after E0 and F0), encoded
        // surrogates (after ED) and code points above U+10FFFF (after F4).
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            low = c == 0xE0 ? 0xA0 : 0x80;
            high = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            low = c == 0xF0 ? 0x90 : 0x80;
            high = c == 0xF4 ? 0x8F : 0xBF;
        }
        // The length is checked against the end first, so the loop never reads beyond the text
        // when a sequence is cut short.
        bool valid = length > 0 && at + length <= text.size();
        for (size_t i = 1; valid && i < length; ++i) {
            const unsigned char next = byte(at + i);
            valid = next >= (i == 1 ? low : 0x80) && next <= (i == 1 ? high : 0xBF);
        }
        if (valid) {
            out.append(text.substr(at, length));
            at += length;
        } else {
            out += "\\udc";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
            ++at;
        }
    }
    out.push_back('"');
}

// The bytes as Python's bytes.decode(charset, errors="replace") gives them, for UTF-8 and
// US-ASCII.
std::string ReplaceInvalid(std::string_view bytes, bool ascii) {
    std::string out;
    size_t at = 0;
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    while (at < bytes.size()) {
        const unsigned char c = byte(at);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++at;
            continue;
        }
        // In ASCII each byte from 0x80 up counts as its own error and gives one U+FFFD, written
        // here as its three UTF-8 bytes.
        if (ascii) {
            out += "\xEF\xBF\xBD";
            ++at;
            continue;
        }
        size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            low = c == 0xE0 ? 0xA0 : 0x80;
            high = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            low = c == 0xF0 ? 0x90 : 0x80;
            high = c == 0xF4 ? 0x8F : 0xBF;
        }
        // Counts the bytes that fit the sequence so far. It starts at 1 for the lead byte, so that
        // the loop moves on even when that byte is invalid.
        size_t good = 1;
        while (length > 0 && good < length && at + good < bytes.size()) {
            const unsigned char next = byte(at + good);
            if (next < (good == 1 ? low : 0x80) || next > (good == 1 ? high : 0xBF))
                break;
            ++good;
        }
        if (length > 0 && good == length)
            out.append(bytes.substr(at, length));
        else
            out += "\xEF\xBF\xBD";
        // A broken sequence is skipped as far as it was well formed, with one U+FFFD for all of
        // it: E2 82 41 gives one and then `A`, while E0 80 gives two, since 80 may not follow E0.
        at += good;
    }
    return out;
}

// Takes each byte as the code point of the same number, so no input is refused and the original
// bytes can be got back from the result.
std::string Latin1AsUTF8(std::string_view bytes) {
    std::string out;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            // For example 0xE9: its top two bits give C3, its low six give A9, which is U+00E9 in
            // UTF-8.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

bool IsAddressField(std::string_view name) {
    for (const char *known : {"from", "to", "cc", "bcc", "reply-to", "sender"}) {
        std::string lower(name);
        for (char &c : lower)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        if (lower == known)
            return true;
    }
    return false;
}

// Compares without regard to ASCII case on either side. The sizes must match first, which also
// keeps `wanted[i]` within bounds.
bool IsNamed(std::string_view name, std::string_view wanted) {
    if (name.size() != wanted.size())
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char a = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] + 32) : name[i];
        const char b =
            wanted[i] >= 'A' && wanted[i] <= 'Z' ? static_cast<char>(wanted[i] + 32) : wanted[i];
        if (a != b)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quillmor-readback-dump MAILBOX\n");
        return 2;
    }
    // Binary mode, so that no platform translates line ends before the reader sees them.
    std::FILE *file = std::fopen(argv[1], "rb");
    if (file == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    // A count of 0 could mean the end or an error, so an error is thrown rather than passed off as
    // the end. Bytes read before an error are still handed over; the stream's error flag stays set
    // for the next empty read.
    t_MailboxReader reader([file](char *buffer, size_t size) -> size_t {
        const size_t got = std::fread(buffer, 1, size, file);
        if (got == 0 && std::ferror(file))
            throw std::runtime_error("read failed");
        return got;
    });
    t_ReadHead head;
    std::string out;
    std::string body;
    while (reader.NextMessage(head)) {
        out = "{\"line\":" + std::to_string(head.line) + ",\"sender\":";
        AppendJSONString(out, head.sender);
        const auto separatorSeconds = ReadSeparatorDate(head.dateText);
        out += ",\"separatorSeconds\":" +
               (separatorSeconds ? std::to_string(*separatorSeconds) : std::string("null"));
        out += ",\"fields\":[";
        bool firstField = true;
        for (const auto &field : head.fields) {
            out += firstField ? "{" : ",{";
            firstField = false;
            out += "\"name\":";
            AppendJSONString(out, field.name);
            out += ",\"text\":";
            AppendJSONString(out, DecodeHeaderText(field.value));
            // Only address fields get "parties", so an empty list means that no party was read,
            // and a missing key that the field is of another kind.
            if (IsAddressField(field.name)) {
                out += ",\"parties\":[";
                bool firstParty = true;
                // Parsed from the raw value, not from the decoded text above: a comma inside an
                // encoded name would otherwise look like the end of an address.
                for (const auto &party : ReadAddressList(field.value)) {
                    out += firstParty ? "{\"name\":" : ",{\"name\":";
                    firstParty = false;
                    AppendJSONString(out, party.name);
                    out += ",\"address\":";
                    AppendJSONString(out, party.address);
                    out += party.group ? ",\"group\":true}" : ",\"group\":false}";
                }
                out += "]";
            }
            if (IsNamed(field.name, "Date")) {
                const auto date = ReadMailDate(field.value);
                if (date)
                    out += ",\"date\":{\"utcSeconds\":" + std::to_string(date->utcSeconds) +
                           ",\"zoneMinutes\":" + std::to_string(date->zoneMinutes) + "}";
                else
                    out += ",\"date\":null";
            }
            out += "}";
        }
        out += "]";
        // The pieces are appended below, so the previous message's body must go first.
        body.clear();
        // A body that fails ends the run before this message's line is written; the lines of
        // earlier messages stand.
        if (!reader.ReadBody(t_MailboxReader::Body::Decoded,
                             [&](std::string_view piece) { body += piece; })) {
            std::fprintf(stderr, "%s: %s\n", argv[1], reader.Error().c_str());
            return 1;
        }
        // With the body read, an error text is only reported: the message is still printed and the
        // loop goes on.
        if (!reader.Error().empty())
            std::fprintf(stderr, "%s: %s\n", argv[1], reader.Error().c_str());
        const t_ReadField *type = head.Field("Content-Type");
        const std::string charset =
            type != nullptr ? HeaderParameter(type->value, "charset") : std::string();
        out += ",\"charset\":";
        AppendJSONString(out, charset);
        out += ",\"body\":";
        // No charset counts as US-ASCII, the MIME default.
        if (charset.empty() || charset == "us-ascii" || charset == "ascii") {
            AppendJSONString(out, ReplaceInvalid(body, true));
            out += ",\"bodyLatin1\":false";
        } else if (charset == "utf-8" || charset == "utf8") {
            AppendJSONString(out, ReplaceInvalid(body, false));
            out += ",\"bodyLatin1\":false";
        } else {
            // Any other charset is not decoded here: the bytes go out as Latin-1, and "bodyLatin1"
            // tells the comparison to turn them back into bytes first.
            AppendJSONString(out, Latin1AsUTF8(body));
            out += ",\"bodyLatin1\":true";
        }
        out += "}\n";
        if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) {
            std::fprintf(stderr, "standard output could not be written\n");
            return 1;
        }
    }
    std::fclose(file);
    // The loop's end alone does not tell a finished mailbox from a failed one, so the reader's
    // error decides the exit status.
    if (!reader.Error().empty()) {
        std::fprintf(stderr, "%s: %s\n", argv[1], reader.Error().c_str());
        return 1;
    }
    // Output may still be buffered, so a full disk can show only at this flush.
    return std::fflush(stdout) == 0 ? 0 : 1;
}
