/*
 * Decides whether a double copy in the front application is ignored, and builds a provider that
 * reads the workspace's frontmost application into a FrontApp whose bundle identifier is derived
 * from its identities.
 */
#include "common/hotkey/FrontApp.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "common/settings/KnownApplications.h"
#include "platform/api/Workspace.h"

namespace tralivo {
namespace {

constexpr std::array<std::string_view, 2> kExcludedBundleIdentifiers = {
    "com.microsoft.Excel",
    "com.googlecode.iterm2",
};

}  // namespace

bool defaultIsExcludedFromDoubleCopy(const std::string& bundleIdentifier,
                                     const std::vector<std::string>& identities) {
    // Exact, case-sensitive match against the two fixed identifiers; the identity checks run only
    // when neither matches.
    if (std::find(kExcludedBundleIdentifiers.begin(), kExcludedBundleIdentifiers.end(), bundleIdentifier) !=
        kExcludedBundleIdentifiers.end())
        return true;
    return isTerminalEmulator(identities) || isSpreadsheet(identities);
}

FrontAppProvider frontAppFromWorkspace(Workspace& workspace) {
    // Captures the workspace by reference, so the workspace must outlive every copy of the
    // provider; no frontmost application gives nullopt.
    return [&workspace]() -> std::optional<FrontApp> {
        auto app = workspace.frontmostApplication();
        if (!app) return std::nullopt;
        FrontApp front;
        front.identities = app->identities;
        front.bundleIdentifier = KnownApplications::bundleIdentifier(app->identities);
        return front;
    };
}

}  // namespace tralivo
