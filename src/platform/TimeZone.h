#pragma once
// The distance of local time from UTC, as in force at a given local date and time (summer time
// included), from the C library's time zone rules (TZ).

#include "platform/DateTime.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace quillmor {

class t_LocalZone {
public:
    // Seconds east of UTC in force at the local time `local`. For a time that a change of clocks
    // skips or repeats, the offset in force just before the change (as Python's datetime does
    // with fold=0): 02:30 on the spring day counts as winter time, and the first 01:30 of the
    // autumn day is the one meant.
    [[nodiscard]] int OffsetAt(TDateTime local);

private:
    // Clocks change at most a few times a year, on whole quarter hours: offsets are kept per
    // local day (days 0 to DAYS_KEPT - 1, which reach past 2100), and per quarter hour on the days
    // the clocks change. The days are kept in blocks of BLOCK_DAYS, made as dates fall in them:
    // an export's dates span a few decades at most. A day holds the place of its offset among the
    // few a zone has had (`offsets`), so that the days of those decades take a few kilobytes,
    // which stay in the processor's cache from message to message.
    [[nodiscard]] int QuarterHourOffset(int64_t quarterHour);
    // The place of `offset` in `offsets`, which it joins if new; MIXED_DAY if they are too many.
    [[nodiscard]] uint8_t PlaceOf(int offset);

    static constexpr uint8_t UNKNOWN = 255;
    static constexpr uint8_t MIXED_DAY = 254;
    static constexpr int64_t DAYS_KEPT = 75000;
    static constexpr int64_t BLOCK_DAYS = 1024;
    std::vector<std::vector<uint8_t>> days;
    std::vector<int32_t> offsets;
    std::unordered_map<int64_t, int> quarterHours;
};

} // namespace quillmor
