#include "platform/DateTime.h"

#include "platform/Blanks.h"
#include "platform/QuotedValue.h"
#include "platform/System.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace quillmor {

namespace {

constexpr int64_t MS_PER_DAY = SECONDS_PER_DAY * 1000;

const char *const SHORT_DAY_NAMES[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const SHORT_MONTH_NAMES[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days from 1970-01-01 to a proleptic Gregorian date (H. Hinnant's days_from_civil).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int &year, int &month, int &day) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (month <= 2));
}

bool IsLeapYear(int year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

void AppendNumber(std::string &out, int value, int width) {
    // Filled from the right, zeros in front, and appended in one piece.
    char digits[16];
    int start = 16;
    unsigned v = value < 0 ? 0u : static_cast<unsigned>(value);
    do {
        digits[--start] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (16 - start < width && start > 0)
        digits[--start] = '0';
    out.append(digits + start, static_cast<size_t>(16 - start));
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Number scanning shared by both conversions: blanks, then digits until a non-digit or until the
// value has reached 1000 (longer runs then fail at the next separator test).
bool ScanNumber(std::string_view text, size_t &pos, int &value) {
    while (pos < text.size() && IsBlank(text[pos]))
        ++pos;
    size_t start = pos;
    value = 0;
    while (pos < text.size() && IsDigit(text[pos]) && value < 1000)
        value = value * 10 + (text[pos++] - '0');
    return pos > start;
}

bool ScanSeparator(std::string_view text, size_t &pos, char separator) {
    while (pos < text.size() && IsBlank(text[pos]))
        ++pos;
    if (pos < text.size() && text[pos] == separator) {
        ++pos;
        return true;
    }
    return false;
}

bool AtEnd(std::string_view text, size_t pos) {
    while (pos < text.size() && IsBlank(text[pos]))
        ++pos;
    return pos == text.size();
}

t_DateConversion Rejected(std::string_view text, const char *what) {
    t_DateConversion result;
    result.error = QuotedValue(text).append(" is not a valid ").append(what);
    return result;
}

int CurrentYear() {
    return LocalClockNow().year;
}

} // namespace

bool IsValidDate(int year, int month, int day) {
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
           day <= DaysInMonth(year, month);
}

TDateTime EncodeDate(int year, int month, int day) {
    return static_cast<double>(
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
        DAYS_BEFORE_UNIX_EPOCH);
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
    return static_cast<double>(((hour * 60 + minute) * 60 + second) * 1000 + millisecond) /
           static_cast<double>(MS_PER_DAY);
}

t_CivilTime DecodeDateTime(TDateTime value) {
    t_CivilTime t;
    auto days = static_cast<int64_t>(std::floor(value));
    auto ms = static_cast<int64_t>(
        std::llround((value - static_cast<double>(days)) * static_cast<double>(MS_PER_DAY)));
    if (ms >= MS_PER_DAY) {
        ++days;
        ms -= MS_PER_DAY;
    }
    const int64_t unixDays = days - DAYS_BEFORE_UNIX_EPOCH;
    CivilFromDays(unixDays, t.year, t.month, t.day);
    t.dayOfWeek = static_cast<int>(((unixDays % 7) + 7 + 4) % 7); // 1970-01-01 was a Thursday
    t.millisecond = static_cast<int>(ms % 1000);
    t.second = static_cast<int>(ms / 1000 % 60);
    t.minute = static_cast<int>(ms / 60000 % 60);
    t.hour = static_cast<int>(ms / 3600000);
    return t;
}

int64_t UnixSecondsOf(TDateTime value) {
    auto days = static_cast<int64_t>(std::floor(value));
    auto ms = static_cast<int64_t>(
        std::llround((value - static_cast<double>(days)) * static_cast<double>(MS_PER_DAY)));
    return (days - DAYS_BEFORE_UNIX_EPOCH) * SECONDS_PER_DAY + ms / 1000;
}

TDateTime FromUnixSeconds(int64_t seconds) {
    const int64_t days = seconds >= 0 ? seconds / SECONDS_PER_DAY
                                      : -((-seconds + SECONDS_PER_DAY - 1) / SECONDS_PER_DAY);
    const int64_t rest = seconds - days * SECONDS_PER_DAY;
    return static_cast<double>(days + DAYS_BEFORE_UNIX_EPOCH) +
           static_cast<double>(rest) / static_cast<double>(SECONDS_PER_DAY);
}

TDateTime Now() {
    const t_LocalClock now = LocalClockNow();
    return EncodeDate(now.year, now.month, now.day) +
           EncodeTime(now.hour, now.minute, now.second, now.millisecond);
}

void AppendDateTime(std::string &out, std::string_view format, const t_CivilTime &t) {
    out.reserve(out.size() + format.size() + 8);
    size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        const char lower = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        size_t run = 1;
        if (lower >= 'a' && lower <= 'z') {
            while (i + run < format.size() && (format[i + run] | 0x20) == lower)
                ++run;
        }
        const int width = run >= 2 ? 2 : 1;
        switch (lower) {
        case 'd':
            if (run >= 3)
                out.append(SHORT_DAY_NAMES[t.dayOfWeek]);
            else
                AppendNumber(out, t.day, width);
            break;
        case 'm':
            if (run >= 3)
                out.append(SHORT_MONTH_NAMES[t.month - 1]);
            else
                AppendNumber(out, t.month, width);
            break;
        case 'y':
            if (run >= 3)
                AppendNumber(out, t.year, 4);
            else
                AppendNumber(out, t.year % 100, 2);
            break;
        case 'h':
            AppendNumber(out, t.hour, width);
            break;
        case 'n':
            AppendNumber(out, t.minute, width);
            break;
        case 's':
            AppendNumber(out, t.second, width);
            break;
        default:
            out.append(format.substr(i, run));
            break;
        }
        i += run;
    }
}

void AppendMailDateTime(std::string &out, const t_CivilTime &t) {
    if (t.year < 1000 || t.year > 9999 || t.month < 1 || t.month > 12 || t.dayOfWeek < 0 ||
        t.dayOfWeek > 6) {
        AppendDateTime(out, "ddd, dd mmm yyyy hh:nn:ss", t);
        return;
    }
    char text[25];
    const auto two = [&](size_t at, int value) {
        text[at] = static_cast<char>('0' + value / 10 % 10);
        text[at + 1] = static_cast<char>('0' + value % 10);
    };
    std::memcpy(text, SHORT_DAY_NAMES[t.dayOfWeek], 3);
    std::memcpy(text + 3, ", ", 2);
    two(5, t.day);
    text[7] = ' ';
    std::memcpy(text + 8, SHORT_MONTH_NAMES[t.month - 1], 3);
    text[11] = ' ';
    two(12, t.year / 100);
    two(14, t.year % 100);
    text[16] = ' ';
    two(17, t.hour);
    text[19] = ':';
    two(20, t.minute);
    text[22] = ':';
    two(23, t.second);
    out.append(text, sizeof text);
}

std::string FormatDateTime(std::string_view format, TDateTime value) {
    std::string out;
    AppendDateTime(out, format, DecodeDateTime(value));
    return out;
}

std::optional<TDateTime> ScanDate(std::string_view text, std::string_view dateFormat) {
    enum { YMD, DMY, MDY } order = MDY;
    for (char c : dateFormat) {
        const char lower = static_cast<char>(c | 0x20);
        if (lower == 'y' || lower == 'e') {
            order = YMD;
            break;
        }
        if (lower == 'd') {
            order = DMY;
            break;
        }
        if (lower == 'm')
            break;
    }

    int numbers[3] = {0, 0, 0};
    int count = 0;
    size_t pos = 0;
    if (!ScanNumber(text, pos, numbers[0]))
        return std::nullopt;
    count = 1;
    while (count < 3) {
        size_t afterSeparator = pos;
        if (!ScanSeparator(text, afterSeparator, '/'))
            break;
        size_t afterNumber = afterSeparator;
        if (!ScanNumber(text, afterNumber, numbers[count])) {
            pos = afterSeparator; // a trailing separator
            break;
        }
        pos = afterNumber;
        ++count;
    }
    if (count == 3) {
        size_t afterSeparator = pos;
        if (ScanSeparator(text, afterSeparator, '/'))
            pos = afterSeparator;
    }
    if (count < 2 || !AtEnd(text, pos))
        return std::nullopt;

    int year = 0, month = 0, day = 0;
    if (count == 3) {
        switch (order) {
        case YMD:
            year = numbers[0], month = numbers[1], day = numbers[2];
            break;
        case DMY:
            day = numbers[0], month = numbers[1], year = numbers[2];
            break;
        case MDY:
            month = numbers[0], day = numbers[1], year = numbers[2];
            break;
        }
        if (year <= 99)
            year += CurrentYear() / 100 * 100;
    } else {
        year = CurrentYear();
        if (order == DMY)
            day = numbers[0], month = numbers[1];
        else
            month = numbers[0], day = numbers[1];
    }
    if (!IsValidDate(year, month, day))
        return std::nullopt;
    return EncodeDate(year, month, day);
}

std::optional<TDateTime> ScanTime(std::string_view text) {
    int parts[3] = {0, 0, 0};
    size_t pos = 0;
    if (!ScanNumber(text, pos, parts[0]))
        return std::nullopt;
    for (int i = 1; i < 3; ++i) {
        size_t next = pos;
        if (!ScanSeparator(text, next, ':') || !ScanNumber(text, next, parts[i]))
            break;
        pos = next;
    }
    if (!AtEnd(text, pos) || parts[0] > 23 || parts[1] > 59 || parts[2] > 59)
        return std::nullopt;
    return EncodeTime(parts[0], parts[1], parts[2]);
}

t_DateConversion StrToDate(std::string_view text, std::string_view dateFormat) {
    if (const std::optional<TDateTime> date = ScanDate(text, dateFormat))
        return {date, {}};
    return Rejected(text, "date");
}

t_DateConversion StrToTime(std::string_view text) {
    if (const std::optional<TDateTime> time = ScanTime(text))
        return {time, {}};
    return Rejected(text, "time");
}

} // namespace quillmor
