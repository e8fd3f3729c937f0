/*
 * Builds a TriggerPipeline over simulated desktop parts, so tests can fire gestures and shortcuts
 * and watch what the user is offered. StubCapture answers every selection query from plain fields
 * and records how it was asked. PipelineTest owns all fakes on one virtual clock, registers the
 * applications and sets the shared settings so the icon is on. It creates the pipeline lazily on
 * first use, so a test may first change fields such as noContainer or extensionInstalled, and can
 * reset pipeline_ to rebuild it. offerFor() is the usual probe: one gesture, the display delay,
 * then a look at the icon and the popup.
 */
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Tralivo_Quick_Search/TriggerPipeline.h"
#include "common/notifications/BundleIdentifiers.h"
#include "common/settings/SharedSettingsKey.h"
#include "platform/sim/FakeDesktopIO.h"
#include "platform/sim/FakeHttpClient.h"
#include "platform/sim/FakeIconWindow.h"
#include "platform/sim/FakeInputMonitor.h"
#include "platform/sim/FakeNotificationBus.h"
#include "platform/sim/FakeSettingsDatabase.h"
#include "platform/sim/FakeWorkspace.h"
#include "platform/sim/VirtualTime.h"
#include "tests/support/FakePopupPresenter.h"

namespace tralivo {

// What the capture layer answers for the current selection.
class StubCapture final : public SelectionCapture {
public:
    // Records the point and scope asked for, so tests can check where and through which element
    // the text was read; primary is ignored.
    std::optional<std::string> selectedTextAtPosition(Point point, ElementScope scope,
                                                      std::optional<long> primary) override {
        askedAt.push_back({point, scope});
        return selection;
    }
    // Keeps the marker mode of the last call, which tests compare per application.
    bool locateSelectionContainer(TextMarkers markers) override {
        lastMarkers = markers;
        return containerFound;
    }
    ReadingState readingState() override { return state; }
    std::optional<std::string> sentenceAroundSelection() override { return sentence; }
    std::optional<std::string> pageURL() override { return page; }
    void enableAccessibilityAtPosition(Point point) override { accessibilityEnabledAt.push_back(point); }
    std::optional<std::string> focusedWindowTitle() override { return windowTitle; }
    bool isPointInFocusedWindow(Point point) override { return pointInWindow; }
    // Counts copies so tests can tell a real copy from a clipboard read.
    std::string copySelectionWithShortcut() override {
        ++copies;
        return copied;
    }
    std::string pasteboardText() override { return pasteboard; }

    // The default selection is one short word, enough for the icon.
    std::optional<std::string> selection = "rivers";
    bool containerFound = true;
    ReadingState state = kReadingStateEditable;
    std::optional<std::string> sentence = "Quiet rivers carry ancient stones.";
    std::optional<std::string> page;
    std::optional<std::string> windowTitle = "notes.txt - Mousepad";
    bool pointInWindow = true;
    std::string copied;
    std::string pasteboard;

    // Call records kept for assertions; the stub never clears them itself.
    std::vector<std::pair<Point, ElementScope>> askedAt;
    std::optional<TextMarkers> lastMarkers;
    std::vector<Point> accessibilityEnabledAt;
    int copies = 0;
};

// The pipeline on the simulated desktop, with a main application on the bus.
// Applications: mousepad (supported, editor), firefox, chromium, thunderbird
// (always writing), teams-for-linux (copied from), gnome-builder (not
// supported). By default mousepad is in front, the agent is trusted, the
// icon is allowed in both contexts and the double click translates nowhere.
class PipelineTest : public ::testing::Test {
public:
    // Process ids of the simulated applications; tests pass them to setFrontmost and expect them
    // back as sourcePid.
    static constexpr int kMousepad = 11, kFirefox = 12, kChromium = 13, kThunderbird = 14, kTeams = 15,
                         kBuilder = 16, kXterm = 17, kAgent = 18;

