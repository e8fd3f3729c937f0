#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/hotkey/Hotkey.h"
#include "common/support/CopyFlags.h"
#include "platform/linux/core/GLibTaskRunner.h"
#include "platform/linux/x11clipboard/X11Clipboard.h"
#include "platform/sim/FakeHotKeys.h"
#include "tests/integration/hotkey/XTestSupport.h"

namespace tralivo {
namespace {

TEST(DoubleCopy, TwoCopiesOnTheRealClipboardFireTheTrigger) {
    native::ThreadTaskRunner background;
    native::SystemClock clock;
    sim::FakeHotKeys hotKeys;
    auto clipboard = native::X11Clipboard::create();
    ASSERT_TRUE(clipboard);
    CopyFlags copyFlags;
    Hotkey hotkey({hotKeys, *clipboard, background, clock, copyFlags, {}});
    std::atomic<int> fired{0};
    hotkey.registerTrigger("cmd+c+double");
    hotkey.setCallback([&] { ++fired; });

    // Let the first tick take in whatever the clipboard held before.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    testing::run("printf one | xclip -i -selection clipboard >/dev/null 2>&1");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    testing::run("printf two | xclip -i -selection clipboard >/dev/null 2>&1");
    EXPECT_TRUE(testing::waitUntil([&] { return fired > 0; }, 3));
    hotkey.unregister();
    clipboard->clearContents();
}

}  // namespace
}  // namespace tralivo
