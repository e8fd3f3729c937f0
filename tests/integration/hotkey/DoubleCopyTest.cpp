#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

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

    // Each step waits until the poll has seen the clipboard as it is: first
    // what it held before, then the first copy. Two copies seen by the poll
    // within half a second of each other fire.
    auto pollHasSeenClipboard = [&] { return hotkey.lastPasteboardChangeCount() == clipboard->changeCount(); };
    ASSERT_TRUE(testing::waitFor(pollHasSeenClipboard, 3));
    // That first look counted the clipboard as it was as one copy.
    EXPECT_GT(hotkey.timeInterval(), clock.now().secondsSinceReferenceDate() - 10);
    long seenBefore = hotkey.lastPasteboardChangeCount();
    testing::run("printf one | xclip -i -selection clipboard >/dev/null 2>&1");
    ASSERT_TRUE(testing::waitFor([&] { return hotkey.lastPasteboardChangeCount() > seenBefore; }, 3));
    testing::run("printf two | xclip -i -selection clipboard >/dev/null 2>&1");
    EXPECT_TRUE(testing::waitFor([&] { return fired > 0; }, 3));
    hotkey.unregister();
    clipboard->clearContents();
}

}  // namespace
}  // namespace tralivo
