/*
 * Drives the main window's web page and links it with the shared settings, the notification bus
 * and the desktop. The constructor opens the settings suites and becomes the delegate of the
 * window and web view. viewDidLoad reads the stored language and hotkey, registers observers and
 * loads the page. didFinishLoad sends the page its configuration, announces the launch and replays
 * scripts queued while loading. Commands from the page arrive through didReceiveScriptMessage and
 * handleCommand, and answers go back through evaluate, or through evaluateSoon, which posts to the
 * main runner.
 */
#include "Tralivo/ViewController.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <random>
#include <utility>

#include "Tralivo/AccountAddresses.h"
#include "Tralivo/DocumentDownload.h"
#include "Tralivo/PageCalls.h"
#include "base/Colour.h"
#include "base/Log.h"
#include "base/PercentEncoding.h"
#include "common/notifications/BundleIdentifiers.h"
#include "common/notifications/MainAppMessenger.h"
#include "common/notifications/NotificationNames.h"
#include "common/settings/KnownApplications.h"
#include "common/settings/PageAddress.h"
#include "common/settings/SettingsUpdaterQS.h"
#include "common/settings/SharedSettingsKey.h"
#include "common/support/AnyLanguageBundle.h"
#include "common/support/Email.h"
#include "common/support/LoginServiceKit.h"
#include "common/text/JsString.h"
#include "common/text/PageMessage.h"
#include "common/text/StringExtension.h"
#include "common/translation/PageConfiguration.h"
#include "common/translation/TranslationServiceSettings.h"

namespace tralivo {

namespace {

const char* boolText(bool b) { return b ? "true" : "false"; }

// The fallback is used whenever stringIn finds no text under key.
std::string stringOr(const Dictionary& dict, const char* key, const char* fallback) {
    const std::string* value = stringIn(dict, key);
    return value ? *value : fallback;
}

// Only a stored boolean counts. The number 1 or the text "true" give nullopt, and callers then
// change nothing.
std::optional<bool> booleanIn(const Dictionary& dict, const char* key) {
    auto it = dict.find(key);
    if (it == dict.end() || !it->second.isBool()) return std::nullopt;
    return *it->second.asBool();
}

// A callback name the page gave, when it is one a reply may use.
const std::string* callbackIn(const Dictionary& body, const char* key) {
    // An empty name is dropped silently. A rejected name is logged by its key only, so the page's
    // text never reaches the log.
    const std::string* name = stringIn(body, key);
    if (!name || name->empty()) return nullptr;
    if (!isPlainCallbackName(*name)) {
        Log::write(std::string("`Tralivo` ignored callback name in \"") + key + "\"");
        return nullptr;
    }
    return name;
}

// Builds a random identifier in the 8-4-4-4-12 layout of a version-4 UUID, using 32 uppercase hex
// digits. Each call seeds a fresh mt19937_64 from random_device.
std::string newUuid() {
    std::random_device device;
    std::mt19937_64 generator(device());
    std::uniform_int_distribution<unsigned> nibble(0, 15);
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string uuid;
    // Dashes go before digits 8, 12, 16 and 20. Digit 12 is always 4. Digit 16 keeps only its low
    // two random bits under a fixed 8, so it is 8, 9, A or B; for example, a random 13 becomes 8 |
    // 1 = 9.
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) uuid.push_back('-');
        unsigned digit = nibble(generator);
        if (i == 12) digit = 4;                     // version 4
        if (i == 16) digit = 8 | (digit & 3);       // the variant bits
        uuid.push_back(hex[digit]);
    }
    return uuid;
}

}  // namespace

ViewController::ViewController(MainAppEnvironment environment) : env_(std::move(environment)) {
    // Either suite may fail to open, and every later use of sharedContainer_ and ownDefaults_
    // checks for that.
    sharedContainer_ = env_.settingsDatabase.openSuite(kSharedContainerSuiteName);
    // Without an own domain name there are no own defaults to store the language in or to clear.
    if (!env_.ownDomainName.empty()) ownDefaults_ = env_.settingsDatabase.openSuite(env_.ownDomainName);
    if (sharedContainer_) {
        // The pointer refers into env_, a member, so it stays valid as long as this controller and
        // the updater it owns.
        auto* permission = &env_.accessibilityPermission;
        settingsUpdater_ = std::make_unique<SettingsUpdaterQS>(*sharedContainer_, env_.clock,
                                                               [permission] { return permission->isProcessTrusted(); });
    }
    // The delegates are set last, once the suites and updater they may reach already exist.
    env_.window.setDelegate(this);
    env_.window.webView().setDelegate(this);
}

ViewController::~ViewController() {
    // Only the bus observers need removing, because localCenter_ is a member and goes with the
    // controller. Clearing both delegates keeps the window and view from calling into a destroyed
    // controller.
    for (ObserverId id : busObservers_) env_.notificationCenter.removeObserver(id);
    env_.window.webView().setDelegate(nullptr);
    env_.window.setDelegate(nullptr);
}

// --- Start -------------------------------------------------------------------

void ViewController::viewDidLoad() {
    // A second call returns here, so observers are never registered twice and the page is not
    // loaded again.
    if (loaded_) return;
    loaded_ = true;
    if (sharedContainer_) {
        // The stored language may be a text, or a list of texts whose first entry is taken. Any
        // other form leaves uiLanguage_ as it was.
        if (auto stored = sharedContainer_->value(rawValue(SharedSettingsKey::AppleLanguages))) {
            if (stored->isString() && !stored->asString()->empty()) {
                uiLanguage_ = *stored->asString();
            } else if (auto list = stored->asArray(); list && !list->empty() && list->front().isString()) {
                uiLanguage_ = *list->front().asString();
            }
        }
        if (auto stored = sharedContainer_->value(rawValue(SharedSettingsKey::hotkey)); stored && stored->isString())
            hotkey_ = *stored->asString();
    }
    // The bundle switches language before the observers and the page exist, so everything
    // localized later already follows it.
    if (env_.languageBundle) env_.languageBundle->setLanguage(uiLanguage_);
    registerObservers();
    if (sharedContainer_) {
        // The AppId is created only when it is absent or not text, and it is committed at once.
        auto appId = sharedContainer_->value(rawValue(SharedSettingsKey::AppId));
        if (!appId || !appId->isString()) {
            sharedContainer_->setValue(rawValue(SharedSettingsKey::AppId), Value(newUuid()));
            sharedContainer_->synchronize();
        }
    }
    setUpPage();
    // Each appearance change sends the page the theme again.
    env_.appearance.observeChanges(lifetime_.guard([this] { tralivoTheme(); }));
}

