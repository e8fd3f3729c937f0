#include "common/hotkey/FrontApp.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "platform/api/Workspace.h"

namespace tralivo {
namespace {

constexpr std::array<std::string_view, 2> kExcludedBundleIdentifiers = {
    "com.microsoft.Excel",
    "com.googlecode.iterm2",
};

constexpr std::array<std::string_view, 36> kTerminalIdentities = {
    "xterm", "uxterm", "x-terminal-emulator", "gnome-terminal", "gnome-terminal-server",
    "org.gnome.terminal", "org.gnome.console", "kgx", "konsole", "org.kde.konsole",
    "xfce4-terminal", "lxterminal", "mate-terminal", "terminator", "tilix",
    "com.gexperts.tilix", "alacritty", "kitty", "urxvt", "rxvt",
    "rxvt-unicode", "st", "st-256color", "wezterm", "org.wezfurlong.wezterm",
    "foot", "footclient", "qterminal", "sakura", "terminology",
    "guake", "tilda", "yakuake", "cool-retro-term", "deepin-terminal", "io.elementary.terminal",
};

constexpr std::array<std::string_view, 9> kSpreadsheetIdentities = {
    "libreoffice-calc", "localc", "org.libreoffice.localc", "gnumeric", "org.gnome.gnumeric",
    "calligrasheets", "org.kde.calligrasheets", "wps-office-et", "et",
};

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

template <std::size_t N>
bool anyIn(const std::vector<std::string>& identities, const std::array<std::string_view, N>& list) {
    for (const std::string& identity : identities) {
        std::string l = lower(identity);
        // Desktop entry ids may carry their file suffix.
        if (l.size() > 8 && l.ends_with(".desktop")) l.resize(l.size() - 8);
        if (std::find(list.begin(), list.end(), l) != list.end()) return true;
    }
    return false;
}

}  // namespace

bool isKnownTerminalEmulator(const std::vector<std::string>& identities) {
    return anyIn(identities, kTerminalIdentities);
}

bool defaultIsExcludedFromDoubleCopy(const std::string& bundleIdentifier,
                                     const std::vector<std::string>& identities) {
    if (std::find(kExcludedBundleIdentifiers.begin(), kExcludedBundleIdentifiers.end(), bundleIdentifier) !=
        kExcludedBundleIdentifiers.end())
        return true;
    return anyIn(identities, kTerminalIdentities) || anyIn(identities, kSpreadsheetIdentities);
}

FrontAppProvider frontAppFromWorkspace(Workspace& workspace) {
    return [&workspace]() -> std::optional<FrontApp> {
        auto app = workspace.frontmostApplication();
        if (!app) return std::nullopt;
        FrontApp front;
        front.identities = app->identities;
        if (!app->identities.empty()) front.bundleIdentifier = app->identities.front();
        return front;
    };
}

}  // namespace tralivo
