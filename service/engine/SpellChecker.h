#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tralivo::service {

// A language the spelling check offers, with the dictionary behind it.
struct SpellLanguage {
    std::string code;        // "en"
    std::string longCode;    // "en-US"
    std::string name;        // "English (US)"
    std::string dictionary;  // Enchant tag, "en_US"
};

// One word the dictionary does not know. Offsets and lengths count UTF-16
// code units, as the clients of the check API expect.
struct Misspelling {
    size_t offset = 0;
    size_t length = 0;
    std::vector<std::string> suggestions;  // best first
};

// Spelling over Enchant 2 with Hunspell dictionaries. Words are found with
// ICU's word boundaries; numbers, words with digits, web addresses and
// e-mail addresses are not checked. Safe to call from several threads (the
// dictionaries are used one call at a time).
class SpellChecker {
public:
    SpellChecker();
    ~SpellChecker();
    SpellChecker(const SpellChecker&) = delete;
    SpellChecker& operator=(const SpellChecker&) = delete;

    // The offered languages whose dictionary is installed.
    std::vector<SpellLanguage> languages();

    // "en", "en-US", "en_us", "fr-CA"…: the language, with the regional
    // dictionary when one is installed, else the language's own one.
    std::optional<SpellLanguage> resolve(std::string_view code);

    // The unknown words of a UTF-8 text, in order. Nothing when the
    // dictionary cannot be opened. Finding a word's suggestions is far
    // slower than checking it (tens of milliseconds for a long unknown word):
    // once the budget is spent, the remaining words come without them. A
    // word repeated in the text is looked up once.
    std::optional<std::vector<Misspelling>> check(std::string_view text, const SpellLanguage& language,
                                                  size_t maximumSuggestions = 8,
                                                  std::chrono::milliseconds suggestionBudget = kSuggestionBudget);

    static constexpr std::chrono::milliseconds kSuggestionBudget{1500};

private:
    struct Private;
    std::unique_ptr<Private> d_;
};

}  // namespace tralivo::service
