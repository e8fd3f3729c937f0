#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/support/PoCatalog.h"

namespace tralivo {

// The user-interface texts, switchable to another language while the program
// runs. Translations are gettext PO files under the resource root:
//
//   <root>/locale/<language>/<table>.po      (table "" is "tralivo")
//
// where <root> is the installation's share/tralivo folder. Until
// setLanguage is called, and after it is called with a language that has no
// folder, texts come from the languages the system prefers (LANGUAGE,
// LC_ALL, LC_MESSAGES, LANG), and where none of those has a folder either,
// the default given with the lookup.
class AnyLanguageBundle {
public:
    explicit AnyLanguageBundle(std::filesystem::path resourceRoot,
                               std::vector<std::string> systemLanguages = preferredSystemLanguages());

    // Every later lookup uses this language's folder, where it has one.
    void setLanguage(const std::string& language);

    // The translation of `key` in `table`; where the language in effect has
    // none, `value`, or `key` when `value` is empty.
    std::string localizedString(const std::string& key, const std::string& value = {},
                                const std::string& table = {}) const;

    // The language folder lookups use now, if any.
    std::optional<std::filesystem::path> languageFolder() const;

    // "de_DE.UTF-8@euro" gives "de_DE", then "de"; from the environment, in order.
    static std::vector<std::string> preferredSystemLanguages();

private:
    std::optional<std::filesystem::path> folderFor(const std::string& language) const;
    const PoCatalog* catalog(const std::filesystem::path& folder, const std::string& table) const;

    const std::filesystem::path root_;
    std::optional<std::filesystem::path> systemFolder_;
    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> chosenFolder_;
    bool languageSet_ = false;
    // Parsed files by path; a file that cannot be read is remembered as empty.
    mutable std::map<std::filesystem::path, std::unique_ptr<PoCatalog>> catalogs_;
};

}  // namespace tralivo
