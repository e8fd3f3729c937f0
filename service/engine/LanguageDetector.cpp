#include "service/engine/LanguageDetector.h"

#include <cstdio>
// The header needs <cstdio> first.
#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>

#include <algorithm>

#include "service/engine/LanguageCodes.h"

namespace tralivo::service {

std::vector<DetectedLanguage> detectLanguages(std::string_view text) {
    if (text.empty() || text.size() > static_cast<size_t>(1) << 30) return {};
    CLD2::Language languages[3];
    int percents[3];
    double normalizedScores[3];
    int textBytes = 0;
    bool reliable = false;
    int validPrefixBytes = 0;
    CLD2::CLDHints hints{nullptr, nullptr, CLD2::UNKNOWN_ENCODING, CLD2::UNKNOWN_LANGUAGE};
    CLD2::Language summary = CLD2::ExtDetectLanguageSummaryCheckUTF8(
        text.data(), static_cast<int>(text.size()), true, &hints, 0, languages, percents, normalizedScores, nullptr,
        &textBytes, &reliable, &validPrefixBytes);
    if (summary == CLD2::UNKNOWN_LANGUAGE || !reliable) return {};
    // CLD2's percentages are shares of the whole text, punctuation and
    // undecided stretches included; the score is the share of the text whose
    // language CLD2 did identify, so a text entirely in one language scores 1.
    int identified = 0;
    for (int i = 0; i < 3; ++i) {
        if (languages[i] != CLD2::UNKNOWN_LANGUAGE && percents[i] > 0) identified += percents[i];
    }
    if (identified <= 0) return {};
    std::vector<DetectedLanguage> detected;
    for (int i = 0; i < 3; ++i) {
        if (languages[i] == CLD2::UNKNOWN_LANGUAGE || percents[i] <= 0) continue;
        std::string code = CLD2::LanguageCode(languages[i]);
        // CLD2 writes "zh-Hant", "sr-ME"; keep its region or script subtags,
        // but map three-letter primaries that have a two-letter form.
        size_t dash = code.find('-');
        std::string primary = canonicalLanguageCode(code.substr(0, dash));
        if (primary.empty()) continue;
        if (dash != std::string::npos) primary += code.substr(dash);
        detected.push_back({primary, std::clamp(static_cast<double>(percents[i]) / identified, 0.0, 1.0)});
    }
    std::stable_sort(detected.begin(), detected.end(),
                     [](const DetectedLanguage& a, const DetectedLanguage& b) { return a.score > b.score; });
    return detected;
}

}  // namespace tralivo::service
