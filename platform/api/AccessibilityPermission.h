#pragma once

#include <functional>

#include "platform/api/NotificationCenter.h"

namespace tralivo {

// Whether this process may read other applications through the accessibility
// interface. On Linux "trusted" means the accessibility bus is enabled and
// answers; asking with the prompt switches it on, which is what granting the
// permission amounts to there.
class AccessibilityPermission {
public:
    virtual ~AccessibilityPermission() = default;
    virtual bool isProcessTrusted() = 0;
    // Like isProcessTrusted, and asks the desktop to grant it when it is not.
    virtual bool isProcessTrustedWithPrompt() = 0;
    // Calls handler (on the posting thread; callers hop to their main queue)
    // whenever the permission may have changed. Observers live as long as the
    // object; there is no removal, as with the system notification it mirrors.
    virtual void observePermissionChanges(std::function<void()> handler) = 0;
};

}  // namespace tralivo
