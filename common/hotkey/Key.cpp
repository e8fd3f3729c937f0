/*
 * Keeps one table row per Key, giving its case name, virtual key code and accepted texts, and
 * answers lookups from it. A lookup by Key indexes the table directly; a lookup from text
 * lowercases it and scans every row in order. characterCount counts grapheme clusters with an ICU
 * break iterator, so callers can tell a single visible key symbol from a word. allKeys lists every
 * enum value in order.
 */
#include "common/hotkey/Key.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace tralivo {
namespace {

struct KeyRow {
    // Must equal the row's position: row() indexes the table by this value without checking it.
    Key key;
    // The case name keyName returns, in mixed case such as "rightBracket"; keyFromString matches
    // only the texts.
    std::string_view name;
    std::uint32_t code;
    // The texts are literals; the list itself must own its elements (an
    // initializer_list member would point into a temporary array).
    std::vector<std::string_view> texts;
};

// The key table: case, virtual key code, accepted (lower-case) texts.
const std::vector<KeyRow>& keyTable() {
    // Initialised once, on the first call. Rows must follow the enum order exactly, and each
    // accepted text must already be lower-case after root-locale lowercasing, or keyFromString can
    // never match it. A text listed in two rows would always resolve to the earlier row.
    static const std::vector<KeyRow> table = {
        {Key::a, "a", 0, {"a"}},
        {Key::b, "b", 11, {"b"}},
        {Key::c, "c", 8, {"c"}},
        {Key::d, "d", 2, {"d"}},
        {Key::e, "e", 14, {"e"}},
        {Key::f, "f", 3, {"f"}},
        {Key::g, "g", 5, {"g"}},
        {Key::h, "h", 4, {"h"}},
        {Key::i, "i", 34, {"i"}},
        {Key::j, "j", 38, {"j"}},
        {Key::k, "k", 40, {"k"}},
        {Key::l, "l", 37, {"l"}},
        {Key::m, "m", 46, {"m"}},
        {Key::n, "n", 45, {"n"}},
        {Key::o, "o", 31, {"o"}},
        {Key::p, "p", 35, {"p"}},
        {Key::q, "q", 12, {"q"}},
        {Key::r, "r", 15, {"r"}},
        {Key::s, "s", 1, {"s"}},
        {Key::t, "t", 17, {"t"}},
        {Key::u, "u", 32, {"u"}},
        {Key::v, "v", 9, {"v"}},
        {Key::w, "w", 13, {"w"}},
        {Key::x, "x", 7, {"x"}},
        {Key::y, "y", 16, {"y"}},
        {Key::z, "z", 6, {"z"}},
        {Key::zero, "zero", 29, {"zero", "0"}},
        {Key::one, "one", 18, {"one", "1"}},
        {Key::two, "two", 19, {"two", "2"}},
        {Key::three, "three", 20, {"three", "3"}},
        {Key::four, "four", 21, {"four", "4"}},
        {Key::five, "five", 23, {"five", "5"}},
        {Key::six, "six", 22, {"six", "6"}},
        {Key::seven, "seven", 26, {"seven", "7"}},
        {Key::eight, "eight", 28, {"eight", "8"}},
        {Key::nine, "nine", 25, {"nine", "9"}},
        {Key::period, "period", 47, {"period", "."}},
        {Key::quote, "quote", 39, {"quote", "\""}},
        {Key::rightBracket, "rightBracket", 30, {"]"}},
        {Key::semicolon, "semicolon", 41, {";", "semicolon"}},
        {Key::slash, "slash", 44, {"slash", "/"}},
        {Key::backslash, "backslash", 42, {"\\", "backslash"}},
        {Key::comma, "comma", 43, {"comma", ","}},
        {Key::equal, "equal", 24, {"equal", "="}},
        {Key::grave, "grave", 50, {"grave", "`", "\u02CB", "\uFF40"}},
        {Key::leftBracket, "leftBracket", 33, {"["}},
        {Key::minus, "minus", 27, {"minus", "-"}},
        {Key::space, "space", 49, {"space", " ", "\u2423"}},
        {Key::tab, "tab", 48, {"tab", "\t", "\u21E5"}},
        {Key::return_, "return", 36, {"return", "\r", "\u21A9\uFE0E", "\u23CE", "\u2B90"}},
        {Key::command, "command", 55, {"command", "cmd", "\u2318", "\uF8FF"}},
        {Key::rightCommand, "rightCommand", 54, {"rightcommand"}},
        {Key::option, "option", 58, {"option", "\u2325", "alt"}},
        {Key::rightOption, "rightOption", 61, {"rightoption"}},
        {Key::control, "control", 59, {"control", "\u2303", "ctrl"}},
        {Key::rightControl, "rightControl", 62, {"rightcontrol"}},
        {Key::shift, "shift", 56, {"shift", "\u21E7"}},
        {Key::rightShift, "rightShift", 60, {"rightshift"}},
        {Key::function, "function", 63, {"function", "fn"}},
        {Key::capsLock, "capsLock", 57, {"capslock", "\u21EA"}},
        {Key::pageUp, "pageUp", 116, {"pageup", "\u21DE"}},
        {Key::pageDown, "pageDown", 121, {"pagedown", "\u21DF"}},
        {Key::home, "home", 115, {"home", "\u2196"}},
        {Key::end, "end", 119, {"end", "\u2198"}},
        {Key::upArrow, "upArrow", 126, {"uparrow", "\u2191"}},
        {Key::rightArrow, "rightArrow", 124, {"rightarrow", "\u2192"}},
        {Key::downArrow, "downArrow", 125, {"downarrow", "\u2193"}},
        {Key::leftArrow, "leftArrow", 123, {"leftarrow", "\u2190"}},
        {Key::f1, "f1", 122, {"f1"}},
        {Key::f2, "f2", 120, {"f2"}},
        {Key::f3, "f3", 99, {"f3"}},
        {Key::f4, "f4", 118, {"f4"}},
        {Key::f5, "f5", 96, {"f5"}},
        {Key::f6, "f6", 97, {"f6"}},
        {Key::f7, "f7", 98, {"f7"}},
        {Key::f8, "f8", 100, {"f8"}},
        {Key::f9, "f9", 101, {"f9"}},
        {Key::f10, "f10", 109, {"f10"}},
        {Key::f11, "f11", 103, {"f11"}},
        {Key::f12, "f12", 111, {"f12"}},
        {Key::f13, "f13", 105, {"f13"}},
        {Key::f14, "f14", 107, {"f14"}},
        {Key::f15, "f15", 113, {"f15"}},
        {Key::f16, "f16", 106, {"f16"}},
        {Key::f17, "f17", 64, {"f17"}},
        {Key::f18, "f18", 79, {"f18"}},
        {Key::f19, "f19", 80, {"f19"}},
        {Key::f20, "f20", 90, {"f20"}},
        {Key::keypad0, "keypad0", 82, {"keypad0"}},
        {Key::keypad1, "keypad1", 83, {"keypad1"}},
        {Key::keypad2, "keypad2", 84, {"keypad2"}},
        {Key::keypad3, "keypad3", 85, {"keypad3"}},
        {Key::keypad4, "keypad4", 86, {"keypad4"}},
        {Key::keypad5, "keypad5", 87, {"keypad5"}},
        {Key::keypad6, "keypad6", 88, {"keypad6"}},
        {Key::keypad7, "keypad7", 89, {"keypad7"}},
        {Key::keypad8, "keypad8", 91, {"keypad8"}},
        {Key::keypad9, "keypad9", 92, {"keypad9"}},
        {Key::keypadClear, "keypadClear", 71, {"\u2327", "keypadclear"}},
        {Key::keypadDecimal, "keypadDecimal", 65, {"keypaddecimal"}},
        {Key::keypadDivide, "keypadDivide", 75, {"keypaddivide"}},
        {Key::keypadEnter, "keypadEnter", 76, {"keypadenter"}},
        {Key::keypadEquals, "keypadEquals", 81, {"keypadequals"}},
        {Key::keypadMinus, "keypadMinus", 78, {"keypadminus"}},
        {Key::keypadMultiply, "keypadMultiply", 67, {"keypadmultiply"}},
        {Key::keypadPlus, "keypadPlus", 69, {"keypadplus"}},
        {Key::escape, "escape", 53, {"escape", "\u238B"}},
        {Key::delete_, "delete", 51, {"delete", "\u232B"}},
        {Key::forwardDelete, "forwardDelete", 117, {"forwarddelete", "\u2326"}},
        {Key::help, "help", 114, {"help", "?\u20DD"}},
        {Key::volumeUp, "volumeUp", 72, {"volumeup", "\U0001F50A"}},
        {Key::volumeDown, "volumeDown", 73, {"\U0001F509", "volumedown"}},
        {Key::mute, "mute", 74, {"mute", "\U0001F507"}},
    };
    return table;
}

// No bounds check: a Key value outside 0 to kKeyCount-1 would index past the table.
const KeyRow& row(Key key) { return keyTable()[static_cast<std::size_t>(key)]; }

// Lowercases with the root locale, so the result does not depend on the system locale; for example
// "Cmd" becomes "cmd" and then matches the command row.
std::string lowercased(std::string_view text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace

const std::array<Key, kKeyCount>& allKeys() {
    // Fills positions 0 to kKeyCount-1 by casting each index, which relies on the enum running
    // from zero with no gaps.
    static const std::array<Key, kKeyCount> keys = [] {
        std::array<Key, kKeyCount> all{};
        for (std::size_t i = 0; i < kKeyCount; ++i) all[i] = static_cast<Key>(i);
        return all;
    }();
    return keys;
}

std::uint32_t carbonKeyCode(Key key) { return row(key).code; }

std::string_view keyName(Key key) { return row(key).name; }

std::optional<Key> keyFromString(std::string_view text) {
    // Empty text is rejected before any ICU work.
    if (text.empty()) return std::nullopt;
    std::string lower = lowercased(text);
    // Linear scan over every row and text, taking the first match in table order; for example "1"
    // stops at the one row and "ctrl" at the control row.
    for (const KeyRow& r : keyTable()) {
        for (std::string_view accepted : r.texts) {
            if (accepted == lower) return r.key;
        }
    }
    return std::nullopt;
}

std::size_t characterCount(std::string_view text) {
    // Empty text counts as zero characters.
    if (text.empty()) return 0;
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
    UErrorCode status = U_ZERO_ERROR;
    // A character break iterator for the root locale. If it cannot be created, the count falls
    // back to code points, which counts a symbol followed by a variation selector as two.
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) return static_cast<std::size_t>(u.countChar32());
    it->setText(u);
    std::size_t count = 0;
    // next() returns each boundary after the start of the text, so the number of boundaries before
    // DONE equals the number of clusters; "ab" gives boundaries 1 and 2, hence a count of 2.
    for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) ++count;
    return count;
}

}  // namespace tralivo
