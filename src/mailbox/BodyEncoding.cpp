// How a body goes: as it stands (7bit, 8bit) or quoted-printable. The vector levels decide it a
// block at a time (mailbox/BodyEncodingKernel.h); the reference here, a line at a time.
#include "mailbox/MimeBytes.h"
#include "mailbox/MimeText.h"
#include "vector/Levels.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quillmor {

using namespace mimebytes;

// The body is about to go through the encoder, whose level this is too.
BodyEncoding ChooseBodyEncoding(std::string_view body) {
    return Kernels().chooseBodyEncoding(body);
}

BodyEncoding ChooseBodyEncodingReference(std::string_view body) {
    bool eightBit = false;
    bool quoted = false;
    for (size_t start = 0; start <= body.size();) {
        size_t end = body.find('\n', start);
        if (end == std::string_view::npos)
            end = body.size();
        const std::string_view line = body.substr(start, end - start);
        std::string_view rest = line;
        while (!rest.empty() && rest.front() == '>')
            rest.remove_prefix(1);
        quoted |= line.size() > MAX_LINE_LENGTH || rest.substr(0, 5) == "From ";
        for (char c : line) {
            quoted |= c == '\r' || c == '\0';
            eightBit |= static_cast<Byte>(c) >= 0x80;
        }
        start = end + 1;
    }
    if (quoted)
        return BodyEncoding::QuotedPrintable;
    return eightBit ? BodyEncoding::EightBit : BodyEncoding::SevenBit;
}

std::string_view EncodingName(BodyEncoding encoding) {
    switch (encoding) {
    case BodyEncoding::SevenBit:
        return "7bit";
    case BodyEncoding::EightBit:
        return "8bit";
    case BodyEncoding::QuotedPrintable:
        break;
    }
    return "quoted-printable";
}

} // namespace quillmor
