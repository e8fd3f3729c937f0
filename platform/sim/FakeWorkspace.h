#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/api/Workspace.h"

namespace tralivo::sim {

// Running applications with a frontmost one. Launches, activations and
// opened addresses are recorded for assertions.
class FakeWorkspace final : public Workspace {
public:
    // Adds (or replaces, by pid) a running application.
    void addApplication(RunningApplication app);
    void removeApplication(int pid);
    void setFrontmost(std::optional<int> pid);
    void setSuiteApplicationRunning(const std::string& bundleIdentifier, bool running);
    // Decides what a launch does; by default launches succeed and do nothing else.
    void setLaunchHandler(std::function<bool(const std::string& pathOrName)> handler) {
        launchHandler_ = std::move(handler);
    }
    void setOwnExecutablePath(std::string path) { ownPath_ = std::move(path); }

    std::vector<RunningApplication> runningApplications() override { return apps_; }
    std::optional<RunningApplication> frontmostApplication() override;
    bool isSuiteApplicationRunning(const std::string& bundleIdentifier) override {
        return suiteRunning_.count(bundleIdentifier) > 0;
    }
    bool launchApplicationAtPath(const std::string& path) override;
    bool launchApplicationNamed(const std::string& name) override;
    bool activateApplication(int pid) override;
    bool openURL(const std::string& url) override {
        openedURLs.push_back(url);
        return openURLResult;
    }
    bool openAccessibilitySettings() override {
        ++accessibilitySettingsOpened;
        return true;
    }
    std::string ownExecutablePath() override { return ownPath_; }

    // What happened, in order.
    std::vector<std::string> launchedPaths;
    std::vector<std::string> launchedNames;
    std::vector<int> activatedPids;
    std::vector<std::string> openedURLs;
    int accessibilitySettingsOpened = 0;
    bool openURLResult = true;

private:
    std::vector<RunningApplication> apps_;
    std::optional<int> frontmost_;
    std::set<std::string> suiteRunning_;
    std::function<bool(const std::string&)> launchHandler_;
    std::string ownPath_ = "/opt/tralivo/bin/tralivo-quick-search";
};

}  // namespace tralivo::sim
