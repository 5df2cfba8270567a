#include "message/TextDecoder.h"

#include "message/OriginalHeaders.h"
#include "message/UTF8Check.h"

#include "platform/CodePage.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

namespace quillmor {

namespace {

using Byte = unsigned char;

// Windows-1252 as the WHATWG Encoding Standard decodes it: 0xA0 to 0xFF are Latin-1, and the
// five bytes Microsoft left unassigned are the C1 controls of the same value, which the decoder
// does not pass on.
constexpr char16_t CP1252_HIGH[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Gives how many bytes were of those five, each made U+FFFD.
size_t DecodeWindows1252(std::string_view text, std::string &out) {
    size_t undefined = 0;
    out.clear();
    out.reserve(text.size() + text.size() / 2);
    const auto *p = reinterpret_cast<const Byte *>(text.data());
    const auto *end = p + text.size();
    while (p < end) {
        const Byte *ascii = SkipASCII(p, end);
        out.append(reinterpret_cast<const char *>(p), static_cast<size_t>(ascii - p));
        p = ascii;
        if (p == end)
            break;
        const Byte b = *p++;
        const char32_t c = b < 0xA0 ? CP1252_HIGH[b - 0x80] : char32_t(b);
        if (c < 0xA0) {
            out.append(REPLACEMENT_CHARACTER);
            ++undefined;
        } else {
            AppendUTF8(out, c);
        }
    }
    return undefined;
}

// The names that web browsers decode as Windows-1252, since that is what such text really is.
bool IsWindows1252Label(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    static const char *const labels[] = {
        "windows-1252", "cp1252",        "x-cp1252", "latin1",      "l1",
        "iso-8859-1",   "iso8859-1",     "iso88591", "iso_8859-1",  "iso_8859-1:1987",
        "iso-ir-100",   "cp819",         "ibm819",   "csisolatin1", "us-ascii",
        "ascii",        "ansi_x3.4-1968"};
    return std::any_of(std::begin(labels), std::end(labels),
                       [&](const char *label) { return name == label; });
}

} // namespace

t_TextDecoder::t_TextDecoder() = default;
t_TextDecoder::~t_TextDecoder() = default;

bool t_TextDecoder::SetLegacyCharset(const std::string &name) {
    lastError.clear();
    if (name.empty() || IsWindows1252Label(name)) {
        converter.reset();
        charsetName = name.empty() ? "windows-1252" : name;
        return true;
    }
    std::unique_ptr<t_CodePage> opened = t_CodePage::Open(name);
    if (!opened) {
        lastError = "unknown character set '" + name + "'";
        return false;
    }
    std::swap(converter, opened);
    const std::string previousName = std::exchange(charsetName, name);
    // The reader finds fields by the bytes of commas, quotes and line ends before any decoding,
    // which only works where those bytes mean themselves. So must the escapes and shifts of the
    // 7-bit code pages that keep a state (ISO-2022-JP, UTF-7): their text looks like ASCII, is
    // taken for UTF-8, and their shifted bytes can hold a comma or a quote.
    std::string probe = "\",\r\n abcxyzABCXYZ0189@.\x1B$B\x1B(B\x0E\x0F+AGE-";
    const std::string original = probe;
    if (DecodeLegacy(probe) > 0 || probe != original) {
        std::swap(converter, opened);
        charsetName = previousName;
        lastError = "'" + name + "' cannot be the code page of a CSV export";
        return false;
    }
    return true;
}

size_t t_TextDecoder::DecodeLegacy(std::string &text) {
    if (!converter) {
        const size_t undefined = DecodeWindows1252(text, scratch);
        text.swap(scratch);
        return undefined;
    }
    const size_t replaced = converter->ToUTF8(text, scratch);
    text.swap(scratch);
    return replaced;
}

t_DecodeResult t_TextDecoder::DecodeMessage(t_Message &message) {
    return IsUTF8(message) ? t_DecodeResult{} : TranscodeMessage(message);
}

bool t_TextDecoder::IsUTF8(t_Message &message) {
    bool utf8 = true;
    message.ForEachText([&](std::string_view text) {
        // Most texts of a record are short and ASCII: told so here, without a call.
        if (!utf8 || (text.size() < 64 && IsShortASCII(text)))
            return;
        utf8 = IsValidUTF8(text);
    });
    return utf8;
}

t_DecodeResult t_TextDecoder::TranscodeMessage(t_Message &message) {
    t_DecodeResult result;
    result.legacy = true;
    message.ForEachText([&](std::string &text) { result.undefined += DecodeLegacy(text); });
    return result;
}

namespace {

// Which parts of a raw message are to be transcoded: a body that declares no charset, and header
// lines, that are not UTF-8.
struct t_RawDecoding {
    t_RawParts parts;
    bool body = false;
    bool headers = false;
};
t_RawDecoding RawDecoding(const std::string &raw) {
    t_RawDecoding decoding;
    if (raw.empty())
        return decoding;
    decoding.parts = SplitRawMessage(raw);
    decoding.body = RawBodyNeedsLabel(decoding.parts) && !IsValidUTF8(decoding.parts.body);
    decoding.headers = !IsValidUTF8(decoding.parts.headers);
    return decoding;
}

} // namespace

bool t_TextDecoder::RawNeedsDecoding(const t_Message &message) {
    const t_RawDecoding decoding = RawDecoding(message.rawMessage);
    return decoding.body || decoding.headers;
}

size_t t_TextDecoder::DecodeRawMessage(t_Message &message) {
    const t_RawDecoding decoding = RawDecoding(message.rawMessage);
    if (!decoding.body && !decoding.headers)
        return 0;
    // The parts are views into the raw message, which changes: their places first.
    const std::string_view headers = decoding.parts.headers, body = decoding.parts.body;
    const auto headersAt = static_cast<size_t>(headers.data() - message.rawMessage.data());
    const auto bodyAt = static_cast<size_t>(body.data() - message.rawMessage.data());
    const size_t headersSize = headers.size();
    // Both are copied before either is put back, which may move the message; the body, after the
    // headers, first, so that the headers' place stays.
    std::string headerText(decoding.headers ? headers : std::string_view());
    std::string bodyText(decoding.body ? body : std::string_view());
    size_t undefined = 0;
    if (decoding.body) {
        undefined += DecodeLegacy(bodyText);
        message.rawMessage.replace(bodyAt, std::string::npos, bodyText);
    }
    if (decoding.headers) {
        undefined += DecodeLegacy(headerText);
        message.rawMessage.replace(headersAt, headersSize, headerText);
    }
    return undefined;
}

} // namespace quillmor
