#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/api/Workspace.h"
#include "platform/linux/core/GLibPtr.h"
#include "platform/linux/x11input/X11Support.h"

namespace tralivo::native {

// The suite's bundle identifiers: each running suite program owns its own as
// a name on the session bus.
std::vector<std::string> suiteBundleIdentifiers();

// Running applications are the processes behind the session's X11 client
// windows (plus the suite's own programs, found on the session bus, which may
// have no window). Identities come from the desktop entry that matches, the
// GTK application id, WM_CLASS and the executable. Every X request tolerates
// windows vanishing meanwhile.
class LinuxWorkspace final : public Workspace {
public:
    explicit LinuxWorkspace(std::vector<std::string> suiteIdentifiers = suiteBundleIdentifiers());
    ~LinuxWorkspace() override;
    LinuxWorkspace(const LinuxWorkspace&) = delete;
    LinuxWorkspace& operator=(const LinuxWorkspace&) = delete;

    std::vector<RunningApplication> runningApplications() override;
    std::optional<RunningApplication> frontmostApplication() override;
    bool isSuiteApplicationRunning(const std::string& bundleIdentifier) override;
    bool launchApplicationAtPath(const std::string& path) override;
    bool launchApplicationNamed(const std::string& name) override;
    bool activateApplication(int pid) override;
    bool openURL(const std::string& url) override;
    bool openAccessibilitySettings() override;
    std::string ownExecutablePath() override;

    // The application behind a client window (its _NET_WM_PID), described
    // as runningApplications describes it; nothing when the window is gone
    // or names no process of this machine.
    std::optional<RunningApplication> applicationOfWindow(unsigned long window);

    struct DesktopEntry;

private:
    struct SuiteOwner {
        std::string bundleIdentifier;
        int pid;
    };

    std::vector<unsigned long> clientWindows();
    std::optional<unsigned long> clientOf(unsigned long toplevel);
    std::optional<unsigned long> focusedClient();
    std::optional<int> windowPid(unsigned long window);
    std::vector<SuiteOwner> suiteOwners();
    std::optional<int> busNameOwnerPid(const std::string& name);
    RunningApplication describe(int pid, std::optional<unsigned long> window, const std::vector<SuiteOwner>& suite);
    std::optional<unsigned long> windowToActivate(int pid);

    x11::DisplayPtr display_;
    GRef<GDBusConnection> bus_;
    std::vector<std::string> suiteIdentifiers_;
    // The desktop entries of the listing under way.
    std::shared_ptr<std::vector<DesktopEntry>> entries_;
};

}  // namespace tralivo::native