void ViewController::setUpPage() {
    WebView& view = env_.window.webView();
    view.setAllowFileAccessFromFileURLs(true);
    // Without a page path, pageFound_ stays false. evaluate then never queues and sends every
    // script straight to the empty view.
    if (!env_.pagePath) {
        Log::write("File not found: index.html");
        return;
    }
    pageFound_ = true;
    // The bridge script and message handler are installed before the load, so the first document
    // already has them.
    view.addUserScriptAtDocumentEnd(std::string(kBridgeScript) + kVenturaFlag);
    view.addScriptMessageHandler(kMessageHandlerName);
    view.loadFileURL(*env_.pagePath);
}

void ViewController::observe(const char* name, std::function<void(const Notification&)> handler) {
    // The ids are kept so the destructor can remove these observers from the bus.
    busObservers_.push_back(
        env_.notificationCenter.addObserver(name, BundleIdentifier::mainApp, lifetime_.guard(std::move(handler))));
}

void ViewController::registerObservers() {
    observe(NotificationName::terminateApp, [this](const Notification&) {
        if (env_.terminate) env_.terminate();
    });
    observe(NotificationName::bringToFront, [this](const Notification&) { bringToFront(); });
    // Both helper requests open the main window on a tab: "1" for translate and "2" for the
    // writer.
    observe(NotificationName::translateFromHelper, [this](const Notification&) { helperRequest("1"); });
    observe(NotificationName::writerFromHelper, [this](const Notification&) { helperRequest("2"); });
    observe(NotificationName::tralivoQuit, [this](const Notification&) { tralivoQuit(); });
    observe(NotificationName::goToParameters, [this](const Notification&) { goToParameters(); });
    observe(NotificationName::openAndTranslateInMainApp, [this](const Notification& n) { showMoreInApp(n.userInfo); });
    observe(NotificationName::translateFromCustomShortcut, [this](const Notification& n) { shortcutRequest(n.userInfo); });
    observe(NotificationName::openFeedback, [this](const Notification&) { openFeedback(); });
    observe(NotificationName::notifySettingsUpdated, [this](const Notification&) { notifySettingsUpdated(); });
    observe(NotificationName::stateAccessibilityQSToMainApp,
            [this](const Notification&) { stateAccessibilityQSToMainApp(); });
    observe(NotificationName::hideAccessibilityPageQS,
            [this](const Notification&) { showAccessibilityPage("tralivoHideAccessibilityPageQS()"); });
    observe(NotificationName::showAccessibilityPageQS,
            [this](const Notification&) { showAccessibilityPage("tralivoShowAccessibilityPage()"); });
    observe(NotificationName::getQsStorageItem, [this](const Notification& n) { getQsStorageItem(n.userInfo); });

    // localCenter_ delivers inside post(), synchronously. These observers stay registered for the
    // controller's whole life.
    localCenter_.addObserver(NotificationName::bringToFront, lifetime_.guard([this](const LocalNotification&) {
        bringToFront();
    }));
    localCenter_.addObserver(NotificationName::goToParameters, lifetime_.guard([this](const LocalNotification&) {
        goToParameters();
    }));
    localCenter_.addObserver(NotificationName::auth,
                             lifetime_.guard([this](const LocalNotification& n) { tralivoAuth(n); }));
    localCenter_.addObserver(NotificationName::translateFromService,
                             lifetime_.guard([this](const LocalNotification& n) { serviceRequest(n); }));

    env_.activationMonitor.observeActivations(
        lifetime_.guard([this](const RunningApplication& app) { applicationDidActivate(app); }));
}

void ViewController::didFinishLoad() {
    // pageLoaded_ becomes true first, so the calls below and the replay evaluate directly instead
    // of queuing again.
    pageLoaded_ = true;
    // The page is told its configuration before anyone hears it is there,
    // and before the calls that came while it was loading.
    configurePage();
    postToQSApp(env_.notificationCenter, NotificationName::mainApplicationHasBeenLaunched);
    env_.notificationCenter.post(
        Notification{NotificationName::mainApplicationHasBeenLaunched, BundleIdentifier::helper, std::nullopt});
    // The queue is moved out and the member cleared before the replay, because a moved-from
    // vector's state is unspecified. Replayed scripts keep their order and their logging choice.
    auto waiting = std::move(waitingForPage_);
    waitingForPage_.clear();
    for (const auto& [script, logging] : waiting) evaluate(script, logging);
}

void ViewController::webContentProcessDidTerminate() {
    // The view stays blank until it loads again; the finished load then
    // configures the page and announces it as at start.
    if (pageFound_ && env_.pagePath) {
        // Resetting pageLoaded_ makes calls queue until the reload finishes and didFinishLoad
        // replays them.
        pageLoaded_ = false;
        env_.window.webView().loadFileURL(*env_.pagePath);
    }
}

void ViewController::runOpenPanel(bool allowsMultipleSelection, OpenPanelCompletion completion) {
    // One file is what the page's document screen takes.
    (void)allowsMultipleSelection;
    env_.window.chooseFiles(false, std::move(completion));
}

// --- Calls into the page -------------------------------------------------------

