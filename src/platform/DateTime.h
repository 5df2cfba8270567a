#pragma once
// Dates and times as the converter needs them: a date-time value counted in days, its texts in
// the C locale (English names, ":" and "/"), and the two text conversions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmor {

// Days since 30 December 1899 (day 0); the fraction is the time of day. Always local time.
using TDateTime = double;

// 30 December 1899 counted back from 1 January 1970, where the C library's time begins.
inline constexpr int64_t DAYS_BEFORE_UNIX_EPOCH = 25569;
inline constexpr int64_t SECONDS_PER_DAY = 86400;

struct t_CivilTime {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    int dayOfWeek = 6; // 0 = Sunday
};

// Whole-day value of a calendar date; the caller passes a valid date.
[[nodiscard]] TDateTime EncodeDate(int year, int month, int day);
[[nodiscard]] TDateTime EncodeTime(int hour, int minute, int second, int millisecond = 0);
[[nodiscard]] t_CivilTime DecodeDateTime(TDateTime value);
// Seconds since 1970 of `value` read as UTC, whole as DecodeDateTime's texts show them.
[[nodiscard]] int64_t UnixSecondsOf(TDateTime value);
// The value of that many seconds since 1970.
[[nodiscard]] TDateTime FromUnixSeconds(int64_t seconds);
[[nodiscard]] bool IsValidDate(int year, int month, int day);

// The current local date and time, to the millisecond.
[[nodiscard]] TDateTime Now();

// Appends the text of `value` by the tokens of `format`: d dd ddd, m mm mmm, yy yyyy, h hh, n nn,
// s ss (a token is a run of one letter, any case); ":" and "/" are the time and date separators;
// every other character is copied.
void AppendDateTime(std::string &out, std::string_view format, const t_CivilTime &time);
// AppendDateTime with "ddd, dd mmm yyyy hh:nn:ss" ("Tue, 02 Jan 2024 10:05:00"), the form of a
// mail's Date, in one step: every message has one.
void AppendMailDateTime(std::string &out, const t_CivilTime &time);
[[nodiscard]] std::string FormatDateTime(std::string_view format, TDateTime value);

// Either a value or the reason the text was rejected ("'x' is not a valid date").
struct t_DateConversion {
    std::optional<TDateTime> value;
    std::string error;
};

// A date of two or three numbers separated by "/"; the first of the letters d, m, y (e counts as
// y) in `dateFormat` gives their order. Whole days; "'%s' is not a valid date" on failure, the
// text quoted as QuotedValue quotes it.
[[nodiscard]] t_DateConversion StrToDate(std::string_view text, std::string_view dateFormat);
// Hours, optional minutes and seconds separated by ":"; the fraction of a day; "'%s' is not a
// valid time" on failure.
[[nodiscard]] t_DateConversion StrToTime(std::string_view text);
// The same readings without the reason, for callers that only ask whether a text is a date:
// they never allocate.
[[nodiscard]] std::optional<TDateTime> ScanDate(std::string_view text, std::string_view dateFormat);
[[nodiscard]] std::optional<TDateTime> ScanTime(std::string_view text);

} // namespace quillmor
