#pragma once
// Turns a record's bytes into UTF-8 text. Each message is either valid UTF-8 as a whole, and is
// kept as it is, or is taken to be in the export's legacy code page (Windows-1252 unless the
// caller names another) and transcoded.

#include "message/Message.h"
#include "message/UTF8Check.h"
#include "platform/CodePage.h"

#include <memory>
#include <string>
#include <string_view>

namespace quillmor {

struct t_DecodeResult {
    bool legacy = false;  // the message was not UTF-8 and was transcoded from the code page
    size_t undefined = 0; // sequences the code page does not define, each become U+FFFD
};

class t_TextDecoder {
public:
    t_TextDecoder();
    ~t_TextDecoder();
    t_TextDecoder(const t_TextDecoder &) = delete;
    t_TextDecoder &operator=(const t_TextDecoder &) = delete;

    // Selects the legacy code page by any name the system's converter knows (iconv's names) (case
    // does not matter); empty selects Windows-1252, decoded as web browsers do but for the five
    // bytes it leaves undefined, which become U+FFFD rather than control characters. False for a
    // name that is unknown or for a code page in which the bytes of CSV's own syntax do not stand
    // for themselves (UTF-16, EBCDIC); LastError() then says why.
    [[nodiscard]] bool SetLegacyCharset(const std::string &name);
    // The code page's name as the user gave it, or "windows-1252".
    [[nodiscard]] const std::string &LegacyCharset() const { return charsetName; }
    [[nodiscard]] const std::string &LastError() const { return lastError; }

    // Makes every text of `message` UTF-8: nothing changes when all of them are valid UTF-8,
    // otherwise all of them are transcoded from the legacy code page (IsUTF8, then
    // TranscodeMessage, for a caller that wants to look between the two).
    t_DecodeResult DecodeMessage(t_Message &message);
    [[nodiscard]] static bool IsUTF8(t_Message &message);
    t_DecodeResult TranscodeMessage(t_Message &message);
    // Makes a raw message's texts UTF-8 where they must be: a body that declares no charset
    // (RawBodyNeedsLabel), and header lines, that are not UTF-8 are transcoded from the legacy
    // code page in place; a body in a charset of its own stays as it is. Gives how many sequences
    // were not defined there.
    size_t DecodeRawMessage(t_Message &message);
    // Whether DecodeRawMessage would change the message.
    [[nodiscard]] static bool RawNeedsDecoding(const t_Message &message);
    // Transcodes `text` from the legacy code page in place; gives how many sequences were not
    // defined there and became U+FFFD.
    size_t DecodeLegacy(std::string &text);

private:
    std::unique_ptr<t_CodePage> converter; // none for the built-in Windows-1252 table
    std::string charsetName = "windows-1252";
    std::string lastError;
    std::string scratch;
};

} // namespace quillmor