void ViewController::evaluate(const std::string& script, Logging logging) {
    // A call made while the page is loading (a start by --translate or by a
    // sign-in address) waits for it: the loading page would drop it.
    if (pageFound_ && !pageLoaded_) {
        // Each script is queued with its logging choice and replayed when loading ends.
        waitingForPage_.emplace_back(script, logging);
        return;
    }
    env_.window.webView().evaluateJavaScript(script);
    // A withheld script is evaluated as usual, but only a placeholder reaches the log.
    Log::writeWithDate("evaluateJavaScript " + (logging == Logging::logged ? script : std::string("(not logged)")));
}

void ViewController::evaluateSoon(const std::string& script, Logging logging) {
    // The call is deferred to a later task on the main runner. Scripts from the entry points are
    // posted after the bring-to-front task posted just before them.
    env_.mainRunner.postTask(lifetime_.guard([this, script, logging] { evaluate(script, logging); }));
}

void ViewController::configurePage() {
    // It carries the service's key: kept out of the debug log.
    evaluate(templateLiteralCall("tralivoConfigure", {configurationJson()}), Logging::withheld);
}

std::string ViewController::configurationJson() {
    // Parsing without exceptions gives a discarded value for bad text, which is not an object. In
    // that case the configuration starts empty, and only the keys set below are sent.
    nlohmann::json configuration = nlohmann::json::parse(pageConfigurationJson(sharedContainer_.get()), nullptr, false);
    if (!configuration.is_object()) configuration = nlohmann::json::object();
    TranslationServiceSettings services;
    if (sharedContainer_) services = TranslationServiceSettings::read(*sharedContainer_);
    // These keys override any the stored page configuration already had.
    configuration["detectionServiceBaseURL"] = services.detectionBaseUrl;
    configuration["language"] = uiLanguage_;
    configuration["hotkey"] = hotkey_;
    configuration["version"] = versionText();
    if (sharedContainer_) {
        nlohmann::json quickSearch = nlohmann::json::object();
        // A quick-search entry is set only when the stored value reads as an integer (flag) or is
        // text (text). Otherwise the key is absent from quickSearchSettings.
        auto flag = [&](SharedSettingsKey key, const char* name) {
            if (auto v = sharedContainer_->value(rawValue(key)))
                if (auto i = v->integerLike()) quickSearch[name] = *i;
        };
        auto text = [&](SharedSettingsKey key, const char* name) {
            if (auto v = sharedContainer_->value(rawValue(key)); v && v->isString()) quickSearch[name] = *v->asString();
        };
        flag(SharedSettingsKey::isTralivoIcon, "isQuickSearchEnabled");
        text(SharedSettingsKey::tralivoIconSource, "quickSearch");
        flag(SharedSettingsKey::isDoubleClick, "isDoubleClickEnabled");
        text(SharedSettingsKey::doubleClickSource, "doubleClick");
        flag(SharedSettingsKey::useQSForShortcut, "useQSForShortcut");
        configuration["quickSearchSettings"] = quickSearch;
    }
    // The replace error handler turns invalid UTF-8 into U+FFFD instead of throwing, so a bad
    // stored string cannot stop the configuration.
    return configuration.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void ViewController::tralivoTheme() {
    evaluate(isDarkMode() ? "tralivoTheme(`dark`)" : "tralivoTheme(`light`)");
}

bool ViewController::isDarkMode() { return env_.appearance.isDarkMode(); }

// --- Entry points --------------------------------------------------------------

void ViewController::tralivoTranslate(const std::string& text, const std::string& lang) {
    // With no text, the window is only brought forward and the page told to activate.
    if (text.empty()) {
        tralivoActivate();
        return;
    }
    // The arguments are the normalized text, an empty second argument, "true" when a target
    // application for replacing is set, and the language.
    std::string call = templateLiteralCall(
        "tralivoTranslate", {StringExtension::normalizeQuotes(text), "", boolText(applicationIDForReplace_.has_value()), lang});
    Log::write(call);
    bringToFront();
    evaluateSoon(call);
}

void ViewController::showMoreInApp(const std::optional<Dictionary>& userInfo) {
    if (!userInfo) {
        tralivoActivate();
        return;
    }
    // The last application activated outside the suite becomes the target that replaceText pastes
    // into.
    applicationIDForReplace_ = lastActiveApplicationId_;
    const Dictionary& info = *userInfo;
    // Missing entries default to "", or to the text "false" for replace and isFromIcon.
    std::string call = templateLiteralCall(
        "tralivoShowMoreInApp",
        {stringOr(info, "tab", ""), StringExtension::normalizeQuotes(stringOr(info, "text", "")), "",
         stringOr(info, "replace", "false"), stringOr(info, "lang", ""), stringOr(info, "target", ""),
         stringOr(info, "isFromIcon", "false"), stringOr(info, "qsRephrase", "")});
    Log::write(call);
    bringToFront();
    evaluateSoon(call);
}

void ViewController::helperRequest(const std::string& tab) {
    applicationIDForReplace_.reset();
    Dictionary info{{"tab", Value(tab)}};
    // Clipboard text is added only when it is not empty. Otherwise the page receives the tab
    // alone.
    std::string text = clipboardText();
    if (!text.empty()) info["text"] = Value(text);
    // showMoreInApp sets this same target again, so the request ends with replacing aimed at the
    // last outside application.
    applicationIDForReplace_ = lastActiveApplicationId_;
    showMoreInApp(info);
}

void ViewController::shortcutRequest(const std::optional<Dictionary>& userInfo) {
    applicationIDForReplace_.reset();
    // Without user information, only the replace target is cleared.
    if (!userInfo) return;
    std::string text = stringOr(*userInfo, "text", "");
    if (text.empty()) {
        tralivoActivate();
        return;
    }
    applicationIDForReplace_ = lastActiveApplicationId_;
    tralivoTranslate(text, "");
}

void ViewController::serviceRequest(const LocalNotification& notification) {
    // The object must be a dictionary with a "text" string; anything else is ignored.
    if (!notification.object) return;
    const Dictionary* object = notification.object->asDictionary();
    if (!object) return;
    if (const std::string* text = stringIn(*object, "text")) tralivoTranslate(*text, "");
}

void ViewController::translateFromService(const std::string& text) {
    // post delivers to serviceRequest inside this call, so the translation starts before
    // translateFromService returns.
    localCenter_.post(LocalNotification{NotificationName::translateFromService, Value(Dictionary{{"text", Value(text)}}),
                                        std::nullopt});
}

void ViewController::tralivoActivate() {
    bringToFront();
    evaluate("tralivoActivate()");
}

void ViewController::bringToFront() {
    Log::writeWithDate("`Tralivo` bringToFront");
    // The window is raised in a posted task, not inside this call.
    env_.mainRunner.postTask(lifetime_.guard([this] { env_.window.bringToFront(); }));
}

void ViewController::goToParameters() {
    bringToFront();
    evaluateSoon("tralivoParameters()");
}

void ViewController::openFeedback() {
    bringToFront();
    evaluateSoon("openFeedback()");
}

void ViewController::notifySettingsUpdated() {
    // The page hears the notice first, and the fresh configuration follows in its own posted task.
    evaluateSoon("notifySettingsUpdated()");
    // The popup changed shared settings the configuration carries.
    env_.mainRunner.postTask(lifetime_.guard([this] { configurePage(); }));
}

void ViewController::getQsStorageItem(const std::optional<Dictionary>& userInfo) {
    if (!userInfo) return;
    std::string json;
    try {
        // The strict handler throws on invalid UTF-8. That case is logged, and nothing reaches the
        // page.
        json = toPlainJson(*userInfo).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const std::exception& error) {
        Log::write(std::string("getQsStorageItem: not serialisable: ") + error.what());
        return;
    }
    // A JSON object is a JavaScript object literal: no backquotes around it.
    evaluateSoon("getQsStorageItem(" + json + ")");
}

void ViewController::tralivoQuit() {
    Log::write("evaluateJavaScript tralivoQuit");
    evaluate("tralivoQuit()");
}

void ViewController::switchMode(int mode) {
    // Only modes 1 to 5 reach the page, and the number is passed as text.
    if (mode < 1 || mode > 5) return;
    evaluateSoon("switchMode(`" + std::to_string(mode) + "`)");
}

void ViewController::openUrl(const std::string& url, bool encode) {
    // Addresses from the page are encoded first. An address built here, such as the account
    // address, is passed with encode false.
    std::string address = encode ? percentEncoded(url, kQueryCharacters) : url;
    auto parsed = PageAddress::parse(address);
    // An address that does not parse or has no scheme is dropped without a log line.
    if (!parsed || parsed->scheme.empty()) return;
    env_.workspace.openURL(address);
}

void ViewController::quitWithHelper() {
    // The helper is told to quit before this process terminates.
    env_.notificationCenter.post(Notification{NotificationName::terminateApp, BundleIdentifier::helper, std::nullopt});
    if (env_.terminate) env_.terminate();
}

// --- The application the text came from ----------------------------------------

void ViewController::applicationDidActivate(const RunningApplication& app) {
    // The identifier is derived by KnownApplications. An empty identifier clears the remembered
    // id, but the application's name is still taken.
    std::string bundleId = KnownApplications::bundleIdentifier(app.identities);
    // The suite's own windows never count: switching between the main window
    // and the popup keeps the application the text came from.
    if (bundleId == BundleIdentifier::mainApp || bundleId == BundleIdentifier::quickSearch ||
        bundleId == BundleIdentifier::helper || bundleId == BundleIdentifier::autoLauncher)
        return;
    if (bundleId.empty())
        lastActiveApplicationId_.reset();
    else
        lastActiveApplicationId_ = bundleId;
    lastActiveApplicationName_ = app.localizedName;
}

bool ViewController::activateApplication(const std::string& bundleIdentifier) {
    // Only the first running application with that identifier is tried.
    for (const auto& app : env_.workspace.runningApplications()) {
        if (KnownApplications::bundleIdentifier(app.identities) != bundleIdentifier) continue;
        // An application that went away meanwhile must not count as brought
        // back: the paste would land in whatever has the focus.
        if (!env_.workspace.activateApplication(app.pid)) break;
        // The shared flag is written as the text "true", and only after activation succeeded.
        if (sharedContainer_) {
            sharedContainer_->setValue(rawValue(SharedSettingsKey::sharedMessageKey), Value("true"));
            sharedContainer_->synchronize();
        }
        return true;
    }
    // This is reached when no running application matches or its activation failed.
    Log::write("Приложение с идентификатором " + bundleIdentifier + " не найдено или не запущено.");
    return false;
}

void ViewController::replaceText(const std::string& text, const std::string* success) {
    // Accessibility is asked about only while the window is visible.
    if (!env_.window.isHidden()) askAgentAccessibility();
    // Nothing is posted unless the target application was brought forward. In that case the popup
    // app gets the text with the last application's id and name, and the page's success callback
    // runs.
    if (applicationIDForReplace_ && activateApplication(*applicationIDForReplace_)) {
        Dictionary info{{"text", Value(text)}};
        if (lastActiveApplicationId_) info["idApplication"] = Value(*lastActiveApplicationId_);
        if (lastActiveApplicationName_) info["nameApplication"] = Value(*lastActiveApplicationName_);
        Log::write("🏹 replaceText " + Value(info).describe());
        postToQSApp(env_.notificationCenter, NotificationName::mainApplicationReplaceText, info);
        if (success) evaluate(callbackCall(*success));
    }
    // The target is cleared in every case, so each replacement needs a new request that sets it.
    applicationIDForReplace_.reset();
}

// --- Word of the week -------------------------------------------------------------

std::string ViewController::localized(const std::string& key, const std::string& english) const {
    // Without a language bundle, the English text is used.
    return env_.languageBundle ? env_.languageBundle->localizedString(key, english) : english;
}

void ViewController::wowNotification(const Dictionary& data) {
    std::string word = stringOr(data, "word", "");
    // A notification without a word is ignored and leaves wow_ unchanged.
    if (word.empty()) return;
    wow_ = {{"word", word},
            {"title", stringOr(data, "title", "")},
            {"message", stringOr(data, "message", "")},
            {"lang", stringOr(data, "lang", "")},
            {"langName", stringOr(data, "langName", "")}};
    UserNotificationContent content;
    content.title = wow_["word"];
    // For example, title "Word of the week" with langName "French" gives the subtitle "Word of the
    // week (French)".
    content.subtitle = wow_["title"] + " (" + wow_["langName"] + ")";
    content.actionButtonTitle = localized("More", "More");
    content.otherButtonTitle = localized("Display", "Display");
    content.additionalActions = {{"PREFERENCES", localized("UpdateYourPreferences", "Update your preferences")},
                                 {"CLOSE", localized("Close", "Close")}};
    content.playsDefaultSound = true;
    // The response arrives later through notificationResponse, and wow_ keeps the data until then.
    env_.userNotifications.deliver(content, lifetime_.guard([this](const UserNotificationResponse& response) {
        notificationResponse(response);
    }));
}

void ViewController::notificationResponse(const UserNotificationResponse& response) {
    using Kind = UserNotificationResponse::Kind;
    switch (response.kind) {
    // Dismissing also translates, but it returns before removeDelivered, unlike the other kinds.
    case Kind::dismissed:
        translateFromNotification();
        return;
    case Kind::contentsClicked:
    case Kind::actionButton:
        translateFromNotification();
        break;
    case Kind::additionalAction:
        // An additional action without an identifier ends here. "CLOSE" and other identifiers only
        // reach the removal of delivered notifications.
        if (response.actionIdentifier.empty()) return;
        if (response.actionIdentifier == "PREFERENCES") goToParameters();
        break;
    }
    env_.userNotifications.removeDelivered();
}

void ViewController::translateFromNotification() {
    // After one translation every field is emptied, so a later response for the same notification
    // does nothing.
    if (wow_["word"].empty()) return;
    std::string word = wow_["word"];
    std::string lang = wow_["lang"];
    tralivoTranslate(word, lang);
    // Values are cleared, not erased, so later lookups of the keys still find them.
    for (auto& [key, value] : wow_) value.clear();
}

// --- Accessibility ---------------------------------------------------------------

void ViewController::goToSystemPreferences() {
    // Linux has no list to be added to: asking with the prompt switches the
    // accessibility bus on, and the desktop's settings show the switch.
    env_.accessibilityPermission.isProcessTrustedWithPrompt();
    // The settings open right after the prompt, and a check follows each reported permission
    // change.
    env_.workspace.openAccessibilitySettings();
    TaskRunner* runner = &env_.mainRunner;
    // Each reported change schedules this check on the main runner after Duration(0.1). The page
    // hides its accessibility page only once the process is trusted.
    auto check = lifetime_.guard([this] {
        if (env_.accessibilityPermission.isProcessTrusted()) evaluateSoon("tralivoHideAccessibilityPage()");
    });
    // The change may be reported on another thread: only the hop to the main
    // queue happens there.
    env_.accessibilityPermission.observePermissionChanges(
        [runner, check] { runner->postDelayedTask(Duration(0.1), check); });
}

void ViewController::askAgentAccessibility() {
    // A hidden window skips the question entirely.
    if (env_.window.isHidden()) return;
    Log::write("🚀 getStateAccessibilityQS");
    // The popup app is asked for its state, and the page is answered at once from the stored
    // value. stateAccessibilityQSToMainApp answers again when the popup reports back through the
    // bus.
    postToQSApp(env_.notificationCenter, NotificationName::getStateAccessibilityQSFromMainApp);
    stateAccessibilityQSToMainApp();
}

void ViewController::stateAccessibilityQSToMainApp() {
    Log::write("🚀 stateAccessibilityQSToMainApp");
    // A missing stored state, or one that boolLike cannot read, counts as true.
    bool state = true;
    if (sharedContainer_) {
        if (auto stored = sharedContainer_->value(rawValue(SharedSettingsKey::stateAccessibilityQS)))
            state = stored->boolLike().value_or(true);
    }
    Log::write(std::string("🚀 isAccessEnabled ") + boolText(state));
    evaluateSoon(booleanReply("stateAccessibilityQS", state));
}

void ViewController::showAccessibilityPage(const char* call) { evaluateSoon(call); }

// --- Account -----------------------------------------------------------------------

void ViewController::openAccountPage(std::int64_t loginType, std::int64_t eventLocation) {
    std::string word;
    // The configuration is read fresh on every call, so a change of the pre-production flag
    // applies to the next address.
    std::string address = accountAddress(AccountConfiguration::read(sharedContainer_.get()), loginType, eventLocation,
                                         uiLanguage_, &word);
    // A diagnostic word is logged only for a sign-in method; the account page has none.
    if (!word.empty()) Log::write(word);
    openUrl(address, false);
}

void ViewController::openURLs(const std::vector<std::string>& urls) {
    if (urls.empty()) return;
    // Only the first address is examined, and one without "RefreshToken" is ignored.
    auto signIn = signInReturn(urls.front());
    if (!signIn) return;
    // The return's state travels as "EventLocation" and reaches tralivoAuth synchronously.
    localCenter_.post(LocalNotification{
        NotificationName::auth, std::nullopt,
        Dictionary{{"RefreshToken", Value(signIn->refreshToken)}, {"EventLocation", Value(signIn->state)}}});
}

void ViewController::tralivoAuth(const LocalNotification& notification) {
    if (!notification.userInfo) return;
    const std::string* token = stringIn(*notification.userInfo, "RefreshToken");
    const std::string* location = stringIn(*notification.userInfo, "EventLocation");
    // Both entries must be strings. The location is logged before the empty-token check.
    if (!token || !location) return;
    Log::write("EventLocation 2 " + *location);
    if (token->empty()) return;
    // The token stays out of the debug log.
    evaluateSoon(templateLiteralCall("tralivoAuth", {*token, *location}), Logging::withheld);
}

void ViewController::storeTokens(const Dictionary& data) {
    // All three keys are always written, so a missing entry overwrites the stored one with empty
    // text. The whole GASAuth value is replaced at once.
    Dictionary tokens{{"TralivoAccessToken", Value("")}, {"TralivoRefreshToken", Value("")}, {"DeviceId", Value("")}};
    auto take = [&](const char* from, const char* to) {
        if (const std::string* value = stringIn(data, from)) tokens[to] = Value(*value);
    };
    take("accessToken", "TralivoAccessToken");
    take("refreshToken", "TralivoRefreshToken");
    take("deviceId", "DeviceId");
    // Without the shared container, the tokens are dropped.
    if (!sharedContainer_) return;
    sharedContainer_->setValue(rawValue(SharedSettingsKey::GASAuth), Value(tokens));
    sharedContainer_->synchronize();
}

// --- Settings and storage -----------------------------------------------------------

void ViewController::settingsUpdated(const Dictionary& data) {
    const std::string* language = stringIn(data, "uiLanguage");
    const std::string* hotkey = stringIn(data, "hotkey");
    // Language and hotkey are taken only together. If either is missing or not text, neither
    // changes.
    if (language && hotkey) {
        hotkey_ = *hotkey;
        if (sharedContainer_) {
            sharedContainer_->setValue(rawValue(SharedSettingsKey::hotkey), Value(hotkey_));
            sharedContainer_->synchronize();
        }
        // Only when the language changed is it stored in the shared container as text and in the
        // own defaults as a one-entry list, and the bundle switched.
        if (*language != uiLanguage_) {
            uiLanguage_ = *language;
            if (sharedContainer_) {
                sharedContainer_->setValue(rawValue(SharedSettingsKey::AppleLanguages), Value(uiLanguage_));
                sharedContainer_->synchronize();
            }
            if (ownDefaults_) {
                ownDefaults_->setValue("AppleLanguages", Value(Array{Value(uiLanguage_)}));
                ownDefaults_->synchronize();
            }
            if (env_.languageBundle) env_.languageBundle->setLanguage(uiLanguage_);
        }
    }
    // The remaining settings apply whether or not a language and hotkey came.
    if (settingsUpdater_) settingsUpdater_->updateQuickSearchSettings(data);
    // useQSForShortcut is stored only when it reads as an integer.
    if (auto use = integerIn(data, "useQSForShortcut"); use && sharedContainer_) {
        sharedContainer_->setValue(rawValue(SharedSettingsKey::useQSForShortcut), Value(*use));
        sharedContainer_->synchronize();
    }
    storeServiceAddress(data, "translationServiceBaseURL", TranslationServiceSettings::translationBaseUrlKey);
    storeServiceAddress(data, "detectionServiceBaseURL", TranslationServiceSettings::detectionBaseUrlKey);
    // The configuration is sent last, so the page gets one that carries every change above.
    configurePage();
}

void ViewController::storeServiceAddress(const Dictionary& data, const char* entry, const char* key) {
    const std::string* text = stringIn(data, entry);
    // A missing entry, or a missing container, leaves the stored address unchanged.
    if (!text || !sharedContainer_) return;
    std::string normalized = TranslationServiceSettings::normalizedBaseUrl(*text);
    // An empty result from normalizedBaseUrl marks an address it refused, and the old value stays.
    if (normalized.empty()) {
        printLine(std::string("settingsUpdated: \"") + entry + "\" is not a service address, ignored");
        return;
    }
    sharedContainer_->setValue(key, Value(normalized));
    sharedContainer_->synchronize();
}

void ViewController::turnOnAutoLoading() {
    printLine("🍓 turnOnAutoLoading");
    if (!sharedContainer_) return;
    // The setting is stored as the texts "true" and "false", which checkAutoLoading compares
    // against.
    sharedContainer_->setValue(rawValue(SharedSettingsKey::AutoLoading), Value("true"));
    sharedContainer_->synchronize();
    Log::write("evaluateJavaScript turnOnAutoLoading,");
}

void ViewController::turnOffAutoLoading() {
    printLine("🍓 turnOffAutoLoading");
    if (!sharedContainer_) return;
    sharedContainer_->setValue(rawValue(SharedSettingsKey::AutoLoading), Value("false"));
    sharedContainer_->synchronize();
    Log::write("evaluateJavaScript turnOffAutoLoading");
}

void ViewController::checkAutoLoading(const std::string& callback) {
    bool state = true;
    if (sharedContainer_) {
        // A missing value counts as on. A stored value that is not the text "true" counts as off.
        if (auto stored = sharedContainer_->value(rawValue(SharedSettingsKey::AutoLoading)))
            state = stored->isString() && *stored->asString() == "true";
    }
    printLine(std::string("🍓 [checkAutoLoading] autostart -> ") + boolText(state));
    // The page is answered before the login items are touched.
    evaluate(booleanReply(callback, state));
    // An entry that starts this program itself at login is an older way of
    // starting with the session; the launcher does that now.
    LoginServiceKit kit(env_.loginItems);
    std::string own = env_.workspace.ownExecutablePath();
    // Only an entry for this program's own executable path is removed.
    if (kit.containsLoginItem(own)) kit.removeLoginItem(own);
}

std::string ViewController::quickSearchExclusionsJson() {
    std::vector<std::string> names;
    // Without an updater, the reply is an empty JSON array, "[]".
    if (settingsUpdater_) names = settingsUpdater_->longTermDisabledAppNames();
    return nlohmann::json(names).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void ViewController::deleteQuickSearchExclusion(const std::string& name) {
    if (!settingsUpdater_) return;
    std::vector<std::string> ids;
    // A display name may match several known applications, and each matching id is removed.
    for (const auto& row : KnownApplications::all())
        if (row.item.name.isString() && *row.item.name.asString() == name) ids.push_back(row.item.id);
    // When no known application has that name, the name itself is tried as an id.
    if (ids.empty()) ids.push_back(name);
    for (const auto& id : ids) {
        // The list is loaded and saved once per id, so each removal builds on the previous save.
        DisabledAppList list = settingsUpdater_->loadDisabledApps();
        list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& item) { return item.id == id; }), list.end());
        settingsUpdater_->saveDisabledApps(list);
    }
}

