#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tralivo {

// The keys a trigger can name and the chords the agent synthesises, in their
// fixed order. The codes are the virtual key codes of the key table (those of
// a US keyboard on the Mac); the Linux backends map them to keysyms.
// `return` and `delete` are C++ keywords, hence the trailing underscore.
enum class Key : std::uint8_t {
    a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r, s, t, u, v, w, x, y, z,
    zero, one, two, three, four, five, six, seven, eight, nine,
    period, quote, rightBracket, semicolon, slash, backslash, comma, equal, grave, leftBracket, minus,
    space, tab, return_,
    command, rightCommand, option, rightOption, control, rightControl, shift, rightShift, function,
    capsLock, pageUp, pageDown, home, end, upArrow, rightArrow, downArrow, leftArrow,
    f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20,
    keypad0, keypad1, keypad2, keypad3, keypad4, keypad5, keypad6, keypad7, keypad8, keypad9,
    keypadClear, keypadDecimal, keypadDivide, keypadEnter, keypadEquals, keypadMinus, keypadMultiply,
    keypadPlus,
    escape, delete_, forwardDelete, help, volumeUp, volumeDown, mute,
};

inline constexpr std::size_t kKeyCount = static_cast<std::size_t>(Key::mute) + 1;

// Every key, in order.
const std::array<Key, kKeyCount>& allKeys();

// The key's virtual key code.
std::uint32_t carbonKeyCode(Key key);

// The key's case name ("a", "rightBracket", "return"), for diagnostics.
std::string_view keyName(Key key);

// The key a text names: lowercased first, then compared with the accepted
// texts of the key table. Nothing when no text matches.
std::optional<Key> keyFromString(std::string_view text);

// The number of user-perceived characters (grapheme clusters) of a UTF-8 text:
// "↩︎" (an arrow and a variation selector) counts as one.
std::size_t characterCount(std::string_view text);

}  // namespace tralivo
