#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tralivo {

// A running application as the desktop knows it.
struct RunningApplication {
    int pid = 0;
    // The identities the desktop gives the application, most specific first:
    // desktop entry id, GTK application id, WM_CLASS instance and class, the
    // executable's name. The suite's own programs report their bundle
    // identifier first. The core maps these to a bundle identifier.
    std::vector<std::string> identities;
    std::string localizedName;
    std::string executablePath;
};

// Running applications, the frontmost one, launching and activating.
class Workspace {
public:
    virtual ~Workspace() = default;

    virtual std::vector<RunningApplication> runningApplications() = 0;
    virtual std::optional<RunningApplication> frontmostApplication() = 0;
    // Whether one of the suite's programs with this bundle identifier runs.
    virtual bool isSuiteApplicationRunning(const std::string& bundleIdentifier) = 0;

    // Launches the program at this path (a file of the installation).
    virtual bool launchApplicationAtPath(const std::string& path) = 0;
    // Launches, or activates when it runs, the application with this name
    // (a desktop entry, an executable on PATH, or a running application).
    virtual bool launchApplicationNamed(const std::string& name) = 0;
    // Unhides and raises the application's window, ignoring other applications.
    virtual bool activateApplication(int pid) = 0;

    // Opens an address with the desktop's default handler (http, mailto, …).
    virtual bool openURL(const std::string& url) = 0;
    // Opens the desktop's accessibility settings, where the desktop has them.
    virtual bool openAccessibilitySettings() = 0;

    // The path of this process's own executable.
    virtual std::string ownExecutablePath() = 0;
};

}  // namespace tralivo