std::string ViewController::clipboardText() {
    // The first pasteboard item with string data wins, and its bytes are copied as they are.
    for (const auto& item : env_.pasteboard.items()) {
        auto it = item.dataByType.find(kPasteboardTypeString);
        if (it != item.dataByType.end()) return std::string(it->second.begin(), it->second.end());
    }
    return {};
}

void ViewController::clearAllData() {
    if (ownDefaults_) {
        // Every key of the own defaults is removed and the removal committed. The log line shows
        // how many keys remain.
        for (const auto& [key, value] : ownDefaults_->dictionaryRepresentation()) ownDefaults_->removeValue(key);
        ownDefaults_->synchronize();
        Log::write("clearAllData: " + std::to_string(ownDefaults_->dictionaryRepresentation().size()) + " keys left");
    }
    if (sharedContainer_) {
        for (const auto& [key, value] : sharedContainer_->dictionaryRepresentation()) sharedContainer_->removeValue(key);
        // Without the commit the erasure would end with the program.
        sharedContainer_->synchronize();
    }
    Log::write("🍑 Clear all");
    // The quit waits Duration(0.5) and goes through quitWithHelper, so the helper quits as well.
    env_.mainRunner.postDelayedTask(Duration(0.5), lifetime_.guard([this] { quitWithHelper(); }));
}

