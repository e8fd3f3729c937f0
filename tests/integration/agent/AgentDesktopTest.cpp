#include <gtest/gtest.h>

#include "tests/integration/ChildProcess.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "common/hotkey/FrontApp.h"
#include "common/hotkey/Hotkey.h"
#include "common/notifications/NotificationNames.h"
#include "common/support/CopyFlags.h"
#include "platform/linux/core/GLibTaskRunner.h"
#include "platform/linux/workspace/LinuxWorkspace.h"
#include "platform/linux/x11clipboard/X11Clipboard.h"
#include "platform/linux/x11keys/X11HotKeys.h"
#include "platform/linux/x11util/X11Threads.h"
#include "tests/integration/agent/RunningAgent.h"

namespace tralivo::testing {
namespace {

std::string clipboardText() { return commandOutput("xclip -o -selection clipboard 2>/dev/null"); }

bool focusWindowOf(int pid) {
    return sh("xdotool search --sync --onlyvisible --pid " + std::to_string(pid) +
              " | head -1 | xargs -r xdotool windowfocus --sync");
}

// Mousepad showing a small file, focused.
std::unique_ptr<Application> startMousepad(const std::string& text) {
    std::string file = sessionFile("agent-notes") + ".txt";
    std::ofstream(file) << text;
    auto mousepad = std::make_unique<Application>(std::vector<std::string>{"mousepad", "--disable-server", file});
    if (!focusWindowOf(mousepad->pid())) return nullptr;
    return mousepad;
}

TEST(AgentDesktop, PasteBackReplacesTheSelectionInTheSourceApplication) {
    if (!sh("command -v mousepad >/dev/null && command -v xclip >/dev/null"))
        GTEST_SKIP() << "mousepad or xclip is not installed";
    RunningAgent agent;
    ASSERT_TRUE(agent.started()) << agent.output();
    auto mousepad = startMousepad("Mousepad keeps plain words.\n");
    ASSERT_TRUE(mousepad);

    LiveCapture live(mousepad->pid(), {"mousepad"});
    AXElementRef view;
    auto text = [&] {
        auto value = view ? view->copyString(ax::kValue) : AXResult<std::string>(AXError::noValue);
        return value ? *value : std::string();
    };
    ASSERT_TRUE(waitFor([&] {
        view = live.capture.focusedElement();
        return view && roleOf(*view) == ax::kRoleTextArea && !text().empty();
    }, 10)) << "no focused text area in mousepad";
    // The first word, as the user would select it before asking for a translation.
    ASSERT_TRUE(sh("xdotool key --delay 50 ctrl+Home ctrl+shift+Right"));

    std::string name;
    native::LinuxWorkspace workspace;
    for (const auto& app : workspace.runningApplications())
        if (app.pid == mousepad->pid()) name = app.localizedName;
    ASSERT_FALSE(name.empty());

    auto sender = native::DBusNotificationCenter::create({});
    ASSERT_TRUE(sender);
    Dictionary request{{"text", Value(std::string("REPLACED"))},
                       {"idApplication", Value(std::string("org.xfce.mousepad"))},
                       {"nameApplication", Value(name)}};
    (*sender)->post({NotificationName::mainApplicationReplaceText, BundleIdentifier::quickSearch, request});

    EXPECT_TRUE(waitFor([&] { return text() == "REPLACED keeps plain words.\n"; }, 5)) << text();
    // The agent keeps serving what it put on the clipboard.
    EXPECT_TRUE(waitFor([] { return clipboardText() == "REPLACED"; }, 5)) << clipboardText();
    EXPECT_TRUE(agent.running());
}

TEST(AgentDesktop, DoubleCopyFiresInAnEditorButNotInATerminal) {
    if (!sh("command -v mousepad >/dev/null && command -v xclip >/dev/null && command -v xterm >/dev/null"))
        GTEST_SKIP() << "mousepad, xclip or xterm is not installed";
    native::enableXlibThreads();
    auto mousepad = startMousepad("Copy me twice.\n");
    ASSERT_TRUE(mousepad);

    native::ThreadTaskRunner background;
    native::SystemClock clock;
    auto hotKeys = native::X11HotKeys::create();
    auto clipboard = native::X11Clipboard::create();
    ASSERT_TRUE(hotKeys && clipboard);
    native::LinuxWorkspace workspace;  // used by the poll's thread only
    CopyFlags copyFlags;
    Hotkey hotkey({*hotKeys, *clipboard, background, clock, copyFlags, frontAppFromWorkspace(workspace)});
    // Each firing notes the clipboard count its poll had just taken in (the
    // poll is the only writer of that count, and fires in the same tick).
    std::mutex firedMutex;
    std::vector<long> firedAt;
    hotkey.registerTrigger("cmd+c+double");
    hotkey.setCallback([&] {
        std::lock_guard lock(firedMutex);
        firedAt.push_back(hotkey.lastPasteboardChangeCount());
    });
    auto fired = [&] {
        std::lock_guard lock(firedMutex);
        return firedAt;
    };
    // Each copy waits until the poll has taken in the clipboard as it was:
    // two copies the poll sees in turn, well within half a second.
    auto pollHasSeen = [&](long count) { return waitFor([&] { return hotkey.lastPasteboardChangeCount() >= count; }, 5); };
    auto copy = [&](const char* text) {
        long before = clipboard->changeCount();
        // xclip stays behind to serve the selection: keep it off our output.
        sh(std::string("printf ") + text + " | xclip -i -selection clipboard >/dev/null 2>&1");
        EXPECT_TRUE(waitFor([&] { return clipboard->changeCount() > before; }, 5)) << "the copy did not arrive";
        long count = clipboard->changeCount();
        EXPECT_TRUE(pollHasSeen(count)) << "the poll did not see the copy";
        return count;
    };
    ASSERT_TRUE(pollHasSeen(clipboard->changeCount()));

    copy("one");
    long inEditor = copy("two");
    EXPECT_TRUE(waitFor([&] { return !fired().empty(); }, 3)) << "no trigger with mousepad in front";

    Application xterm({"xterm"});
    ASSERT_TRUE(focusWindowOf(xterm.pid()));
    copy("three");
    long inTerminal = copy("four");
    // The barrier: a double copy back in the editor fires, so every tick
    // before it, those of the terminal's copies included, is done.
    ASSERT_TRUE(focusWindowOf(mousepad->pid()));
    copy("five");
    long backInEditor = copy("six");
    ASSERT_TRUE(waitFor([&] { return !fired().empty() && fired().back() >= backInEditor; }, 3));
    for (long count : fired())
        EXPECT_FALSE(count > inEditor && count <= inTerminal) << "a double copy in a terminal fired the trigger";

    hotkey.unregister();
    background.shutdown();
}

}  // namespace
}  // namespace tralivo::testing
