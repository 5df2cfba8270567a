#include "mailbox/DateText.h"

#include "platform/Blanks.h"

#include <cstdlib>

t_DateConversion ParseDateTime(std::string_view text, std::string_view dateFormat) {
    text = TrimBlanks(text);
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

void AppendZone(std::string &out, int secondsEastOfUTC) {
    const int minutes = std::abs(secondsEastOfUTC) / 60;
    const int hours = minutes / 60;
    const char text[6] = {
        secondsEastOfUTC < 0 ? '-' : '+',      static_cast<char>('0' + hours / 10 % 10),
        static_cast<char>('0' + hours % 10),   static_cast<char>('0' + minutes % 60 / 10),
        static_cast<char>('0' + minutes % 10), '\0'};
    out.push_back(' ');
    out.append(text, 5);
}
