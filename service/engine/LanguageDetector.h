#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tralivo::service {

struct DetectedLanguage {
    std::string language;  // two-letter code where one exists
    double score;          // 0 to 1
};

// Language identification with CLD2 and its full tables. At most three
// languages, best first. A text CLD2 cannot decide (too short, no letters,
// no reliable answer) gives no language rather than a guess.
std::vector<DetectedLanguage> detectLanguages(std::string_view text);

}  // namespace tralivo::service
