/*
 * Checks click counting and the reading of double-click settings. A table of press and release
 * sequences runs through one ClickCounter set to a 400 ms limit and a distance of 5, and every
 * returned count is compared with the expected list. Blob builds XSETTINGS byte streams in either
 * byte order, so parseXSettings can be fed valid, malformed and truncated input.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/linux/x11input/ClickCounter.h"

namespace tralivo::native {
namespace {

struct Action {
    bool isPress;
    int button;
    std::uint32_t timeMs;
    Point at;
};
// The defaults put each action at the same point with the first button, so a case spells out only
// what differs; a release carries time 0 because release takes no time.
Action down(std::uint32_t t, Point at = {100, 100}, int button = 1) { return {true, button, t, at}; }
Action up(Point at = {100, 100}, int button = 1) { return {false, button, 0, at}; }

struct CountCase {
    std::string name;
    std::vector<Action> actions;
    std::vector<int> counts;  // one per action
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class ClickCounting : public ::testing::TestWithParam<CountCase> {};

// All actions of a case go through one counter, so what each case checks is the state carried from
// one action to the next.
TEST_P(ClickCounting, CountsLikeTheToolkit) {
    ClickCounter counter(ClickSettings{400, 5});
    std::vector<int> counts;
    for (const Action& a : GetParam().actions)
        counts.push_back(a.isPress ? counter.press(a.button, a.timeMs, a.at) : counter.release(a.button, a.at));
    EXPECT_EQ(counts, GetParam().counts);
}

// Worked cases with the 400 ms limit: a press 400 ms after the last counts 2 but one 401 ms after
// counts 1. Against distance 5, a press 6 pixels off restarts, and the wobble of (5, -5) is no
// drag, so each axis is compared on its own. In ServerClockWraps the unsigned difference from
// 0xFFFFFF00 to 0x10 is 272 ms, so the second press counts 2.
INSTANTIATE_TEST_SUITE_P(
    Sequences, ClickCounting,
    ::testing::Values(
        CountCase{"DoubleAndTriple", {down(1000), up(), down(1200), up(), down(1400), up()}, {1, 1, 2, 2, 3, 3}},
        CountCase{"TimeLimitIsInclusive", {down(1000), up(), down(1400), up(), down(1801), up()}, {1, 1, 2, 2, 1, 1}},
        CountCase{"TooFarApart",
                  {down(1000), up(), down(1100, {106, 100}), up({106, 100}), down(1200, {106, 105}),
                   up({106, 105})},
                  {1, 1, 1, 1, 2, 2}},
        CountCase{"DragReleaseIsZeroAndEndsTheSequence",
                  {down(1000), up({106, 100}), down(1100), up(), down(1200), up()},
                  {1, 0, 1, 1, 2, 2}},
        CountCase{"SmallWobbleIsNoDrag", {down(1000), up({105, 95})}, {1, 1}},
        CountCase{"OtherButtonBreaksTheSequence",
                  {down(1000), up(), down(1100, {100, 100}, 3), up({100, 100}, 3), down(1200), up()},
                  {1, 1, 1, 1, 1, 1}},
        CountCase{"ServerClockWraps", {down(0xFFFFFF00u), up(), down(0x00000010u), up()}, {1, 1, 2, 2}}),
    [](const auto& info) { return info.param.name; });

// An XSETTINGS blob: byte order, serial, count, then the settings.
class Blob {
public:
    // Writes the byte-order byte, three zero pad bytes, serial 7, then a zero count whose offset
    // is kept so that bump can rewrite it after each setting.
    explicit Blob(bool bigEndian) : big_(bigEndian) {
        bytes.push_back(bigEndian ? 1 : 0);
        bytes.insert(bytes.end(), 3, 0);
        u32(7);
        countAt_ = bytes.size();
        u32(0);
    }
    Blob& integer(const std::string& name, std::int32_t value) {
        header(0, name);
        u32(static_cast<std::uint32_t>(value));
        return bump();
    }
    Blob& text(const std::string& name, const std::string& value) {
        header(1, name);
        u32(value.size());
        bytes.insert(bytes.end(), value.begin(), value.end());
        pad();
        return bump();
    }
    std::vector<unsigned char> bytes;

private:
    // Writes the common setting header: the type (0 integer, 1 string), a zero byte, the name
    // length in 16 bits, the name padded to four bytes, and a zero last-change serial.
    void header(unsigned char type, const std::string& name) {
        bytes.push_back(type);
        bytes.push_back(0);
        u16(name.size());
        bytes.insert(bytes.end(), name.begin(), name.end());
        pad();
        u32(0);
    }
    // Rewrites the four count bytes in place in the blob's byte order; after three settings a
    // big-endian blob holds 0,0,0,3 at countAt_.
    Blob& bump() {
        ++count_;
        for (int i = 0; i < 4; ++i)
            bytes[countAt_ + i] = big_ ? (count_ >> (8 * (3 - i))) & 0xFF : (count_ >> (8 * i)) & 0xFF;
        return *this;
    }
    void u16(std::uint32_t v) { put(v, 2); }
    void u32(std::uint32_t v) { put(v, 4); }
    // Emits the low n bytes of v, most significant first when big-endian and least significant
    // first otherwise.
    void put(std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) bytes.push_back(big_ ? (v >> (8 * (n - 1 - i))) & 0xFF : (v >> (8 * i)) & 0xFF);
    }
    void pad() {
        while (bytes.size() % 4) bytes.push_back(0);
    }
    bool big_;
    std::size_t countAt_;
    std::uint32_t count_ = 0;
};

TEST(XSettings, ReadsDoubleClickSettingsInEitherByteOrderAndSkipsTheRest) {
    for (bool big : {false, true}) {
        Blob blob(big);
        blob.text("Net/ThemeName", "Adwaita").integer("Net/DoubleClickTime", 250).integer("Gtk/CursorThemeSize", 24);
        blob.integer("Net/DoubleClickDistance", 3);
        EXPECT_EQ(parseXSettings(blob.bytes), (ClickSettings{250, 3})) << "big endian: " << big;
    }
}

TEST(XSettings, MalformedOrSenselessInputKeepsTheDefaults) {
    EXPECT_EQ(parseXSettings({}), ClickSettings{});
    // The byte-order byte of these twelve bytes is neither of the two values Blob writes, so the
    // defaults stay.
    EXPECT_EQ(parseXSettings({7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), ClickSettings{});

    Blob blob(false);
    blob.integer("Net/DoubleClickTime", -5).integer("Net/DoubleClickDistance", 2);
    // Only the negative time is dropped; the valid distance is still taken. Together with the next
    // case this shows the defaults are 400 and 5.
    EXPECT_EQ(parseXSettings(blob.bytes), (ClickSettings{400, 2}));

    // Cut off in the middle of a setting: what came before still counts.
    Blob cut(false);
    cut.integer("Net/DoubleClickTime", 300).text("Net/ThemeName", "Adwaita");
    // Dropping six bytes cuts into the padded "Adwaita" value, leaving the string setting
    // incomplete.
    cut.bytes.resize(cut.bytes.size() - 6);
    EXPECT_EQ(parseXSettings(cut.bytes), (ClickSettings{300, 5}));
}

}  // namespace
}  // namespace tralivo::native
