/*
 * Checks the PO catalog parser and the language bundle built on it. The parse test feeds one text
 * holding every entry kind, then compares lookups and counts. The fixture writes small catalogs
 * under a temporary locale folder, with one subfolder per language and one file per table, and
 * each bundle test reads them. The last test sets the locale environment variables and checks the
 * language list derived from them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

#include "common/support/AnyLanguageBundle.h"
#include "common/support/PoCatalog.h"

namespace tralivo {
namespace {

namespace fs = std::filesystem;

// Only translated, non-fuzzy, current entries are kept, which makes seven here: Quit, escapes,
// multi line, Open in the menu context, file, After broken and Last. The header, fuzzy, empty,
// obsolete #~ and unterminated entries give nothing. Only the unterminated one is reported as a
// problem, and the entry after it still parses. The CRLF comment line and the missing final
// newline are accepted.
TEST(PoCatalog, ReadsWhatGettextReadsAndDropsOnlyTheMalformedEntry) {
    const char* po =
        "# Translator comment\r\n"
        "msgid \"\"\n"
        "msgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n"
        "\n"
        "#: AppDelegate.swift:12\n"
        "msgid \"Quit\"\n"
        "msgstr \"Beenden\"\n"
        "\n"
        "msgid \"escapes\"\n"
        "msgstr \"tab\\there \\\"quoted\\\" back\\\\slash\\nline \\101\\x42\"\n"
        "\n"
        "msgid \"\"\n"
        "\"multi \"\n"
        "\"line\"\n"
        "msgstr \"\"\n"
        "\"mehr\"\n"
        "\"zeilig\"\n"
        "\n"
        "#, fuzzy\n"
        "msgid \"Fuzzy\"\n"
        "msgstr \"Unsicher\"\n"
        "\n"
        "msgid \"Untranslated\"\n"
        "msgstr \"\"\n"
        "\n"
        "msgctxt \"menu\"\n"
        "msgid \"Open\"\n"
        "msgstr \"Öffnen (Menü)\"\n"
        "\n"
        "msgid \"file\"\n"
        "msgid_plural \"files\"\n"
        "msgstr[0] \"Datei\"\n"
        "msgstr[1] \"Dateien\"\n"
        "\n"
        "msgid \"Broken\"\n"
        "msgstr \"no closing quote\n"
        "msgid \"After broken\"\n"
        "msgstr \"Danach\"\n"
        "#~ msgid \"Old\"\n"
        "#~ msgstr \"Alt\"\n"
        "msgid \"Last\"\n"
        "msgstr \"Zuletzt\"";
    PoCatalog catalog = PoCatalog::parse(po);
    struct Case {
        const char* id;
        const char* context;
        std::optional<std::string> text;
    };
    // The octal 101 and hex 42 escapes give AB. A lookup without context does not find the entry
    // that has the menu context, and a plural entry answers with its msgstr[0].
    const Case cases[] = {
        {"Quit", "", "Beenden"},
        {"escapes", "", "tab\there \"quoted\" back\\slash\nline AB"},
        {"multi line", "", "mehrzeilig"},
        {"Fuzzy", "", std::nullopt},
        {"Untranslated", "", std::nullopt},
        {"Open", "", std::nullopt},
        {"Open", "menu", "Öffnen (Menü)"},
        {"file", "", "Datei"},
        {"Broken", "", std::nullopt},
        {"After broken", "", "Danach"},
        {"Old", "", std::nullopt},
        {"Last", "", "Zuletzt"},
        {"", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(catalog.lookup(c.id, c.context), c.text) << c.id;
    EXPECT_EQ(catalog.size(), 7u);
    EXPECT_EQ(catalog.problems().size(), 1u);
}

class AnyLanguageBundleTest : public ::testing::Test {
protected:
    // The process id keeps parallel runs apart, and removing first clears whatever an aborted run
    // left behind.
    AnyLanguageBundleTest() {
        root = fs::temp_directory_path() / ("tralivo-bundle-" + std::to_string(::getpid()));
        fs::remove_all(root);
        write("de/tralivo.po", "msgid \"Quit\"\nmsgstr \"Beenden\"\n");
        write("fr/tralivo.po", "msgid \"Quit\"\nmsgstr \"Quitter\"\n");
        write("fr/Menus.po", "msgid \"Quit\"\nmsgstr \"Quitter (menu)\"\n");
        // This file declares a charset other than UTF-8, so the bundle should ignore it.
        write("ru/tralivo.po",
              "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=KOI8-R\\n\"\n\nmsgid \"Quit\"\nmsgstr \"\xf7\"\n");
        fs::create_directories(root / "locale" / "es");  // a folder without files
    }
    ~AnyLanguageBundleTest() override { fs::remove_all(root); }

    void write(const std::string& relative, const std::string& content) {
        fs::path file = root / "locale" / relative;
        fs::create_directories(file.parent_path());
        std::ofstream(file) << content;
    }

    fs::path root;
};

// The default table is read from tralivo.po. With no system languages, nothing is translated until
// setLanguage picks a folder, and a folder without the table's file falls back like a missing key.
TEST_F(AnyLanguageBundleTest, SetLanguageSwitchesEveryLaterLookup) {
    AnyLanguageBundle bundle(root, {});
    EXPECT_EQ(bundle.localizedString("Quit", "Quit the app"), "Quit the app");
    bundle.setLanguage("de");
    EXPECT_EQ(bundle.localizedString("Quit", "Quit the app"), "Beenden");
    bundle.setLanguage("fr");
    EXPECT_EQ(bundle.localizedString("Quit", "Quit the app"), "Quitter");
    EXPECT_EQ(bundle.localizedString("Quit", "Quit the app", "Menus"), "Quitter (menu)");
    // Missing keys and tables give the default, or the key without one.
    EXPECT_EQ(bundle.localizedString("Help", "Help me"), "Help me");
    EXPECT_EQ(bundle.localizedString("Help"), "Help");
    EXPECT_EQ(bundle.localizedString("Quit", "Quit the app", "Nowhere"), "Quit the app");
    bundle.setLanguage("es");
    EXPECT_EQ(bundle.localizedString("Quit", "Quit the app"), "Quit the app");
}

// With system languages pt_BR, pt and de, the first one that has a folder, de, wins. A name with
// no folder, an empty name, or one holding path steps leaves that choice unchanged. A table name
// with path steps finds nothing, so neither kind of name can reach another language's files.
TEST_F(AnyLanguageBundleTest, LanguageWithoutFolderLeavesTheSystemsChoice) {
    AnyLanguageBundle bundle(root, {"pt_BR", "pt", "de"});
    EXPECT_EQ(bundle.localizedString("Quit", "Quit the app"), "Beenden");
    for (const char* language : {"xx", "", "../locale/fr", "..", "fr/../de"}) {
        bundle.setLanguage(language);
        EXPECT_EQ(bundle.localizedString("Quit", "Quit the app"), "Beenden") << language;
    }
    bundle.setLanguage("fr");
    EXPECT_EQ(bundle.localizedString("Quit", "Quit the app", "../fr/tralivo"), "Quit the app");
}

TEST_F(AnyLanguageBundleTest, FilesNotInUtf8AreNotUsed) {
    AnyLanguageBundle bundle(root, {});
    bundle.setLanguage("ru");
    EXPECT_EQ(bundle.localizedString("Quit", "Quit the app"), "Quit the app");
}

// Each case sets all four variables and always leaves LC_MESSAGES empty, so values from the
// environment of the run don't leak in. LANGUAGE entries come first, then the locale from LC_ALL
// or else LANG. Each is followed by its bare language, with codeset and modifier dropped, and a C
// locale gives an empty list.
TEST(AnyLanguageBundle, SystemLanguagesFollowGettextsOrder) {
    struct Case {
        const char* language;
        const char* lcAll;
        const char* lang;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"pt_BR:fr", "", "de_DE.UTF-8", {"pt_BR", "pt", "fr", "de_DE", "de"}},
        {"", "", "de_AT.UTF-8@euro", {"de_AT", "de"}},
        {"fr", "C", "de_DE.UTF-8", {}},  // the C locale switches translations off
        {"", "ja_JP.UTF-8", "de_DE.UTF-8", {"ja_JP", "ja"}},
    };
    for (const auto& c : cases) {
        ::setenv("LANGUAGE", c.language, 1);
        ::setenv("LC_ALL", c.lcAll, 1);
        ::setenv("LC_MESSAGES", "", 1);
        ::setenv("LANG", c.lang, 1);
        EXPECT_EQ(AnyLanguageBundle::preferredSystemLanguages(), c.expected) << c.language << " " << c.lang;
    }
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) ::unsetenv(name);
}

}  // namespace
}  // namespace tralivo
