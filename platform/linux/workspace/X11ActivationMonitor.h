#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/api/ActivationMonitor.h"
#include "platform/linux/workspace/LinuxWorkspace.h"

namespace tralivo::native {

// Activations as the window manager announces them: _NET_ACTIVE_WINDOW on
// the root window changing to a window of another process than before. The
// application is described as LinuxWorkspace describes it. Events arrive on
// the main context of the creating thread. Without an EWMH window manager
// nothing is announced, and nothing is reported.
class X11ActivationMonitor final : public ActivationMonitor {
public:
    explicit X11ActivationMonitor(std::vector<std::string> suiteIdentifiers = suiteBundleIdentifiers());
    ~X11ActivationMonitor() override;
    X11ActivationMonitor(const X11ActivationMonitor&) = delete;
    X11ActivationMonitor& operator=(const X11ActivationMonitor&) = delete;

    void observeActivations(Handler handler) override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tralivo::native
