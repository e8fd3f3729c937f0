/*
 * Pins the tagged JSON form of Value written by toTypedJson and read by fromTypedJson and
 * fromTypedJsonText, Value's describe and coercions, and Date's ISO 8601 text and calendar
 * arithmetic. Tag keys such as $date, $data, $real and $dict carry types plain JSON lacks; the
 * tests check round trips, refusal of malformed or overdeep input, and that both date forms read
 * back. Calendar cases are built and read in the local time zone with mktime and localtime_r, so
 * they hold in any zone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/Date.h"
#include "base/Value.h"

namespace tralivo {
namespace {

TEST(Value, TypedJsonRoundTripsEveryType) {
    // A user key that looks like a tag must come back as an ordinary dictionary key, not be read
    // as a date.
    Dictionary nested{{"$date", Value("not a date, a key")}};
    Value v = Array{Value(true), Value(42), Value(2.5), Value("text"), Value(Date{1700000000.25}),
                    Value(Data{{0, 1, 254, 255}}), Value(Dictionary{{"k", Value(Array{})}}), Value(nested)};
    auto json = toTypedJson(v);
    auto back = fromTypedJson(json);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, v);
    // An integer stays an integer, a real stays a real.
    EXPECT_TRUE((*back->asArray())[1].isInteger());
    EXPECT_TRUE((*back->asArray())[2].isReal());
}

TEST(Value, MalformedTypedJsonIsRejected) {
    for (const char* text : {R"({"$date": "yesterday"})", R"({"$data": "***"})", R"({"$date": true})",
                             R"({"$real": "infinite"})", R"({"$dict": [1]})", "null", "[1, null]", "{",
                             "18446744073709551615", R"({"a": [9223372036854775808]})"}) {
        EXPECT_FALSE(fromTypedJsonText(text)) << text;
    }
    // Nesting is bounded: deep enough to be followed down the stack is refused.
    std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_FALSE(fromTypedJsonText(deep));
    std::string fine = std::string(200, '[') + std::string(200, ']');
    EXPECT_TRUE(fromTypedJsonText(fine));
}

TEST(Value, OneReadingForDatesIntegersAndNonFiniteReals) {
    // A date as the store writes it (exact seconds) and as people write it.
    EXPECT_EQ(fromTypedJsonText(R"({"$date": 1781234567.25})"), Value(Date{1781234567.25}));
    // The same instant is accepted written as seconds or as an ISO 8601 string.
    EXPECT_EQ(fromTypedJsonText(R"({"$date": "2026-06-12T03:22:47.25Z"})"), Value(Date{1781234567.25}));
    EXPECT_EQ(fromTypedJsonText("9223372036854775807"), Value(static_cast<long long>(INT64_MAX)));
    // Under $dict, a key like $real is kept as a plain key with an integer value.
    EXPECT_EQ(fromTypedJsonText(R"({"$dict": {"$real": 1}})"), Value(Dictionary{{"$real", Value(1)}}));

    // Both written forms read back exactly, non-finite reals included.
    Value v = Array{Value(Date{1781234567.123456789}), Value(INFINITY), Value(-INFINITY),
                    Value(Dictionary{{"$real", Value("inf")}})};
    for (auto dates : {TypedJsonDates::seconds, TypedJsonDates::iso8601}) {
        auto back = fromTypedJsonText(toTypedJson(v, dates).dump());
        ASSERT_TRUE(back);
        const Array& a = *back->asArray();
        EXPECT_EQ(a[1], Value(INFINITY));
        EXPECT_EQ(a[2], Value(-INFINITY));
        EXPECT_EQ(a[3], v.asArray()->at(3));
        if (dates == TypedJsonDates::seconds) EXPECT_EQ(a[0], v.asArray()->at(0));
        else EXPECT_NEAR(a[0].asDate()->secondsSince1970, 1781234567.123457, 1e-6);
    }
    // Years ISO 8601 cannot write in four digits still read back.
    for (double seconds : {-35'000'000'000.0, -1e15, 1e15}) {
        auto back = fromTypedJsonText(toTypedJson(Value(Date{seconds})).dump());
        ASSERT_TRUE(back && back->isDate()) << seconds;
        EXPECT_NEAR(back->asDate()->secondsSince1970, seconds, 1e-3) << seconds;
    }
    auto nan = fromTypedJsonText(toTypedJson(Value(std::nan(""))).dump());
    ASSERT_TRUE(nan && nan->isReal());
    EXPECT_TRUE(std::isnan(*nan->asReal()));
}

TEST(Value, TextThatIsNotUtf8IsDescribedNotFatal) {
    // An invalid byte is replaced in the description instead of failing.
    EXPECT_EQ(Value(Array{Value("caf\xE9")}).describe(), "(\"caf\xEF\xBF\xBD\")");
}

TEST(Value, CoercionsFollowPropertyListRules) {
    // Nonzero integers read as true and true as 1; a string or a date has no coercion.
    EXPECT_EQ(Value(3).boolLike(), true);
    EXPECT_EQ(Value(0).boolLike(), false);
    EXPECT_EQ(Value(true).integerLike(), 1);
    EXPECT_EQ(Value("1").boolLike(), std::nullopt);
    EXPECT_EQ(Value(Date{}).integerLike(), std::nullopt);
}

TEST(Date, Iso8601RoundTripsAndRejectsNonsense) {
    Date d{1781234567.5};
    EXPECT_EQ(d.iso8601(), "2026-06-12T03:22:47.5Z");
    EXPECT_EQ(Date::parseIso8601(d.iso8601()), d);
    EXPECT_EQ(Date::parseIso8601("2026-06-12T05:22:47.5+02:00"), d);
    // 0.9999999 s rounds up to a whole second, written without a fraction.
    EXPECT_EQ(Date{0.9999999}.iso8601(), "1970-01-01T00:00:01Z");
    Date early = *Date::parseIso8601("0835-01-02T03:04:05Z");
    EXPECT_EQ(early.iso8601(), "0835-01-02T03:04:05Z");
    // Refused: empty, month 13, words, and a date with no time part.
    for (const char* bad : {"", "2026-13-01T00:00:00Z", "tomorrow", "2026-06-12"})
        EXPECT_FALSE(Date::parseIso8601(bad)) << bad;
}

TEST(Date, CalendarArithmeticUsesCalendarUnits) {
    Date start = *Date::parseIso8601("2024-02-29T12:00:00Z");
    // Hours and minutes add exact seconds, even from a leap day.
    EXPECT_NEAR(start.addingCalendar(0, 0, 0, 1).secondsSince1970 - start.secondsSince1970, 3600, 1e-6);
    EXPECT_NEAR(start.addingCalendar(0, 0, 0, 0, 30).secondsSince1970 - start.secondsSince1970, 1800, 1e-6);
}

// Years and months move the date in the calendar of the local time zone; a day
// the target month lacks becomes its last day.
TEST(Date, CalendarYearsAndMonthsKeepTheDayOrTakeTheMonthsLast) {
    // Noon with tm_isdst -1 lets mktime settle daylight saving, so a shift of an hour cannot move
    // the day.
    auto localNoon = [](int year, int month, int day) {
        std::tm t{};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = 12;
        t.tm_isdst = -1;
        return Date{static_cast<double>(mktime(&t))};
    };
    struct Case {
        int y, m, d, addYears, addMonths, addDays;
        int wantY, wantM, wantD;
    };
    // Leap day plus 5, 99 or −5 years lands on 28 February, plus 4 keeps the 29th; month steps
    // clamp to the target's last day; 2024-02-29 plus one year and one day gives 2025-03-01, since
    // the year clamps to the 28th before the day is added.
    const Case cases[] = {
        {2024, 2, 29, 5, 0, 0, 2029, 2, 28},   {2024, 2, 29, 99, 0, 0, 2123, 2, 28},
        {2024, 2, 29, 4, 0, 0, 2028, 2, 29},   {2024, 2, 29, -5, 0, 0, 2019, 2, 28},
        {2024, 1, 31, 0, 1, 0, 2024, 2, 29},   {2023, 12, 31, 0, 2, 0, 2024, 2, 29},
        {2024, 3, 31, 0, -1, 0, 2024, 2, 29},  {2024, 2, 28, 0, 0, 1, 2024, 2, 29},
        {2024, 2, 29, 1, 0, 1, 2025, 3, 1},    {2026, 6, 12, 0, 0, 0, 2026, 6, 12},
    };
    for (const auto& c : cases) {
        Date result = localNoon(c.y, c.m, c.d).addingCalendar(c.addYears, c.addMonths, c.addDays);
        std::time_t t = static_cast<std::time_t>(result.secondsSince1970);
        std::tm local{};
        localtime_r(&t, &local);
        EXPECT_EQ(std::vector<int>({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour}),
                  std::vector<int>({c.wantY, c.wantM, c.wantD, 12}))
            << c.y << "-" << c.m << "-" << c.d << " +" << c.addYears << "y " << c.addMonths << "m " << c.addDays << "d";
    }
}

}  // namespace
}  // namespace tralivo
