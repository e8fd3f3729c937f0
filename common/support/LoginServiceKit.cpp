/*
 * Finds, adds and removes login entries by comparing normalized program paths. Each operation
 * reads the entry list once, normalizes the given path the same way as each entry's
 * executablePath, and treats an unreadable list as failure.
 */
#include "common/support/LoginServiceKit.h"

#include <filesystem>
#include <system_error>

namespace tralivo {

namespace {

std::string normalPath(const std::string& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    // When the path cannot be made absolute it is compared as given, still normalized lexically.
    if (error) absolute = path;
    std::string text = absolute.lexically_normal().string();
    // "/opt/app/" and "/opt/app" name the same file.
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

bool sameProgram(const LoginItemEntry& entry, const std::string& normal) {
    // Entries with no executable path, or an empty one, never match.
    return entry.executablePath && !entry.executablePath->empty() && normalPath(*entry.executablePath) == normal;
}

}  // namespace

std::optional<LoginItemEntry> LoginServiceKit::loginItem(const std::string& path) {
    if (path.empty()) return std::nullopt;
    auto entries = items_.entries();
    if (!entries) return std::nullopt;
    const std::string normal = normalPath(path);
    for (const auto& entry : *entries)
        if (sameProgram(entry, normal)) return entry;
    return std::nullopt;
}

bool LoginServiceKit::addLoginItem(const std::string& path) {
    if (path.empty()) return false;
    // A list that cannot be read may well hold the path already: adding could
    // duplicate it, so nothing is added.
    auto entries = items_.entries();
    if (!entries) return false;
    const std::string normal = normalPath(path);
    for (const auto& entry : *entries)
        if (sameProgram(entry, normal)) return false;
    // The normalized form is what gets stored, so later lookups compare against the same text.
    return items_.addEntry(normal);
}

bool LoginServiceKit::removeLoginItem(const std::string& path) {
    if (path.empty()) return false;
    auto entries = items_.entries();
    if (!entries) return false;
    const std::string normal = normalPath(path);
    bool found = false;
    bool allRemoved = true;
    for (const auto& entry : *entries) {
        if (!sameProgram(entry, normal)) continue;
        found = true;
        // The call comes before the &&, so every matching entry is tried even after an earlier
        // removal fails.
        allRemoved = items_.removeEntry(entry.file) && allRemoved;
    }
    return found && allRemoved;
}

}  // namespace tralivo
