/*
 * Drives the quick-search popup, a window holding a web page. The controller fills the page
 * through evaluated script calls, and the page answers with script messages that handleCommand
 * routes. prepare creates the window and loads the page once. openPopup records the trigger's
 * context, shows and places the window and starts the dismissal watch. If the page has already
 * sent documentReady, openPopup also sends the configuration and the translate or settings call;
 * otherwise the documentReady handler sends them. closePopup stops the watches and timers, cleans
 * the page and hides the window. closeSoon runs closePopup after a delay, on a timer that the next
 * openPopup stops. Scripts, notification callbacks and input callbacks go through the main runner
 * or lifetime_.guard.
 */
#include "Tralivo_Quick_Search/QuickSearchController.h"

#include "base/PercentEncoding.h"

#include <algorithm>
#include <utility>

#include "base/Log.h"
#include "common/notifications/BundleIdentifiers.h"
#include "common/notifications/MainAppMessenger.h"
#include "common/notifications/NotificationNames.h"
#include "common/settings/PageAddress.h"
#include "common/settings/SettingsUpdaterQS.h"
#include "common/text/JsString.h"
#include "common/text/PageMessage.h"
#include "common/text/StringExtension.h"

namespace tralivo {

namespace {

// Booleans reach the page as the strings "true" and "false" among the call's arguments.
const char* boolText(bool b) { return b ? "true" : "false"; }

// Null when the key is absent; otherwise whatever asDictionary yields for the value.
const Dictionary* dictionaryOf(const Dictionary& body, const char* key) {
    auto it = body.find(key);
    return it == body.end() ? nullptr : it->second.asDictionary();
}

// A JavaScript number: an integer or a real.
std::optional<double> numberIn(const Dictionary& dict, const char* key) {
    // Integer is tried before real, so {height: 300} gives 300.0; a value that is neither gives
    // nullopt, and the resize is skipped.
    auto it = dict.find(key);
    if (it == dict.end()) return std::nullopt;
    if (auto i = it->second.asInteger()) return static_cast<double>(*i);
    if (auto r = it->second.asReal()) return *r;
    return std::nullopt;
}

}  // namespace

// The observer is registered here rather than in prepare, so storage changes are heard before any
// window exists; updateStorage does nothing until one does.
QuickSearchController::QuickSearchController(QuickSearchEnvironment environment)
    : env_(std::move(environment)), closeTimer_(env_.mainRunner), bringToFrontTimer_(env_.mainRunner) {
    storageObserver_ = env_.notificationCenter.addObserver(
        NotificationName::triggerStorageChange, BundleIdentifier::quickSearch,
        lifetime_.guard([this](const Notification& notification) {
            if (!notification.userInfo) return;
            auto it = notification.userInfo->find("storage");
            // A missing userInfo, or a "storage" entry that is absent or not a string, is dropped
            // without effect.
            if (it == notification.userInfo->end() || !it->second.isString()) return;
            std::string storage = *it->second.asString();
            // The string is copied into the posted task, so the task does not depend on the
            // notification.
            env_.mainRunner.postTask(lifetime_.guard([this, storage] { updateStorage(storage); }));
        }));
}

// The observer is removed first, the mouse handler released, and the web view's delegate cleared
// so the view keeps no pointer to this object.
QuickSearchController::~QuickSearchController() {
    if (storageObserver_) env_.notificationCenter.removeObserver(*storageObserver_);
    quickSearchHandler_.reset();
    if (window_) window_->webView().setDelegate(nullptr);
}

// --- Window and page ---------------------------------------------------------

void QuickSearchController::prepare() {
    // Only the first call does anything; later calls from openPopup return here.
    if (window_) return;
    window_ = env_.windows.createPopupWindow(*this, Size{minWidthWindow, minHeightWindow});
    loadPage();
}

// Delegate and file access are set even without a page path; in that case no bridge is installed
// and nothing loads. documentReady then never arrives, and pageReady_ stays false.
void QuickSearchController::loadPage() {
    WebView& view = window_->webView();
    view.setDelegate(this);
    view.setAllowFileAccessFromFileURLs(true);
    if (!env_.pagePath) {
        Log::write("File not found: index.html");
        return;
    }
    // The bridge is added before loading, so the page's window.postMessage already reaches the
    // tralivoContext handler when its document ends.
    view.addUserScriptAtDocumentEnd(kBridgeScript);
    view.addScriptMessageHandler(kMessageHandlerName);
    view.loadFileURL(*env_.pagePath);
}

void QuickSearchController::openPopup(const PopupContext& context, PopupScreen screen) {
    // A close requested for the previous popup must not take this one away.
    closeTimer_.stop();
    // A pointer, not a copy: the caller's PopupContext must outlive every later use by
    // sendTranslate, sendSettings, resize and the command handlers.
    context_ = &context;
    requestedScreen_ = screen;
    // Read before shownBefore_ is set. Later shows clean the previous trigger's page first; only
    // the first show schedules the delayed raise.
    bool firstShow = !shownBefore_;
    prepare();
    shownBefore_ = true;

    window_->orderFront();
    if (!firstShow) cleanPage();
    isActiveWindow_ = true;
    placePopup(context.popUpLocation);
    // activeSpaceDidChange closes the popup only while this is true; closePopup clears it.
    observesSpaceChanges_ = true;
    // Created once and restarted on every open; it reports events, or no event, to
    // onDismissalEvent.
    if (!quickSearchHandler_)
        quickSearchHandler_ = std::make_unique<IconQSMouseHandler>(
            env_.inputMonitor,
            lifetime_.guard([this](const std::optional<InputEvent>& event) { onDismissalEvent(event); }));
    quickSearchHandler_->start();

    // A page still loading gets its call when it says it is ready.
    if (pageReady_) {
        configurePage();
        if (screen == PopupScreen::settings)
            sendSettings();
        else
            sendTranslate(context.text.value_or(""));
    }
    // Only the first show raises after firstBringToFrontDelay; on later shows, pointerEntered or
    // an explicit bringToFront raises the window.
    if (firstShow) bringToFrontTimer_.start(firstBringToFrontDelay, [this] { bringToFront(); });
}

void QuickSearchController::bringToFront() {
    // A closed popup stays closed: raising it would show a cleaned page.
    env_.mainRunner.postTask(lifetime_.guard([this] {
        // The check runs when the task runs, not when it is posted, so a closePopup in between
        // prevents the raise.
        if (window_ && isActiveWindow_) window_->activate();
    }));
}

// The flags are cleared first, so dismissal events and pending raises that arrive afterwards are
// ignored; the page is cleaned before the window hides.
void QuickSearchController::closePopup() {
    observesSpaceChanges_ = false;
    isActiveWindow_ = false;
    isMouseEntered_ = false;
    bringToFrontTimer_.stop();
    if (quickSearchHandler_) quickSearchHandler_->stop();
    cleanPage();
    if (window_) window_->orderOut();
}

void QuickSearchController::closeSoon() {
    // The popup closes closeSoonDelay later, outside the page's message; an openPopup within that
    // delay stops the timer and keeps the popup.
    closeTimer_.start(closeSoonDelay, [this] { closePopup(); });
}

void QuickSearchController::onDismissalEvent(const std::optional<InputEvent>& event) {
    // Nothing dismisses while the pointer is over the popup, while the page's file dialog is open,
    // or once the popup is closed.
    if (isMouseEntered_ || isChoosingFiles_ || !isActiveWindow_) return;
    // The desktop reports clicks and scrolls on the popup itself too, and
    // may do so before the window hears that the pointer came in.
    bool pointer = event && (event->kind == InputEventKind::LeftMouseDown || event->kind == InputEventKind::RightMouseDown ||
                             event->kind == InputEventKind::ScrollWheel);
    // A left or right click, or a scroll, inside window_->frame() is ignored. The same event
    // outside the frame, any other event kind, or no event closes the popup.
    if (pointer && window_ && window_->frame().contains(event->location)) return;
    closePopup();
}

// --- Calls into the page -----------------------------------------------------

void QuickSearchController::evaluate(const std::string& script, ScriptLogging logging) {
    // Evaluation is deferred to the main runner; a window destroyed by then drops the script.
    env_.mainRunner.postTask(lifetime_.guard([this, script, logging] {
        if (!window_) return;
        window_->webView().evaluateJavaScript(script);
        // Withheld scripts still leave a log line, without their text.
        Log::write("QS evaluateJavaScript " + (logging == ScriptLogging::logged ? script : std::string("(not logged)")));
    }));
}

// Gives the application name (empty for an empty bundle id). When the context has a page URL, the
// separator and the current domain follow, so a browser trigger without settings gives the name
// and the separator only.
std::string QuickSearchController::sourceLabel() const {
    std::string label =
        context_->sourceBundleId.empty() ? std::string() : SettingsUpdaterQS::applicationName(context_->sourceBundleId);
    if (context_->pageURL) {
        label += " \xE2\x80\x93 ";
        if (env_.settings && env_.settings->currentDomain()) label += *env_.settings->currentDomain();
    }
    return label;
}

// The domain wins over the application name; with neither, the result is empty.
std::string QuickSearchController::domainOrApplication() const {
    if (env_.settings && env_.settings->currentDomain()) return *env_.settings->currentDomain();
    return context_->sourceBundleId.empty() ? std::string() : SettingsUpdaterQS::applicationName(context_->sourceBundleId);
}

void QuickSearchController::sendTranslate(const std::string& text) {
    // Empty text sends nothing, so the page keeps what cleanPage left.
    if (!window_ || text.empty() || !context_) return;
    const PopupContext& c = *context_;
    std::string label = sourceLabel();
    // The detected language goes along only when iconAction is 1; otherwise an empty string is
    // sent.
    std::string language = (c.iconAction == 1 && c.detectedLanguage) ? c.detectedLanguage->first : "";
    // The argument order is the page function's parameter order. The label appears twice; the text
    // appears twice, once through normalizeQuotes and once raw.
    std::string script = templateLiteralCall(
        "tralivoTranslate",
        std::vector<std::string>{StringExtension::normalizeQuotes(text), boolText(c.isReadingMode), label, boolText(c.isPopupOpenedDirectly), text, c.sentence,
         c.pageURL.value_or(""), c.windowTitle, domainOrApplication(), label, language,
         std::to_string(c.popupKind.value_or(0))});
    printLine("🍑 tralivoTranslate " + script);
    evaluate(script);
}

void QuickSearchController::sendSettings() {
    if (!window_ || !context_) return;
    evaluate(templateLiteralCall("tralivoSettings", std::vector<std::string>{sourceLabel(), domainOrApplication(),
                                                     boolText(context_->isReadingMode),
                                                     boolText(context_->isPopupOpenedDirectly)}));
}

void QuickSearchController::configurePage() {
    // Without a provider, or with an empty result, nothing is sent. The provider is asked again at
    // each call, from openPopup and from documentReady.
    if (!window_ || !env_.pageConfiguration) return;
    std::string configuration = env_.pageConfiguration();
    if (configuration.empty()) return;
    // It carries the service's key: kept out of the debug log.
    evaluate(templateLiteralCall("tralivoConfigure", std::vector<std::string>{configuration}), ScriptLogging::withheld);
}

void QuickSearchController::cleanPage() {
    if (!window_) return;
    evaluate("tralivoClean()");
}

void QuickSearchController::updateStorage(const std::string& storage) {
    if (!window_) return;
    // The storage text is the single argument of the page's updateStorage.
    evaluate(templateLiteralCall("updateStorage", {storage}));
}

// --- Commands from the page --------------------------------------------------

void QuickSearchController::didReceiveScriptMessage(const std::string& handler, const std::optional<Value>& body) {
    // Messages for another handler, bodies that are not dictionaries, and bodies without a string
    // "message" are ignored.
    if (handler != kMessageHandlerName || !body) return;
    const Dictionary* dict = body->asDictionary();
    if (!dict) return;
    const std::string* command = stringIn(*dict, "message");
    if (!command) return;
    printLine("🔍 QS message from JS: " + *command + " " + body->describe());
    Log::writeWithDate("`Tralivo QS` " + *command + " " + body->describe());
    handleCommand(*command, *dict);
}

void QuickSearchController::handleCommand(const std::string& command, const Dictionary& body) {
    // data may be any value. dataDict is set only when data is a dictionary, and commands that
    // need its fields return early without it.
    auto dataIt = body.find("data");
    const Value* data = dataIt == body.end() ? nullptr : &dataIt->second;
    const Dictionary* dataDict = dictionaryOf(body, "data");

    if (command == "alert") {
        printLine("alert");
    } else if (command == "documentReady") {
        // Set before configurePage, so an openPopup from now on calls the page directly.
        pageReady_ = true;
        configurePage();
        // A page loaded ahead of the first trigger has nothing to show yet.
        if (!isActiveWindow_ || !context_) return;
        // The screen asked for by the last openPopup decides which call follows.
        if (requestedScreen_ == PopupScreen::settings)
            sendSettings();
        else
            sendTranslate(context_->text.value_or(""));
    } else if (command == "replaceText") {
        if (!dataDict) return;
        const std::string* text = stringIn(*dataDict, "text");
        if (!text) return;
        // success and error are read from the top level of the body, not from data; each is called
        // by name with no arguments.
        const std::string* success = stringIn(body, "success");
        const std::string* error = stringIn(body, "error");
        // The popup leaves before the source application is brought back:
        // a popup still holding the keyboard focus would take the paste.
        closePopup();
        // Without a replaceText function this counts as failure, and the error callback runs.
        bool replaced = env_.replaceText && env_.replaceText(*text);
        const std::string* callback = replaced ? success : error;
        if (callback && !callback->empty()) evaluate(*callback + "()");
    } else if (command == "openApp") {
        if (!dataDict) return;
        // The payload is a copy of data plus two strings: isFromIcon ("false" when the popup was
        // opened directly, else "true") and replace, always "true".
        Dictionary payload = *dataDict;
        bool direct = context_ && context_->isPopupOpenedDirectly;
        payload["isFromIcon"] = Value(direct ? "false" : "true");
        payload["replace"] = Value("true");
        env_.messenger.postToMainApp(NotificationName::openAndTranslateInMainApp, payload);
        closeSoon();
    } else if (command == "disableQuickSearch") {
        if (!dataDict) return;
        // A missing or non-integer mode ends the command before closeSoon, so the popup stays.
        auto mode = integerIn(*dataDict, "mode");
        if (!mode) return;
        if (env_.settings) {
            std::optional<std::string> source;
            // The source stays empty when the trigger had no bundle id.
            if (context_ && !context_->sourceBundleId.empty()) source = context_->sourceBundleId;
            env_.settings->disableFromPopup(*mode, source);
        }
        // The popup closes even when there are no settings.
        closeSoon();
    } else if (command == "openFeedback") {
        env_.messenger.postToMainApp(NotificationName::openFeedback);
        closeSoon();
    } else if (command == "openSettings") {
        env_.messenger.postToMainApp(NotificationName::goToParameters);
        closeSoon();
    } else if (command == "setHeight") {
        if (!dataDict) return;
        // Only the height changes; the width set earlier is kept.
        if (auto height = numberIn(*dataDict, "height")) resize(height, std::nullopt);
    } else if (command == "setWidth") {
        if (!dataDict) return;
        if (auto width = numberIn(*dataDict, "width")) resize(std::nullopt, width);
    } else if (command == "settingsUpdated") {
        // The page's quick-search switches, written to the shared settings.
        if (!dataDict || !env_.settings) return;
        env_.settings->updateQuickSearchSettings(*dataDict);
    } else if (command == "notifySettingsUpdated") {
        // Sent only while the main application is running; otherwise the command does nothing.
        if (env_.workspace.isSuiteApplicationRunning(BundleIdentifier::mainApp))
            env_.messenger.postToMainApp(NotificationName::notifySettingsUpdated);
    } else if (command == "register") {
        // Missing entries are the empty login type and place 0; present
        // ones must have their type.
        std::string loginType;
        // Example: data {loginType: "x"} gives type "x" and place 0. A string eventLocation ends
        // the command. Data that is present but not a dictionary ends it too. No data at all uses
        // both defaults.
        std::int64_t eventLocation = 0;
        if (dataDict) {
            if (dataDict->count("loginType")) {
                auto v = stringIn(*dataDict, "loginType");
                if (!v) return;
                loginType = *v;
            }
            if (dataDict->count("eventLocation")) {
                auto v = integerIn(*dataDict, "eventLocation");
                if (!v) return;
                eventLocation = *v;
            }
        } else if (data) {
            return;
        }
        auto address = env_.accountAddress ? env_.accountAddress(loginType, eventLocation) : std::nullopt;
        if (!address) return;
        // The account address is opened as given, without percent-encoding.
        openUrl(*address, false);
    } else if (command == "openUrl") {
        // Data that is not a string is ignored; a string is percent-encoded with kQueryCharacters
        // before it is checked.
        if (!data || !data->isString()) return;
        openUrl(*data->asString(), true);
    } else if (command == "closeWindow") {
        closeSoon();
    } else if (command == "quitTralivo") {
        // Only the first running application whose identities include the helper's id is
        // activated. The quit confirmation is posted whether or not one was found.
        for (const auto& app : env_.workspace.runningApplications()) {
            if (std::find(app.identities.begin(), app.identities.end(), BundleIdentifier::helper) != app.identities.end()) {
                env_.workspace.activateApplication(app.pid);
                break;
            }
        }
        env_.notificationCenter.post(Notification{NotificationName::confirmationQuit, BundleIdentifier::helper, std::nullopt});
        closeSoon();
    } else if (command == "getQsStorageItem") {
        if (!dataDict) return;
        std::map<std::string, std::string> items;
        for (const auto& [key, value] : *dataDict) {
            // A single non-string value ends the command, and no item is kept.
            if (!value.isString()) return;
            items.emplace(key, *value.asString());
        }
        if (env_.keepQsStorageItem) env_.keepQsStorageItem(std::move(items));
    }
}

// An address that PageAddress::parse rejects is not opened, but the popup still closes.
void QuickSearchController::openUrl(const std::string& url, bool encode) {
    std::string address = encode ? percentEncoded(url, kQueryCharacters) : url;
    if (PageAddress::parse(address)) env_.workspace.openURL(address);
    closeSoon();
}

// --- Size and place ----------------------------------------------------------

void QuickSearchController::resize(std::optional<double> height, std::optional<double> width) {
    // Nothing resizes while the popup is closed or while no screen is known.
    if (!isActiveWindow_ || !window_ || env_.screens.screens().empty()) return;
    // Clamp example: height 150 becomes 216, 900 becomes 400, and a width of 500 stays 500.
    if (height) currentHeight_ = std::min(std::max(*height, minHeightWindow), maxHeightWindow);
    if (width) currentWidth_ = std::min(std::max(*width, minWidthWindow), maxWidthWindow);
    // An axis never set falls back to its minimum.
    window_->setContentSize(Size{currentWidth_.value_or(minWidthWindow), currentHeight_.value_or(minHeightWindow)});
    // Placing again after the resize keeps the top-left at the trigger's point, or at the current
    // corner when there is none.
    placePopup(context_ ? context_->popUpLocation : std::nullopt);
}

void QuickSearchController::placePopup(std::optional<Point> location) {
    if (!isActiveWindow_ || !window_) return;
    Rect frame = window_->frame();
    // Without a location the window stays where it is: its top-left corner
    // is the point to keep.
    Point p = location.value_or(Point{frame.minX(), frame.maxY()});
    auto screens = env_.screens.screens();
    if (screens.empty()) return;
    // The screen is chosen by x alone: the first whose frame strictly spans p.x. A point on an
    // edge or beyond every screen falls back to the first screen.
    Rect area = screens.front().visibleFrame;
    for (const auto& screen : screens) {
        if (screen.frame.minX() < p.x && p.x < screen.frame.maxX()) {
            area = screen.visibleFrame;
            break;
        }
    }
    double top;
    // Example with area minY 0. p.y 300 gives 300 - 400 = -100 < 30, so with mouseTopLocation y
    // 320 and a window height of 216, top = 320 + 216 + 10 = 546. p.y 800 gives 400, not below 30,
    // so top = min(800, area.maxY).
    if (p.y - maxHeightWindow < area.minY() + 30) {
        double anchor = (context_ && context_->mouseTopLocation) ? context_->mouseTopLocation->y : p.y;
        top = anchor + frame.size.height + 10;
    } else {
        top = std::min(p.y, area.maxY());
    }
    // Example: x 1800 in an area ending at 1920 with width 450 gives 2250 > 1920, so left becomes
    // 1470. An x left of the area is raised to its left edge.
    double left = std::max(p.x, area.minX());
    if (left + frame.size.width > area.maxX()) left = area.maxX() - frame.size.width;
    window_->setFrameTopLeftPoint(Point{left, top});
}

// --- Window and web view events ----------------------------------------------

void QuickSearchController::runOpenPanel(bool allowsMultipleSelection, OpenPanelCompletion completion) {
    // Without a window, the completion still runs, with no files.
    if (!window_) {
        completion(std::nullopt);
        return;
    }
    // The desktop reports clicks in our own dialog like any other: the popup
    // stays while the user picks files.
    isChoosingFiles_ = true;
    // done clears isChoosingFiles_ before the page's completion runs, so dismissal resumes as soon
    // as the dialog ends.
    auto done = lifetime_.guard([this] { isChoosingFiles_ = false; });
    window_->chooseFiles(allowsMultipleSelection, [done, completion = std::move(completion)](
                                                      std::optional<std::vector<std::string>> files) mutable {
        done();
        completion(std::move(files));
    });
}

// True only for a key named "Escape".
bool QuickSearchController::shouldDeliverKeyPress(const WebKeyPress& key) { return key.keyName == "Escape"; }

// The window is hidden after the delay but kept for reuse.
void QuickSearchController::webViewDidClose() { closeSoon(); }

void QuickSearchController::webContentProcessDidTerminate() {
    // The view stays blank until it loads again; load the page now, and it
    // asks for the current text once it is ready.
    pageReady_ = false;
    // Without a path nothing reloads, and pageReady_ stays false, so openPopup skips its page
    // calls.
    if (window_ && env_.pagePath) window_->webView().loadFileURL(*env_.pagePath);
}

void QuickSearchController::pointerEntered() {
    isMouseEntered_ = true;
    // Entering also raises the window, through the check posted by bringToFront.
    bringToFront();
}

void QuickSearchController::pointerExited() { isMouseEntered_ = false; }

void QuickSearchController::activeSpaceDidChange() {
    if (observesSpaceChanges_) closePopup();
}

}  // namespace tralivo
