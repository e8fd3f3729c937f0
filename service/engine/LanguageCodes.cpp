/*
 * Turns language codes into the canonical keys the service uses, and names them, from two fixed
 * tables. canonicalLanguageCode drops any subtag after '-' or '_' and lower-cases a two- or
 * three-letter alphabetic primary. It maps three-letter codes through kLanguages, to the
 * two-letter form where one exists, and then through kAliases. languageName looks a canonical code
 * up in kLanguages by either column.
 */
#include "service/engine/LanguageCodes.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "base/Ascii.h"

namespace tralivo::service {

namespace {

struct LanguageEntry {
    const char* twoLetter;  // "" when ISO 639-1 has none
    const char* threeLetter;
    // English name returned by languageName; both tables are searched linearly and the first match
    // wins.
    const char* name;
};

// Languages Apertium has pairs for, plus the common ones CLD2 reports.
constexpr std::array<LanguageEntry, 70> kLanguages{{
    {"af", "afr", "Afrikaans"},      {"an", "arg", "Aragonese"},    {"ar", "ara", "Arabic"},
    {"", "ast", "Asturian"},         {"be", "bel", "Belarusian"},   {"bg", "bul", "Bulgarian"},
    {"br", "bre", "Breton"},         {"bs", "bos", "Bosnian"},      {"ca", "cat", "Catalan"},
    {"cs", "ces", "Czech"},          {"cy", "cym", "Welsh"},        {"da", "dan", "Danish"},
    {"de", "deu", "German"},         {"el", "ell", "Greek"},        {"en", "eng", "English"},
    {"eo", "epo", "Esperanto"},      {"es", "spa", "Spanish"},      {"et", "est", "Estonian"},
    {"eu", "eus", "Basque"},         {"fa", "fas", "Persian"},      {"fi", "fin", "Finnish"},
    {"fo", "fao", "Faroese"},        {"fr", "fra", "French"},       {"ga", "gle", "Irish"},
    {"gd", "gla", "Scottish Gaelic"}, {"gl", "glg", "Galician"},    {"he", "heb", "Hebrew"},
    {"hi", "hin", "Hindi"},          {"hr", "hrv", "Croatian"},     {"hu", "hun", "Hungarian"},
    {"hy", "hye", "Armenian"},       {"id", "ind", "Indonesian"},   {"is", "isl", "Icelandic"},
    {"it", "ita", "Italian"},        {"ja", "jpn", "Japanese"},     {"ka", "kat", "Georgian"},
    {"kk", "kaz", "Kazakh"},         {"ko", "kor", "Korean"},       {"ky", "kir", "Kyrgyz"},
    {"lt", "lit", "Lithuanian"},     {"lv", "lav", "Latvian"},      {"mk", "mkd", "Macedonian"},
    {"ms", "msa", "Malay"},          {"mt", "mlt", "Maltese"},      {"nb", "nob", "Norwegian Bokmål"},
    {"nl", "nld", "Dutch"},          {"nn", "nno", "Norwegian Nynorsk"}, {"no", "nor", "Norwegian"},
    {"oc", "oci", "Occitan"},        {"pl", "pol", "Polish"},       {"pt", "por", "Portuguese"},
    {"ro", "ron", "Romanian"},       {"ru", "rus", "Russian"},      {"sc", "srd", "Sardinian"},
    {"se", "sme", "Northern Sami"},  {"sk", "slk", "Slovak"},       {"sl", "slv", "Slovenian"},
    {"sq", "sqi", "Albanian"},       {"sr", "srp", "Serbian"},      {"sv", "swe", "Swedish"},
    {"tr", "tur", "Turkish"},        {"tt", "tat", "Tatar"},        {"uk", "ukr", "Ukrainian"},
    {"ur", "urd", "Urdu"},           {"uz", "uzb", "Uzbek"},        {"vi", "vie", "Vietnamese"},
    {"zh", "zho", "Chinese"},        {"", "hbs", "Serbo-Croatian"}, {"", "szl", "Silesian"},
    {"", "crh", "Crimean Tatar"},
}};

// ISO 639-2 bibliographic codes that differ from the terminological ones.
struct Alias {
    const char* code;
    const char* canonical;
};
// Each bibliographic code maps straight to its two-letter code, for example "ger" to "de". These
// are consulted only after kLanguages finds no three-letter match.
constexpr std::array<Alias, 16> kAliases{{
    {"fre", "fr"}, {"ger", "de"}, {"dut", "nl"}, {"rum", "ro"}, {"alb", "sq"}, {"arm", "hy"},
    {"baq", "eu"}, {"chi", "zh"}, {"cze", "cs"}, {"geo", "ka"}, {"gre", "el"}, {"ice", "is"},
    {"mac", "mk"}, {"may", "ms"}, {"per", "fa"}, {"slo", "sk"},
}};

}  // namespace

// Only the part before the first '-' or '_' counts. "en-GB" gives "en", and "ENG_us" gives "eng",
// which the table then maps to "en".
std::string canonicalLanguageCode(std::string_view code) {
    size_t end = code.find_first_of("-_");
    std::string_view primary = code.substr(0, end);
    // An empty code, a single letter or anything longer than three letters gives "", so "english"
    // gives "" too.
    if (primary.size() < 2 || primary.size() > 3) return {};
    std::string lower;
    for (char c : primary) {
        // Any digit or symbol in the primary rejects the whole code: "e1" gives "".
        if (!std::isalpha(static_cast<unsigned char>(c))) return {};
        lower.push_back(asciiLowercase(c));
    }
    // Two-letter codes are returned lower-cased with no table check, so "qq" stays "qq". An
    // unknown three-letter code such as "xyz" also comes back unchanged at the end.
    if (lower.size() == 3) {
        for (const LanguageEntry& entry : kLanguages) {
            // *entry.twoLetter tests whether a two-letter form exists: "eng" gives "en", while
            // "ast" stays "ast".
            if (lower == entry.threeLetter) return *entry.twoLetter ? entry.twoLetter : entry.threeLetter;
        }
        for (const Alias& alias : kAliases) {
            if (lower == alias.code) return alias.canonical;
        }
    }
    return lower;
}

// Matches either column, so "en" and "ast" both find their names. An empty code returns at once;
// otherwise it would equal the first entry whose twoLetter is empty.
std::string languageName(std::string_view canonicalCode) {
    if (canonicalCode.empty()) return {};
    for (const LanguageEntry& entry : kLanguages) {
        if (canonicalCode == entry.twoLetter || canonicalCode == entry.threeLetter) return entry.name;
    }
    // Codes with a subtag, such as "zh-Hant", match no entry and come back unchanged.
    return std::string(canonicalCode);
}

}  // namespace tralivo::service
