#pragma once
// Reading a record's date text in the forms people's systems write: the export's own
// (1998/09/04 14:05, as Japan's too), ISO 8601, RFC 5322 (with its zone), and day, month and year
// as numbers (5/10/2011 8:34:36 AM in the United States, 10/05/2011 in Britain, France or
// Spain, 10.05.2011 in Germany, Poland or Russia), with or without seconds; month names in the
// languages of message/DateWords.h (10 March 2024, March 10, 2024 2:05 PM, 10. März 2024,
// 10 de marzo de 2024, 10 марта 2024 г.), year, month and day with the markers of Japanese,
// Chinese and Korean (2024年3月10日), a weekday before or after the date, and a column's numbers
// counting seconds or milliseconds since 1970 or a spreadsheet's days.

#include "message/Message.h"
#include "platform/DateTime.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillmor {

// The order of year, month and day in the export's date column.
inline constexpr std::string_view CSV_DATE_FORMAT = "yyyy/mm/dd";

// Reads a date text such as 1998/09/04 14:05: the date (numbers in the order `dateFormat`
// gives) ends at the first blank or "T"; the time after it may have seconds (14:05:59) or be
// missing (midnight). Blanks around the whole text are ignored. On failure the error names the
// part that was rejected: "'1998/13/04' is not a valid date", "'24:00' is not a valid time".
[[nodiscard]] t_DateConversion ParseDateTime(std::string_view text, std::string_view dateFormat);

// A date as scripts write it, ISO 8601: "2024-03-10T14:05", "2024-03-10 14:05:30.250", with or
// without a zone ("Z", "+01:00", "-0500", "+01"). The time is the local time the text names; the
// zone, where the text has one, is that time's offset in seconds east of UTC.
struct t_IsoDate {
    TDateTime local = 0;
    std::optional<int> zone;
};
// None when the text is not of that form or names no valid date or time.
[[nodiscard]] std::optional<t_IsoDate> ParseIsoDateTime(std::string_view text);

// Whether day or month comes first in a date of two numbers and a year ("10/05/2011"). Dots always
// put the day first; "/" and "-" are written both ways.
enum class DayOrder { MonthFirst, DayFirst };

// The order a date text shows of itself: one of its first two numbers over 12 (25/05/2011); none
// for a text of another form, or one that could be either (05/10/2011). A weekday before the
// numbers ("Mon 3/11/2024") is passed over.
[[nodiscard]] std::optional<DayOrder> OrderShownBy(std::string_view text);
// Whether the text is a date of two numbers and a year that could be read either way.
[[nodiscard]] bool NeedsDayOrder(std::string_view text);

// What a column of numbers counts, where it holds time stamps rather than dates in words.
enum class NumericDates {
    UnixSeconds,      // since 1970-01-01 00:00 UTC, with a fraction or without: 1710079500
    UnixMilliseconds, // the same in thousandths: 1710079500000
    SpreadsheetDays,  // days since 1899-12-30 in local time, the fraction the time: 45361.5868
};

// Whether a column's numbers are time stamps, and of which form, decided once for the column
// from its heading and a sample of its values (never value by value: 45361 is a count as well as
// a day). Every value that is not blank must be a bare number of the form, and the sample must
// fall between 1990 and 2100 as that form counts. Where a word of the heading names a form
// ("ms", "epoch", "serial") or a date ("Date", "Sent", "Fecha"), the strongest such words choose
// among the forms that fit; without one, exactly one form must fit. None for a sample without a
// value, with a value of no form, or where the forms that fit are not narrowed to one.
[[nodiscard]] std::optional<NumericDates> NumericDatesOf(std::string_view heading,
                                                         std::span<const std::string> values);

// How a run reads its date column: the order of a date of two numbers and a year (where the
// text does not show its own), and whether bare numbers are time stamps, and of which form.
struct t_DateRules {
    DayOrder order = DayOrder::MonthFirst;
    std::optional<NumericDates> numeric;
};

// Whether the text is a date in a form ReadMessageDate reads, in either day order: the
// predicate of the recogniser of columns. A bare number is none here (only a column's sample
// makes it a time stamp), nor is a text of more than DATE_TEXT_LONGEST bytes, blanks around it
// aside. Cheap enough for every value of a sample: it allocates nothing (but for the table of
// words, made once, on the first call that looks up a word).
inline constexpr size_t DATE_TEXT_LONGEST = 160;
[[nodiscard]] bool IsDateText(std::string_view text);

// Reads the message's date text into its date (and zone, where the text names one), a date of two
// numbers and a year in `rules.order` unless it shows its own, and a bare number as the time stamp
// `rules.numeric` names (Unix time as UTC, zone 0; a spreadsheet's days as local time). A weekday
// the text names is not checked against its date: the date is taken. Gives why the text was
// rejected, as "'1998/13/04' is not a valid date" or "'Tuesday' is not a date in any form that is
// read", the value quoted as QuotedValue quotes it; the message then has no date, and is dated
// with the time of writing. A message without a date text has no date either.
[[nodiscard]] std::optional<std::string> ReadMessageDate(t_Message &message,
                                                         const t_DateRules &rules);
// The same with no time stamps, a date of two numbers in `order`.
[[nodiscard]] std::optional<std::string> ReadMessageDate(t_Message &message,
                                                         DayOrder order = DayOrder::MonthFirst);

} // namespace quillmor
