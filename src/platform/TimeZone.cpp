#include "platform/TimeZone.h"

#include "platform/System.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace quillmor {

namespace {

// The system answers for instants; a local time is found in two steps from a first guess.
// (mktime would do it in one call, but it looks at the zone file again on every call.)
int OffsetAtQuarterHour(int64_t quarterHour) {
    const auto localAsUTC = static_cast<time_t>((quarterHour - DAYS_BEFORE_UNIX_EPOCH * 96) * 900);
    const int guess = UtcOffsetAt(localAsUTC);
    const int second = UtcOffsetAt(localAsUTC - guess);
    // Where the guess holds (far from a change of clocks, nearly always), the last step would
    // ask the same instant again.
    return second == guess ? second : UtcOffsetAt(localAsUTC - second);
}

} // namespace

int t_LocalZone::QuarterHourOffset(int64_t quarterHour) {
    auto found = quarterHours.find(quarterHour);
    if (found != quarterHours.end())
        return found->second;
    if (quarterHours.size() > 100000)
        quarterHours.clear();
    const int offset = OffsetAtQuarterHour(quarterHour);
    quarterHours.emplace(quarterHour, offset);
    return offset;
}

uint8_t t_LocalZone::PlaceOf(int offset) {
    const auto found = std::find(offsets.begin(), offsets.end(), offset);
    if (found != offsets.end())
        return static_cast<uint8_t>(found - offsets.begin());
    if (offsets.size() >= MIXED_DAY)
        return MIXED_DAY; // such a day is looked up by the quarter hour
    offsets.push_back(offset);
    return static_cast<uint8_t>(offsets.size() - 1);
}

int t_LocalZone::OffsetAt(TDateTime local) {
    const auto quarterHour = static_cast<int64_t>(std::floor(local * 96.0));
    const int64_t day = quarterHour >= 0 ? quarterHour / 96 : (quarterHour - 95) / 96;
    if (day < 0 || day >= DAYS_KEPT)
        return OffsetAtQuarterHour(quarterHour);
    if (days.empty())
        days.resize((DAYS_KEPT + BLOCK_DAYS - 1) / BLOCK_DAYS);
    std::vector<uint8_t> &block = days[static_cast<size_t>(day / BLOCK_DAYS)];
    if (block.empty())
        block.assign(BLOCK_DAYS, UNKNOWN);
    uint8_t &place = block[static_cast<size_t>(day % BLOCK_DAYS)];
    if (place == UNKNOWN) {
        const int atStart = OffsetAtQuarterHour(day * 96);
        const int atEnd = OffsetAtQuarterHour(day * 96 + 95);
        place = atStart == atEnd ? PlaceOf(atStart) : MIXED_DAY;
    }
    return place != MIXED_DAY ? offsets[place] : QuarterHourOffset(quarterHour);
}

} // namespace quillmor