    // Each application gets a pid, identifiers, a display name and an empty string. The tests
    // treat kXterm as having no row and kBuilder as known but unsupported. All four switch dates
    // lie a day in the past, which turns the icon and double click on for reading and writing.
    PipelineTest() {
        workspace.addApplication({kMousepad, {"org.xfce.mousepad", "mousepad"}, "Mousepad", ""});
        workspace.addApplication({kFirefox, {"firefox-esr"}, "Firefox ESR", ""});
        workspace.addApplication({kChromium, {"chromium"}, "Chromium", ""});
        workspace.addApplication({kThunderbird, {"thunderbird"}, "Thunderbird", ""});
        workspace.addApplication({kTeams, {"teams-for-linux"}, "Teams for Linux", ""});
        workspace.addApplication({kBuilder, {"org.gnome.Builder"}, "Builder", ""});
        workspace.addApplication({kXterm, {"xterm"}, "XTerm", ""});
        workspace.addApplication({kAgent, {BundleIdentifier::quickSearch, "tralivo-quick-search"}, "Tralivo", ""});
        workspace.setFrontmost(kMousepad);
        workspace.setSuiteApplicationRunning(BundleIdentifier::mainApp, true);
        setDate(SharedSettingsKey::disabledQSReading, -1);
        setDate(SharedSettingsKey::disabledQSWriting, -1);
        setDate(SharedSettingsKey::disabledDbClReading, -1);
        setDate(SharedSettingsKey::disabledDbClWriting, -1);
        set(SharedSettingsKey::isDoubleClick, Value(false));
        set(SharedSettingsKey::doubleClickSource, Value("reading_and_writing"));
    }

    TriggerPipeline& pipeline() {
        if (!pipeline_) {
            // The settings pointer is null when noContainer is set, which simulates absent shared
            // settings. The lambdas read fixture fields at call time, so tests can flip
            // extensionInstalled, shortcut or doubleCopy without rebuilding.
            pipeline_ = std::make_unique<TriggerPipeline>(TriggerPipeline::Dependencies{
                time.mainRunner(), workspace, permission, capture, noContainer ? nullptr : &settings, flags,
                messenger, context, &popup,
                IconController::Desktop{time.mainRunner(), icons, input, screens, flags}, &detection,
                [this] { return extensionInstalled; }, [] { return std::optional<long>(); },
                [this] { return shortcut; }, [this] { return doubleCopy; },
                [this]() -> std::optional<EventHandlerType> {
                    // With the mouse handler off the pipeline gets no gesture for a shortcut;
                    // otherwise it gets a hotkey gesture.
                    if (!mouseHandlerRuns) return std::nullopt;
                    auto e = gesture(EventType::HotKey);
                    return e;
                },
                storageItems});
        }
        return *pipeline_;
    }

    // Days from now: negative in the past (switched on), positive ahead (off).
    void setDate(SharedSettingsKey key, double days) { set(key, Value(time.now().addingSeconds(days * 86400))); }
    void set(SharedSettingsKey key, Value value) {
        container->setValue(rawValue(key), std::move(value));
        // Synchronizing makes the value visible to the pipeline's settings before the next
        // gesture.
        container->synchronize();
    }
    void doubleClickTranslates() { set(SharedSettingsKey::isDoubleClick, Value(true)); }
    void disable(const std::string& id, double days) {
        // Replaces the whole disabled list with this single entry; saveDisabledApps({}) clears it.
        settings.saveDisabledApps({{id, time.now().addingSeconds(days * 86400)}});
    }

    // Fixed coordinates: text is read at mouseDownLocation and the context records mouseLocation.
    // clickCount is 2 only for a double click.
    static EventHandlerType gesture(EventType type = EventType::DoubleClick) {
        EventHandlerType e;
        e.mouseLocation = {300, 420};
        e.mouseUpLocation = {290, 410};
        e.mouseDownLocation = {250, 410};
        e.mouseMiddleLocation = {270, 410};
        e.mouseTopLocation = {270, 426};
        e.popUpLocation = {200, 398};
        e.event = type;
        e.direction = {"right", "bottom"};
        e.clickCount = type == EventType::DoubleClick ? 2 : 1;
        return e;
    }

