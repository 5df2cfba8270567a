#pragma once
// Reading a record's date text: the export's own form (1998/09/04 14:05) and ISO 8601, as scripts
// write it.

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

// Reads the message's date text into its date (and zone, where the text names one). Gives why the
// text was rejected, as "'1998/13/04' is not a valid date"; the message then has no date, and is
// dated with the time of writing. A message without a date text has no date either.
[[nodiscard]] std::optional<std::string> ReadMessageDate(t_Message &message);

} // namespace quillmor
