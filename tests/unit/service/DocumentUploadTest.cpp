// What the document endpoints take from a request and put into a reply's
// headers: the multipart form, the download's file name, the format, the
// text counted against the limit, and the folder documents wait in.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "service/engine/Document.h"
#include "service/engine/DocumentStore.h"
#include "service/engine/DocumentFormat.h"
#include "service/engine/Multipart.h"

namespace tralivo::service {
namespace {

// Parses a body built to hit the edges: text before the first delimiter and after the closing one
// is skipped, the boundary arrives quoted among other parameters, a line that starts like the
// boundary but is shorter stays in the data, header names match in any case, and a delimiter line
// may carry trailing blanks. The CRLF before each delimiter belongs to the delimiter, so the first
// file keeps only the line break its own content ends with.
TEST(Multipart, ReadsFieldsAndFilesAsSent) {
    // A preamble, a quoted boundary, a file whose data holds line breaks and
    // a near-boundary, an escaped quote in a file name, a part without type.
    std::string body =
        "ignored preamble\r\n"
        "--b0und\r\n"
        "Content-Disposition: form-data; name=\"file\"; filename=\"my \\\"notes\\\".txt\"\r\n"
        "Content-Type: text/plain\r\n"
        "\r\n"
        "line one\r\n--b0un\r\nline two\r\n"
        "\r\n--b0und\r\n"
        "content-disposition: form-data; name=source\r\n"
        "\r\n"
        "en\r\n"
        "--b0und  \r\n"
        "Content-Disposition: form-data; name=\"empty\"; filename=\"\"\r\n"
        "\r\n"
        "\r\n"
        "--b0und--\r\n"
        "epilogue";
    auto parts = multipartParts("multipart/form-data; charset=utf-8; boundary=\"b0und\"", body);
    ASSERT_TRUE(parts) << parts.error().message;
    ASSERT_EQ(parts->size(), 3u);
    EXPECT_EQ((*parts)[0].name, "file");
    // The backslash before each quote in the header is undone, so the name holds bare quotes.
    EXPECT_EQ((*parts)[0].fileName, "my \"notes\".txt");
    EXPECT_EQ((*parts)[0].contentType, "text/plain");
    EXPECT_EQ((*parts)[0].data, "line one\r\n--b0un\r\nline two\r\n");
    EXPECT_EQ((*parts)[1].name, "source");
    // fileName is optional: a disposition without filename gives none, while filename="" on the
    // third part gives a present but empty name.
    EXPECT_FALSE((*parts)[1].fileName);
    EXPECT_EQ((*parts)[1].data, "en");
    EXPECT_EQ((*parts)[2].fileName, "");
    EXPECT_EQ((*parts)[2].data, "");
}

// Each case must give an error and no parts at all, never a partial list.
TEST(Multipart, RefusesWhatIsNotAForm) {
    const std::string part = "--x\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue\r\n";
    struct Case {
        const char* what;
        std::string contentType;
        std::string body;
    };
    // Cases use the one-part form in part unless they say otherwise. The junk case drops the
    // part's "--x\r\n" opening with substr(5), so the delimiter is followed by "junk" instead of a
    // line end. The cut case drops the last four bytes, so the data never reaches a delimiter.
    const Case cases[] = {
        {"not multipart", "application/json", part + "--x--"},
        {"no boundary", "multipart/form-data", part + "--x--"},
        {"unclosed quoted boundary", "multipart/form-data; boundary=\"x", part + "--x--"},
        {"boundary never appears", "multipart/form-data; boundary=y", part + "--x--"},
        {"no closing delimiter", "multipart/form-data; boundary=x", part},
        {"cut inside the data", "multipart/form-data; boundary=x", part.substr(0, part.size() - 4)},
        {"headers never end", "multipart/form-data; boundary=x", "--x\r\nContent-Disposition: form-data; name=a"},
        {"part without a name", "multipart/form-data; boundary=x",
         "--x\r\nContent-Disposition: form-data; filename=\"a.txt\"\r\n\r\nv\r\n--x--"},
        {"not form-data", "multipart/form-data; boundary=x", "--x\r\nContent-Disposition: attachment; name=a\r\n\r\nv\r\n--x--"},
        {"header without colon", "multipart/form-data; boundary=x", "--x\r\nContent-Disposition form-data\r\n\r\nv\r\n--x--"},
        {"junk after a delimiter", "multipart/form-data; boundary=x", "--xjunk\r\n" + part.substr(5) + "--x--"},
        {"empty body", "multipart/form-data; boundary=x", ""},
    };
    for (const Case& c : cases) {
        auto parts = multipartParts(c.contentType, c.body);
        EXPECT_FALSE(parts) << c.what;
    }
}

// Folder parts of either slash style are cut to the last segment. Quotes, colons, control
// characters and invalid bytes each become one underscore, and leading dots go. The extension is
// lower-cased and the target code goes before it. An empty stem falls back to "document", and no
// extension means nothing follows "es".
TEST(DocumentNames, DownloadNamesAreSafeInAHeaderAndOnDisk) {
    struct Case {
        std::string uploaded;
        const char* expected;
    };
    const Case cases[] = {
        {"report.docx", "report.es.docx"},
        {"Report.Final.HTML", "Report.Final.es.html"},
        {"C:\\Users\\ana\\My notes.txt", "My notes.es.txt"},
        {"../../etc/passwd.odt", "passwd.es.odt"},
        {"say \"hi\"\r\nX-Injected: 1.txt", "say _hi___X-Injected_ 1.es.txt"},
        {".hidden.txt", "hidden.es.txt"},
        {"...txt", "document.es.txt"},
        {"", "document.es"},
        {"résumé.odt", "résumé.es.odt"},
        {"bad\xff\xfe.txt", "bad__.es.txt"},
        {"tab\there\x7f\xc2\x85.htm", "tab_here__.es.htm"},
        {std::string(300, 'a') + ".txt", nullptr},
    };
    // Every name must meet these checks, including the 300-character one whose exact form is not
    // fixed: at most 230 bytes, no slash, backslash, quote, CR, LF or NUL, and no leading dot.
    for (const Case& c : cases) {
        std::string name = translatedFileName(c.uploaded, "es");
        if (c.expected) EXPECT_EQ(name, c.expected) << c.uploaded;
        EXPECT_LE(name.size(), 230u);
        // The explicit length 6 puts the NUL into the set; a plain C string would end before it.
        EXPECT_EQ(name.find_first_of(std::string("/\\\"\r\n\0", 6)), std::string::npos) << name;
        EXPECT_NE(name.front(), '.');
    }
    // The header value carries the name in quotes as given.
    EXPECT_EQ(attachmentDisposition("report.es.docx"), "attachment; filename=\"report.es.docx\"");
}

// Only the last extension counts, matched in any case. So "x.docx.exe" and "x.doc" are unknown,
// and a bare "txt" has no extension at all.
TEST(DocumentNames, FormatsComeFromTheExtension) {
    struct Case {
        const char* name;
        std::optional<DocumentFormat> format;
    };
    const Case cases[] = {
        {"a.txt", DocumentFormat::Text},   {"A.TXT", DocumentFormat::Text}, {"page.htm", DocumentFormat::Html},
        {"page.Html", DocumentFormat::Html}, {"x.odt", DocumentFormat::Odt}, {"x.DOCX", DocumentFormat::Docx},
        {"x.doc", std::nullopt},           {"x.pdf", std::nullopt},         {"txt", std::nullopt},
        {"x.docx.exe", std::nullopt},      {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(documentFormatOf(c.name), c.format) << c.name;
}

// Brackets delimit blanks whose content is markup, not text. Backslash escapes in the text are
// undone, so "\\[1\\]" reads as "[1]".
TEST(DocumentText, IsWhatAReaderSeesOfTheStream) {
    // Markup in superblanks and word-bound blanks is no text; escapes are
    // undone; the full stop a deformatter adds before a sentence end goes.
    EXPECT_EQ(streamText(".[][<p>]The[ <b>]red[<\\/b> ]house \\[1\\]..[][<\\/p>\n]"), "The red house [1]. ");
    // Word-bound blanks in double brackets vanish, and the full stop before the final blank is
    // dropped, leaving "more".
    EXPECT_EQ(streamText("[[t:b:x]]word[[\\/]] and\\^ more.[]"), "word and^ more");
    // An escaped bracket inside a blank does not end it, and the blank between x and y still
    // leaves a space between the words.
    EXPECT_EQ(streamText("[<a href=\"\\]\">]x[<br>]y"), "x y");
}

// Decoding covers attribute values as well as text. A "<scripts>" tag is no script, so what
// follows it is decoded. An unclosed script leaves the rest raw.
TEST(DocumentText, HtmlReferencesToAccentedLettersAreDecodedBeforeApertiumSeesThem) {
    struct Case {
        const char* html;
        const char* expected;
    };
    const Case cases[] = {
        {"<p title=\"caf&eacute;\">caf&eacute; &#233;&#xE9; &Ntilde;&yuml;&iexcl;</p>",
         "<p title=\"café\">café éé Ñÿ¡</p>"},
        {"&#8217; &#x1F600; &copy;", "\u2019 \U0001F600 ©"},
        // Markup characters, the no-break space, names outside Latin-1, and
        // what is no valid reference stay as written.
        {"&amp;&lt;&gt;&quot;&#38;&#60;&nbsp;&#160;&rsquo;", nullptr},
        {"&#xD800; &#0; &#1114112; &eacute &unknown; &#; &#x; &", nullptr},
        // Raw text is not decoded by a browser either.
        {"<script>s='&eacute;'</script>&eacute;", "<script>s='&eacute;'</script>é"},
        {"<STYLE type=x>a{content:'&#233;'}</Style>&#233;", "<STYLE type=x>a{content:'&#233;'}</Style>é"},
        {"<!-- &eacute; -->&eacute;<scripts>&eacute;", "<!-- &eacute; -->é<scripts>é"},
        {"<script>&eacute;", nullptr},
    };
    // A null expectation means the input must come back unchanged.
    for (const Case& c : cases) {
        EXPECT_EQ(withCharacterReferencesDecoded(c.html), c.expected ? c.expected : c.html) << c.html;
    }
}

// Folders beside a store's: one left by a service that ended without
// cleaning up goes, one of a running service stays with its documents.
TEST(DocumentStoreFolder, EmptiesItselfAndWhatDeadServicesLeftButNoLiveOnes) {
    namespace fs = std::filesystem;
    // mkdtemp fills in the trailing XXXXXX in place, so the string becomes the new folder's path.
    // The folder gives the stores sibling folders to find.
    std::string pattern = (fs::temp_directory_path() / "tralivo-documents-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    fs::path parent = pattern;
    // documents-1 is held by no open store and must be gone once the stores open.
    fs::create_directories(parent / "documents-1");
    std::ofstream(parent / "documents-1" / "0123456789abcdef0123456789abcdef") << "left behind";
    // documents-3 is where the second store opens, so its old file must be cleared.
    fs::create_directories(parent / "documents-3");
    std::ofstream(parent / "documents-3" / "leftover") << "from a previous run on this port";

    // The first store opens and adds a document before the second store opens, so its folder is in
    // use when the second store looks at its siblings.
    auto live = DocumentStore::open((parent / "documents-2").string(), std::chrono::hours(1));
    ASSERT_TRUE(live) << live.error().message;
    auto kept = (*live)->add("Hola.", "a.es.txt", "text/plain");
    ASSERT_TRUE(kept);
    auto store = DocumentStore::open((parent / "documents-3").string(), std::chrono::hours(1));
    ASSERT_TRUE(store) << store.error().message;

    EXPECT_FALSE(fs::exists(parent / "documents-1"));
    EXPECT_FALSE(fs::exists(parent / "documents-3" / "leftover"));
    // The store's folder is left with owner access only, and each stored file with owner read and
    // write.
    EXPECT_EQ(fs::status(parent / "documents-3").permissions(), fs::perms::owner_all);
    auto found = (*live)->find(*kept);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->fileName, "a.es.txt");
    EXPECT_EQ(fs::status(found->path).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    auto name = (*store)->add("La casa.", "b.es.txt", "text/plain");
    ASSERT_TRUE(name);
    // Names are 32 lowercase hex characters, and two stores never hand out the same one here.
    EXPECT_TRUE(std::regex_match(*name, std::regex("[0-9a-f]{32}")));
    EXPECT_NE(*name, *kept);
    EXPECT_FALSE((*store)->find(*kept));  // each store knows its own only
    // A name with a path part is not found, so find cannot reach into another store's folder.
    EXPECT_FALSE((*store)->find("../documents-2/" + *kept));
    // Destroying a store removes its folder. The first store is destroyed next, then the temporary
    // parent is removed.
    store->reset();
    EXPECT_FALSE(fs::exists(parent / "documents-3"));
    live->reset();
    fs::remove_all(parent);
}

}  // namespace
}  // namespace tralivo::service