void ViewController::downloadDocument(const std::string& url, const std::string& token) {
    // A missing Downloads folder or a bad address is logged by downloadDocument; the page gets no
    // reply either way.
    tralivo::downloadDocument(env_.httpClient, env_.userFolders.downloadsFolder(), url, token);
}

std::string ViewController::versionText() const {
    // Empty values fall back, so version "2.3.1" with an empty build gives "2.3.1 (0)".
    std::string version = env_.version.empty() ? "99.99.99" : env_.version;
    std::string build = env_.build.empty() ? "0" : env_.build;
    return version + " (" + build + ")";
}

// --- Appearance and geometry ----------------------------------------------------------

void ViewController::windowWillAppear() {
    // Each time the window is about to appear, it gets the last requested size and the stored
    // colours again.
    applyWindowSize(widthX2_, isWide_);
    applyBackgroundColour(currentBackground());
}

void ViewController::windowDidAppear() { env_.window.setTitle(localized("Title", "Tralivo")); }

// After the window is moved, shrinking leaves it where it is instead of returning it to a
// remembered place.
void ViewController::windowDidMove() { oldSmallPosition_.reset(); }

void ViewController::applyWindowSize(bool x2, bool wide) {
    widthX2_ = x2;
    isWide_ = wide;
    // Without screens, the flags are still stored but nothing is resized. The first screen counts
    // as the main one.
    auto screens = env_.screens.screens();
    if (screens.empty()) return;
    const Screen& main = screens.front();
    // The width comes from the main screen's width and the two flags, and the height is always the
    // minimum.
    widthWindow_ = WindowGeometry::windowWidth(main.frame.size.width, x2, wide);
    env_.window.setContentSize(Size{widthWindow_, WindowGeometry::minHeight});
    if (x2 || wide) {
        // Only the small window's place is remembered: growing it further
        // (doubled, then the settings width) keeps the place to return to.
        if (!oldSmallPosition_) oldSmallPosition_ = env_.window.frame().origin;
        // The enlarged window is moved so it stays within the main screen's visible frame.
        env_.window.setFrameOrigin(WindowGeometry::keepOnScreen(env_.window.frame(), main.visibleFrame));
    } else if (oldSmallPosition_) {
        // Shrinking back returns the window to the remembered small position once, then forgets
        // it.
        env_.window.setFrameOrigin(*oldSmallPosition_);
        oldSmallPosition_.reset();
    }
}

