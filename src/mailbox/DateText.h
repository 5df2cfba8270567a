#pragma once
// The date texts of the mailbox: reading a record's date text, and the zone after a "Date: ".

#include "platform/DateTime.h"

#include <optional>
#include <string>
#include <string_view>

// The separator line's form and the "Date: " header's form (the zone follows the latter).
inline constexpr std::string_view SEPARATOR_DATE_FORMAT = "ddd mmm dd hh:nn:ss yyyy";
inline constexpr std::string_view HEADER_DATE_FORMAT = "ddd, dd mmm yyyy hh:nn:ss";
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

// Appends a blank and the zone as +hhmm or -hhmm (east positive; zero is +0000).
void AppendZone(std::string &out, int secondsEastOfUTC);
