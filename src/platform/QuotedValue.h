#pragma once
// A value quoted in a warning: the warning names the value it is about, but a value can be
// megabytes long, so only its start is shown.

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmor {

// The most characters of a value a warning quotes.
inline constexpr size_t QUOTED_VALUE_CHARACTERS = 80;

// Where a quote of the value ends: after QUOTED_VALUE_CHARACTERS characters, never inside the
// bytes of one.
[[nodiscard]] inline size_t QuotedEnd(std::string_view value) {
    size_t end = 0;
    // A character starts at every byte that does not continue a UTF-8 sequence.
    for (size_t characters = 0; end < value.size(); ++end)
        if ((static_cast<unsigned char>(value[end]) & 0xC0) != 0x80 &&
            characters++ == QUOTED_VALUE_CHARACTERS)
            break;
    return end;
}

// The value as a status line shows it within its words: a short one whole, a longer one cut
// at QuotedEnd with "…" and its length in bytes: abc… (123456 bytes).
[[nodiscard]] inline std::string ValuePrefix(std::string_view value) {
    const size_t end = QuotedEnd(value);
    if (end == value.size())
        return std::string(value);
    return std::string(value.substr(0, end))
        .append("\xE2\x80\xA6 (")
        .append(std::to_string(value.size()))
        .append(" bytes)");
}

// The value in single quotes, 'like this'; a longer one is cut at QuotedEnd and ends with "…"
// and its length in bytes: 'abc…' (123456 bytes).
[[nodiscard]] inline std::string QuotedValue(std::string_view value) {
    const size_t end = QuotedEnd(value);
    std::string quoted;
    quoted.reserve(end + 32);
    quoted.append("'").append(value.substr(0, end));
    if (end == value.size())
        return quoted.append("'");
    return quoted.append("\xE2\x80\xA6' (").append(std::to_string(value.size())).append(" bytes)");
}

} // namespace quillmor
