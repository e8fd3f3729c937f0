/*
 * Checks the key table and the chords built from it: the count and order of Key values, each key's
 * Carbon code, how keyFromString maps texts to keys, how characterCount counts, and the copy and
 * paste chords that postChord sends through a key synthesizer.
 */
#include <gtest/gtest.h>

#include <set>

#include "common/hotkey/Key.h"
#include "common/hotkey/KeyChords.h"
#include "platform/api/KeySynthesizer.h"
#include "platform/sim/FakeDesktopIO.h"

namespace tralivo {
namespace {

TEST(Key, TableHasEveryCaseInOrderWithDistinctCodes) {
    // 113 entries and 113 distinct codes mean no two keys share a code; the three indexed names
    // pin the order.
    ASSERT_EQ(kKeyCount, 113u);
    std::set<std::uint32_t> codes;
    for (Key key : allKeys()) codes.insert(carbonKeyCode(key));
    EXPECT_EQ(codes.size(), 113u);
    EXPECT_EQ(keyName(allKeys()[26]), "zero");
    EXPECT_EQ(keyName(allKeys()[50]), "command");
    EXPECT_EQ(keyName(allKeys()[112]), "mute");
}

TEST(Key, CodesOfTheTable) {
    struct Case {
        Key key;
        std::uint32_t code;
    };
    // Codes are Carbon virtual key codes, so neighbours in the table need not have neighbouring
    // codes, as keypad7 89 beside keypad8 91 shows.
    const Case cases[] = {
        {Key::a, 0},          {Key::c, 8},          {Key::t, 17},         {Key::v, 9},
        {Key::z, 6},          {Key::zero, 29},      {Key::five, 23},      {Key::nine, 25},
        {Key::quote, 39},     {Key::grave, 50},     {Key::return_, 36},   {Key::command, 55},
        {Key::rightCommand, 54}, {Key::function, 63}, {Key::pageDown, 121}, {Key::leftArrow, 123},
        {Key::f1, 122},       {Key::f16, 106},      {Key::f20, 90},       {Key::keypad7, 89},
        {Key::keypad8, 91},   {Key::keypad9, 92},   {Key::keypadClear, 71}, {Key::keypadPlus, 69},
        {Key::delete_, 51},   {Key::forwardDelete, 117}, {Key::help, 114}, {Key::mute, 74},
    };
    for (const Case& c : cases) EXPECT_EQ(carbonKeyCode(c.key), c.code) << keyName(c.key);
}

TEST(Key, FromStringLowercasesAndAcceptsTheTableTexts) {
    struct Case {
        const char* text;
        std::optional<Key> key;
    };
    // Several texts lead to one key, words, digits and symbols alike, such as "7" and "seven".
    const Case cases[] = {
        {"A", Key::a},
        {"Return", Key::return_},
        {"RETURN", Key::return_},
        {"7", Key::seven},
        {"seven", Key::seven},
        {"\"", Key::quote},
        {"\\", Key::backslash},
        {"\u02CB", Key::grave},
        {"\uFF40", Key::grave},
        {" ", Key::space},
        {"\u2423", Key::space},
        {"\t", Key::tab},
        {"\r", Key::return_},
        {"\u21A9\uFE0E", Key::return_},
        {"\u2B90", Key::return_},
        {"cmd", Key::command},
        {"\uF8FF", Key::command},
        {"alt", Key::option},
        {"CTRL", Key::control},
        {"RightShift", Key::rightShift},
        {"fn", Key::function},
        {"F20", Key::f20},
        {"KeypadClear", Key::keypadClear},
        {"?\u20DD", Key::help},
        {"\U0001F509", Key::volumeDown},
        {"\U0001F507", Key::mute},
        // No match.
        {"", std::nullopt},
        {"ab", std::nullopt},
        {"\u21A9", std::nullopt},  // the arrow without its variation selector is another text
        {"rightbracket", std::nullopt},
        {"keypad10", std::nullopt},
        {"f21", std::nullopt},
    };
    // Matching lowercases the text but is otherwise exact: "ab" and "rightbracket" are no table
    // texts, and the ranges stop at f20 and keypad9.
    for (const Case& c : cases) EXPECT_EQ(keyFromString(c.text), c.key) << '"' << c.text << '"';
}

TEST(Key, CharacterCountIsInGraphemes) {
    // Counts grapheme clusters, not bytes or code points: a base character with a variation
    // selector or a combining mark is one, while "cmd" is three.
    EXPECT_EQ(characterCount(""), 0u);
    EXPECT_EQ(characterCount("t"), 1u);
    EXPECT_EQ(characterCount("\u21A9\uFE0E"), 1u);
    EXPECT_EQ(characterCount("?\u20DD"), 1u);
    EXPECT_EQ(characterCount("\U0001F50A"), 1u);
    EXPECT_EQ(characterCount("cmd"), 3u);
}

TEST(KeyChords, CopyAndPasteCarryShiftInTerminalEmulators) {
    // Terminal emulators get shift added to control for both chords; ordinary applications get
    // control alone.
    EXPECT_EQ(copyChord(TargetApplicationKind::ordinary), (KeyChord{Key::c, kModifierControl}));
    EXPECT_EQ(pasteChord(TargetApplicationKind::ordinary), (KeyChord{Key::v, kModifierControl}));
    EXPECT_EQ(copyChord(TargetApplicationKind::terminalEmulator),
              (KeyChord{Key::c, kModifierControl | kModifierShift}));
    EXPECT_EQ(pasteChord(TargetApplicationKind::terminalEmulator),
              (KeyChord{Key::v, kModifierControl | kModifierShift}));

    sim::FakeKeySynthesizer keys;
    // postChord returns true and the fake logs one press: code 9, the v key from the table, with
    // control and shift.
    EXPECT_TRUE(postChord(keys, pasteChord(TargetApplicationKind::terminalEmulator)));
    EXPECT_EQ(keys.log, (std::vector<sim::FakeKeySynthesizer::Press>{{9, kModifierControl | kModifierShift}}));
    // A synthesizer whose posts fail makes postChord report false.
    keys.failPosts = true;
    EXPECT_FALSE(postChord(keys, copyChord(TargetApplicationKind::ordinary)));
}

}  // namespace
}  // namespace tralivo
