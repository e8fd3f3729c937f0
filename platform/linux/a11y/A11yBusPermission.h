#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/api/AccessibilityPermission.h"
#include "platform/linux/core/GLibPtr.h"

namespace tralivo::native {

// Accessibility trust on Linux: the accessibility bus is switched on
// (org.a11y.Status IsEnabled of org.a11y.Bus on the session bus) and gives
// its address. Asking with the prompt switches it on, which is what granting
// the permission amounts to here. Every call gives up after a short timeout,
// and a missing or silent bus reads as untrusted.
class A11yBusPermission final : public AccessibilityPermission {
public:
    // On `connection`, or on the session bus when it is null.
    explicit A11yBusPermission(GDBusConnection* connection = nullptr);
    ~A11yBusPermission() override;
    A11yBusPermission(const A11yBusPermission&) = delete;
    A11yBusPermission& operator=(const A11yBusPermission&) = delete;

    bool isProcessTrusted() override;
    bool isProcessTrustedWithPrompt() override;
    // Fires, in the main context current when first called, when IsEnabled
    // changes and when the accessibility bus service comes or goes.
    void observePermissionChanges(std::function<void()> handler) override;

private:
    struct Observers;
    GRef<GDBusConnection> connection_;
    std::shared_ptr<Observers> observers_;
    std::vector<DBusSignalSubscription> subscriptions_;
};

}  // namespace tralivo::native
