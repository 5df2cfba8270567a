#pragma once
// What a column's values are, from a sample of the first records: addresses, lists of parties,
// names, dates, long texts, short ones, whole raw messages, header blocks, identifiers. The
// evidence that, with the heading, decides a column's role.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmor {

enum class ValueKind : uint8_t {
    Address,     // one plain address, perhaps in angle brackets
    Parties,     // "Name <address>", or several addresses or parties in a list
    Name,        // a person's name: a few words, no "@"
    Names,       // names in a ";" list ("Me; Tomas")
    Directory,   // an Exchange directory name (/O=.../CN=...)
    Date,        // a date in a form that is read
    Number,      // digits (a count, a size, a time stamp)
    MessageId,   // "<left@right>", or several (References)
    RawMessage,  // a header block, an empty line, a body
    HeaderBlock, // header lines alone
    LongText,    // more than one line, or long
    ShortText,   // one line of words
    Token,       // one word without blanks that is none of the above (an ID, a flag, a path)
    COUNT
};

inline constexpr size_t VALUE_KINDS = static_cast<size_t>(ValueKind::COUNT);

// The kind of a value (not empty, blanks around it ignored). `isDate` says whether a text is a
// date in a form that is read; the value is looked at only as far as MAX_LOOKED_AT bytes.
using DateTest = std::function<bool(std::string_view)>;
[[nodiscard]] ValueKind KindOfValue(std::string_view value, const DateTest &isDate);

inline constexpr size_t MAX_LOOKED_AT = 64 * 1024;

// The English words for a kind, as the status lines and --show-columns say them.
[[nodiscard]] const char *KindWords(ValueKind kind);

// The values of one column in the sample.
class t_ColumnValues {
public:
    void Add(std::string_view value, const DateTest &isDate);
    [[nodiscard]] int64_t Filled() const { return filled; }
    [[nodiscard]] int64_t Count(ValueKind kind) const { return counts[static_cast<size_t>(kind)]; }
    // The kind most values have, and whether it is the kind of nearly all (nine in ten).
    [[nodiscard]] ValueKind Main() const;
    [[nodiscard]] double Share(ValueKind kind) const {
        return filled ? static_cast<double>(Count(kind)) / static_cast<double>(filled) : 0;
    }
    // The share of values that are parties of any form (addresses, lists, names, directory
    // names).
    [[nodiscard]] double PartyShare() const;
    // Whether every filled value is the same text (a type name a script wrote for an object).
    [[nodiscard]] bool AllSame() const { return filled > 1 && sameAsFirst == filled; }
    // The start of the first filled value (at most 256 bytes).
    [[nodiscard]] const std::string &First() const { return first; }
    [[nodiscard]] double MeanLength() const {
        return filled ? static_cast<double>(totalLength) / static_cast<double>(filled) : 0;
    }
    // The first values that are numbers, at most MAX_NUMBERS of them, for the time stamp rule.
    [[nodiscard]] const std::vector<std::string> &Numbers() const { return numbers; }
    // "addresses, 12 of 12": what most values are, and how many.
    [[nodiscard]] std::string Describe() const;

    static constexpr size_t MAX_NUMBERS = 200;

private:
    std::array<int64_t, VALUE_KINDS> counts{};
    int64_t filled = 0;
    int64_t sameAsFirst = 0;
    uint64_t totalLength = 0;
    std::string first; // at most 256 bytes of it
    std::vector<std::string> numbers;
};

} // namespace quillmor
