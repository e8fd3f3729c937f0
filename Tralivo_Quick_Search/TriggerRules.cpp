/*
 * Builds the application lists and the site-address matchers declared in TriggerRules.h. Each list
 * is resolved once from KnownApplications keys into bundle identifiers. The site patterns of a
 * list are joined into one alternation and compiled once with ICU in a function-local static. Each
 * search runs a fresh matcher over that shared pattern, and a pattern that fails to compile
 * matches nothing.
 */
#include "Tralivo_Quick_Search/TriggerRules.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

#include "common/settings/KnownApplications.h"

namespace tralivo {
namespace {

// A key with no KnownApplications row is skipped silently, so a list can be shorter than its keys.
// The identifiers keep the order of the keys.
std::vector<std::string> idsOf(std::initializer_list<const char*> keys) {
    std::vector<std::string> out;
    for (const char* key : keys) {
        const KnownApplication* row = KnownApplications::byKey(key);
        if (row) out.push_back(row->item.id);
    }
    return out;
}

// Turns "tralivo.com" into "tralivo\.com", so that the dot matches only a literal dot rather than
// any character.
std::string escapedDots(std::string_view domain) {
    std::string out;
    for (char c : domain) {
        if (c == '.') out += '\\';
        out += c;
    }
    return out;
}

// Joins the patterns into one alternation: {"(a)", "(b)"} becomes "(a)|(b)". An empty vector gives
// an empty pattern.
std::string joined(const std::vector<std::string>& patterns) {
    std::string out;
    for (const auto& p : patterns) {
        if (!out.empty()) out += '|';
        out += p;
    }
    return out;
}

// One compiled expression per list (the tests show every pattern compiles); a matcher per call keeps it usable from
// any thread.
class SitePattern {
public:
    explicit SitePattern(const std::string& source) {
        UErrorCode status = U_ZERO_ERROR;
        pattern_.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(source), 0, status));
        // Resetting the pointer on failure makes search return false for every address.
        if (U_FAILURE(status)) pattern_.reset();
    }
    bool search(std::string_view text) const {
        if (!pattern_) return false;
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeString input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
        std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(input, status));
        if (U_FAILURE(status)) return false;
        bool found = matcher->find(status);
        return U_SUCCESS(status) && found;
    }

private:
    std::unique_ptr<icu::RegexPattern> pattern_;
};

std::string makerPattern() { return "(" + escapedDots(kMakerSiteDomain) + ")"; }

const SitePattern& ignoredSites() {
    // A function-local static is built on first use, and that build is thread-safe since C++11.
    static const SitePattern p(joined({makerPattern()}));
    return p;
}

const SitePattern& searchSites() {
    static const SitePattern p(joined({
        makerPattern(),
        R"((google\.[a-zA-Z]*))",
        R"((yahoo\.[a-zA-Z]*))",
        R"(((?<!mail)\.google\.[a-zA-Z]*\/(search)?))",
        R"(((?<!mail)\.yahoo\.))",
        R"((wikipedia\.[a-zA-Z]*))",
        R"((youtube\.[a-zA-Z]*))",
        R"((bing\.[a-zA-Z]*\/search))",
        R"((amazon\.[a-zA-Z]*))",
    }));
    return p;
}

}  // namespace

const ApplicationLists& ApplicationLists::shared() {
    // Positional aggregate initialisation: the braces must follow the member order of
    // ApplicationLists, from supportedApplications through alwaysReadingApplications. The last
    // list is left empty.
    static const ApplicationLists lists{
        idsOf({"Chrome", "Safari", "Notes", "Preview", "Mail", "TextEdit", "Word", "Outlook", "MobileSMS", "Firefox",
               "Discord", "Slack", "Teams", "TeamsNew", "WhatsApp", "WhatsAppNet", "Pages", "Numbers", "Keynote",
               "Telegram", "Podcasts"}),
        idsOf({"Discord", "Slack", "Teams", "Pages", "Keynote", "Numbers", "Telegram", "WhatsAppFromSite",
               "WhatsApp"}),
        idsOf({"WhatsAppFromSite", "WhatsAppNet", "WhatsApp", "TeamsNew"}),
        idsOf({"Safari", "Mail", "Outlook"}),
        idsOf({"Chrome", "Safari", "Firefox"}),
        idsOf({"Mail", "WhatsApp", "WhatsAppNet", "WhatsAppFromSite", "TeamsNew"}),
        {},
    };
    return lists;
}

// A linear, exact and case-sensitive comparison against each identifier.
bool ApplicationLists::contains(const std::vector<std::string>& list, std::string_view bundleId) {
    return std::find(list.begin(), list.end(), bundleId) != list.end();
}

bool matchesIgnoredSitePatterns(std::string_view pageURL) { return ignoredSites().search(pageURL); }

bool matchesSearchSitePatterns(std::string_view pageURL) { return searchSites().search(pageURL); }

// The comparison is exact, so "EN" and "en-US" are not writer languages.
bool isWriterLanguage(std::string_view code) {
    return std::any_of(std::begin(kWriterLanguages), std::end(kWriterLanguages),
                       [&](const char* w) { return code == w; });
}

}  // namespace tralivo
