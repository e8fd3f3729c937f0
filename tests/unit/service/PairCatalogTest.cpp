/*
 * Checks how language codes are normalized and named, how a PairCatalog turns mode-file names into
 * translation directions, and how it routes between languages directly or through intermediate
 * ones. Most tests build the catalog from a fixed name list and a made-up folder, so no files are
 * read. The discovery test writes its own temporary folder and removes it before checking the
 * empty case.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "service/engine/LanguageCodes.h"
#include "service/engine/PairCatalog.h"

namespace tralivo::service {
namespace {

// The mode files a Debian installation with the suite's pairs has.
const std::vector<std::string> kInstalledModes{
    "cat-eng", "cat-eng_US", "eco-es-fr", "eco-fr-es", "eng-cat", "eng-cat_valencia", "eng-spa", "es-fr",
    "es-pt", "es-pt_BR", "fr-es", "ita-spa", "pt-es", "spa-eng", "spa-eng_US", "spa-ita"};

// Flattens a route into the languages it passes through: the source, then each step's target. An
// empty vector means no route, so a one-pair route gives two codes.
std::vector<std::string> routeCodes(const PairCatalog& catalog, const std::string& from, const std::string& to) {
    auto route = catalog.route(from, to);
    if (!route) return {};
    std::vector<std::string> codes{from};
    for (const ApertiumPair* pair : *route) codes.push_back(pair->target);
    return codes;
}

TEST(LanguageCodes, CanonicalFormsAndNames) {
    struct Case {
        const char* code;
        const char* canonical;
    };
    // Three-letter and older bibliographic codes map to two-letter ones, and region and script
    // suffixes are dropped, in any case. A code with no shorter form stays, and anything unknown
    // gives an empty string.
    const Case cases[] = {{"eng", "en"}, {"EN", "en"}, {"en-GB", "en"}, {"pt_BR", "pt"}, {"fra", "fr"},
                          {"fre", "fr"}, {"spa", "es"}, {"ast", "ast"}, {"zh-Hant", "zh"}, {"e", ""},
                          {"english", ""}, {"e1", ""}, {"", ""}};
    for (const Case& c : cases) EXPECT_EQ(canonicalLanguageCode(c.code), c.canonical) << c.code;
    EXPECT_EQ(languageName("es"), "Spanish");
    EXPECT_EQ(languageName("ast"), "Asturian");
    // An unknown code is named by the code itself.
    EXPECT_EQ(languageName("xx"), "xx");
}

TEST(PairCatalog, FindsDirectionsFromModeNames) {
    PairCatalog catalog = PairCatalog::fromModeNames(kInstalledModes, "/modes");
    std::vector<std::string> found;
    for (const ApertiumPair& pair : catalog.pairs()) found.push_back(pair.source + ">" + pair.target + "=" + pair.modeName);
    // Pairs come in mode-name order. Names with a variant suffix, such as _US or _BR, and the eco-
    // names give no pair.
    EXPECT_EQ(found, (std::vector<std::string>{"ca>en=cat-eng", "en>ca=eng-cat", "en>es=eng-spa", "es>fr=es-fr",
                                               "es>pt=es-pt", "fr>es=fr-es", "it>es=ita-spa", "pt>es=pt-es",
                                               "es>en=spa-eng", "es>it=spa-ita"}));
    // The mode file is the folder joined with the name plus ".mode".
    EXPECT_EQ(catalog.pairs()[2].modeFile, "/modes/eng-spa.mode");
    // Two spellings of one direction: the first in name order is kept.
    PairCatalog twice = PairCatalog::fromModeNames({"fra-spa", "fr-es", "xx-xx", "nonsense"}, "/m");
    // "xx-xx" and "nonsense" give no pair. "fr-es" sorts before "fra-spa" because '-' comes before
    // 'a', so it is the one kept.
    ASSERT_EQ(twice.pairs().size(), 1u);
    EXPECT_EQ(twice.pairs()[0].modeName, "fr-es");
}

// With no ca-es pair, ca to pt takes three hops: ca-en, en-es, es-pt. A language to itself and a
// language with no pair both give no route.
TEST(PairCatalog, RoutesDirectlyOrThroughPivots) {
    PairCatalog catalog = PairCatalog::fromModeNames(kInstalledModes, "/modes");
    EXPECT_EQ(routeCodes(catalog, "en", "es"), (std::vector<std::string>{"en", "es"}));
    EXPECT_EQ(routeCodes(catalog, "en", "it"), (std::vector<std::string>{"en", "es", "it"}));
    EXPECT_EQ(routeCodes(catalog, "it", "fr"), (std::vector<std::string>{"it", "es", "fr"}));
    EXPECT_EQ(routeCodes(catalog, "ca", "pt"), (std::vector<std::string>{"ca", "en", "es", "pt"}));
    EXPECT_EQ(routeCodes(catalog, "en", "en"), std::vector<std::string>{});
    EXPECT_EQ(routeCodes(catalog, "en", "de"), std::vector<std::string>{});
    // Every writer language reaches every other.
    for (const char* from : {"en", "fr", "es", "it"}) {
        for (const char* to : {"en", "fr", "es", "it"}) {
            if (std::string(from) != to) EXPECT_FALSE(routeCodes(catalog, from, to).empty()) << from << ">" << to;
        }
    }
    // Sources are sorted codes. targetsOf includes languages reached through pivots, such as ca
    // from it by way of es and en.
    EXPECT_EQ(catalog.sources(), (std::vector<std::string>{"ca", "en", "es", "fr", "it", "pt"}));
    EXPECT_EQ(catalog.targetsOf("it"), (std::vector<std::string>{"ca", "en", "es", "fr", "pt"}));
}

// Only files ending in ".mode" count, and the variant eng-spa_US is left out, so two pairs remain.
// A folder that no longer exists gives an empty catalog rather than an error.
TEST(PairCatalog, DiscoversModeFilesOfAFolder) {
    auto folder = std::filesystem::temp_directory_path() / ("tralivo-modes-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    for (const char* name : {"eng-spa.mode", "spa-eng.mode", "eng-spa_US.mode", "README"}) std::ofstream(folder / name) << "x";
    PairCatalog catalog = PairCatalog::discover(folder.string());
    ASSERT_EQ(catalog.pairs().size(), 2u);
    EXPECT_EQ(catalog.pairs()[0].modeFile, (folder / "eng-spa.mode").string());
    std::filesystem::remove_all(folder);
    EXPECT_TRUE(PairCatalog::discover(folder.string()).empty());
}

}  // namespace
}  // namespace tralivo::service
