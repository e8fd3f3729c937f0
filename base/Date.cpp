#include "base/Date.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <regex>

namespace tralivo {

namespace {

int daysInMonth(long year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 1 && leap ? 29 : kDays[month];
}

}  // namespace

Date Date::addingCalendar(int years, int months, int days, int hours, int minutes) const {
    double whole = std::floor(secondsSince1970);
    double fraction = secondsSince1970 - whole;
    std::time_t t = static_cast<std::time_t>(whole);
    std::tm local{};
    localtime_r(&t, &local);
    // Years and months move the calendar date, keeping the day of the month
    // where the new month has it and taking its last day otherwise: a year
    // after 29 February is 28 February.
    long monthIndex = static_cast<long>(local.tm_year) * 12 + local.tm_mon + static_cast<long>(years) * 12 + months;
    long year = monthIndex >= 0 ? monthIndex / 12 : -((-monthIndex + 11) / 12);
    local.tm_year = static_cast<int>(year);
    local.tm_mon = static_cast<int>(monthIndex - year * 12);
    local.tm_mday = std::min(local.tm_mday, daysInMonth(local.tm_year + 1900, local.tm_mon));
    local.tm_mday += days;
    local.tm_hour += hours;
    local.tm_min += minutes;
    local.tm_isdst = -1;
    std::time_t shifted = mktime(&local);
    if (shifted == static_cast<std::time_t>(-1)) {
        // Outside what the C library can represent: fall back to fixed lengths.
        double s = years * 365.2425 * 86400.0 + months * 30.436875 * 86400.0 + days * 86400.0 +
                   hours * 3600.0 + minutes * 60.0;
        return Date{secondsSince1970 + s};
    }
    return Date{static_cast<double>(shifted) + fraction};
}

std::string Date::iso8601() const {
    // Microsecond precision, rounded once so that 0.9999999 s does not print as ".1000000".
    long long micros = std::llround(secondsSince1970 * 1e6);
    long long whole = micros / 1000000;
    long long fraction = micros % 1000000;
    if (fraction < 0) {
        fraction += 1000000;
        whole -= 1;
    }
    std::time_t t = static_cast<std::time_t>(whole);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char buf[64];
    // Four digits for every year (strftime's %Y gives "835" for 835).
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_hour, utc.tm_min, utc.tm_sec);
    std::string out = buf;
    if (fraction != 0) {
        char frac[16];
        std::snprintf(frac, sizeof frac, ".%06lld", fraction);
        std::string f = frac;
        while (f.back() == '0') f.pop_back();
        out += f;
    }
    return out + "Z";
}

std::optional<Date> Date::parseIso8601(const std::string& text) {
    static const std::regex re(
        R"(^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2})(\.\d+)?)?(Z|[+-]\d{2}:?\d{2})?$)");
    std::smatch m;
    if (!std::regex_match(text, m, re)) return std::nullopt;
    std::tm tm{};
    tm.tm_year = std::stoi(m[1]) - 1900;
    tm.tm_mon = std::stoi(m[2]) - 1;
    tm.tm_mday = std::stoi(m[3]);
    tm.tm_hour = std::stoi(m[4]);
    tm.tm_min = std::stoi(m[5]);
    tm.tm_sec = m[6].matched ? std::stoi(m[6]) : 0;
    if (tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
        tm.tm_sec > 60)
        return std::nullopt;
    double fraction = m[7].matched ? std::stod("0" + m[7].str()) : 0.0;
    double seconds;
    if (!m[8].matched) {
        // No zone: local time, as a user typing a date would mean it.
        tm.tm_isdst = -1;
        std::time_t t = mktime(&tm);
        if (t == static_cast<std::time_t>(-1)) return std::nullopt;
        seconds = static_cast<double>(t);
    } else {
        seconds = static_cast<double>(timegm(&tm));
        std::string zone = m[8];
        if (zone != "Z") {
            int sign = zone[0] == '-' ? -1 : 1;
            std::string digits;
            for (char c : zone)
                if (c >= '0' && c <= '9') digits += c;
            int offset = std::stoi(digits.substr(0, 2)) * 3600 + std::stoi(digits.substr(2, 2)) * 60;
            seconds -= sign * offset;
        }
    }
    return Date{seconds + fraction};
}

}  // namespace tralivo
