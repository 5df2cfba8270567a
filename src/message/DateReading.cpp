#include "message/DateReading.h"

#include "platform/Blanks.h"

#include <algorithm>
#include <cstdlib>

namespace quillmor {

namespace {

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

} // namespace

t_DateConversion ParseDateTime(std::string_view text, std::string_view dateFormat) {
    text = TrimBlanks(text);
    if (dateFormat == CSV_DATE_FORMAT)
        if (const std::optional<TDateTime> value = ParseExportForm(text))
            return {value, {}};
    const size_t split = text.find_first_of(" \t\r\nT");
    const std::string_view datePart = text.substr(0, split);
    t_DateConversion date = StrToDate(datePart, dateFormat);
    if (!date.value || split == std::string_view::npos)
        return date;

    const t_DateConversion time = StrToTime(TrimLeadingBlanks(text.substr(split + 1)));
    if (!time.value)
        return time;
    return {*date.value + *time.value, {}};
}

std::optional<t_IsoDate> ParseIsoDateTime(std::string_view text) {
    text = TrimBlanks(text);
    // YYYY-MM-DD: the dashes make it ISO; the rest is read as the export's own form is.
    if (text.size() < 10 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    std::string local(text);
    local[4] = local[7] = '/';
    t_IsoDate result;
    // A zone at the end: Z, or a sign after the time (the date's dashes come before it).
    if (local.size() > 10) {
        const size_t sign = local.find_last_of("+-");
        if (local.back() == 'Z' || local.back() == 'z') {
            result.zone = 0;
            local.pop_back();
        } else if (sign != std::string::npos && sign > 10) {
            std::string digits = local.substr(sign + 1);
            digits.erase(std::remove(digits.begin(), digits.end(), ':'), digits.end());
            if ((digits.size() != 2 && digits.size() != 4) ||
                digits.find_first_not_of("0123456789") != std::string::npos)
                return std::nullopt;
            const int hours = std::stoi(digits.substr(0, 2));
            const int minutes = digits.size() == 4 ? std::stoi(digits.substr(2)) : 0;
            if (hours > 14 || minutes > 59)
                return std::nullopt;
            result.zone = (local[sign] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
            local.erase(sign);
        }
    }
    // A fraction of a second is dropped: the header shows whole seconds.
    const size_t dot = local.find('.', 10);
    if (dot != std::string::npos) {
        if (local.find_first_not_of("0123456789", dot + 1) != std::string::npos)
            return std::nullopt;
        local.erase(dot);
    }
    const t_DateConversion parsed = ParseDateTime(local, CSV_DATE_FORMAT);
    if (!parsed.value)
        return std::nullopt;
    result.local = *parsed.value;
    return result;
}

namespace {

// The numbers, words and signs of a date text, a piece at a time.
class t_DateScanner {
public:
    explicit t_DateScanner(std::string_view text_) : text(text_) {}
    [[nodiscard]] bool AtEnd() const { return at == text.size(); }
    void SkipBlanks() {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
            ++at;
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

private:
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

// RFC 5322's form, "Tue, 05 Mar 2024 14:07:09 +0100", the day's name and the seconds optional,
// the zone as +hhmm, -hhmm or one of the names it allows.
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
    scan.SkipBlanks();
    const bool east = scan.Char('+');
    if (east || scan.Char('-')) {
        const std::optional<int> zone = scan.Number(4, 4);
        if (!zone || *zone % 100 > 59)
            return std::nullopt;
        result.zone = (east ? 1 : -1) * (*zone / 100 * 3600 + *zone % 100 * 60);
    } else if (const std::string_view name = scan.Word(); !name.empty()) {
        static const std::pair<std::string_view, int> NAMED[] = {
            {"UT", 0},          {"GMT", 0},         {"Z", 0},           {"EST", -5 * 3600},
            {"EDT", -4 * 3600}, {"CST", -6 * 3600}, {"CDT", -5 * 3600}, {"MST", -7 * 3600},
            {"MDT", -6 * 3600}, {"PST", -8 * 3600}, {"PDT", -7 * 3600}};
        for (const auto &[zoneName, offset] : NAMED)
            if (SameLetters(name, zoneName))
                result.zone = offset;
        if (!result.zone)
            return std::nullopt;
    }
    scan.SkipBlanks();
    if (!scan.AtEnd())
        return std::nullopt;
    return result;
}

} // namespace

std::optional<DayOrder> OrderShownBy(std::string_view text) {
    t_DateScanner scan(TrimBlanks(text));
    const std::optional<t_Numeric> date = ReadNumericDate(scan);
    return date ? ShownOrder(*date) : std::nullopt;
}

bool NeedsDayOrder(std::string_view text) {
    t_DateScanner scan(TrimBlanks(text));
    const std::optional<t_Numeric> date = ReadNumericDate(scan);
    return date && !ShownOrder(*date);
}

std::optional<std::string> ReadMessageDate(t_Message &message, DayOrder order) {
    message.date.reset();
    message.dateZone.reset();
    if (!message.dateText)
        return std::nullopt;
    const std::string_view text = *message.dateText;
    t_DateConversion parsed = ParseDateTime(text, CSV_DATE_FORMAT);
    if (parsed.value) {
        message.date = parsed.value;
        return std::nullopt;
    }
    for (const auto parse : {ParseIsoDateTime, ParseMailDate}) {
        if (const std::optional<t_IsoDate> zoned = parse(text)) {
            message.date = zoned->local;
            message.dateZone = zoned->zone;
            return std::nullopt;
        }
    }
    if (const std::optional<TDateTime> numeric = ParseNumericDate(text, order)) {
        message.date = numeric;
        return std::nullopt;
    }
    // A text of the export's own form says which of its parts is wrong; any other, itself.
    const std::string_view trimmed = TrimBlanks(text);
    if (trimmed.size() >= 5 && trimmed[4] == '/' &&
        std::all_of(trimmed.begin(), trimmed.begin() + 4,
                    [](char c) { return c >= '0' && c <= '9'; }))
        return std::move(parsed.error);
    return "'" + std::string(trimmed) + "' is not a date in any form that is read";
}

} // namespace quillmor
