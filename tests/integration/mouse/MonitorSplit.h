#pragma once

#include <vector>

namespace tralivo::testing {

// A RandR monitor in desktop pixels (top-left origin).
struct MonitorSpec {
    int x, y, width, height;
    bool primary;
};

// Splits the session's X screen into these RandR monitors (the first takes
// over the screen's output). False when the server cannot.
bool splitScreenIntoMonitors(const std::vector<MonitorSpec>& monitors);
// Gives the screen back its own single monitor.
void removeTestMonitors();

// Monitors split for the life of the object.
struct SplitMonitors {
    explicit SplitMonitors(const std::vector<MonitorSpec>& monitors) : ok(splitScreenIntoMonitors(monitors)) {}
    ~SplitMonitors() { removeTestMonitors(); }
    bool ok;
};

}  // namespace tralivo::testing
