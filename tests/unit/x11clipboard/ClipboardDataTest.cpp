/*
 * Tests the conversions in ClipboardData: UTF-8 to and from Latin-1 for the STRING target, packing
 * property bytes into Xlib units and back, either whole or from an offset, and telling meta
 * targets from content targets.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/linux/x11clipboard/ClipboardData.h"

namespace tralivo::native::clipboard {
namespace {

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(ClipboardData, Latin1ForTheStringTargetReplacesWhatItCannotHold) {
    struct Case {
        const char* name;
        std::string utf8;
        std::string latin1;
    };
    // Each character Latin-1 cannot hold, and each broken or overlong sequence, becomes one '?'. A
    // cut-off sequence does not swallow the byte after it.
    const Case cases[] = {
        {"ASCII and Latin-1", "caf\xC3\xA9 \xC3\xBF", "caf\xE9 \xFF"},
        {"beyond Latin-1", "\xE2\x82\xAC and \xF0\x9F\x98\x80", "? and ?"},
        {"cut off at the end", "ab\xC3", "ab?"},
        {"cut off before another character", "\xE2\x82" "x", "?x"},
        {"stray continuation byte", "a\x80" "b", "a?b"},
        {"overlong form", "\xC0\xAF", "?"},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8ToLatin1(bytes(c.utf8)), bytes(c.latin1)) << c.name;
    EXPECT_EQ(latin1ToUtf8(bytes("caf\xE9 \xFF")), "caf\xC3\xA9 \xC3\xBF");
}

// Format-32 data is four bytes an item on the wire and a C long an item in
// Xlib; pieces of an INCR transfer are cut from the wire form.
TEST(ClipboardData, Format32DataSurvivesXlibUnitsWholeAndInPieces) {
    PropertyValue value{4, 32, {}};
    for (std::uint32_t v : {1u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        std::uint8_t b[4];
        // Items are laid down in native byte order, and the round trip must return these exact
        // bytes.
        std::memcpy(b, &v, 4);
        value.data.insert(value.data.end(), b, b + 4);
    }
    // Twelve bytes in format 32 give three items, the top value included.
    XlibData whole = toXlibUnits(value, 0, value.data.size());
    EXPECT_EQ(whole.elements, 3);
    EXPECT_EQ(fromXlibUnits(whole.pointer, whole.elements, 32), value.data);

    // Offset and length are in bytes, so bytes 4 to 11 give the last two items.
    XlibData piece = toXlibUnits(value, 4, 8);
    EXPECT_EQ(piece.elements, 2);
    EXPECT_EQ(fromXlibUnits(piece.pointer, piece.elements, 32), Bytes(value.data.begin() + 4, value.data.end()));

    PropertyValue text{31, 8, bytes("hello")};
    // In format 8 each byte is one item, so offset 3 with length 2 gives "lo".
    XlibData tail = toXlibUnits(text, 3, 2);
    EXPECT_EQ(fromXlibUnits(tail.pointer, tail.elements, 8), bytes("lo"));
}

TEST(ClipboardData, MetaTargetsHoldNoContent) {
    for (const char* meta : {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE", "INSERT_SELECTION"})
        EXPECT_TRUE(isMetaTarget(meta)) << meta;
    for (const char* content : {"UTF8_STRING", "text/html", "image/png"}) EXPECT_FALSE(isMetaTarget(content)) << content;
}

}  // namespace
}  // namespace tralivo::native::clipboard
