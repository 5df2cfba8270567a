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

std::optional<std::string> ReadMessageDate(t_Message &message) {
    message.date.reset();
    message.dateZone.reset();
    if (!message.dateText)
        return std::nullopt;
    t_DateConversion parsed = ParseDateTime(*message.dateText, CSV_DATE_FORMAT);
    if (parsed.value) {
        message.date = parsed.value;
        return std::nullopt;
    }
    if (const std::optional<t_IsoDate> iso = ParseIsoDateTime(*message.dateText)) {
        message.date = iso->local;
        message.dateZone = iso->zone;
        return std::nullopt;
    }
    return std::move(parsed.error);
}

} // namespace quillmor
