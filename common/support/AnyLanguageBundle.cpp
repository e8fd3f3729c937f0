/*
 * Picks the translation folder for the language in effect and answers lookups from PO catalogs
 * parsed on first use. The constructor fixes a system fallback folder, setLanguage may override
 * it, and each lookup asks languageFolder which one applies. mutex_ guards the chosen language and
 * the catalog cache, so lookups and language changes may come from different threads.
 */
#include "common/support/AnyLanguageBundle.h"

#include <cstdlib>
#include <system_error>

#include "base/Log.h"

namespace tralivo {

namespace {

// A language code names a folder; anything that could leave the locale
// folder is not a language.
bool isPlainName(const std::string& name) {
    // Rejects empty names, ".", any slash, any "..", and NUL, so root_/"locale"/name stays inside
    // the locale folder.
    return !name.empty() && name != "." && name.find('/') == std::string::npos &&
           name.find("..") == std::string::npos && name.find('\0') == std::string::npos;
}

void addLocale(std::vector<std::string>& out, std::string locale) {
    // language[_territory][.codeset][@modifier]
    auto cut = locale.find_first_of(".@");
    if (cut != std::string::npos) locale.resize(cut);
    if (locale.empty() || locale == "C" || locale == "POSIX") return;
    auto add = [&](const std::string& l) {
        for (const auto& existing : out)
            if (existing == l) return;
        out.push_back(l);
    };
    add(locale);
    auto underscore = locale.find('_');
    // The bare language follows its territory form, so "pt_BR" is followed by "pt"; a repeated
    // entry keeps its first position.
    if (underscore != std::string::npos) add(locale.substr(0, underscore));
}

}  // namespace

AnyLanguageBundle::AnyLanguageBundle(std::filesystem::path resourceRoot, std::vector<std::string> systemLanguages)
    : root_(std::move(resourceRoot)) {
    for (const auto& language : systemLanguages) {
        // Stops at the first language with an existing folder; when none has one, systemFolder_
        // stays empty and lookups return the caller's default.
        if ((systemFolder_ = folderFor(language))) break;
    }
}

std::vector<std::string> AnyLanguageBundle::preferredSystemLanguages() {
    std::vector<std::string> out;
    auto env = [](const char* name) -> std::string {
        const char* v = std::getenv(name);
        return v ? v : "";
    };
    // As gettext: LANGUAGE is a list, and counts only when a locale is set at all.
    std::string locale = env("LC_ALL");
    if (locale.empty()) locale = env("LC_MESSAGES");
    if (locale.empty()) locale = env("LANG");
    // With no locale set, or the C or POSIX locale, nothing is preferred and LANGUAGE is ignored.
    if (locale.empty() || locale == "C" || locale == "POSIX") return out;
    std::string list = env("LANGUAGE");
    std::size_t start = 0;
    // Splits on ':'; empty pieces such as the one in "de::fr" are dropped by addLocale. The locale
    // variable is appended last, with the lowest priority.
    while (start <= list.size() && !list.empty()) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        addLocale(out, list.substr(start, end - start));
        start = end + 1;
    }
    addLocale(out, locale);
    return out;
}

std::optional<std::filesystem::path> AnyLanguageBundle::folderFor(const std::string& language) const {
    if (!isPlainName(language)) return std::nullopt;
    std::filesystem::path folder = root_ / "locale" / language;
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) return std::nullopt;
    return folder;
}

void AnyLanguageBundle::setLanguage(const std::string& language) {
    // The directory check runs before the lock is taken, so lookups do not wait on the filesystem.
    auto folder = folderFor(language);
    std::lock_guard lock(mutex_);
    // A language without a folder still counts as set but leaves chosenFolder_ empty, and
    // languageFolder then falls back to the system folder.
    languageSet_ = true;
    chosenFolder_ = std::move(folder);
}

std::optional<std::filesystem::path> AnyLanguageBundle::languageFolder() const {
    std::lock_guard lock(mutex_);
    if (languageSet_ && chosenFolder_) return chosenFolder_;
    return systemFolder_;
}

const PoCatalog* AnyLanguageBundle::catalog(const std::filesystem::path& folder, const std::string& table) const {
    // The caller must hold mutex_ because catalogs_ is shared. An empty table name reads
    // "tralivo.po".
    std::filesystem::path file = folder / ((table.empty() ? std::string("tralivo") : table) + ".po");
    auto it = catalogs_.find(file);
    if (it != catalogs_.end()) return it->second.get();
    auto loaded = PoCatalog::load(file);
    std::unique_ptr<PoCatalog> entry;
    if (loaded) {
        for (const auto& problem : loaded->problems()) Log::write(file.string() + ": " + problem);
        entry = std::make_unique<PoCatalog>(std::move(*loaded));
    } else {
        Log::write(loaded.error().message);
        // A file that fails to load, including one rejected for its character set, is cached as an
        // empty catalog, so its error is logged once and the file is not read again.
        entry = std::make_unique<PoCatalog>();
    }
    return catalogs_.emplace(file, std::move(entry)).first->second.get();
}

std::string AnyLanguageBundle::localizedString(const std::string& key, const std::string& value,
                                               const std::string& table) const {
    std::optional<std::filesystem::path> folder = languageFolder();
    // A table name that could leave the folder is never opened; the default text is returned
    // instead.
    if (folder && (table.empty() || isPlainName(table))) {
        std::lock_guard lock(mutex_);
        if (auto text = catalog(*folder, table)->lookup(key)) return *text;
    }
    return value.empty() ? key : value;
}

}  // namespace tralivo
