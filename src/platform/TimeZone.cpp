#include "platform/TimeZone.h"

#include <cmath>
#include <ctime>

namespace {

int MkTimeOffset(int64_t quarterHour) {
    const t_CivilTime civil = DecodeDateTime(static_cast<double>(quarterHour) / 96.0);
    struct tm tm {};
    tm.tm_year = civil.year - 1900;
    tm.tm_mon = civil.month - 1;
    tm.tm_mday = civil.day;
    tm.tm_hour = civil.hour;
    tm.tm_min = civil.minute;
    tm.tm_isdst = -1;
    (void)mktime(&tm);
    return static_cast<int>(tm.tm_gmtoff);
}

} // namespace

int t_LocalZone::Lookup(int64_t quarterHour) {
    auto found = quarterHours.find(quarterHour);
    if (found != quarterHours.end())
        return found->second;
    if (quarterHours.size() > 100000)
        quarterHours.clear();
    const int offset = MkTimeOffset(quarterHour);
    quarterHours.emplace(quarterHour, offset);
    return offset;
}

int t_LocalZone::OffsetAt(TDateTime local) {
    const auto quarterHour = static_cast<int64_t>(std::floor(local * 96.0));
    const int64_t day = quarterHour >= 0 ? quarterHour / 96 : (quarterHour - 95) / 96;
    if (day != lastDay) {
        auto found = days.find(day);
        if (found == days.end()) {
            if (days.size() > 100000)
                days.clear();
            const int atStart = MkTimeOffset(day * 96);
            const int atEnd = MkTimeOffset(day * 96 + 95);
            found = days.emplace(day, atStart == atEnd ? atStart : MIXED_DAY).first;
        }
        lastDay = day;
        lastDayOffset = found->second;
    }
    return lastDayOffset != MIXED_DAY ? lastDayOffset : Lookup(quarterHour);
}
