#pragma once

#include <filesystem>

namespace tralivo {

// Whether the maker's extension is installed and enabled in Google Chrome or
// Chromium, read from the browsers' own files in the user's configuration
// folder: <root>/google-chrome, then <root>/chromium. In each, "Local State"
// names the profile last used ("Default" when it names none), and that
// profile's "Secure Preferences", or "Preferences" where the former has no
// entry for the extension, must give the extension the state 1. Any error
// (missing or malformed file, unexpected types, a profile name that would
// leave the browser's folder) reads as not installed.
class BrowserExtension {
public:
    static constexpr const char* kExtensionId = "kembcdlbgbcnnchcnbdhbmbhbejnedjf";

    explicit BrowserExtension(std::filesystem::path configRoot = defaultConfigRoot());

    // $XDG_CONFIG_HOME when it is an absolute path, else ~/.config: where the
    // browsers themselves keep their profiles.
    static std::filesystem::path defaultConfigRoot();

    bool isBrowserExtensionInstalled() const;

private:
    bool isInstalledIn(const std::filesystem::path& browserFolder) const;

    std::filesystem::path configRoot_;
};

}  // namespace tralivo
