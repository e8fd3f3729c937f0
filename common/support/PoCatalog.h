#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/Result.h"

namespace tralivo {

// The translations of one gettext PO file (UTF-8). Entries marked fuzzy, the
// header, obsolete ("#~") and untranslated entries are left out, as gettext
// itself leaves them out; of a plural entry the first form is kept. Entries
// with a context (msgctxt) are found only with that context. A malformed
// entry is dropped with a note in `problems`; the others still count.
class PoCatalog {
public:
    static PoCatalog parse(std::string_view text);
    // Reads and parses a file; an error when it cannot be read or declares a
    // character set other than UTF-8.
    static Result<PoCatalog> load(const std::filesystem::path& file);

    std::optional<std::string> lookup(std::string_view msgid, std::string_view context = {}) const;
    std::size_t size() const { return messages_.size(); }
    const std::vector<std::string>& problems() const { return problems_; }

private:
    std::unordered_map<std::string, std::string> messages_;
    std::vector<std::string> problems_;
    std::string charset_;
};

}  // namespace tralivo
