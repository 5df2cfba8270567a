#include "platform/TimeZone.h"

#include <cmath>
#include <ctime>

int t_LocalZone::OffsetAt(TDateTime local) {
    const auto key = static_cast<int64_t>(std::floor(local * 96.0));
    if (key == lastKey)
        return lastOffset;
    auto found = offsets.find(key);
    if (found != offsets.end()) {
        lastKey = key;
        lastOffset = found->second;
        return lastOffset;
    }

    const t_CivilTime civil = DecodeDateTime(static_cast<double>(key) / 96.0);
    struct tm tm {};
    tm.tm_year = civil.year - 1900;
    tm.tm_mon = civil.month - 1;
    tm.tm_mday = civil.day;
    tm.tm_hour = civil.hour;
    tm.tm_min = civil.minute;
    tm.tm_isdst = -1;
    int offset = 0;
    if (mktime(&tm) != static_cast<time_t>(-1) || tm.tm_gmtoff != 0)
        offset = static_cast<int>(tm.tm_gmtoff);

    if (offsets.size() > 100000)
        offsets.clear();
    offsets.emplace(key, offset);
    lastKey = key;
    lastOffset = offset;
    return offset;
}
