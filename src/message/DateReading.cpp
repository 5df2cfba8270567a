#include "message/DateReading.h"

#include "message/DateWords.h"
#include "platform/Blanks.h"
#include "platform/QuotedValue.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace quillmor {

namespace {

// A zone's offset from UTC in seconds, in every form that names one by numbers: an hour past 23
// or a minute past 59 is no zone (mail readers keep an offset under a day, and give up on the
// whole date otherwise).
std::optional<int> ZoneOffset(bool east, int hours, int minutes) {
    if (hours > 23 || minutes > 59)
        return std::nullopt;
    return (east ? 1 : -1) * (hours * 3600 + minutes * 60);
}

int Digits(std::string_view text, size_t at, size_t count) {
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// The form Outlook writes, "2024/01/02 10:05" with seconds or without, read in one step: the
// general reading gives the same value, more slowly. None for any other text.
std::optional<TDateTime> ParseExportForm(std::string_view text) {
    if ((text.size() != 16 && text.size() != 19) || text[4] != '/' || text[7] != '/' ||
        text[10] != ' ' || text[13] != ':' || (text.size() == 19 && text[16] != ':') ||
        text[0] == '0') // a year of two digits is of this century in the general reading
        return std::nullopt;
    const int year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
    const int hour = Digits(text, 11, 2), minute = Digits(text, 14, 2);
    const int second = text.size() == 19 ? Digits(text, 17, 2) : 0;
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0 ||
        !IsValidDate(year, month, day) || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    return EncodeDate(year, month, day) + EncodeTime(hour, minute, second);
}

// ParseDateTime without the reason, for callers that only ask whether a text is a date: it never
// allocates.
std::optional<TDateTime> ReadDateAndTime(std::string_view text, std::string_view dateFormat) {
    text = TrimBlanks(text);
    if (dateFormat == CSV_DATE_FORMAT)
        if (const std::optional<TDateTime> value = ParseExportForm(text))
            return value;
    const size_t split = text.find_first_of(" \t\r\nT");
    const std::optional<TDateTime> date = ScanDate(text.substr(0, split), dateFormat);
    if (!date || split == std::string_view::npos)
        return date;
    const std::optional<TDateTime> time = ScanTime(TrimLeadingBlanks(text.substr(split + 1)));
    if (!time)
        return std::nullopt;
    return *date + *time;
}

} // namespace

t_DateConversion ParseDateTime(std::string_view text, std::string_view dateFormat) {
    if (const std::optional<TDateTime> value = ReadDateAndTime(text, dateFormat))
        return {value, {}};
    // The reason names the part that was rejected: the date, else the time after it.
    text = TrimBlanks(text);
    const size_t split = text.find_first_of(" \t\r\nT");
    t_DateConversion date = StrToDate(text.substr(0, split), dateFormat);
    if (!date.value || split == std::string_view::npos)
        return date;
    return StrToTime(TrimLeadingBlanks(text.substr(split + 1)));
}

std::optional<t_IsoDate> ParseIsoDateTime(std::string_view text) {
    text = TrimBlanks(text);
    // YYYY-MM-DD: the dashes make it ISO; the rest is read as the export's own form is.
    if (text.size() < 10 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    // The text with slashes for the date's dashes, on the stack for any text of a date's length.
    std::array<char, 64> small;
    std::string large;
    char *local = small.data();
    if (text.size() > small.size()) {
        large.assign(text);
        local = large.data();
    } else {
        std::memcpy(local, text.data(), text.size());
    }
    size_t size = text.size();
    local[4] = local[7] = '/';
    t_IsoDate result;
    // A zone at the end: Z, or a sign after the time (the date's dashes come before it).
    if (size > 10) {
        const size_t sign = std::string_view(local, size).find_last_of("+-");
        if (local[size - 1] == 'Z' || local[size - 1] == 'z') {
            result.zone = 0;
            --size;
        } else if (sign != std::string_view::npos && sign > 10) {
            // Two or four digits; colons may stand anywhere among them.
            int digits[4] = {0, 0, 0, 0};
            size_t count = 0;
            for (size_t i = sign + 1; i < size; ++i) {
                if (local[i] == ':')
                    continue;
                if (local[i] < '0' || local[i] > '9' || count == 4)
                    return std::nullopt;
                digits[count++] = local[i] - '0';
            }
            if (count != 2 && count != 4)
                return std::nullopt;
            result.zone = ZoneOffset(local[sign] != '-', digits[0] * 10 + digits[1],
                                     digits[2] * 10 + digits[3]);
            if (!result.zone)
                return std::nullopt;
            size = sign;
        }
    }
    // A fraction of a second is dropped: the header shows whole seconds.
    const size_t dot = std::string_view(local, size).find('.', 10);
    if (dot != std::string_view::npos) {
        for (size_t i = dot + 1; i < size; ++i)
            if (local[i] < '0' || local[i] > '9')
                return std::nullopt;
        size = dot;
    }
    const std::optional<TDateTime> parsed =
        ReadDateAndTime(std::string_view(local, size), CSV_DATE_FORMAT);
    if (!parsed)
        return std::nullopt;
    result.local = *parsed;
    return result;
}

namespace {

// The numbers, words and signs of a date text, a piece at a time.
class t_DateScanner {
public:
    explicit t_DateScanner(std::string_view text_) : text(text_) {}
    [[nodiscard]] bool AtEnd() const { return at == text.size(); }
    [[nodiscard]] size_t Position() const { return at; }
    void Restore(size_t position) { at = position; }
    void SkipBlanks() {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
            ++at;
    }
    // Blanks, and the spaces other systems put between a date's parts: no-break (U+00A0),
    // narrow no-break (U+202F, before AM and PM), thin (U+2009) and ideographic (U+3000).
    void SkipSpaces() {
        for (;;) {
            SkipBlanks();
            if (!Marker("\xC2\xA0") && !Marker("\xE2\x80\xAF") && !Marker("\xE2\x80\x89") &&
                !Marker("\xE3\x80\x80"))
                return;
        }
    }
    // Like Number, and none where a further digit follows: a year of 4 digits is not the start
    // of a number of 5.
    std::optional<int> WholeNumber(size_t least, size_t most) {
        const size_t start = at;
        const std::optional<int> value = Number(most, least);
        if (value && at < text.size() && text[at] >= '0' && text[at] <= '9') {
            at = start;
            return std::nullopt;
        }
        return value;
    }
    // Steps over digits; whether there was one.
    bool SkipDigits() {
        const size_t start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
            ++at;
        return at > start;
    }
    // The given bytes, such as a character beyond ASCII ("年").
    bool Marker(std::string_view bytes) {
        if (text.substr(at).substr(0, bytes.size()) != bytes)
            return false;
        at += bytes.size();
        return true;
    }
    // The next character in small letters, where it is an ASCII letter; 0 otherwise.
    [[nodiscard]] char PeekLetter() const {
        return at < text.size() && IsAsciiLetter(text[at]) ? static_cast<char>(text[at] | 0x20) : 0;
    }
    [[nodiscard]] bool AtLetter() const { return IsLetterAt(at); }
    // A letter, in either case, that no letter follows: the "h" of 14h05.
    bool SingleLetter(char lower) {
        if (PeekLetter() != lower || IsLetterAt(at + 1))
            return false;
        ++at;
        return true;
    }
    // Steps past the next `c`; whether there was one (the scanner stays where it was if not).
    bool SkipPast(char c) {
        const size_t found = text.find(c, at);
        if (found == std::string_view::npos)
            return false;
        at = found + 1;
        return true;
    }
    [[nodiscard]] bool AtDigit() const {
        return at < text.size() && text[at] >= '0' && text[at] <= '9';
    }
    // 1 to `most` digits.
    std::optional<int> Number(size_t most, size_t least = 1) {
        size_t end = at;
        int value = 0;
        while (end < text.size() && end - at < most && text[end] >= '0' && text[end] <= '9')
            value = value * 10 + (text[end++] - '0');
        if (end - at < least)
            return std::nullopt;
        at = end;
        return value;
    }
    bool Char(char c) {
        if (at < text.size() && text[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
    std::string_view Word() {
        const size_t start = at;
        while (at < text.size() &&
               (((text[at] | 0x20) >= 'a' && (text[at] | 0x20) <= 'z') || text[at] == '.'))
            ++at;
        return text.substr(start, at - start);
    }
    // A word of letters of any script ("März", "марта", "segunda-feira", "星期日"), up to a
    // digit, a blank or a sign; a hyphen between letters is part of it.
    std::string_view Name() {
        const size_t start = at;
        while (at < text.size()) {
            if (IsAsciiLetter(text[at]) || (text[at] == '-' && at > start && IsLetterAt(at + 1))) {
                ++at;
            } else if (static_cast<unsigned char>(text[at]) >= 0x80 && IsLetterAt(at)) {
                (void)DecodeUTF8(text, at);
            } else {
                break;
            }
        }
        return text.substr(start, at - start);
    }

private:
    static bool IsAsciiLetter(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
    // Whether a letter starts at `where`: of ASCII, or a character beyond it that is no space,
    // sign or bracket (Latin-1's signs, general punctuation, CJK punctuation and full-width
    // signs), so that "10日（日）" and "下午2:05" come apart.
    [[nodiscard]] bool IsLetterAt(size_t where) const {
        if (where >= text.size())
            return false;
        if (static_cast<unsigned char>(text[where]) < 0x80)
            return IsAsciiLetter(text[where]);
        const char32_t c = DecodeUTF8(text, where);
        if (c < 0xC0)
            return c == 0xAA || c == 0xB5 || c == 0xBA;
        return c != 0xD7 && c != 0xF7 && !(c >= 0x2000 && c <= 0x206F) &&
               !(c >= 0x3000 && c <= 0x303F) && !(c >= 0xFF00 && c <= 0xFF20) &&
               !(c >= 0xFE30 && c <= 0xFE4F);
    }

    std::string_view text;
    size_t at = 0;
};

bool SameLetters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x | 0x20) == (y | 0x20);
           });
}

// A time of day after a date: H:MM, with seconds or without, and AM or PM where it has them.
std::optional<TDateTime> ReadTime(t_DateScanner &scan) {
    scan.SkipBlanks();
    if (scan.AtEnd())
        return 0.0;
    const std::optional<int> hour = scan.Number(2);
    if (!hour || !scan.Char(':'))
        return std::nullopt;
    const std::optional<int> minute = scan.Number(2, 2);
    std::optional<int> second = 0;
    if (scan.Char(':'))
        second = scan.Number(2, 2);
    if (!minute || !second)
        return std::nullopt;
    int h = *hour;
    scan.SkipBlanks();
    if (const std::string_view half = scan.Word(); !half.empty()) {
        const bool am = SameLetters(half, "am") || SameLetters(half, "a.m.");
        const bool pm = SameLetters(half, "pm") || SameLetters(half, "p.m.");
        if ((!am && !pm) || h < 1 || h > 12)
            return std::nullopt;
        h = h % 12 + (pm ? 12 : 0);
    }
    scan.SkipBlanks();
    if (!scan.AtEnd() || h > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    return EncodeTime(h, *minute, *second);
}

// Two numbers and a year: the numbers, the separator, and the scanner after the year.
struct t_Numeric {
    int first, second, year;
    char separator;
};
std::optional<t_Numeric> ReadNumericDate(t_DateScanner &scan) {
    const std::optional<int> first = scan.Number(2);
    char separator = 0;
    for (const char c : {'/', '.', '-'})
        if (!separator && scan.Char(c))
            separator = c;
    if (!first || !separator)
        return std::nullopt;
    const std::optional<int> second = scan.Number(2);
    if (!second || !scan.Char(separator))
        return std::nullopt;
    const std::optional<int> year = scan.Number(4, 4);
    if (!year)
        return std::nullopt;
    if (separator == '.')
        (void)scan.Char('.'); // "10.05.2011." as some systems end it
    return t_Numeric{*first, *second, *year, separator};
}

std::optional<DayOrder> ShownOrder(const t_Numeric &date) {
    if (date.separator == '.')
        return DayOrder::DayFirst;
    if (date.first > 12 && date.second <= 12)
        return DayOrder::DayFirst;
    if (date.second > 12 && date.first <= 12)
        return DayOrder::MonthFirst;
    return std::nullopt;
}

std::optional<TDateTime> ParseNumericDate(std::string_view text, DayOrder order) {
    t_DateScanner scan(TrimBlanks(text));
    const std::optional<t_Numeric> date = ReadNumericDate(scan);
    if (!date)
        return std::nullopt;
    const DayOrder taken = ShownOrder(*date).value_or(order);
    const int day = taken == DayOrder::DayFirst ? date->first : date->second;
    const int month = taken == DayOrder::DayFirst ? date->second : date->first;
    const std::optional<TDateTime> time = ReadTime(scan);
    if (!time || !IsValidDate(date->year, month, day))
        return std::nullopt;
    return EncodeDate(date->year, month, day) + *time;
}

// The names of zones RFC 5322 keeps from before numeric offsets, and UTC, as mail programs write
// it.
std::optional<int> NamedZone(std::string_view name) {
    static constexpr std::pair<std::string_view, int> NAMED[] = {
        {"UT", 0},          {"UTC", 0},         {"GMT", 0},         {"Z", 0},
        {"EST", -5 * 3600}, {"EDT", -4 * 3600}, {"CST", -6 * 3600}, {"CDT", -5 * 3600},
        {"MST", -7 * 3600}, {"MDT", -6 * 3600}, {"PST", -8 * 3600}, {"PDT", -7 * 3600}};
    for (const auto &[zoneName, offset] : NAMED)
        if (SameLetters(name, zoneName))
            return offset;
    return std::nullopt;
}

// A zone after a time: +hhmm, +hh:mm or +hh (or -), a name of NamedZone's, or UT, UTC or GMT
// with an offset after it (GMT+1, UTC+01:00); a comment in brackets may follow, as in mail
// ("+0100 (CET)"). None, and the scanner where it was, where no zone is there.
std::optional<int> ReadZone(t_DateScanner &scan) {
    const size_t start = scan.Position();
    const auto none = [&] {
        scan.Restore(start);
        return std::nullopt;
    };
    std::optional<int> zone;
    bool universal = false;
    if (const std::string_view name = scan.Name(); !name.empty()) {
        zone = NamedZone(name);
        if (!zone)
            return none();
        universal = *zone == 0 && name.size() > 1;
    }
    const size_t afterName = scan.Position();
    const bool east = scan.Char('+');
    if ((!zone || universal) && (east || scan.Char('-'))) {
        // After a name the hour may be one digit; alone, two, as numeric zones are written.
        std::optional<int> hours = scan.Number(2, 2);
        if (!hours && zone)
            hours = scan.WholeNumber(1, 1);
        const bool colon = hours && scan.Char(':');
        std::optional<int> minutes = scan.Number(2, 2);
        if (!hours || (colon && !minutes))
            return none();
        zone = ZoneOffset(east, *hours, minutes.value_or(0));
        if (!zone)
            return none();
    } else {
        scan.Restore(afterName);
    }
    if (!zone)
        return none();
    const size_t beforeComment = scan.Position();
    scan.SkipSpaces();
    if (!scan.Char('(') || !scan.SkipPast(')'))
        scan.Restore(beforeComment);
    return zone;
}

// The rest of a text after its time: nothing, or a zone as ReadZone reads it; whether it was so.
bool ReadZoneToTheEnd(t_DateScanner &scan, std::optional<int> &zone) {
    scan.SkipSpaces();
    if (scan.AtEnd())
        return true;
    zone = ReadZone(scan);
    scan.SkipSpaces();
    return zone && scan.AtEnd();
}

// RFC 5322's form, "Tue, 05 Mar 2024 14:07:09 +0100", the day's name and the seconds optional,
// the zone as ReadZone reads it.
std::optional<t_IsoDate> ParseMailDate(std::string_view text) {
    static constexpr std::string_view MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    t_DateScanner scan(TrimBlanks(text));
    if (std::string_view name = scan.Word(); !name.empty()) {
        if (name.size() != 3 || !scan.Char(','))
            return std::nullopt;
        scan.SkipBlanks();
    }
    const std::optional<int> day = scan.Number(2);
    scan.SkipBlanks();
    const std::string_view monthName = scan.Word();
    scan.SkipBlanks();
    const std::optional<int> year = scan.Number(4, 4);
    int month = 0;
    for (int m = 0; m < 12; ++m)
        if (SameLetters(monthName, MONTHS[m]))
            month = m + 1;
    if (!day || month == 0 || !year || !IsValidDate(*year, month, *day))
        return std::nullopt;
    scan.SkipBlanks();
    const std::optional<int> hour = scan.Number(2);
    const std::optional<int> minute = hour && scan.Char(':') ? scan.Number(2, 2) : std::nullopt;
    std::optional<int> second = 0;
    if (minute && scan.Char(':'))
        second = scan.Number(2, 2);
    if (!minute || !second || *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;
    t_IsoDate result;
    result.local =
        EncodeDate(*year, month, *day) + EncodeTime(*hour, *minute, std::min(*second, 59));
    if (!ReadZoneToTheEnd(scan, result.zone))
        return std::nullopt;
    return result;
}

// The forms of the languages of message/DateWords.h: month names, the markers of year, month and
// day, weekdays, the small words between the parts, and times with dots (Finland), "h"
// (France), 時 and 시, AM and PM before or after.

bool HasKind(std::string_view word, uint16_t kind) {
    return (LookUpDateWord(word).kinds & kind) != 0;
}

// A word of the kind, and a dot after it ("kl.", "г."); the scanner stays where it was otherwise.
bool SkipWordOf(t_DateScanner &scan, uint16_t kind) {
    const size_t start = scan.Position();
    if (HasKind(scan.Name(), kind)) {
        (void)scan.Char('.');
        return true;
    }
    scan.Restore(start);
    return false;
}

// A month's name, and a dot after it: "März", "Mar.", "марта".
std::optional<int> ReadMonthName(t_DateScanner &scan) {
    const size_t start = scan.Position();
    const int month = LookUpDateWord(scan.Name()).month;
    if (month == 0) {
        scan.Restore(start);
        return std::nullopt;
    }
    (void)scan.Char('.');
    return month;
}

// A weekday before the date, with its dot and comma: "Sun", "Sonntag,", "Mo.,".
bool SkipWeekdayBefore(t_DateScanner &scan) {
    if (!SkipWordOf(scan, DATE_WORD_WEEKDAY))
        return false;
    scan.SkipSpaces();
    if (scan.Char(','))
        scan.SkipSpaces();
    return true;
}

// A weekday after the date, perhaps in brackets: "10 Mart 2024 Pazar", "2024年3月10日 (日)".
void SkipWeekdayAfter(t_DateScanner &scan) {
    const size_t start = scan.Position();
    const bool bracket = scan.Char('(') || scan.Marker("\xEF\xBC\x88"); // full-width (
    scan.SkipSpaces();
    if (!SkipWordOf(scan, DATE_WORD_WEEKDAY)) {
        scan.Restore(start);
        return;
    }
    scan.SkipSpaces();
    if (bracket && !scan.Char(')') && !scan.Marker("\xEF\xBC\x89")) {
        scan.Restore(start);
        return;
    }
    scan.SkipSpaces();
    if (scan.Char(','))
        scan.SkipSpaces();
}

struct t_CalendarDay {
    int year, month, day;
};

// 2024年3月10日, and Korea's 2024년 3월 10일.
std::optional<t_CalendarDay> ReadMarkedDate(t_DateScanner &scan) {
    const auto marker = [&scan](std::string_view chinese, std::string_view korean) {
        scan.SkipSpaces();
        return scan.Marker(chinese) || scan.Marker(korean);
    };
    const std::optional<int> year = scan.WholeNumber(4, 4);
    if (!year || !marker("年", "년"))
        return std::nullopt;
    scan.SkipSpaces();
    const std::optional<int> month = scan.WholeNumber(1, 2);
    if (!month || !marker("月", "월"))
        return std::nullopt;
    scan.SkipSpaces();
    const std::optional<int> day = scan.WholeNumber(1, 2);
    if (!day || !marker("日", "일"))
        return std::nullopt;
    return t_CalendarDay{*year, *month, *day};
}

// Year, month and day as numbers: 2024.03.10, 2024-3-10, 2024/03/10.
std::optional<t_CalendarDay> ReadYearFirst(t_DateScanner &scan) {
    const std::optional<int> year = scan.WholeNumber(4, 4);
    char separator = 0;
    for (const char c : {'/', '.', '-'})
        if (year && !separator && scan.Char(c))
            separator = c;
    if (!separator)
        return std::nullopt;
    const std::optional<int> month = scan.WholeNumber(1, 2);
    if (!month || !scan.Char(separator))
        return std::nullopt;
    const std::optional<int> day = scan.WholeNumber(1, 2);
    if (!day)
        return std::nullopt;
    if (separator == '.')
        (void)scan.Char('.');
    return t_CalendarDay{*year, *month, *day};
}

// Two numbers and a year, in `order` unless the date shows its own.
std::optional<t_CalendarDay> ReadNumbers(t_DateScanner &scan, DayOrder order) {
    const size_t start = scan.Position();
    const std::optional<t_Numeric> date = ReadNumericDate(scan);
    if (!date || scan.AtDigit()) {
        scan.Restore(start);
        return std::nullopt;
    }
    const bool dayFirst = ShownOrder(*date).value_or(order) == DayOrder::DayFirst;
    return t_CalendarDay{date->year, dayFirst ? date->second : date->first,
                         dayFirst ? date->first : date->second};
}

// Day, month's name, year: "10 March 2024", "10. März 2024", "10-Mar-2024", "1er mars 2024",
// "10 de marzo de 2024", "10 марта 2024 г.".
std::optional<t_CalendarDay> ReadDayFirst(t_DateScanner &scan) {
    const std::optional<int> day = scan.WholeNumber(1, 2);
    if (!day)
        return std::nullopt;
    if (!scan.Char('.'))
        (void)SkipWordOf(scan, DATE_WORD_ORDINAL);
    scan.SkipSpaces();
    const char separator = scan.Char('-') ? '-' : scan.Char('/') ? '/' : 0;
    scan.SkipSpaces();
    if (!separator && SkipWordOf(scan, DATE_WORD_LINK))
        scan.SkipSpaces();
    const std::optional<int> month = ReadMonthName(scan);
    if (!month)
        return std::nullopt;
    scan.SkipSpaces();
    if (separator && !scan.Char(separator))
        return std::nullopt;
    if (!separator && !scan.Char(','))
        (void)SkipWordOf(scan, DATE_WORD_LINK);
    scan.SkipSpaces();
    const std::optional<int> year = scan.WholeNumber(4, 4);
    if (!year)
        return std::nullopt;
    const size_t afterYear = scan.Position();
    scan.SkipSpaces();
    if (!SkipWordOf(scan, DATE_WORD_YEAR_MARK))
        scan.Restore(afterYear);
    return t_CalendarDay{*year, *month, *day};
}

// Month's name, day, year: "March 10, 2024", "Mar 10 2024", "March 10th, 2024".
std::optional<t_CalendarDay> ReadMonthFirst(t_DateScanner &scan) {
    const std::optional<int> month = ReadMonthName(scan);
    if (!month)
        return std::nullopt;
    scan.SkipSpaces();
    const bool dash = scan.Char('-');
    scan.SkipSpaces();
    const std::optional<int> day = scan.WholeNumber(1, 2);
    if (!day)
        return std::nullopt;
    (void)SkipWordOf(scan, DATE_WORD_ORDINAL);
    scan.SkipSpaces();
    if (dash && !scan.Char('-'))
        return std::nullopt;
    if (!dash)
        (void)scan.Char(',');
    scan.SkipSpaces();
    const std::optional<int> year = scan.WholeNumber(4, 4);
    if (!year)
        return std::nullopt;
    return t_CalendarDay{*year, *month, *day};
}

// Morning or afternoon: 午後, 下午, 오후 and their mornings, which stand before a time or after
// it, and after a time also a.m., p.m., AM, pm and Spain's "p. m.". None, and the scanner where
// it was, where neither is there; true for the afternoon.
std::optional<bool> ReadHalfOfDay(t_DateScanner &scan, bool afterTime) {
    const size_t start = scan.Position();
    if (const char letter = scan.PeekLetter(); afterTime && (letter == 'a' || letter == 'p')) {
        scan.Restore(start + 1);
        (void)scan.Char('.');
        scan.SkipSpaces();
        if (scan.PeekLetter() == 'm') {
            scan.Restore(scan.Position() + 1);
            (void)scan.Char('.');
            if (!scan.AtLetter())
                return letter == 'p';
        }
        scan.Restore(start);
    }
    const uint16_t kinds = LookUpDateWord(scan.Name()).kinds;
    if ((kinds & (DATE_WORD_AM | DATE_WORD_PM)) != 0)
        return (kinds & DATE_WORD_PM) != 0;
    scan.Restore(start);
    return std::nullopt;
}

// A time of day after a date: 14:05, 14:05:30.250, 9.00 and 14.05.30 (as Finland writes them),
// 14h05 and 14 h 05 (France), 14時05分 and 14시 5분, with AM or PM before or after, and "Uhr".
std::optional<TDateTime> ReadTimeOfDay(t_DateScanner &scan) {
    std::optional<bool> afternoon = ReadHalfOfDay(scan, false);
    scan.SkipSpaces();
    const std::optional<int> hour = scan.WholeNumber(1, 2);
    if (!hour)
        return std::nullopt;
    int minute = 0, second = 0;
    const auto marked = [&scan](int &value, std::string_view chinese, std::string_view korean) {
        const size_t start = scan.Position();
        scan.SkipSpaces();
        const std::optional<int> number = scan.WholeNumber(1, 2);
        scan.SkipSpaces();
        if (number && (scan.Marker(chinese) || scan.Marker(korean))) {
            value = *number;
            return true;
        }
        scan.Restore(start);
        return false;
    };
    const bool colon = scan.Char(':');
    if (colon || scan.Char('.')) {
        const char separator = colon ? ':' : '.';
        const std::optional<int> minutes = scan.WholeNumber(2, 2);
        if (!minutes)
            return std::nullopt;
        minute = *minutes;
        if (scan.Char(separator)) {
            const std::optional<int> seconds = scan.WholeNumber(2, 2);
            if (!seconds)
                return std::nullopt;
            second = *seconds;
            // A fraction of a second is dropped, as ISO's is.
            if (colon && (scan.Char('.') || scan.Char(',')) && !scan.SkipDigits())
                return std::nullopt;
        }
    } else {
        scan.SkipSpaces();
        if (scan.Marker("時") || scan.Marker("时") || scan.Marker("시")) {
            if (marked(minute, "分", "분"))
                (void)marked(second, "秒", "초");
        } else if (scan.SingleLetter('h')) {
            const size_t afterH = scan.Position();
            scan.SkipSpaces();
            if (const std::optional<int> minutes = scan.WholeNumber(2, 2))
                minute = *minutes;
            else
                scan.Restore(afterH);
        } else {
            return std::nullopt;
        }
    }
    const size_t afterTime = scan.Position();
    scan.SkipSpaces();
    if (!afternoon)
        afternoon = ReadHalfOfDay(scan, true);
    if (!afternoon)
        scan.Restore(afterTime);
    const size_t beforeWord = scan.Position();
    scan.SkipSpaces();
    if (!SkipWordOf(scan, DATE_WORD_AFTER_TIME))
        scan.Restore(beforeWord);
    int h = *hour;
    if (afternoon) {
        if (h < 1 || h > 12)
            return std::nullopt;
        h = h % 12 + (*afternoon ? 12 : 0);
    }
    if (h > 23 || minute > 59 || second > 59)
        return std::nullopt;
    return EncodeTime(h, minute, second);
}

// The date, at the scanner, in any form of the languages, then its time and zone to the end.
std::optional<t_IsoDate> ReadNationalDateAt(t_DateScanner &scan, DayOrder order) {
    if (SkipWordOf(scan, DATE_WORD_BEFORE_DAY))
        scan.SkipSpaces();
    const size_t start = scan.Position();
    std::optional<t_CalendarDay> day;
    for (int form = 0; form < 5 && !day; ++form) {
        scan.Restore(start);
        switch (form) {
        case 0:
            day = ReadMarkedDate(scan);
            break;
        case 1:
            day = ReadYearFirst(scan);
            break;
        case 2:
            day = ReadNumbers(scan, order);
            break;
        case 3:
            day = ReadDayFirst(scan);
            break;
        default:
            day = ReadMonthFirst(scan);
            break;
        }
    }
    if (!day || !IsValidDate(day->year, day->month, day->day))
        return std::nullopt;
    t_IsoDate result;
    result.local = EncodeDate(day->year, day->month, day->day);
    scan.SkipSpaces();
    if (scan.Char(','))
        scan.SkipSpaces();
    SkipWeekdayAfter(scan);
    // "at", "um", "à", "a las", "kl.", "o godz.": at most two such words, and a time after them.
    bool linked = false;
    for (int words = 0; words < 2 && SkipWordOf(scan, DATE_WORD_BEFORE_TIME); ++words) {
        linked = true;
        scan.SkipSpaces();
    }
    if (linked && scan.AtEnd())
        return std::nullopt;
    if (!scan.AtEnd()) {
        const std::optional<TDateTime> time = ReadTimeOfDay(scan);
        if (!time)
            return std::nullopt;
        result.local += *time;
        if (!ReadZoneToTheEnd(scan, result.zone))
            return std::nullopt;
    }
    return scan.AtEnd() ? std::optional(result) : std::nullopt;
}

std::optional<t_IsoDate> ParseNationalDate(std::string_view text, DayOrder order) {
    text = TrimBlanks(text);
    // A first word that is a weekday is passed over; if the date is then not read, the word may
    // be a month ("Mar 5, 2024": "mar" is Tuesday in Spanish, French and Italian).
    t_DateScanner scan(text);
    if (SkipWeekdayBefore(scan))
        if (std::optional<t_IsoDate> read = ReadNationalDateAt(scan, order))
            return read;
    scan.Restore(0);
    return ReadNationalDateAt(scan, order);
}

// A text of one of the forms read, the value and the zone where the text names one.
std::optional<t_IsoDate> ReadDateText(std::string_view text, DayOrder order) {
    if (const std::optional<TDateTime> value = ReadDateAndTime(text, CSV_DATE_FORMAT))
        return t_IsoDate{*value, std::nullopt};
    for (const auto parse : {ParseIsoDateTime, ParseMailDate})
        if (std::optional<t_IsoDate> zoned = parse(text))
            return zoned;
    if (const std::optional<TDateTime> numeric = ParseNumericDate(text, order))
        return t_IsoDate{*numeric, std::nullopt};
    return ParseNationalDate(text, order);
}

// A bare number: digits, and a fraction after "." or "," (as spreadsheets in Europe write it).
struct t_BareNumber {
    int64_t whole = 0;
    double fraction = 0;
    bool hasFraction = false;
};
std::optional<t_BareNumber> ReadBareNumber(std::string_view text) {
    text = TrimBlanks(text);
    t_BareNumber number;
    size_t at = 0;
    // 15 digits count any instant of the years 1 to 9999 in milliseconds, and cannot overflow.
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        if (at == 15)
            return std::nullopt;
        number.whole = number.whole * 10 + (text[at] - '0');
    }
    if (at == 0)
        return std::nullopt;
    if (at == text.size())
        return number;
    if (text[at] != '.' && text[at] != ',')
        return std::nullopt;
    number.hasFraction = true;
    double scale = 0.1;
    for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, scale /= 10)
        number.fraction += (text[at] - '0') * scale;
    if (at != text.size() || text[at - 1] == '.' || text[at - 1] == ',')
        return std::nullopt;
    return number;
}

// The date and time a number names in the form, in the count of days of TDateTime: Unix time in
// whole seconds (a fraction is dropped, as ISO's is), a spreadsheet's days to the nearest second
// (its fractions of a day seldom come out whole: 14:05 is 0.58680555...). None outside the years
// 1 to 9999, or for milliseconds with a fraction.
std::optional<TDateTime> StampValue(const t_BareNumber &number, NumericDates form) {
    constexpr int64_t LAST_DAY = 2958465; // 9999-12-31
    int64_t seconds = 0;                  // since 1899-12-30 00:00
    switch (form) {
    case NumericDates::UnixSeconds:
    case NumericDates::UnixMilliseconds: {
        if (form == NumericDates::UnixMilliseconds && number.hasFraction)
            return std::nullopt;
        const int64_t unix =
            form == NumericDates::UnixMilliseconds ? number.whole / 1000 : number.whole;
        if (unix > (LAST_DAY - DAYS_BEFORE_UNIX_EPOCH + 1) * SECONDS_PER_DAY)
            return std::nullopt;
        seconds = DAYS_BEFORE_UNIX_EPOCH * SECONDS_PER_DAY + unix;
        break;
    }
    case NumericDates::SpreadsheetDays:
        if (number.whole > LAST_DAY)
            return std::nullopt;
        seconds = std::llround((static_cast<double>(number.whole) + number.fraction) *
                               static_cast<double>(SECONDS_PER_DAY));
        break;
    }
    const int64_t days = seconds / SECONDS_PER_DAY;
    const auto time = static_cast<int>(seconds % SECONDS_PER_DAY);
    if (days < 1 || days > LAST_DAY)
        return std::nullopt;
    return static_cast<TDateTime>(days) + EncodeTime(time / 3600, time / 60 % 60, time % 60);
}

constexpr NumericDates NUMERIC_FORMS[] = {NumericDates::UnixSeconds, NumericDates::UnixMilliseconds,
                                          NumericDates::SpreadsheetDays};
constexpr unsigned FormBit(NumericDates form) {
    return 1u << static_cast<int>(form);
}
static_assert(FormBit(NumericDates::UnixSeconds) == STAMP_SECONDS &&
              FormBit(NumericDates::UnixMilliseconds) == STAMP_MILLISECONDS &&
              FormBit(NumericDates::SpreadsheetDays) == STAMP_DAYS);

std::string NotADate(std::string_view text) {
    return QuotedValue(TrimBlanks(text)).append(" is not a date in any form that is read");
}

} // namespace

std::optional<DayOrder> OrderShownBy(std::string_view text) {
    t_DateScanner scan(TrimBlanks(text));
    (void)SkipWeekdayBefore(scan);
    const std::optional<t_Numeric> date = ReadNumericDate(scan);
    return date ? ShownOrder(*date) : std::nullopt;
}

bool NeedsDayOrder(std::string_view text) {
    t_DateScanner scan(TrimBlanks(text));
    (void)SkipWeekdayBefore(scan);
    const std::optional<t_Numeric> date = ReadNumericDate(scan);
    return date && !ShownOrder(*date);
}

std::optional<NumericDates> NumericDatesOf(std::string_view heading,
                                           std::span<const std::string> values) {
    // 1990-01-01 to 2100-01-01, the days of a plausible mail.
    const TDateTime first = EncodeDate(1990, 1, 1), last = EncodeDate(2100, 1, 2);
    unsigned fitting = STAMP_SECONDS | STAMP_MILLISECONDS | STAMP_DAYS;
    bool anyValue = false;
    for (const std::string &value : values) {
        if (TrimBlanks(value).empty())
            continue;
        anyValue = true;
        const std::optional<t_BareNumber> number = ReadBareNumber(value);
        if (!number)
            return std::nullopt;
        for (const NumericDates form : NUMERIC_FORMS) {
            const std::optional<TDateTime> date = StampValue(*number, form);
            if (!date || *date < first || *date >= last)
                fitting &= ~FormBit(form);
        }
        if (fitting == 0)
            return std::nullopt;
    }
    if (!anyValue)
        return std::nullopt;
    const t_HeadingWord words = HeadingWordsOf(heading);
    const unsigned chosen = words.rank > 0 ? fitting & words.forms : fitting;
    for (const NumericDates form : NUMERIC_FORMS)
        if (chosen == FormBit(form))
            return form;
    return std::nullopt;
}

bool IsDateText(std::string_view text) {
    text = TrimBlanks(text);
    if (text.empty() || text.size() > DATE_TEXT_LONGEST)
        return false;
    // One order reads what either reads: a date shows its order where a number is over 12, and
    // where neither is, both orders give a valid day and month.
    return ReadDateText(text, DayOrder::MonthFirst).has_value();
}

std::optional<std::string> ReadMessageDate(t_Message &message, DayOrder order) {
    return ReadMessageDate(message, t_DateRules{order, std::nullopt});
}

std::optional<std::string> ReadMessageDate(t_Message &message, const t_DateRules &rules) {
    message.date.reset();
    message.dateZone.reset();
    if (!message.dateText)
        return std::nullopt;
    const std::string_view text = *message.dateText;
    if (rules.numeric) {
        if (const std::optional<t_BareNumber> number = ReadBareNumber(text)) {
            const std::optional<TDateTime> value = StampValue(*number, *rules.numeric);
            if (!value)
                return NotADate(text);
            message.date = value;
            // Unix time names an instant: its date is UTC's. A spreadsheet's is local time.
            if (*rules.numeric != NumericDates::SpreadsheetDays)
                message.dateZone = 0;
            return std::nullopt;
        }
    }
    if (const std::optional<t_IsoDate> read = ReadDateText(text, rules.order)) {
        message.date = read->local;
        message.dateZone = read->zone;
        return std::nullopt;
    }
    // A text of the export's own form says which of its parts is wrong; any other, itself.
    const std::string_view trimmed = TrimBlanks(text);
    if (trimmed.size() >= 5 && trimmed[4] == '/' &&
        std::all_of(trimmed.begin(), trimmed.begin() + 4,
                    [](char c) { return c >= '0' && c <= '9'; }))
        return ParseDateTime(text, CSV_DATE_FORMAT).error;
    return NotADate(text);
}

} // namespace quillmor
