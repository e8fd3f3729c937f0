#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tralivo {

class Workspace;

// The application in front when a copy is counted.
struct FrontApp {
    // Its bundle identifier as the suite knows it; empty when there is none.
    std::string bundleIdentifier;
    // The desktop's identities of it (desktop entry id, WM_CLASS, executable…).
    std::vector<std::string> identities;
};

using FrontAppProvider = std::function<std::optional<FrontApp>()>;
using DoubleCopyExclusion =
    std::function<bool(const std::string& bundleIdentifier, const std::vector<std::string>& identities)>;

// Applications in which copying twice is an ordinary thing to do (filling
// cells, terminal selections), so a double copy there is no trigger: the two
// named by bundle identifier and, by their Linux identities, the usual
// spreadsheets and terminal emulators. Identities compare case-insensitively.
bool defaultIsExcludedFromDoubleCopy(const std::string& bundleIdentifier,
                                     const std::vector<std::string>& identities);

// The frontmost application of the workspace, with the bundle identifier the
// application table gives its identities.
FrontAppProvider frontAppFromWorkspace(Workspace& workspace);

}  // namespace tralivo
