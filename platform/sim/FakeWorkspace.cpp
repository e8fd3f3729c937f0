/*
 * Keeps running applications as a list with at most one entry per pid, plus a frontmost pid that
 * is reported only while it names a listed application. Launches and activations are recorded
 * before any outcome is decided, so failed calls still appear in the records.
 */
#include "platform/sim/FakeWorkspace.h"

#include <algorithm>

namespace tralivo::sim {

void FakeWorkspace::addApplication(RunningApplication app) {
    // Removing first makes the add a replacement; if the replaced application was frontmost, it
    // stops being frontmost.
    removeApplication(app.pid);
    apps_.push_back(std::move(app));
}

void FakeWorkspace::removeApplication(int pid) {
    apps_.erase(std::remove_if(apps_.begin(), apps_.end(), [&](const auto& a) { return a.pid == pid; }),
                apps_.end());
    if (frontmost_ == pid) frontmost_.reset();
}

// The pid is not checked against the list; an unlisted pid is stored but reports no frontmost
// application until an application with that pid is added.
void FakeWorkspace::setFrontmost(std::optional<int> pid) { frontmost_ = pid; }

void FakeWorkspace::setSuiteApplicationRunning(const std::string& bundleIdentifier, bool running) {
    if (running)
        suiteRunning_.insert(bundleIdentifier);
    else
        suiteRunning_.erase(bundleIdentifier);
}

std::optional<RunningApplication> FakeWorkspace::frontmostApplication() {
    if (!frontmost_) return std::nullopt;
    for (const auto& a : apps_)
        if (a.pid == *frontmost_) return a;
    return std::nullopt;
}

bool FakeWorkspace::launchApplicationAtPath(const std::string& path) {
    launchedPaths.push_back(path);
    // Launches by path and by name share one handler, which receives only the string and cannot
    // tell which kind of launch it got.
    return launchHandler_ ? launchHandler_(path) : true;
}

bool FakeWorkspace::launchApplicationNamed(const std::string& name) {
    launchedNames.push_back(name);
    return launchHandler_ ? launchHandler_(name) : true;
}

bool FakeWorkspace::activateApplication(int pid) {
    activatedPids.push_back(pid);
    bool known = std::any_of(apps_.begin(), apps_.end(), [&](const auto& a) { return a.pid == pid; });
    // An unknown pid is still recorded in activatedPids, but the frontmost application stays
    // unchanged.
    if (known) frontmost_ = pid;
    return known;
}

}  // namespace tralivo::sim