    enum class Offer { nothing, icon, popup };
    // A gesture and the display delay: what the user is offered.
    Offer offerFor(EventType type = EventType::DoubleClick) {
        // Counts taken before the gesture, so only what this gesture opened is seen.
        std::size_t openings = popup.openings.size();
        std::size_t windows = icons.windows.size();
        pipeline().handleGesture(gesture(type));
        // Advancing exactly the display delay runs the pending display; any less shows nothing.
        time.fastForwardBy(TriggerPipeline::displayDelay);
        // icons.shown() is checked as well as the window count, so a window created and already
        // closed does not count.
        bool iconShown = icons.windows.size() > windows && icons.shown();
        bool popupOpened = popup.openings.size() > openings;
        // The icon and the popup exclude each other. Seeing both fails the test, but popup is
        // still returned.
        if (iconShown && popupOpened) ADD_FAILURE() << "both the icon and the popup";
        return popupOpened ? Offer::popup : iconShown ? Offer::icon : Offer::nothing;
    }

    // Notifications the main application received, without the "bringToFront" that follows each.
    std::vector<Notification> toMainApp() const {
        std::vector<Notification> out;
        // Keeps only notifications addressed to the main application, minus bringToFront, so
        // counts match the requests the pipeline made.
        for (const auto& p : bus.posted())
            if (p.notification.object == BundleIdentifier::mainApp && p.notification.name != "bringToFront")
                out.push_back(p.notification);
        return out;
    }

    // Members are built in declaration order, and several use earlier ones: the notification
    // centers need bus, settings needs container, messenger needs agentCenter, detection needs
    // http. Moving a member above what it uses would hand it an unbuilt object.
    sim::VirtualTime time;
    sim::FakeNotificationBus bus{time};
    // The agent's center runs on the main runner and the main application's on its own runner, so
    // its deliveries need the clock to move.
    sim::FakeNotificationCenter& agentCenter = bus.connect("agent", time.mainRunner(), BundleIdentifier::quickSearch);
    sim::FakeNotificationCenter& mainCenter = bus.connect("main", time.createRunner("main"), BundleIdentifier::mainApp);
    sim::FakeWorkspace workspace;
    sim::FakeAccessibilityPermission permission;
    sim::FakeInputMonitor input;
    sim::FakeScreens screens;
    sim::FakeIconWindowFactory icons;
    // Replies here are delivered on the background runner, unlike the standalone service test.
    sim::FakeHttpClient http{time.backgroundRunner()};
    sim::FakeSettingsDatabase database;
    std::shared_ptr<SettingsStore> container = database.openSuite(kSharedContainerSuiteName);
    SettingsUpdaterQS settings{*container, time.clock(), [this] { return permission.trusted; }};
    StubCapture capture;
    CopyFlags flags;
    MainAppMessenger messenger{agentCenter, workspace, time.mainRunner()};
    PopupContext context;
    FakePopupPresenter popup;
    LanguageDetectionService detection{http, [] { return std::string("http://127.0.0.1:5755"); }};
    // Items the pipeline sends before the next shortcut's translation; the pipeline empties this
    // after sending.
    std::optional<std::map<std::string, std::string>> storageItems;
    bool noContainer = false;
    bool extensionInstalled = false;
    bool mouseHandlerRuns = true;
    bool doubleCopy = false;
    std::string shortcut = "cmd+shift+t";
    // Null until pipeline() builds it. Tests reset it to rebuild with new dependencies or to
    // destroy the pipeline.
    std::unique_ptr<TriggerPipeline> pipeline_;
};

}  // namespace tralivo
