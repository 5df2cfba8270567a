#pragma once
// Sets TZ for the length of a test, so that zone offsets do not depend on the machine.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace timezoneguard {
inline void SetZone(const char *zone) {
#if defined(_WIN32)
    _putenv_s("TZ", zone ? zone : ""); // an empty value removes it
#else
    if (zone)
        setenv("TZ", zone, 1);
    else
        unsetenv("TZ");
#endif
    tzset();
}
} // namespace timezoneguard

class TimeZoneGuard {
public:
    explicit TimeZoneGuard(const char *zone) {
        if (const char *old = std::getenv("TZ"))
            previous = old;
        timezoneguard::SetZone(zone);
    }
    ~TimeZoneGuard() {
        timezoneguard::SetZone(previous ? previous->c_str() : nullptr);
    }
    TimeZoneGuard(const TimeZoneGuard &) = delete;
    TimeZoneGuard &operator=(const TimeZoneGuard &) = delete;

private:
    std::optional<std::string> previous;
};

// POSIX rules, so that no time zone database is needed.
inline constexpr const char *NEW_YORK = "EST5EDT,M3.2.0,M11.1.0";
inline constexpr const char *BERLIN = "CET-1CEST,M3.5.0,M10.5.0/3";
// New York's standard time all year, for tests of layout rather than of zones: every system's
// C library reads it alike (Windows' takes summer-time rules from its own settings, not TZ).
inline constexpr const char *NO_SUMMER_TIME = "EST5";
