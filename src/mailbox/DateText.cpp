/*
 * Splits a UTC offset into sign and whole minutes, giving them as zone text or as a number.
 */
#include "mailbox/DateText.h"

#include <cstdlib>

namespace quillmor {

void AppendZone(std::string &out, int secondsEastOfUTC) {
    const int minutes = std::abs(secondsEastOfUTC) / 60;
    const int hours = minutes / 60;
    // For -12600, minutes is 210 and hours 3, giving "-0330"; the last digit needs no % 60, since
    // 60 is a multiple of 10.
    const char text[6] = {
        secondsEastOfUTC < 0 ? '-' : '+',      static_cast<char>('0' + hours / 10 % 10),
        static_cast<char>('0' + hours % 10),   static_cast<char>('0' + minutes % 60 / 10),
        static_cast<char>('0' + minutes % 10), '\0'};
    out.push_back(' ');
    out.append(text, 5);
}

int ZoneMinutes(int secondsEastOfUTC) {
    const int minutes = std::abs(secondsEastOfUTC) / 60;
    return secondsEastOfUTC < 0 ? -minutes : minutes;
}

} // namespace quillmor
