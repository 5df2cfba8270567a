#pragma once
// The words of date texts in the languages people's mail programs write them in: month and
// weekday names, full and short, and the small words between a date's parts ("de", "um", "kl.").
// One table for all languages: a date text does not say its language, and no word means two
// different months in any of them.

#include <cstdint>
#include <string_view>

namespace quillmor {

// What else a word can be, besides a month; a word can be more than one ("mar" is March, and
// Tuesday in Spanish, French and Italian).
enum : uint16_t {
    DATE_WORD_WEEKDAY = 1,      // "Sunday", "So", "mardi", "ma", "воскресенье"
    DATE_WORD_BEFORE_DAY = 2,   // "den" (Swedish, Danish), "le" (French)
    DATE_WORD_LINK = 4,         // "de", "del" between day, month and year (Spanish, Portuguese)
    DATE_WORD_ORDINAL = 8,      // after a day: "st", "nd", "rd", "th", "er", "º"
    DATE_WORD_YEAR_MARK = 16,   // after a year: "г." (Russian), "r." (Polish)
    DATE_WORD_BEFORE_TIME = 32, // "at", "um", "à", "a las", "om", "kl.", "klo", "o", "в", "saat"
    DATE_WORD_AFTER_TIME = 64,  // "Uhr"
    DATE_WORD_AM = 128,         // before or after a time: "午前", "上午", "오전"
    DATE_WORD_PM = 256,         // "午後", "下午", "오후"
};

struct t_DateWord {
    int month = 0; // 1 to 12; 0 when the word names no month
    uint16_t kinds = 0;
};

// The word's meanings, matched in any case (Latin, Turkish and Cyrillic letters) with its
// accents as written; a word of no date is {0, 0}. Never allocates.
[[nodiscard]] t_DateWord LookUpDateWord(std::string_view word);

// How strongly a word of a column's heading says what the column's numbers count, and which of
// them: bit 0 Unix seconds, bit 1 Unix milliseconds, bit 2 a spreadsheet's days. Rank 3 names one
// unit ("ms", "seconds", "serial"), rank 2 a Unix time ("epoch", "timestamp"), rank 1 any date or
// time ("Date", "Sent", "Fecha", "Дата"); rank 0 is no such word.
struct t_HeadingWord {
    int rank = 0;
    unsigned forms = 0;
};
inline constexpr unsigned STAMP_SECONDS = 1, STAMP_MILLISECONDS = 2, STAMP_DAYS = 4;
// The strongest words of a heading, their forms together ("Date (ms)" is rank 3, milliseconds).
// Words are split at signs, blanks, digits and changes of case ("SentTimestampMs").
[[nodiscard]] t_HeadingWord HeadingWordsOf(std::string_view heading);

} // namespace quillmor
