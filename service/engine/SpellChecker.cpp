/*
 * Spell-checks text through an Enchant broker that prefers hunspell, then aspell, for the four
 * writer languages in its table. resolve maps a requested code to a table entry, switching to a
 * regional dictionary when one is installed, and check walks the text with an ICU word break
 * iterator, skipping addresses, words with digits and non-letter tokens, and asks the dictionary
 * about each remaining word. A mutex guards the broker and the cache of dictionaries, which are
 * opened on first use and freed with the broker in the destructor.
 */
#include "service/engine/SpellChecker.h"

#include <enchant.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>

#include "base/Ascii.h"

namespace tralivo::service {

namespace {

// The writer languages, each with the dictionary used when the request names
// no region (or one whose dictionary is not installed).
const SpellLanguage kLanguages[] = {
    {"en", "en-US", "English (US)", "en_US"},
    {"fr", "fr", "French", "fr_FR"},
    {"es", "es", "Spanish", "es_ES"},
    {"it", "it", "Italian", "it_IT"},
};

// Stretches of the text that are web or e-mail addresses: their parts are
// not words to check.
std::vector<std::pair<int32_t, int32_t>> addressRanges(const icu::UnicodeString& text) {
    std::vector<std::pair<int32_t, int32_t>> ranges;
    int32_t length = text.length();
    int32_t i = 0;
    while (i < length) {
        while (i < length && u_isUWhiteSpace(text.char32At(i))) i = text.moveIndex32(i, 1);
        int32_t start = i;
        while (i < length && !u_isUWhiteSpace(text.char32At(i))) i = text.moveIndex32(i, 1);
        if (start == i) continue;
        icu::UnicodeString token = text.tempSubStringBetween(start, i);
        if (token.indexOf(u"://") >= 0 || token.indexOf(u'@') > 0 || token.startsWith(u"www.")) ranges.emplace_back(start, i);
    }
    return ranges;
}

bool hasDigit(const icu::UnicodeString& word) {
    for (int32_t i = 0; i < word.length(); i = word.moveIndex32(i, 1))
        if (u_isdigit(word.char32At(i))) return true;
    return false;
}

}  // namespace

struct SpellChecker::Private {
    std::mutex mutex;
    EnchantBroker* broker = nullptr;
    // Failed opens are cached as null too, so a missing dictionary is not requested again.
    std::map<std::string, EnchantDict*> dictionaries;  // by tag; null when it could not be opened

    // enchant_broker_dict_exists returns a positive value only when the dictionary is available.
    bool exists(const std::string& tag) { return broker && enchant_broker_dict_exists(broker, tag.c_str()) > 0; }

