/*
 * Decides whether the extension is enabled in Google Chrome or Chromium by reading the browsers'
 * JSON files under a configuration root. isBrowserExtensionInstalled tries the google-chrome
 * folder, then the chromium one; isInstalledIn reads "Local State" to pick the profile, then looks
 * up extensions.settings.<kExtensionId> in that profile's files. The helpers turn every failure
 * into nullopt or nullptr instead of throwing, so a missing file, bad JSON or wrong type simply
 * reads as not installed.
 */
#include "Tralivo_Quick_Search/BrowserExtension.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

namespace tralivo {

namespace {

using nlohmann::json;

// Browser preference files are a few megabytes at most; anything far larger
// is not one, and is not read into memory.
constexpr std::uintmax_t kMaximumFileSize = 64u * 1024 * 1024;

// The size is checked before the file is opened, so an oversized file is never read. Parsing with
// exceptions off turns malformed input into a discarded value, which becomes nullopt here.
std::optional<json> readJson(const std::filesystem::path& file) {
    std::error_code error;
    auto size = std::filesystem::file_size(file, error);
    if (error || size > kMaximumFileSize) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    json parsed = json::parse(in, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

// Null or non-object input gives null, so lookups can be chained. A level missing at any depth
// makes every later lookup null too.
const json* member(const json* object, const char* key) {
    if (!object || !object->is_object()) return nullptr;
    auto it = object->find(key);
    return it == object->end() ? nullptr : &*it;
}

// The extension's entry in a preferences file, if the file has one.
const json* extensionEntry(const std::optional<json>& preferences) {
    if (!preferences) return nullptr;
    return member(member(member(&*preferences, "extensions"), "settings"), BrowserExtension::kExtensionId);
}

// Only an integer state of exactly 1 counts as enabled. The string "1", the float 1.0 or a missing
// entry all read as disabled.
bool isEnabled(const json* entry) {
    const json* state = member(entry, "state");
    return state && state->is_number_integer() && state->get<std::int64_t>() == 1;
}

// A profile is a folder directly inside the browser's folder.
bool isPlainFolderName(const std::string& name) {
    // A slash or ".." is refused, so names such as "../x" or "a/b" cannot reach outside the
    // browser's folder.
    return !name.empty() && name != "." && name.find('/') == std::string::npos &&
           name.find("..") == std::string::npos && name.find('\0') == std::string::npos;
}

// Uses $HOME when it is set and non-empty, otherwise the password entry for the current user.
// Returns an empty path when both fail.
std::filesystem::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir)
        return result->pw_dir;
    return {};
}

}  // namespace

BrowserExtension::BrowserExtension(std::filesystem::path configRoot) : configRoot_(std::move(configRoot)) {}

std::filesystem::path BrowserExtension::defaultConfigRoot() {
    // A relative value such as "config" is ignored and ~/.config is used instead.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') return config;
    std::filesystem::path home = homeFolder();
    return home.empty() ? std::filesystem::path{} : home / ".config";
}

bool BrowserExtension::isBrowserExtensionInstalled() const {
    // An empty root, for example when no home folder was found, gives false rather than searching
    // relative to the working directory.
    if (configRoot_.empty()) return false;
    return isInstalledIn(configRoot_ / "google-chrome") || isInstalledIn(configRoot_ / "chromium");
}

bool BrowserExtension::isInstalledIn(const std::filesystem::path& browserFolder) const {
    auto localState = readJson(browserFolder / "Local State");
    if (!localState) return false;
    std::string profile = "Default";
    // A last_used value that is not a string is ignored, and "Default" is kept.
    if (const json* lastUsed = member(member(&*localState, "profile"), "last_used"); lastUsed && lastUsed->is_string())
        profile = lastUsed->get<std::string>();
    if (!isPlainFolderName(profile)) return false;

    const std::filesystem::path profileFolder = browserFolder / profile;
    auto securePreferences = readJson(profileFolder / "Secure Preferences");
    // An entry in "Secure Preferences" decides alone, even when its state is not 1. "Preferences"
    // is read only when that file is missing or unreadable, or has no entry.
    if (const json* entry = extensionEntry(securePreferences)) return isEnabled(entry);
    auto preferences = readJson(profileFolder / "Preferences");
    return isEnabled(extensionEntry(preferences));
}

}  // namespace tralivo
