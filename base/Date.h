#pragma once

#include <compare>
#include <optional>
#include <string>

namespace tralivo {

// An absolute moment, as seconds since 1970-01-01T00:00:00Z. Sub-second
// precision is kept; the settings store and the bus carry it unchanged.
struct Date {
    double secondsSince1970 = 0;

    static Date fromSecondsSince1970(double s) { return Date{s}; }
    // The reference date some stored values count from (2001-01-01T00:00:00Z).
    static constexpr double referenceDateOffset = 978307200.0;
    double secondsSinceReferenceDate() const { return secondsSince1970 - referenceDateOffset; }

    Date addingSeconds(double s) const { return Date{secondsSince1970 + s}; }

    // Calendar arithmetic in the local time zone (a day is a calendar day,
    // not 86400 s, across a daylight-saving change).
    Date addingCalendar(int years, int months = 0, int days = 0, int hours = 0, int minutes = 0) const;

    // ISO 8601 in UTC, with fractional seconds only when present: 2026-12-12T15:06:32Z.
    std::string iso8601() const;
    // Accepts "YYYY-MM-DDTHH:MM:SS[.fff](Z|±HH:MM)" and the same with a blank instead of "T".
    static std::optional<Date> parseIso8601(const std::string& text);

    auto operator<=>(const Date&) const = default;
};

}  // namespace tralivo
