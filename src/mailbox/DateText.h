#pragma once
// The date texts of the mailbox: the forms of the separator line and the "Date: " header, and the
// zone after the latter. (A record's date is read in message/DateReading.h.)

#include "platform/DateTime.h"

#include <string>
#include <string_view>

namespace quillmor {

// The separator line's form and the "Date: " header's form (the zone follows the latter).
inline constexpr std::string_view SEPARATOR_DATE_FORMAT = "ddd mmm dd hh:nn:ss yyyy";
inline constexpr std::string_view HEADER_DATE_FORMAT = "ddd, dd mmm yyyy hh:nn:ss";
// Appends a blank and the zone as +hhmm or -hhmm (east positive; zero is +0000).
void AppendZone(std::string &out, int secondsEastOfUTC);
// The zone as AppendZone shows it, in whole minutes east of UTC (the seconds of an old local
// mean time dropped).
[[nodiscard]] int ZoneMinutes(int secondsEastOfUTC);

} // namespace quillmor
