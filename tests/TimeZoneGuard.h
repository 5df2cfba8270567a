#pragma once
// Sets TZ for the length of a test, so that zone offsets do not depend on the machine.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

class TimeZoneGuard {
public:
    explicit TimeZoneGuard(const char *zone) {
        if (const char *old = std::getenv("TZ"))
            previous = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZoneGuard() {
        if (previous)
            setenv("TZ", previous->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    TimeZoneGuard(const TimeZoneGuard &) = delete;
    TimeZoneGuard &operator=(const TimeZoneGuard &) = delete;

private:
    std::optional<std::string> previous;
};

// POSIX rules, so that no time zone database is needed.
inline constexpr const char *NEW_YORK = "EST5EDT,M3.2.0,M11.1.0";
inline constexpr const char *BERLIN = "CET-1CEST,M3.5.0,M10.5.0/3";
