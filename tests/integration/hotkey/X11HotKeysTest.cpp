/*
 * Exercises X11HotKeys with real key grabs, pressing keys through xdotool. It checks pressed and
 * then released events, that other combinations on the same key are ignored, and that
 * unregistering stops delivery. It also covers lock keys, releasing the modifier first, conflicts
 * with another client's grab, and refusal of a key with no X equivalent. Each test creates a fresh
 * GMainContext on which the hot keys deliver events, and spinUntil iterates that context; settle
 * proves that no event came by waiting for a probe combination pressed afterwards.
 */
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <glib.h>

#include <memory>
#include <vector>

#include "platform/api/KeySynthesizer.h"
#include "platform/linux/x11keys/X11HotKeys.h"
#include "tests/integration/hotkey/XTestSupport.h"

namespace tralivo {
namespace {

using testing::run;
using testing::spinUntil;

// Key numbers passed to registerHotKey; the tests press them through xdotool as t and y.
constexpr std::uint32_t kT = 17;
constexpr std::uint32_t kY = 16;

class X11HotKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        context = g_main_context_new();
        hotKeys = native::X11HotKeys::create(context);
        ASSERT_TRUE(hotKeys);
    }
    // The hot keys were created on context, so they are destroyed before the context is released.
    void TearDown() override {
        hotKeys.reset();
        g_main_context_unref(context);
    }
    HotKeys::Handler record() {
        // Each event is appended to events as it is delivered while the context is iterated.
        return [this](HotKeys::Event e) { events.push_back(e); };
    }
    // A barrier for asserting that no event came: a probe combination pressed
    // after the keys under test arrives after anything they caused (the
    // server delivers one client's events in order).
    // With modifiers held down, the probe is Y with those modifiers.
    void settle(std::uint32_t probeModifiers = kModifierControl | kModifierOption,
                const std::string& probeKeys = "ctrl+alt+y") {
        bool probed = false;
        // The probe exists only during settle and is unregistered before it returns, so it never
        // records into events.
        auto probe = hotKeys->registerHotKey(kY, probeModifiers, [&](HotKeys::Event e) {
            if (e == HotKeys::Event::released) probed = true;
        });
        ASSERT_TRUE(probe) << probe.error().message;
        run("xdotool key " + probeKeys);
        EXPECT_TRUE(spinUntil(context, [&] { return probed; })) << "the probe did not arrive";
        hotKeys->unregisterHotKey(*probe);
    }

    GMainContext* context = nullptr;
    std::unique_ptr<native::X11HotKeys> hotKeys;
    std::vector<HotKeys::Event> events;
};

TEST_F(X11HotKeysTest, FiresPressedThenReleasedOnlyWhenTheKeyComesUp) {
    auto id = hotKeys->registerHotKey(kT, kModifierCommand | kModifierShift, record());
    ASSERT_TRUE(id) << id.error().message;

    run("xdotool keydown super+shift+t");
    ASSERT_TRUE(spinUntil(context, [&] { return !events.empty(); }));
    // super and shift are still held from the keydown, so pressing plain y completes the probe
    // registered as super+shift+y.
    settle(kModifierCommand | kModifierShift, "y");
    // While t is still held, only pressed has arrived.
    EXPECT_EQ(events, std::vector<HotKeys::Event>{HotKeys::Event::pressed});

    run("xdotool keyup super+shift+t");
    ASSERT_TRUE(spinUntil(context, [&] { return events.size() >= 2; }));
    EXPECT_EQ(events, (std::vector<HotKeys::Event>{HotKeys::Event::pressed, HotKeys::Event::released}));

    // Another combination with the same key is not ours.
    events.clear();
    // super+t lacks shift and ctrl+shift+t has ctrl in place of super, so neither matches the
    // registered super+shift+t.
    run("xdotool key super+t ctrl+shift+t");
    settle();
    EXPECT_TRUE(events.empty());

    hotKeys->unregisterHotKey(*id);
    run("xdotool key super+shift+t");
    settle();
    EXPECT_TRUE(events.empty());
}

TEST_F(X11HotKeysTest, LockStatesDoNotMatter) {
    auto id = hotKeys->registerHotKey(kT, kModifierControl | kModifierOption, record());
    ASSERT_TRUE(id) << id.error().message;
    // Starting with both locks off, the three presses give Num Lock on, then both on, then only
    // Caps Lock on; the final Caps_Lock press turns both off.
    for (const char* lock : {"Num_Lock", "Caps_Lock", "Num_Lock"}) {
        SCOPED_TRACE(lock);
        run(std::string("xdotool key ") + lock);
        events.clear();
        run("xdotool key ctrl+alt+t");
        ASSERT_TRUE(spinUntil(context, [&] { return events.size() >= 2; }));
        // Only the last of the events is checked: the combination must reach released under each
        // lock state.
        EXPECT_EQ(events.back(), HotKeys::Event::released);
    }
    run("xdotool key Caps_Lock");  // both locks off again
}

TEST_F(X11HotKeysTest, ReleasingTheModifierFirstStillReleasesTheCombination) {
    auto id = hotKeys->registerHotKey(kT, kModifierCommand, record());
    ASSERT_TRUE(id);
    // super is released before t, so the combination ends while its modifier is already up.
    run("xdotool keydown super+t keyup super keyup t");
    ASSERT_TRUE(spinUntil(context, [&] { return events.size() >= 2; }));
    EXPECT_EQ(events.back(), HotKeys::Event::released);
}

TEST_F(X11HotKeysTest, CombinationHeldByAnotherClientFailsUntilItIsFree) {
    Display* other = XOpenDisplay(nullptr);
    ASSERT_TRUE(other);
    KeyCode t = XKeysymToKeycode(other, XK_t);
    // Mod4Mask with ShiftMask is the grab that super+shift+t produces; XSync makes sure it is in
    // place before the registration below.
    XGrabKey(other, t, Mod4Mask | ShiftMask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);

    auto refused = hotKeys->registerHotKey(kT, kModifierCommand | kModifierShift, record());
    // Another client already holds this exact key and modifier grab on the root window, so
    // registration fails.
    EXPECT_FALSE(refused);
    // A combination the other client does not hold is fine meanwhile.
    EXPECT_TRUE(hotKeys->registerHotKey(kT, kModifierCommand, record()));

    XCloseDisplay(other);  // its grabs go with it
    auto id = hotKeys->registerHotKey(kT, kModifierCommand | kModifierShift, record());
    ASSERT_TRUE(id);
    run("xdotool key super+shift+t");
    // After the other client's display closes, the same combination can be registered and fires.
    EXPECT_TRUE(spinUntil(context, [&] { return events.size() >= 2; }));
}

TEST_F(X11HotKeysTest, KeyWithoutAnXEquivalentIsRefused) {
    EXPECT_FALSE(hotKeys->registerHotKey(63, kModifierCommand, record()));  // fn
}

}  // namespace
}  // namespace tralivo
