#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tralivo/ViewController.h"
#include "base/Log.h"
#include "common/notifications/BundleIdentifiers.h"
#include "common/settings/SettingsUpdaterQS.h"
#include "common/settings/SharedSettingsKey.h"
#include <nlohmann/json.hpp>
#include "platform/sim/FakeActivationMonitor.h"
#include "platform/sim/FakeAppearance.h"
#include "platform/sim/FakeDesktopIO.h"
#include "platform/sim/FakeHttpClient.h"
#include "platform/sim/FakeLoginItems.h"
#include "platform/sim/FakeMainWindow.h"
#include "platform/sim/FakeNotificationBus.h"
#include "platform/sim/FakeSettingsDatabase.h"
#include "platform/sim/FakeUserFolders.h"
#include "platform/sim/FakeUserNotifications.h"
#include "platform/sim/FakeWorkspace.h"
#include "platform/sim/VirtualTime.h"

namespace tralivo::testing {

// The main application on the simulated desktop: its window with the page
// played by the test, the bus with the agent and the helper listening, and
// the shared settings.
class MainAppTest : public ::testing::Test {
protected:
    MainAppTest() {
        // A 1440-point main screen whose panel takes the top 24 points.
        screens.monitors = {{Rect{{0, 0}, {1440, 900}}, Rect{{0, 24}, {1440, 876}}, 1.0}};
        pageDir = std::filesystem::path("/opt/tralivo/share/tralivo/www/index.html");
    }

    MainAppEnvironment environment() {
        return MainAppEnvironment{time.mainRunner(), time.clock(), center, workspace, activations, permission,
                                  pasteboard, http, screens, appearance, notifications, folders, loginItems, window,
                                  database, "com.quenbrook.TralivoContext.macosapp", pageDir, "3.1", "42",
                                  [this] { ++terminations; }, nullptr};
    }

    // The controller, loaded and with its page ready.
    ViewController& start() {
        // One controller per window at a time: the old one lets go of it first.
        controller.reset();
        controller = std::make_unique<ViewController>(environment());
        controller->viewDidLoad();
        window.page.finishLoad();
        time.runUntilIdle();
        scripts().clear();
        return *controller;
    }

    sim::FakeWebView& page() { return window.page; }
    std::vector<std::string>& scripts() { return window.page.evaluatedScripts; }

    // The page posts a message and the main queue runs dry.
    void post(Dictionary body) {
        page().postMessage("tralivoContext", Value(std::move(body)));
        time.runUntilIdle();
    }
    void command(const std::string& name, std::optional<Value> data = std::nullopt, const char* success = nullptr,
                 const char* error = nullptr) {
        Dictionary body{{"message", Value(name)}};
        if (data) body["data"] = *data;
        if (success) body["success"] = Value(success);
        if (error) body["error"] = Value(error);
        post(std::move(body));
    }

    // A notification from another of the suite's programs.
    void fromAgent(const std::string& name, std::optional<Dictionary> userInfo = std::nullopt) {
        agentCenter.post(Notification{name, BundleIdentifier::mainApp, std::move(userInfo)});
        time.runUntilIdle();
    }

    std::optional<Value> shared(SharedSettingsKey key) { return container->value(rawValue(key)); }

    RunningApplication application(int pid, std::vector<std::string> identities, std::string name) {
        RunningApplication app;
        app.pid = pid;
        app.identities = std::move(identities);
        app.localizedName = std::move(name);
        return app;
    }

    sim::VirtualTime time;
    sim::FakeNotificationBus bus{time};
    NotificationCenter& center = bus.connect("main", time.mainRunner(), BundleIdentifier::mainApp);
    NotificationCenter& agentCenter = bus.connect("agent", time.createRunner("agent"), BundleIdentifier::quickSearch);
    sim::FakeWorkspace workspace;
    sim::FakeActivationMonitor activations;
    sim::FakeAccessibilityPermission permission;
    sim::FakePasteboard pasteboard;
    sim::FakeHttpClient http{time.mainRunner()};
    sim::FakeScreens screens;
    sim::FakeAppearance appearance;
    sim::FakeUserNotifications notifications;
    sim::FakeUserFolders folders;
    sim::FakeLoginItems loginItems;
    sim::FakeMainWindow window;
    sim::FakeSettingsDatabase database;
    std::shared_ptr<SettingsStore> container = database.openSuite(kSharedContainerSuiteName);
    std::optional<std::filesystem::path> pageDir;
    int terminations = 0;
    std::unique_ptr<ViewController> controller;
};

}  // namespace tralivo::testing
