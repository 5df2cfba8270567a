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
    // mktime is slow, and clocks change only on whole quarter hours, so offsets are kept per
    // local quarter hour.
    std::unordered_map<int64_t, int> offsets;
    int64_t lastKey = INT64_MIN;
    int lastOffset = 0;
};
