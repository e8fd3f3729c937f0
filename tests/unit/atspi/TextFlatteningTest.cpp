/*
 * Exercises appendFlattened through a helper that seeds the output with earlier text, records
 * every character offset the embedded-object callback is asked about, and returns the text, its
 * UTF-16 unit count and the per-character unit offsets. Cases cover unit counting, embedded
 * objects replaced inline or set apart as blocks, unresolved objects, and malformed input.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/atspi/TextFlattening.h"

namespace tralivo::native::atspi {
namespace {

const std::string kObject = "\xEF\xBF\xBC";  // U+FFFC

struct Flattened {
    std::string text;
    long units = 0;
    // The unit position of each input character, plus one final entry for the end.
    std::vector<long> offsets;
    std::vector<int> asked;  // the character offsets embedded objects were asked for
};

// start is the character offset of the text's first character, passed on to the callback; units
// starts at before's byte size, which matches UTF-16 units only for ASCII.
Flattened flatten(std::string_view text, int start, std::map<int, EmbeddedText> objects, std::string before = {}) {
    Flattened f;
    f.text = before;
    f.units = static_cast<long>(before.size());
    appendFlattened(
        text, start,
        [&](int offset) -> std::optional<EmbeddedText> {
            f.asked.push_back(offset);
            auto it = objects.find(offset);
            if (it == objects.end()) return std::nullopt;
            return it->second;
        },
        f.text, f.units, &f.offsets);
    return f;
}

TEST(TextFlattening, CountsUtf16UnitsAndMapsEveryCharacterOffset) {
    // "é" is one unit, "𝄞" (outside the BMP) two.
    Flattened f = flatten("a\xC3\xA9\xF0\x9D\x84\x9E" "b", 0, {});
    EXPECT_EQ(f.text, "a\xC3\xA9\xF0\x9D\x84\x9E" "b");
    EXPECT_EQ(f.units, 5);
    // a at 0, the two-byte character at 1, the one outside the BMP at 2 taking two units, b at 4,
    // end at 5.
    EXPECT_EQ(f.offsets, (std::vector<long>{0, 1, 2, 4, 5}));
}

TEST(TextFlattening, EmbeddedObjectsAreReplacedInlineOrSetApartAsBlocks) {
    struct Case {
        const char* name;
        std::string text;
        std::map<int, EmbeddedText> objects;
        std::string before;
        std::string expected;
    };
    const Case cases[] = {
        {"inline link", "see " + kObject + " now", {{14, {"here", 4, false}}}, "", "see here now"},
        {"block between text", "intro" + kObject + "outro", {{15, {"para", 4, true}}}, "", "intro\npara\noutro"},
        {"block last: no break after", "intro" + kObject, {{15, {"para", 4, true}}}, "", "intro\npara"},
        {"block after a line break", kObject, {{10, {"para", 4, true}}}, "line\n", "line\npara"},
        {"unresolved object is dropped", "a" + kObject + "b", {}, "", "ab"},
    };
    for (const Case& c : cases) {
        // start is 10, so the object after "see " is asked at 14 and the one after "intro" at 15;
        // a block gets a line break before it unless the output already ends with one, and after
        // it only when text follows.
        Flattened f = flatten(c.text, 10, c.objects, c.before);
        EXPECT_EQ(f.text, c.expected) << c.name;
        EXPECT_EQ(f.units, static_cast<long>(c.expected.size())) << c.name;  // all ASCII
    }
}

TEST(TextFlattening, OffsetsAroundAnEmbeddedObjectCountItsText) {
    Flattened f = flatten("x" + kObject + "y", 0, {{1, {"\xF0\x9D\x84\x9E", 2, false}}});
    EXPECT_EQ(f.asked, std::vector<int>{1});
    // The object's text takes two units, so y sits at 1 + 2 = 3 and the end at 4.
    EXPECT_EQ(f.offsets, (std::vector<long>{0, 1, 3, 4}));
}

// The text arrives from another process: a sequence cut off at the end or a
// stray byte is replaced, and nothing past the text is read.
TEST(TextFlattening, MalformedTextIsReplacedNeverOverread) {
    std::string buffer = "ab" + kObject + "tail";
    // The view stops two bytes into the object's sequence: the cut bytes become two replacement
    // sequences, the callback is never asked, and five offsets are kept.
    Flattened cut = flatten(std::string_view(buffer).substr(0, 4), 0, {{2, {"never", 5, false}}});
    EXPECT_TRUE(cut.asked.empty());
    EXPECT_EQ(cut.text, "ab\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(cut.offsets.size(), 5u);

    Flattened stray = flatten("a\x80" "b\xF8", 0, {});
    // Each stray byte is replaced alone, so a, one replacement, b and another give four units.
    EXPECT_EQ(stray.text, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
    EXPECT_EQ(stray.units, 4);
}

}  // namespace
}  // namespace tralivo::native::atspi
