/*
 * Checks Hotkey, which turns a trigger text into either a registered key combination that fires a
 * callback on release, or a double-copy watch that polls the pasteboard and fires when two copies
 * are counted less than half a second apart. Fakes stand in for the hot key service and the
 * pasteboard, and virtual time drives the poll, whose ticks count a copy about 0.1 s after it.
 * Copy flags shared with the owner make the poll defer or skip changes of its own, and a
 * front-application lookup with a replaceable exclusion keeps some applications from firing.
 */
#include <gtest/gtest.h>

#include <optional>

#include "base/Log.h"
#include "common/hotkey/Hotkey.h"
#include "common/support/CopyFlags.h"
#include "platform/api/KeySynthesizer.h"
#include "platform/sim/FakeDesktopIO.h"
#include "platform/sim/FakeHotKeys.h"
#include "platform/sim/VirtualTime.h"

namespace tralivo {
namespace {

class HotkeyTest : public ::testing::Test {
protected:
    // Builds the dependencies from members declared above hotkey; the front lambda reads front at
    // each call, so a test can change the frontmost application after construction.
    Hotkey::Dependencies dependencies() {
        return {hotKeys, pasteboard, time.backgroundRunner(), time.clock(), copyFlags,
                [this] { return front; }};
    }

    sim::VirtualTime time;
    sim::FakeHotKeys hotKeys;
    sim::FakePasteboard pasteboard;
    CopyFlags copyFlags;
    // This default front application is not excluded, so double-copy tests fire unless they set
    // another.
    std::optional<FrontApp> front = FrontApp{"org.gnome.TextEditor", {"org.gnome.TextEditor"}};
    Hotkey hotkey{dependencies()};
    int fired = 0;
};

TEST_F(HotkeyTest, TriggerTextsAndWhatBecomesActive) {
    using State = Hotkey::State;
    struct Case {
        const char* text;
        State state;
        std::optional<std::uint32_t> code;  // registered key code
        std::uint32_t carbonMask;
        bool isDouble;
    };
    // Masks are sums of Carbon bits, command 0x100, shift 0x200, option 0x800, control 0x1000:
    // cmd+shift+t gives 0x300 and all four give 0x1B00. isDouble holds for texts ending in
    // "+double" even when they stay inactive, as t+double and double+double do; only those with a
    // modifier before "double" become active.
    const Case cases[] = {
        {"cmd+c+double", State::doubleCopy, std::nullopt, 0, true},
        {"cmd+double", State::doubleCopy, std::nullopt, 0, true},
        {"cmd+shift+t", State::keyCombination, 17, 0x300, false},
        {"ctrl+alt+T", State::keyCombination, 17, 0x1800, false},
        {"option+ctrl+shift+cmd+v", State::keyCombination, 9, 0x1B00, false},
        {"hyper+t", State::keyCombination, 17, 0x1800, false},     // unknown name: control + option
        {"Cmd+t", State::keyCombination, 17, 0x1800, false},       // names are case-sensitive
        {"cmd++t", State::keyCombination, 17, 0x100, false},       // empty components are dropped
        {"+cmd+t+", State::keyCombination, 17, 0x100, false},
        {"cmd+a+b", State::keyCombination, 11, 0x100, false},      // the later key wins
        {"cmd+\u21A9\uFE0E", State::keyCombination, 36, 0x100, false},
        {"shift+\U0001F50A", State::keyCombination, 72, 0x200, false},
        {"cmd+space", State::inactive, std::nullopt, 0, false},    // "space" is a modifier name
        {"cmd+\u00E9", State::inactive, std::nullopt, 0, false},   // a character with no key
        {"cmd+shift", State::inactive, std::nullopt, 0, false},
        {"t+double", State::inactive, std::nullopt, 0, true},
        {"double", State::inactive, std::nullopt, 0, false},  // one component: not even parsed
        {"double+double", State::inactive, std::nullopt, 0, true},
        {"cmd", State::inactive, std::nullopt, 0, false},
        {"t", State::inactive, std::nullopt, 0, false},
        {"", State::inactive, std::nullopt, 0, false},
        {"++", State::inactive, std::nullopt, 0, false},
    };
    // Unregistering first makes every case start from nothing, so no registration or poll carries
    // over; the key is matched without case, as T gives 17, while modifier names are not, so Cmd
    // falls to the unknown-name mask 0x1800.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        hotkey.unregister();
        hotkey.registerTrigger(c.text);
        EXPECT_EQ(hotkey.state(), c.state);
        EXPECT_EQ(hotkey.isDouble(), c.isDouble);
        auto registrations = hotKeys.registrations();
        if (c.code) {
            ASSERT_EQ(registrations.size(), 1u);
            EXPECT_EQ(registrations[0].keyCode, *c.code);
            EXPECT_EQ(carbonModifierMask(registrations[0].modifierFlags), c.carbonMask);
        } else {
            EXPECT_TRUE(registrations.empty());
        }
        // Only a double-copy trigger schedules a poll task on the background runner; combinations
        // and inactive texts leave it empty.
        EXPECT_EQ(time.pendingCount(time.backgroundRunner()), c.state == State::doubleCopy ? 1u : 0u);
    }
}

TEST_F(HotkeyTest, CombinationFiresOnReleaseOnlyAndNotAfterUnregistering) {
    hotkey.registerTrigger("cmd+shift+t");
    hotkey.setCallback([&] { ++fired; });
    // A press alone is taken by the registration but does not fire; firing waits for the release.
    EXPECT_TRUE(hotKeys.press(17, kModifierCommand | kModifierShift));
    EXPECT_EQ(fired, 0);
    hotKeys.pressAndRelease(17, kModifierCommand | kModifierShift);
    EXPECT_EQ(fired, 1);
    // The same key with command alone is another combination, so the press is not taken.
    EXPECT_FALSE(hotKeys.pressAndRelease(17, kModifierCommand));  // another combination

    hotkey.unregister();
    EXPECT_EQ(hotkey.state(), Hotkey::State::inactive);
    EXPECT_FALSE(hotKeys.pressAndRelease(17, kModifierCommand | kModifierShift));
    EXPECT_EQ(fired, 1);
}

TEST_F(HotkeyTest, ReRegisteringGivesBackTheEarlierCombination) {
    hotkey.setCallback([&] { ++fired; });
    hotkey.registerTrigger("cmd+t");
    // A new trigger replaces the one before: switching to double copy and back leaves one
    // combination registered and no poll task pending.
    hotkey.registerTrigger("cmd+t");
    hotkey.registerTrigger("cmd+c+double");
    hotkey.registerTrigger("cmd+t");
    EXPECT_EQ(hotKeys.registrations().size(), 1u);
    EXPECT_EQ(time.pendingCount(), 0u);  // the poll stopped
    hotKeys.pressAndRelease(17, kModifierCommand);
    EXPECT_EQ(fired, 1);
}

TEST_F(HotkeyTest, TakenCombinationPrintsErrorAndLeavesNothingActive) {
    // A combination held by another program prints one error line and leaves the state inactive;
    // the next free combination registers without printing.
    hotKeys.markTakenByAnotherProgram(17, kModifierCommand | kModifierShift);
    ScopedOutputCaptureForTesting output;
    hotkey.registerTrigger("cmd+shift+t");
    EXPECT_EQ(output.printed(), "Error registration\n");
    EXPECT_EQ(hotkey.state(), Hotkey::State::inactive);
    output.clear();
    hotkey.registerTrigger("cmd+shift+y");
    EXPECT_EQ(output.printed(), "");
    EXPECT_EQ(hotkey.state(), Hotkey::State::keyCombination);
}

class DoubleCopyTest : public HotkeyTest {
protected:
    void SetUp() override {
        // Each DoubleCopyTest starts with the double-copy trigger and a counting callback; the
        // first tick at 0.1 s counts the clipboard as it stands, so copies start at 1.05 s, well
        // over half a second after it.
        hotkey.registerTrigger("cmd+c+double");
        hotkey.setCallback([&] { ++fired; });
    }
    // Copies at these moments (seconds after registration), then lets the poll
    // see the last one.
    void copyAt(std::initializer_list<double> moments) {
        // at starts from 0 on every call, so in a later call the moments count from where the
        // previous call stopped, not from registration.
        double at = 0;
        for (double m : moments) {
            time.fastForwardBy(seconds(m - at));
            pasteboard.simulateCopyByOtherApplication("text");
            at = m;
        }
        // The extra 0.1 s lets the tick after the last copy count it.
        time.fastForwardBy(seconds(0.1));
    }
};

TEST_F(DoubleCopyTest, TwoCopiesWithinHalfASecondFireOnce) {
    // Copies at 1.05 s and 1.35 s are counted at about 1.1 s and 1.4 s, 0.3 s apart, so the
    // callback fires once and the quiet two seconds after add nothing.
    copyAt({1.05, 1.35});
    EXPECT_EQ(fired, 1);
    time.fastForwardBy(seconds(2));
    EXPECT_EQ(fired, 1);
}

TEST_F(DoubleCopyTest, CopiesFurtherApartDoNotFireAndAThirdCloseOneFiresAgain) {
    copyAt({1.05, 1.65});
    EXPECT_EQ(fired, 0);
    copyAt({0.25});  // 0.3 s after the second
    EXPECT_EQ(fired, 1);
    // A fire does not end the chain: each copy pairs with the one counted before it, so the fourth
    // copy fires with the third.
    copyAt({0.25});  // and again
    EXPECT_EQ(fired, 2);
}

TEST_F(DoubleCopyTest, HalfASecondApartIsTheBoundary) {
    // The poll sees each copy at its next tick: copies at 1.05 s and 1.45 s
    // are counted 0.4 s apart, at 1.05 s and 1.55 s exactly 0.5 s apart.
    for (auto [second, fires] : {std::pair{1.45, true}, std::pair{1.55, false}}) {
        // A fresh VirtualTime and Hotkey per round put the first tick and the count at the same
        // start, so the rounds differ only in the second copy.
        sim::VirtualTime clock;
        Hotkey fresh({hotKeys, pasteboard, clock.backgroundRunner(), clock.clock(), copyFlags, [this] { return front; }});
        int count = 0;
        fresh.registerTrigger("cmd+c+double");
        fresh.setCallback([&] { ++count; });
        clock.fastForwardBy(seconds(1.05));
        pasteboard.simulateCopyByOtherApplication("first");
        clock.fastForwardBy(seconds(second - 1.05));
        pasteboard.simulateCopyByOtherApplication("second");
        clock.fastForwardBy(seconds(0.1));
        // The rule is strictly under 0.5 s: counted 0.4 s apart fires, exactly 0.5 s does not.
        EXPECT_EQ(count, fires ? 1 : 0) << "second copy at " << second;
    }
}

TEST_F(DoubleCopyTest, TwoChangesBetweenTicksCountAsOneCopy) {
    // Both changes come before the 1.1 s tick, so they are counted as one copy and nothing pairs
    // with it.
    copyAt({1.01, 1.05});
    EXPECT_EQ(fired, 0);
}

TEST_F(DoubleCopyTest, ExcludedFrontApplicationNeverFires) {
    struct Case {
        FrontApp app;
        bool excluded;
    };
    // Either the bundle identifier or an identity can exclude: the XTerm and libreoffice-calc
    // cases have an empty identifier.
    const Case cases[] = {
        {{"com.googlecode.iterm2", {}}, true},
        {{"com.microsoft.Excel", {}}, true},
        {{"", {"XTerm", "xterm"}}, true},
        {{"org.gnome.Console.desktop", {"org.gnome.Console.desktop"}}, true},
        {{"", {"libreoffice-calc"}}, true},
        {{"", {"libreoffice-writer", "soffice"}}, false},
        {{"", {}}, false},  // nothing known about it: not excluded
    };
    int expected = 0;
    for (const Case& c : cases) {
        // The trace label joins the identifier with the first identity so each case is named even
        // when one of them is empty.
        SCOPED_TRACE(c.app.bundleIdentifier + (c.app.identities.empty() ? "" : c.app.identities[0]));
        front = c.app;
        // Each pair starts 1.05 s after the previous call ended, far from the last pair, so a case
        // can fire only from its own two copies.
        copyAt({1.05, 1.35});
        if (!c.excluded) ++expected;
        EXPECT_EQ(fired, expected);
    }
    // With no frontmost application there is nothing to exclude, so the pair fires.
    front.reset();  // no frontmost application at all
    copyAt({1.05, 1.35});
    EXPECT_EQ(fired, expected + 1);
}

TEST_F(DoubleCopyTest, OwnerCanReplaceTheExclusion) {
    // The replacement gets the identifier and the identities; here it excludes the fixture's own
    // front application, so a pair that fires by default now does not.
    hotkey.setDoubleCopyExclusion([](const std::string& id, const auto&) { return id == "org.gnome.TextEditor"; });
    copyAt({1.05, 1.35});
    EXPECT_EQ(fired, 0);
}

TEST_F(DoubleCopyTest, FirstTickCountsTheCurrentClipboardAsACopy) {
    // A fresh object: the seen count starts at 0 and the clipboard's state at
    // start is its first change, so the first tick counts it, even when
    // nothing was copied since the desktop came up.
    Hotkey fresh(dependencies());
    int freshFired = 0;
    fresh.registerTrigger("cmd+c+double");
    fresh.setCallback([&] { ++freshFired; });
    time.fastForwardBy(seconds(0.1));
    // After the first tick the seen count equals the clipboard's and the time of that count is
    // now.
    EXPECT_EQ(fresh.lastPasteboardChangeCount(), pasteboard.changeCount());
    EXPECT_DOUBLE_EQ(fresh.timeInterval(), time.now().secondsSinceReferenceDate());
    // The time before the first count lies 1000 s back, so that count pairs with nothing.
    EXPECT_EQ(freshFired, 0);
    time.fastForwardBy(seconds(0.25));
    pasteboard.simulateCopyByOtherApplication("real copy");
    time.fastForwardBy(seconds(0.1));
    // The real copy is counted about 0.35 s after the first tick's count, under half a second, so
    // the clipboard's standing content acts as the first copy and the callback fires.
    EXPECT_EQ(freshFired, 1);
}

TEST_F(DoubleCopyTest, TimeIntervalStartsLongBeforeConstruction) {
    Hotkey fresh(dependencies());
    // Starting 1000 s back keeps the first counted copy from pairing with anything.
    EXPECT_DOUBLE_EQ(fresh.timeInterval(), time.now().secondsSinceReferenceDate() - 1000);
    EXPECT_EQ(fresh.lastPasteboardChangeCount(), 0);
}

TEST_F(DoubleCopyTest, OwnCopyInProgressIsLookedAtOnlyAfterwards) {
    time.fastForwardBy(seconds(1.05));
    pasteboard.simulateCopyByOtherApplication("user copy");
    time.fastForwardBy(seconds(0.1));
    // While the flag is set the poll leaves new changes unseen, neither counting nor dropping
    // them, as the lower seen count below shows.
    copyFlags.isCopyInProgress = true;
    pasteboard.simulateCopyByOtherApplication("agent's own copy");
    time.fastForwardBy(seconds(0.3));
    EXPECT_EQ(fired, 0);
    long seen = hotkey.lastPasteboardChangeCount();
    EXPECT_LT(seen, pasteboard.changeCount());
    // Cleared 0.4 s after the counted copy: the deferred change is seen now
    // and is within half a second of it.
    copyFlags.isCopyInProgress = false;
    time.fastForwardBy(seconds(0.1));
    EXPECT_EQ(fired, 1);
}

TEST_F(DoubleCopyTest, SkipNextChangeSkipsExactlyOne) {
    time.fastForwardBy(seconds(1.05));
    pasteboard.simulateCopyByOtherApplication("user copy");
    time.fastForwardBy(seconds(0.1));
    // The flag lets the next change pass uncounted and is cleared by the poll; the skipped change
    // does not become the reference, so the next user copy pairs with the first.
    copyFlags.skipNextPasteboardChange = true;
    pasteboard.simulateCopyByOtherApplication("agent writes");
    time.fastForwardBy(seconds(0.1));
    EXPECT_EQ(fired, 0);
    EXPECT_FALSE(copyFlags.skipNextPasteboardChange);
    pasteboard.simulateCopyByOtherApplication("user copies again");
    time.fastForwardBy(seconds(0.1));
    EXPECT_EQ(fired, 1);  // 0.2 s after the user's first copy
}

TEST_F(DoubleCopyTest, QuietClipboardLeavesThePollAsleepUntilACopyWakesIt) {
    // The first tick counts the clipboard as it stands, the next finds nothing
    // new: from then on nothing is scheduled while the clipboard is quiet.
    time.fastForwardBy(seconds(0.2));
    // No pending task means no tick is scheduled at all.
    EXPECT_EQ(time.pendingCount(), 0u);
    time.fastForwardBy(seconds(60));
    EXPECT_EQ(time.pendingCount(), 0u);

    // Each copy is seen 0.1 s after it, and the poll sleeps again in between;
    // the half-second rule holds across the sleeps.
    for (auto [gap, fires] : {std::pair{0.6, false}, std::pair{0.4, true}, std::pair{0.5, false}}) {
        SCOPED_TRACE(gap);
        int before = fired;
        // A copy wakes the poll, and its tick counts the change 0.1 s later.
        pasteboard.simulateCopyByOtherApplication("text");
        long count = pasteboard.changeCount();
        time.fastForwardBy(seconds(0.1));
        EXPECT_EQ(hotkey.lastPasteboardChangeCount(), count);
        time.fastForwardBy(seconds(0.1));
        EXPECT_EQ(time.pendingCount(), 0u);
        // Both copies of a round are counted 0.1 s after they happen, so the counted gaps are 0.6,
        // 0.4 and 0.5 s and only 0.4 fires.
        time.fastForwardBy(seconds(gap - 0.2));
        pasteboard.simulateCopyByOtherApplication("text");
        time.fastForwardBy(seconds(0.1));
        EXPECT_EQ(fired - before, fires ? 1 : 0);
        // Two quiet seconds keep each round's first copy from pairing with the previous round.
        time.fastForwardBy(seconds(2));
    }
}

TEST_F(DoubleCopyTest, DestroyedHotkeyLeavesNoTickBehind) {
    {
        Hotkey fresh(dependencies());
        fresh.registerTrigger("cmd+c+double");
    }
    hotkey.unregister();
    EXPECT_EQ(time.pendingCount(), 0u);
    EXPECT_EQ(pasteboard.observerCount(), 0u);
    pasteboard.simulateCopyByOtherApplication("after");
    EXPECT_EQ(time.pendingCount(), 0u);
}

}  // namespace
}  // namespace tralivo