std::string ViewController::currentBackground() {
    std::optional<std::string> stored;
    if (sharedContainer_) {
        if (auto v = sharedContainer_->value(rawValue(SharedSettingsKey::BackgroundColor)); v && v->isString())
            stored = *v->asString();
    }
    // The stored colour, when it is text, goes with the dark-mode state to WindowGeometry, which
    // picks the background.
    return WindowGeometry::currentBackground(stored, isDarkMode());
}

void ViewController::applyBackgroundColour(const std::string& hex) {
    // The title colour follows the stored background, not hex, so a caller with a new colour
    // stores it before applying it.
    env_.window.applyColours(colour(hex), colour(WindowGeometry::titleColourFor(currentBackground())));
}

// --- Commands from the page ---------------------------------------------------------------

void ViewController::didReceiveScriptMessage(const std::string& handler, const std::optional<Value>& body) {
    // Only messages for this handler that carry a body are handled.
    if (handler != kMessageHandlerName || !body) return;
    const Dictionary* dict = body->asDictionary();
    if (!dict) return;
    const std::string* command = stringIn(*dict, "message");
    if (!command) return;
    // Tokens and keys stay out of the debug log.
    bool secret = *command == "GASAuth" || *command == "downloadDocument";
    // For the token and download commands, the body is replaced by a placeholder in all three log
    // lines.
    std::string described = secret ? std::string("(data not logged)") : body->describe();
    Log::writeWithDate("`Tralivo` " + *command + " " + described);
    Log::write("1 🕵️ Main app message from JS: " + *command + " " + described);
    Log::write("`Tralivo` wKScriptMessageHandler, command: " + *command);
    handleCommand(*command, *dict);
}

