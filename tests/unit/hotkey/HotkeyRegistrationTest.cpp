/*
 * Checks how HotkeyRegistration puts a Hotkey in place: start registers the double-copy default at
 * once, and a reload one second later reads the stored text through the fixture's lambda and
 * registers it when it differs from the last text tried. The tests drive the reload with virtual
 * time and watch the Hotkey's state, the fake hot key registrations, the accessibility prompts and
 * the printed lines. The last test runs the reload on a stepped runner to show that destroying the
 * registration waits for a reload under way.
 */
#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <optional>
#include <string>

#include "base/Log.h"
#include "common/hotkey/Hotkey.h"
#include "common/hotkey/HotkeyRegistration.h"
#include "common/support/CopyFlags.h"
#include "platform/api/KeySynthesizer.h"
#include "platform/sim/FakeDesktopIO.h"
#include "platform/sim/FakeHotKeys.h"
#include "platform/sim/VirtualTime.h"
#include "tests/unit/support/SteppedThreadRunner.h"

namespace tralivo {
namespace {

class HotkeyRegistrationTest : public ::testing::Test {
protected:
    sim::VirtualTime time;
    sim::FakeHotKeys hotKeys;
    sim::FakePasteboard pasteboard;
    sim::FakeAccessibilityPermission accessibility;
    CopyFlags copyFlags;
    std::optional<std::string> stored;
    // Declared after the fakes and flags it takes by reference and before the registration that
    // takes it, so member order builds each dependency first.
    Hotkey hotkey{{hotKeys, pasteboard, time.backgroundRunner(), time.clock(), copyFlags, {}}};
    int actions = 0;
    // The settings lambda reads stored at every reload, so a test changes the setting just by
    // assigning stored; the action lambda counts fired actions.
    HotkeyRegistration registration{{hotkey, accessibility, time.backgroundRunner(), time.clock(),
                                     [this] { return stored; }, [this] { ++actions; }}};
    ScopedOutputCaptureForTesting output;
};

TEST_F(HotkeyRegistrationTest, DefaultAtStartStoredTextAtTheFirstReload) {
    stored = "cmd+shift+t";
    registration.start();
    EXPECT_EQ(output.printed(), "🔑 HotKey cmd+c+double\n");
    EXPECT_EQ(hotkey.state(), Hotkey::State::doubleCopy);
    EXPECT_EQ(registration.oldHotkey(), "cmd+c+double");

    // The first reload falls exactly one second after start: at 0.999 s the default still holds.
    time.fastForwardBy(seconds(0.999));
    EXPECT_EQ(hotkey.state(), Hotkey::State::doubleCopy);
    time.fastForwardBy(seconds(0.001));
    EXPECT_EQ(hotkey.state(), Hotkey::State::keyCombination);
    EXPECT_EQ(registration.hotkey(), "cmd+shift+t");
    EXPECT_EQ(output.printed(), "🔑 HotKey cmd+c+double\n🔑 HotKey cmd+shift+t\n");

    // An unchanged text registers nothing again.
    time.fastForwardBy(seconds(5));
    // One key registration in all, though each further second reaches another reload, because the
    // text never changed.
    EXPECT_EQ(hotKeys.registrationCount, 1);
    EXPECT_EQ(output.printed(), "🔑 HotKey cmd+c+double\n🔑 HotKey cmd+shift+t\n");
}

TEST_F(HotkeyRegistrationTest, MissingSettingFallsBackToTheDefault) {
    stored = "cmd+shift+t";
    registration.start();
    time.fastForwardBy(seconds(1));
    // Unlike an empty text, which leaves nothing active, an absent setting brings back the
    // double-copy default, and the combination is unregistered.
    stored.reset();
    time.fastForwardBy(seconds(1));
    EXPECT_EQ(registration.hotkey(), "cmd+c+double");
    EXPECT_EQ(hotkey.state(), Hotkey::State::doubleCopy);
    EXPECT_TRUE(hotKeys.registrations().empty());
}

TEST_F(HotkeyRegistrationTest, ReleaseFiresOneActionHoweverOftenTheSettingChanged) {
    registration.start();
    // Each text holds for one reload, including a switch to double copy and back; only the last,
    // cmd+shift+t, stays registered.
    for (const char* text : {"cmd+shift+t", "ctrl+y", "cmd+shift+t", "cmd+c+double", "cmd+shift+t"}) {
        stored = text;
        time.fastForwardBy(seconds(1));
    }
    EXPECT_EQ(hotKeys.registrations().size(), 1u);
    // Key code 17 with command and shift is the final cmd+shift+t; one release gives exactly one
    // action.
    hotKeys.pressAndRelease(17, kModifierCommand | kModifierShift);
    EXPECT_EQ(actions, 1);
    // Code 16 with control is the earlier ctrl+y, dropped when the text moved on, so the press is
    // not taken.
    EXPECT_FALSE(hotKeys.pressAndRelease(16, kModifierControl));
}

TEST_F(HotkeyRegistrationTest, WithoutTrustOnlyADoubleCopyBecomesActive) {
    accessibility.trusted = false;
    stored = "cmd+shift+t";
    registration.start();
    EXPECT_EQ(hotkey.state(), Hotkey::State::doubleCopy);  // the default holds "double"
    time.fastForwardBy(seconds(1));
    // Without trust the combination is not registered, and the reload does not fall back to the
    // default either.
    EXPECT_EQ(hotkey.state(), Hotkey::State::inactive);
    EXPECT_TRUE(hotKeys.registrations().empty());
    EXPECT_EQ(accessibility.prompts, 2);
    EXPECT_EQ(registration.oldHotkey(), "cmd+shift+t");  // not retried until the text changes

    // Trust granted later: the same text stays inactive until the text changes.
    accessibility.trusted = true;
    time.fastForwardBy(seconds(1));
    EXPECT_EQ(hotkey.state(), Hotkey::State::inactive);
    // Only a changed text makes the reload try again, now with trust granted.
    stored = "cmd+shift+y";
    time.fastForwardBy(seconds(1));
    EXPECT_EQ(hotkey.state(), Hotkey::State::keyCombination);
}

TEST_F(HotkeyRegistrationTest, EmptyTextUnregistersAndRegistersNothing) {
    stored = "cmd+shift+t";
    registration.start();
    time.fastForwardBy(seconds(1));
    stored = "";
    time.fastForwardBy(seconds(1));
    EXPECT_EQ(hotkey.state(), Hotkey::State::inactive);
    EXPECT_TRUE(hotKeys.registrations().empty());
    // The empty text still prints a HotKey line, with nothing after the name.
    EXPECT_EQ(output.printed(), "🔑 HotKey cmd+c+double\n🔑 HotKey cmd+shift+t\n🔑 HotKey \n");
}

// The reload runs on a thread of its own; destroying the registration waits
// for one under way, so the Hotkey and the settings it reads may go next.
TEST(HotkeyRegistrationThreads, DestructionWaitsForTheReloadUnderWay) {
    // Runs queued tasks only when told to, so the test decides when the first reload starts.
    testing::SteppedThreadRunner background;
    sim::VirtualTime time;
    sim::FakeHotKeys hotKeys;
    sim::FakePasteboard pasteboard;
    sim::FakeAccessibilityPermission accessibility;
    CopyFlags copyFlags;
    ScopedOutputCaptureForTesting output;
    Hotkey hotkey{{hotKeys, pasteboard, background, time.clock(), copyFlags, {}}};
    // reading tells the test the reload is inside the settings read; release keeps it blocked
    // there until the destructor starts cancelling.
    std::latch reading(1), release(1);
    auto registration = std::make_unique<HotkeyRegistration>(HotkeyRegistration::Dependencies{
        hotkey, accessibility, background, time.clock(),
        [&]() -> std::optional<std::string> {
            reading.count_down();
            release.wait();
            return "cmd+shift+t";
        },
        [] {}});
    registration->start();  // the default double copy; the first reload is the earliest task
    background.runNext();
    reading.wait();
    std::once_flag once;
    // Cancelling unblocks the reload; call_once limits count_down to one call, since counting a
    // std::latch below zero is not allowed, should cancel be called again.
    background.onCancel([&] { std::call_once(once, [&] { release.count_down(); }); });
    // Had the destructor not waited, the check below could run while the reload was still blocked
    // and see the double-copy state.
    registration.reset();
    // The reload finished its registration before the destructor returned.
    EXPECT_EQ(hotkey.state(), Hotkey::State::keyCombination);
}

}  // namespace
}  // namespace tralivo
