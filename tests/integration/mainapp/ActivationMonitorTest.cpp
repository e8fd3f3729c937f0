// Activations as the window manager announces them, with two X clients
// brought forward in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/linux/workspace/X11ActivationMonitor.h"
#include "tests/integration/ChildProcess.h"
#include "tests/integration/Waiting.h"

namespace tralivo {
namespace {

using testing::spinUntil;

TEST(ActivationMonitor, ReportsEachApplicationBroughtForwardInOrderAndOnce) {
    if (!std::getenv("TRALIVO_EXPECT_WINDOW_MANAGER")) GTEST_SKIP() << "runs in a session with a window manager";
    native::X11ActivationMonitor monitor;
    std::vector<RunningApplication> reported;
    monitor.observeActivations([&](const RunningApplication& app) { reported.push_back(app); });

    // Activations that follow each other faster than the main loop turns
    // come out as the last of them: the test lets each one arrive.
    auto activate = [&](const char* title) {
        // The command returns once the window manager has made it active.
        std::string command = std::string("xdotool search --sync --name '^") + title + "$' windowactivate --sync";
        EXPECT_EQ(testing::runShell(command), 0);
    };
    auto pids = [&] {
        std::vector<int> result;
        for (const auto& app : reported) result.push_back(app.pid);
        return result;
    };
    auto lastIs = [&](int pid) { return spinUntil([&] { return !reported.empty() && reported.back().pid == pid; }); };

    testing::ChildProcess first({"xterm", "-geometry", "40x10+10+10", "-title", "first"});
    activate("first");
    ASSERT_TRUE(lastIs(first.pid()));
    testing::ChildProcess second({"xterm", "-geometry", "40x10+400+10", "-title", "second"});
    activate("second");
    ASSERT_TRUE(lastIs(second.pid()));
    activate("first");
    ASSERT_TRUE(lastIs(first.pid()));
    activate("first");  // already active: nothing new
    activate("second");
    ASSERT_TRUE(lastIs(second.pid()));
    EXPECT_EQ(pids(), (std::vector<int>{first.pid(), second.pid(), first.pid(), second.pid()}));

    const RunningApplication& app = reported.front();
    EXPECT_NE(std::find(app.identities.begin(), app.identities.end(), "xterm"), app.identities.end());
    EXPECT_FALSE(app.localizedName.empty());
    EXPECT_NE(app.executablePath.find("xterm"), std::string::npos);
}

}  // namespace
}  // namespace tralivo