void ViewController::handleCommand(const std::string& command, const Dictionary& body) {
    auto dataIt = body.find("data");
    // data may be a dictionary, a text or neither. Each command uses the form it expects and
    // ignores the others.
    const Value* data = dataIt == body.end() ? nullptr : &dataIt->second;
    const Dictionary* dataDict = data ? data->asDictionary() : nullptr;
    const std::string* dataText = data ? data->asString() : nullptr;
    // Callback names pass through callbackIn, so a reply only ever goes to a plain name.
    const std::string* success = callbackIn(body, "success");
    const std::string* error = callbackIn(body, "error");

    if (command == "openUrl") {
        if (dataText) openUrl(*dataText, true);
    } else if (command == "register") {
        std::int64_t loginType = 0, eventLocation = 0;
        // If data is present but not a dictionary, or a key is present but not an integer, the
        // command is dropped. Absent keys stay 0, so {"loginType":3} opens the Google sign-in with
        // eventLocation 0.
        if (data && !dataDict) return;
        if (dataDict) {
            if (dataDict->count("loginType")) {
                auto v = integerIn(*dataDict, "loginType");
                if (!v) return;
                loginType = *v;
            }
            if (dataDict->count("eventLocation")) {
                auto v = integerIn(*dataDict, "eventLocation");
                if (!v) return;
                eventLocation = *v;
            }
        }
        openAccountPage(loginType, eventLocation);
    } else if (command == "logout") {
        openAccountPage(-1, 0);
    } else if (command == "settingsUpdated") {
        if (dataDict) settingsUpdated(*dataDict);
    } else if (command == "getVersion") {
        // Without a success callback there is nothing to reply to.
        if (success) evaluate(valueReply(*success, versionText()));
    } else if (command == "getTheme") {
        if (success) evaluate(valueReply(*success, isDarkMode() ? "dark" : "light"));
    } else if (command == "wowNotification") {
        if (dataDict) wowNotification(*dataDict);
    } else if (command == "turnOffAutoLoading") {
        turnOffAutoLoading();
    } else if (command == "turnOnAutoLoading") {
        turnOnAutoLoading();
    } else if (command == "checkAutoLoading") {
        if (success) checkAutoLoading(*success);
    } else if (command == "getStateAccessibility") {
        // The trust is checked now, and the reply is evaluated in a later posted task.
        if (!success) return;
        bool trusted = env_.accessibilityPermission.isProcessTrusted();
        std::string reply = booleanReply(*success, trusted);
        env_.mainRunner.postTask(lifetime_.guard([this, trusted, reply] {
            Log::write(std::string("evaluateJavaScript getStateAccessibility ") + boolText(trusted));
            evaluate(reply);
        }));
    } else if (command == "GASAuth") {
        if (dataDict) storeTokens(*dataDict);
    } else if (command == "sendMail") {
        if (!dataDict) return;
        std::string address = stringOr(*dataDict, "address", "");
        if (address.empty()) return;
        // Mail is sent only for a non-empty address. Subject and message default to empty text.
        Email(env_.workspace).send(address, stringOr(*dataDict, "subject", ""), stringOr(*dataDict, "message", ""));
    } else if (command == "replaceText") {
        if (dataText) replaceText(*dataText, success);
    } else if (command == "goToSystemPreferences") {
        goToSystemPreferences();
    } else if (command == "bringToFront") {
        bringToFront();
    } else if (command == "setWindowTitleColor") {
        if (!dataText) return;
        if (sharedContainer_) {
            // The colour is stored before it is applied, because applyBackgroundColour takes the
            // title colour from the stored value.
            sharedContainer_->setValue(rawValue(SharedSettingsKey::BackgroundColor), Value(*dataText));
            sharedContainer_->synchronize();
        }
        applyBackgroundColour(*dataText);
    } else if (command == "toggleWindowSize") {
        if (!dataDict) return;
        // Doubling or undoubling the window also turns the wide settings width off.
        if (auto state = booleanIn(*dataDict, "state")) applyWindowSize(*state, false);
    } else if (command == "downloadDocument") {
        if (!dataDict) return;
        const std::string* url = stringIn(*dataDict, "url");
        const std::string* token = stringIn(*dataDict, "token");
        if (url && token) downloadDocument(*url, *token);
    } else if (command == "setSettingsWidth") {
        if (!dataDict) return;
        // The doubled state is kept, and only the settings width changes.
        if (auto wide = booleanIn(*dataDict, "isWide")) applyWindowSize(widthX2_, *wide);
    } else if (command == "triggerStorageChange") {
        if (!dataDict) return;
        // Any value that is not text cancels the whole change, and nothing is posted.
        for (const auto& [key, value] : *dataDict)
            if (!value.isString()) return;
        postToQSApp(env_.notificationCenter, NotificationName::triggerStorageChange, *dataDict);
    } else if (command == "getStateAccessibilityQS") {
        askAgentAccessibility();
    } else if (command == "goToSystemPreferencesQS") {
        postToQSApp(env_.notificationCenter, NotificationName::goToSystemPreferencesQS);
    } else if (command == "getQuickSearchExclusions") {
        if (!success) return;
        std::string json = quickSearchExclusionsJson();
        Log::write(json);
        evaluate(valueReply(*success, json));
    } else if (command == "deleteQuickSearchExclusion") {
        if (dataText) deleteQuickSearchExclusion(*dataText);
    } else if (command == "getClipboardData") {
        // The names are copied because success and error point into the message body, which need
        // not exist when the task runs.
        std::optional<std::string> successName = success ? std::optional<std::string>(*success) : std::nullopt;
        std::optional<std::string> errorName = error ? std::optional<std::string>(*error) : std::nullopt;
        env_.mainRunner.postTask(lifetime_.guard([this, successName, errorName] {
            std::string text = clipboardText();
            // Non-empty clipboard text goes to success with logging withheld. An empty clipboard
            // calls error with no arguments.
            if (!text.empty()) {
                if (successName) evaluate(valueReply(*successName, text), Logging::withheld);
            } else if (errorName) {
                evaluate(emptyReply(*errorName));
            }
        }));
    } else if (command == "clearAllData") {
        clearAllData();
    }
}

}  // namespace tralivo
