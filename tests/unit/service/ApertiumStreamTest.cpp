#include <gtest/gtest.h>

#include "service/engine/ApertiumStream.h"

namespace tralivo::service {
namespace {

TEST(ApertiumStream, DeformatsPlainText) {
    struct Case {
        const char* input;
        const char* stream;
    };
    const Case cases[] = {
        {"The house is small.", "The house is small.[]"},
        // Every character the stream reserves is escaped, so none is taken for markup.
        {"a^b$c/d<e>f{g}h[i]j\\k@l", "a\\^b\\$c\\/d\\<e\\>f\\{g\\}h\\[i\\]j\\\\k\\@l[]"},
        // Line breaks and tabs become blanks the engine carries through.
        {"one\ntwo\r\n\tthree", "one[\\n]two[\\r\\n\\t]three[]"},
        {"", "[]"},
    };
    for (const Case& c : cases) EXPECT_EQ(deformat(c.input, TextFormat::Text), c.stream) << c.input;
    // NUL ends a request on the pipeline: it never gets through.
    EXPECT_EQ(deformat(std::string_view("a\0b", 3), TextFormat::Text), "ab[]");
}

TEST(ApertiumStream, PlainTextSurvivesTheRoundTrip) {
    for (std::string text : {"The house is small.", "x^$/<>{}[]\\@y", "line one\n\nline two\ttab\r\n", "  spaced  ",
                             "[not a blank] and \\n literally", "Ça coûte 5 € — ok?"}) {
        EXPECT_EQ(reformat(deformat(text, TextFormat::Text), TextFormat::Text), text);
    }
}

TEST(ApertiumStream, ReformatsEngineOutput) {
    // What a pipeline gives back: escaped characters, the blanks it kept,
    // word-bound blanks of other deformatters, and the final empty blank.
    EXPECT_EQ(reformat("La casa es peque\\/a.[\\n]Fin[[t:b:x]]al[]", TextFormat::Text), "La casa es peque/a.\nFinal");
    // An unclosed bracket is text, not a blank.
    EXPECT_EQ(reformat("a [b", TextFormat::Text), "a [b");
}

TEST(ApertiumStream, HtmlKeepsMarkupAndEntities) {
    const char* html =
        "<p class=\"x>y\">Tom &amp; Jerry&nbsp;&eacute;t&#233;</p><!-- a > b --><script>if (a<b) x();</script>"
        "<STYLE>p>b{}</STYLE>\n<br/>";
    std::string stream = deformat(html, TextFormat::Html);
    // Markup goes through as blanks; text is decoded for the engine.
    EXPECT_EQ(stream,
              "[\\<p class=\"x\\>y\"\\>]Tom & Jerry\xC2\xA0[&eacute;]t\xC3\xA9"
              "[\\<\\/p\\>\\<!-- a \\> b --\\>\\<script\\>if (a\\<b) x();\\<\\/script\\>\\<STYLE\\>p\\>b\\{\\}\\<\\/STYLE\\>\\n\\<br\\/\\>][]");
    // Text is escaped again on the way out; markup and unknown entities come back verbatim.
    EXPECT_EQ(reformat(stream, TextFormat::Html),
              "<p class=\"x>y\">Tom &amp; Jerry\xC2\xA0&eacute;t\xC3\xA9</p><!-- a > b --><script>if (a<b) x();</script>"
              "<STYLE>p>b{}</STYLE>\n<br/>");
    // A bare ampersand and an unterminated tag do not derail it.
    EXPECT_EQ(reformat(deformat("a & b <i", TextFormat::Html), TextFormat::Html), "a &amp; b <i");
}

TEST(ApertiumStream, HtmlBlocksEndSentencesInlineTagsDoNot) {
    struct Case {
        const char* html;
        const char* stream;
    };
    const Case cases[] = {
        {"<p>Big</p><p>house</p>", "[\\<p\\>]Big.[tralivo-stop][\\<\\/p\\>\\<p\\>]house[\\<\\/p\\>][]"},
        {"<td>red</td>\n<TD class=a>car</TD>", "[\\<td\\>]red.[tralivo-stop][\\<\\/td\\>\\n\\<TD class=a\\>]car[\\<\\/TD\\>][]"},
        {"one<br/>two", "one.[tralivo-stop][\\<br\\/\\>]two[]"},
        {"<h1>Title</h1>Text", "[\\<h1\\>]Title.[tralivo-stop][\\<\\/h1\\>]Text[]"},
        // A sentence already ended needs no stop.
        {"<li>Done.</li><li>Next</li>", "[\\<li\\>]Done.[\\<\\/li\\>\\<li\\>]Next[\\<\\/li\\>][]"},
        // Inline markup stays inside the sentence.
        {"The <b>red</b> <a href=x>house</a>", "The [\\<b\\>]red[\\<\\/b\\>] [\\<a href=x\\>]house[\\<\\/a\\>][]"},
    };
    for (const Case& c : cases) {
        std::string stream = deformat(c.html, TextFormat::Html);
        EXPECT_EQ(stream, c.stream) << c.html;
        EXPECT_EQ(reformat(stream, TextFormat::Html), c.html) << c.html;
    }
    // The engine's answer: the added stops go, the text's own stay.
    EXPECT_EQ(reformat("[\\<p\\>]Grande .[tralivo-stop][\\<\\/p\\>\\<p\\>]Casa.[\\<\\/p\\>][]", TextFormat::Html),
              "<p>Grande </p><p>Casa.</p>");
}

TEST(ApertiumStream, ValidatesUtf8) {
    EXPECT_TRUE(isValidUtf8("plain"));
    EXPECT_TRUE(isValidUtf8("caf\xC3\xA9 \xF0\x9F\x98\x80"));
    for (const char* bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF", "a\x80"}) {
        EXPECT_FALSE(isValidUtf8(bad)) << bad;
    }
}

}  // namespace
}  // namespace tralivo::service
