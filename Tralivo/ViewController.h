#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tralivo/LocalNotificationCenter.h"
#include "Tralivo/WindowGeometry.h"
#include "base/Geometry.h"
#include "base/Lifetime.h"
#include "base/Value.h"
#include "platform/api/AccessibilityPermission.h"
#include "platform/api/ActivationMonitor.h"
#include "platform/api/Appearance.h"
#include "platform/api/HttpClient.h"
#include "platform/api/LoginItems.h"
#include "platform/api/MainWindow.h"
#include "platform/api/NotificationCenter.h"
#include "platform/api/Pasteboard.h"
#include "platform/api/Screens.h"
#include "platform/api/SettingsStore.h"
#include "platform/api/TaskRunner.h"
#include "platform/api/UserFolders.h"
#include "platform/api/UserNotifications.h"
#include "platform/api/WebView.h"
#include "platform/api/Workspace.h"

namespace tralivo {

class AnyLanguageBundle;
class SettingsUpdaterQS;

// What the main window's controller needs from the program and the desktop.
// The references must outlive the controller.
struct MainAppEnvironment {
    TaskRunner& mainRunner;
    const Clock& clock;
    // The session bus between the suite's programs.
    NotificationCenter& notificationCenter;
    Workspace& workspace;
    ActivationMonitor& activationMonitor;
    AccessibilityPermission& accessibilityPermission;
    Pasteboard& pasteboard;
    HttpClient& httpClient;
    Screens& screens;
    Appearance& appearance;
    UserNotifications& userNotifications;
    UserFolders& userFolders;
    LoginItems& loginItems;
    // The one window; it holds the page's web view.
    MainWindow& window;
    // The settings database: the shared suite and the application's own
    // domain are opened from it.
    SettingsDatabase& settingsDatabase;
    // The name of the application's own settings domain (its standard user
    // defaults), erased by "clearAllData".
    std::string ownDomainName;
    // The page; absent when the installation has none (the window then stays
    // empty).
    std::optional<std::filesystem::path> pagePath;
    // The program's version and build, as "getVersion" reports them.
    std::string version;
    std::string build;
    // Ends the program (after the helper was told to go too). Called on the
    // main thread; may be empty in tests.
    std::function<void()> terminate;
    // The user-interface texts; optional (untranslated keys are used).
    AnyLanguageBundle* languageBundle = nullptr;
};

// The main window's controller: it hosts the translator page, answers the
// page's commands, turns the suite's notifications and the program's entry
// points into calls into the page, sends replacements back through the
// agent, and keeps the window's size, place and colours.
//
// Main-thread object. Everything it schedules holds it weakly.
class ViewController final : private WebView::Delegate, private MainWindowDelegate {
public:
    explicit ViewController(MainAppEnvironment environment);
    ~ViewController() override;
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    static constexpr const char* kMessageHandlerName = "tralivoContext";
    // Injected at document end, main frame only, followed directly by
    // kVenturaFlag.
    static constexpr const char* kBridgeScript =
        "    window.postMessage = function(props) { window.webkit.messageHandlers.tralivoContext.postMessage(props) };\n"
        "    window.HostReady = true;";
    static constexpr const char* kVenturaFlag = "window.isVentura=true;";

    // Reads the stored language, registers every observer and loads the
    // page. Call once, before the window is shown. Starting the companions
    // and the login launcher is the program's part.
    void viewDidLoad();

    // The window is about to be shown / was shown (also reached through the
    // window's delegate).
    void windowWillAppear() override;
    void windowDidAppear() override;
    // The user moved the window.
    void windowDidMove() override;

    // --- Entry points ----------------------------------------------------

    // The "translate selection" action (command line, desktop action):
    // posts the local "translateFromService" with {"text": text}.
    void translateFromService(const std::string& text);
    // Addresses the program was opened with (sign-in return addresses and
    // other scheme addresses).
    void openURLs(const std::vector<std::string>& urls);
    // The menu's mode items 1 … 5.
    void switchMode(int mode);
    void bringToFront();
    void tralivoActivate();
    // Shows the settings screen (the menu's preferences item).
    void goToParameters();
    // Tells the helper to quit, then ends the program.
    void quitWithHelper();

    // The in-process notifications ("translateFromService", "auth",
    // "bringToFront", "goToParameters").
    LocalNotificationCenter& localNotifications() { return localCenter_; }