    EnchantDict* dictionary(const std::string& tag) {
        auto found = dictionaries.find(tag);
        if (found != dictionaries.end()) return found->second;
        EnchantDict* dict = broker ? enchant_broker_request_dict(broker, tag.c_str()) : nullptr;
        dictionaries[tag] = dict;
        return dict;
    }
};

SpellChecker::SpellChecker() : d_(std::make_unique<Private>()) {
    d_->broker = enchant_broker_init();
    if (d_->broker) enchant_broker_set_ordering(d_->broker, "*", "hunspell,aspell");
}

SpellChecker::~SpellChecker() {
    if (!d_->broker) return;
    for (auto& [tag, dict] : d_->dictionaries)
        if (dict) enchant_broker_free_dict(d_->broker, dict);
    enchant_broker_free(d_->broker);
}

std::vector<SpellLanguage> SpellChecker::languages() {
    std::lock_guard lock(d_->mutex);
    std::vector<SpellLanguage> result;
    for (const SpellLanguage& language : kLanguages)
        if (d_->exists(language.dictionary)) result.push_back(language);
    return result;
}

// Example: "en_gb" becomes "en-gb", base "en", region "gb", so en_GB / en-GB is used if installed,
// otherwise the en_US entry; "auto" or an unknown base matches no entry and yields nullopt.
std::optional<SpellLanguage> SpellChecker::resolve(std::string_view code) {
    std::string wanted = asciiLowercase(code);
    std::replace(wanted.begin(), wanted.end(), '_', '-');
    std::string base = wanted.substr(0, wanted.find('-'));
    std::string region = wanted.find('-') == std::string::npos ? "" : wanted.substr(wanted.find('-') + 1);
    std::lock_guard lock(d_->mutex);
    for (const SpellLanguage& language : kLanguages) {
        if (language.code != base) continue;
        // Only a two-letter alphabetic region is tried; a longer subtag such as "latn" goes
        // straight to the default dictionary.
        if (region.size() == 2 && std::all_of(region.begin(), region.end(), ::isalpha)) {
            std::string upper = region;
            std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
            SpellLanguage regional = language;
            regional.dictionary = base + "_" + upper;
            regional.longCode = base + "-" + upper;
            if (d_->exists(regional.dictionary)) return regional;
        }
        if (d_->exists(language.dictionary)) return language;
        // Once the base matches an entry, a missing dictionary ends the search without trying
        // later entries.
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::vector<Misspelling>> SpellChecker::check(std::string_view text, const SpellLanguage& language,
                                                            size_t maximumSuggestions,
                                                            std::chrono::milliseconds suggestionBudget) {
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> words(
        icu::BreakIterator::createWordInstance(icu::Locale(language.code.c_str()), status));
    if (U_FAILURE(status) || !words) return std::nullopt;
    words->setText(unicode);
    auto skipped = addressRanges(unicode);

    // The lock is held for the whole scan because the cached Enchant dictionaries are shared
    // between callers.
    std::lock_guard lock(d_->mutex);
    EnchantDict* dict = d_->dictionary(language.dictionary);
    if (!dict) return std::nullopt;

    // Once the budget runs out, newly seen misspellings get no suggestions, though a word already
    // looked up still reuses its cached list.
    auto suggestUntil = std::chrono::steady_clock::now() + suggestionBudget;
    std::map<std::string, std::vector<std::string>> suggested;
    std::vector<Misspelling> result;
    int32_t start = words->first();
    for (int32_t end = words->next(); end != icu::BreakIterator::DONE; start = end, end = words->next()) {
        int32_t rule = words->getRuleStatus();
        // Only tokens the break iterator tags as letter words pass; numbers, punctuation, spaces,
        // kana and ideographic words are skipped.
        if (rule < UBRK_WORD_LETTER || rule >= UBRK_WORD_LETTER_LIMIT) continue;
        // Ranges are half-open, so a word is skipped when it overlaps any address token at all.
        if (std::any_of(skipped.begin(), skipped.end(), [&](auto r) { return start < r.second && end > r.first; }))
            continue;
        icu::UnicodeString word = unicode.tempSubStringBetween(start, end);
        if (hasDigit(word)) continue;
        // Typographic apostrophes are spelt as the dictionaries spell them;
        // both are one code unit, so offsets do not move.
        word.findAndReplace(u"\u2019", u"'");
        std::string utf8;
        word.toUTF8String(utf8);
        // enchant_dict_check returns 0 for a known word and a negative value on error; both are
        // skipped, and only a positive result counts as a mistake.
        if (enchant_dict_check(dict, utf8.c_str(), static_cast<ssize_t>(utf8.size())) <= 0) continue;
        Misspelling mistake;
        mistake.offset = static_cast<size_t>(start);
        mistake.length = static_cast<size_t>(end - start);
        // The cache key is the word after apostrophe normalization, so both apostrophe spellings
        // share one lookup.
        if (auto known = suggested.find(utf8); known != suggested.end()) {
            mistake.suggestions = known->second;
        } else if (std::chrono::steady_clock::now() < suggestUntil) {
            size_t count = 0;
            char** suggestions = enchant_dict_suggest(dict, utf8.c_str(), static_cast<ssize_t>(utf8.size()), &count);
            for (size_t i = 0; i < count && mistake.suggestions.size() < maximumSuggestions; ++i)
                mistake.suggestions.emplace_back(suggestions[i]);
            if (suggestions) enchant_dict_free_string_list(dict, suggestions);
            // Even an empty suggestion list is cached, so a word with none is not looked up again.
            suggested.emplace(utf8, mistake.suggestions);
        }
        result.push_back(std::move(mistake));
    }
    return result;
}

}  // namespace tralivo::service
