#pragma once
// Reading a record's date text in the forms people's systems write: the export's own
// (1998/09/04 14:05, as Japan's too), ISO 8601, RFC 5322 (with its zone), and day, month and year
// as numbers (5/10/2011 8:34:36 AM in the United States, 10/05/2011 in Britain, France or
// Spain, 10.05.2011 in Germany, Poland or Russia), with or without seconds.

#include "message/Message.h"
#include "platform/DateTime.h"

#include <optional>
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
// for a text of another form, or one that could be either (05/10/2011).
[[nodiscard]] std::optional<DayOrder> OrderShownBy(std::string_view text);
// Whether the text is a date of two numbers and a year that could be read either way.
[[nodiscard]] bool NeedsDayOrder(std::string_view text);

// Reads the message's date text into its date (and zone, where the text names one), a date of two
// numbers and a year in `order` unless it shows its own. Gives why the text was rejected, as
// "'1998/13/04' is not a valid date" or "'Tuesday' is not a date in any form that is read"; the
// message then has no date, and is dated with the time of writing. A message without a date text
// has no date either.
[[nodiscard]] std::optional<std::string> ReadMessageDate(t_Message &message,
                                                         DayOrder order = DayOrder::MonthFirst);

} // namespace quillmor