    // The translate call for text in language lang.
    void tralivoTranslate(const std::string& text, const std::string& lang);
    bool isDarkMode();
    // Sends the page its configuration (service address, language, …).
    void configurePage();

    // --- State, for tests -------------------------------------------------

    const std::optional<std::string>& lastActiveApplicationIdForTesting() const { return lastActiveApplicationId_; }
    const std::optional<std::string>& applicationIDForReplaceForTesting() const { return applicationIDForReplace_; }
    const std::optional<Point>& oldSmallPositionForTesting() const { return oldSmallPosition_; }
    double widthWindowForTesting() const { return widthWindow_; }
    const std::string& uiLanguageForTesting() const { return uiLanguage_; }

private:
    // WebView::Delegate.
    void didReceiveScriptMessage(const std::string& handler, const std::optional<Value>& body) override;
    void runOpenPanel(bool allowsMultipleSelection, OpenPanelCompletion completion) override;
    void didFinishLoad() override;
    void webContentProcessDidTerminate() override;

    void setUpPage();
    void registerObservers();
    void observe(const char* name, std::function<void(const Notification&)> handler);
    void handleCommand(const std::string& command, const Dictionary& body);

    // Page calls: at once, or as a task on the main queue.
    enum class Logging { logged, withheld };
    void evaluate(const std::string& script, Logging logging = Logging::logged);
    void evaluateSoon(const std::string& script, Logging logging = Logging::logged);

    // Entry points.
    void showMoreInApp(const std::optional<Dictionary>& userInfo);
    void helperRequest(const std::string& tab);
    void shortcutRequest(const std::optional<Dictionary>& userInfo);
    void serviceRequest(const LocalNotification& notification);
    void applicationDidActivate(const RunningApplication& app);
    bool activateApplication(const std::string& bundleIdentifier);
    void replaceText(const std::string& text, const std::string* success);
    void openUrl(const std::string& url, bool encode);
    void openFeedback();
    void notifySettingsUpdated();
    void getQsStorageItem(const std::optional<Dictionary>& userInfo);
    void tralivoQuit();

    // Word of the week.
    void wowNotification(const Dictionary& data);
    void notificationResponse(const UserNotificationResponse& response);
    void translateFromNotification();

    // Accessibility.
    void goToSystemPreferences();
    void askAgentAccessibility();
    void stateAccessibilityQSToMainApp();
    void showAccessibilityPage(const char* call);

    // Account.
    void openAccountPage(std::int64_t loginType, std::int64_t eventLocation);
    void tralivoAuth(const LocalNotification& notification);
    void storeTokens(const Dictionary& data);

    // Settings and storage.
    void settingsUpdated(const Dictionary& data);
    void storeServiceAddress(const Dictionary& data, const char* entry, const char* key);
    void turnOnAutoLoading();
    void turnOffAutoLoading();
    void checkAutoLoading(const std::string& callback);
    void deleteQuickSearchExclusion(const std::string& name);
    std::string quickSearchExclusionsJson();
    std::string clipboardText();
    void clearAllData();
    void downloadDocument(const std::string& url, const std::string& token);
    std::string versionText() const;
    std::string configurationJson();
    std::string localized(const std::string& key, const std::string& english) const;

    // Appearance and geometry.
    void applyWindowSize(bool x2, bool wide);
    void applyBackgroundColour(const std::string& hex);
    std::string currentBackground();
    void tralivoTheme();

    MainAppEnvironment env_;
    std::shared_ptr<SettingsStore> sharedContainer_;
    std::shared_ptr<SettingsStore> ownDefaults_;
    std::unique_ptr<SettingsUpdaterQS> settingsUpdater_;
    LocalNotificationCenter localCenter_;
    std::vector<ObserverId> busObservers_;
    bool loaded_ = false;
    bool pageFound_ = false;
    // True from the page's finished load until its web process ends; calls
    // made before wait in waitingForPage_.
    bool pageLoaded_ = false;
    std::vector<std::pair<std::string, Logging>> waitingForPage_;

    std::optional<std::string> lastActiveApplicationId_;
    std::optional<std::string> lastActiveApplicationName_;
    std::optional<std::string> applicationIDForReplace_;
    std::map<std::string, std::string> wow_;

    bool widthX2_ = false;
    bool isWide_ = false;
    double widthWindow_ = WindowGeometry::minWidth;
    std::optional<Point> oldSmallPosition_;

    std::string uiLanguage_ = "en";
    std::string hotkey_;
    Lifetime lifetime_;
};

}  // namespace tralivo
