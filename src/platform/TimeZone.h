#pragma once
// The distance of local time from UTC, as in force at a given local date and time (summer time
// included), from the C library's time zone rules (TZ).

#include "platform/DateTime.h"

#include <cstdint>
#include <unordered_map>

class t_LocalZone {
public:
    // Seconds east of UTC in force at the local time `local`. A time that a change of clocks
    // skips or repeats gets the offset the C library chooses for it.
    [[nodiscard]] int OffsetAt(TDateTime local);

private:
    // mktime is slow (it looks at the zone file each time), and clocks change at most a few
    // times a year, on whole quarter hours: offsets are kept per local day, and per quarter hour
    // on the days the clocks change.
    [[nodiscard]] int Lookup(int64_t quarterHour);

    static constexpr int MIXED_DAY = INT32_MIN;
    std::unordered_map<int64_t, int> days;
    std::unordered_map<int64_t, int> quarterHours;
    int64_t lastDay = INT64_MIN;
    int lastDayOffset = 0;
};
