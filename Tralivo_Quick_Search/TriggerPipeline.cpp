/*
 * Turns a mouse gesture or a keyboard shortcut into the quick-search icon or popup. handleGesture
 * runs a chain of checks and returns at the first refusal: application lists, permission, captured
 * text, container, page address, reading mode and settings. A gesture that passes schedules
 * showIconOrPopup after displayDelay. handleShortcut runs on the main runner and copies the
 * selection instead, then opens the popup or hands the text to the main application. Both paths
 * fill context_ through setPopupContext. Its trigger_ counter lets language detection, which
 * answers later, drop answers meant for an earlier trigger.
 */
#include "Tralivo_Quick_Search/TriggerPipeline.h"

#include <algorithm>
#include <sstream>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "Tralivo_Quick_Search/TriggerRules.h"
#include "base/Log.h"
#include "common/notifications/BundleIdentifiers.h"
#include "common/notifications/NotificationNames.h"
#include "common/settings/KnownApplications.h"
#include "common/settings/SharedSettingsKey.h"
#include "common/text/StringExtension.h"
#include "common/text/Unicode.h"

namespace tralivo {
namespace {

using StringExtension::containsAsianScript;
using StringExtension::hasEnoughLetters;
using StringExtension::isShortText;
using StringExtension::isTranslatable;

// ICU white space plus LF, CR and NEL count as separators.
bool isSeparator(UChar32 c) { return u_isUWhiteSpace(c) || c == 0x0A || c == 0x0D || c == 0x85; }

// Pieces of text split at every white-space or line-break character, empty
// pieces included.
std::size_t pieceCount(const std::string& text) {
    // Example: "a  b" has two separators, so three pieces, counting the empty one between the
    // spaces.
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    std::size_t separators = 0;
    // Steps by code point, so a surrogate pair is read as one character.
    for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1))
        if (isSeparator(u.char32At(i))) ++separators;
    return separators + 1;
}

// Default stream formatting: 0.8 prints as 0.8, and 0.123456789 as 0.123457, with six significant
// digits.
std::string scoreText(double score) {
    std::ostringstream out;
    out << score;
    return out.str();
}

}  // namespace

TriggerPipeline::TriggerPipeline(Dependencies dependencies)
    : deps_(std::move(dependencies)), context_(deps_.popupContext), displayTimer_(deps_.mainRunner) {
    // Built once, so every posted shortcut task reuses the same guarded callback.
    shortcutOnMainThread_ = lifetime_.guard([this] { handleShortcutOnMainThread(); });
}

TriggerPipeline::~TriggerPipeline() { iconWindow_.reset(); }

void TriggerPipeline::closeIconWindow() {
    // closeIcon runs before the controller is released; without an icon, both steps do nothing.
    if (iconWindow_) iconWindow_->closeIcon();
    iconWindow_.reset();
}

void TriggerPipeline::closeWindows() {
    // A display still waiting belongs to the trigger this one replaces.
    displayTimer_.stop();
    closeIconWindow();
    if (deps_.popup && deps_.popup->isOpen()) deps_.popup->close();
}

bool TriggerPipeline::isDisabled(const std::string& id) const {
    // Without settings nothing is disabled. Matching is exact on id, for bundle ids and domains
    // alike.
    if (!deps_.settings) return false;
    const auto& list = deps_.settings->disabledApps();
    return std::any_of(list.begin(), list.end(), [&](const auto& item) { return item.id == id; });
}

void TriggerPipeline::setPopupContext(const EventHandlerType& event, const RunningApplication& front,
                                      const std::string& bundleId) {
    // Each trigger gets a new number, which the detection callback compares.
    ++trigger_;
    context_.lastEventType = event.event;
    context_.mouseLocation = event.mouseLocation;
    context_.popUpLocation = event.popUpLocation;
    context_.mouseTopLocation = event.mouseTopLocation;
    context_.direction = event.direction;
    context_.sourceBundleId = bundleId;
    context_.sourceAppName = front.localizedName;
    context_.sourcePid = front.pid;
    // The previous trigger's page address and domain are cleared here, and again in
    // readPageAddress.
    context_.pageURL.reset();
    if (deps_.settings) deps_.settings->setCurrentDomain(std::nullopt);
    context_.detectedLanguage.reset();
    // 3 for the hot key, 0 for every mouse event.
    context_.iconAction = event.event == EventType::HotKey ? 3 : 0;
    // A missing title leaves the previous trigger's title in place.
    if (auto title = deps_.capture.focusedWindowTitle()) context_.windowTitle = *title;
}

void TriggerPipeline::readPageAddress(const std::string& bundleId) {
    context_.pageURL.reset();
    if (deps_.settings) deps_.settings->setCurrentDomain(std::nullopt);
    // Only browser applications get an address; for others, both stay cleared.
    if (!ApplicationLists::contains(ApplicationLists::shared().browserApplications, bundleId)) return;
    if (auto url = deps_.capture.pageURL()) {
        context_.pageURL = *url;
        if (deps_.settings) deps_.settings->setCurrentDomain(*url);
    }
}

std::string TriggerPipeline::decideReadingMode(const std::string& bundleId, EventType eventType, bool located,
                                               int* stateOut) {
    const auto& lists = ApplicationLists::shared();
    // Overwritten below whatever happens.
    context_.isReadingMode = true;
    int state;
    // The lists override the capture, so an always-reading application is read-only even when an
    // element was located; with nothing located, the state is undecided.
    if (ApplicationLists::contains(lists.alwaysReadingApplications, bundleId))
        state = kReadingStateReadOnly;
    else if (ApplicationLists::contains(lists.alwaysWritingApplications, bundleId))
        state = kReadingStateEditable;
    else
        state = located ? deps_.capture.readingState() : kReadingStateUndecided;
    // Example: undecided after a double click means writing mode, while undecided after any other
    // event means reading mode. An editable element means writing mode whatever the event.
    context_.isReadingMode =
        state == kReadingStateReadOnly || (state == kReadingStateUndecided && eventType != EventType::DoubleClick);
    if (stateOut) *stateOut = state;
    return context_.isReadingMode ? kReadingContext : kWritingContext;
}

void TriggerPipeline::handleGesture(const EventHandlerType& event) {
    const auto& lists = ApplicationLists::shared();
    // The global watch on X11 also sees what the user does in the agent's
    // own popup (selecting in its page, say); that is the popup's business.
    if (auto front = deps_.workspace.frontmostApplication();
        front && KnownApplications::bundleIdentifier(front->identities) == BundleIdentifier::quickSearch)
        return;

    // 1. Whatever the last trigger showed goes.
    closeWindows();

    // 2. Every decision below reads the shared settings: without them the
    // gesture cannot be judged, and is refused.
    SettingsUpdaterQS* settings = deps_.settings;
    if (!settings) return;
    // Reloaded at every gesture, so changes made elsewhere apply. Expired entries are dropped here
    // and again after the frontmost application is read.
    settings->loadDisabledApps();
    settings->removeExpiredDisabledApps();

    // 3–6. The application.
    auto front = deps_.workspace.frontmostApplication();
    if (!front) return;
    const std::string bundleId = KnownApplications::bundleIdentifier(front->identities);
    if (bundleId.empty()) return;
    settings->removeExpiredDisabledApps();
    if (isDisabled(bundleId)) return;
    if (!ApplicationLists::contains(lists.supportedApplications, bundleId)) return;
    // While the extension reports itself installed, gestures in the application listed as "Chrome"
    // are ignored.
    if (deps_.isExtensionInstalled && deps_.isExtensionInstalled()) {
        const KnownApplication* chrome = KnownApplications::byKey("Chrome");
        if (chrome && bundleId == chrome->item.id) return;
    }

    // 7, 8. The permission.
    settings->storeAccessibilityState();
    if (!deps_.permission.isProcessTrustedWithPrompt()) return;

    // 9, 10.
    setPopupContext(event, *front, bundleId);
    if (ApplicationLists::contains(lists.manualAccessibilityApplications, bundleId))
        deps_.capture.enableAccessibilityAtPosition(event.mouseMiddleLocation);

    // 11, 12. The text.
    printLine("🏂 Let's start getting text!");
    std::string text;
    bool usedCopy = false;
    // The flag is set before the copy shortcut runs. An empty copy is not refused here;
    // isTranslatable judges it next.
    if (ApplicationLists::contains(lists.copyFallbackApplications, bundleId)) {
        deps_.copyFlags.skipNextPasteboardChange = true;
        text = deps_.capture.copySelectionWithShortcut();
        usedCopy = true;
    } else {
        // The PRIMARY change count taken at the press, when a provider exists, lets the capture
        // fall back to the selection this gesture made.
        auto primary = deps_.primaryChangeCountAtPress ? deps_.primaryChangeCountAtPress() : std::nullopt;
        auto selected = deps_.capture.selectedTextAtPosition(event.mouseDownLocation, ElementScope::anyElement, primary);
        if (!selected || selected->empty()) return;
        text = *selected;
    }

    // 13–15. Is it worth translating?
    if (!isTranslatable(text)) return;
    printLine("🤘 " + text);
    // Text longer than maxTextLength graphemes is refused.
    if (graphemeCount(text, maxTextLength + 1) > maxTextLength) return;
    if (!hasEnoughLetters(text)) return;

    // 16–19. Where it is.
    const bool markers = ApplicationLists::contains(lists.textMarkerApplications, bundleId);
    if (!deps_.capture.locateSelectionContainer(markers ? TextMarkers::used : TextMarkers::notUsed)) return;
    readPageAddress(bundleId);
    // A disabled domain blocks the trigger just as a disabled application does; readPageAddress
    // set it just above.
    if (const auto& domain = settings->currentDomain(); domain && isDisabled(*domain)) return;
    if (context_.pageURL && matchesIgnoredSitePatterns(*context_.pageURL)) return;

    // 20, 21. Reading or writing, and the sentence.
    int state = kReadingStateUndecided;
    // located is passed as true because the container was found above.
    const std::string contextWord = decideReadingMode(bundleId, event.event, true, &state);
    // Copied text has no sentence; the capture is not asked.
    context_.sentence = usedCopy ? std::string() : deps_.capture.sentenceAroundSelection().value_or("");
    printLine("✍️ Sentence: " + context_.sentence);

    // 22, 23. The settings decide between nothing, the icon and the popup.
    bool iconAllowed = settings->isQuickSearchAllowed(contextWord);
    bool openDirectly = false;
    // Example: when double-click is not allowed, or the event is not a double click, only the icon
    // setting decides. A double click with double-click allowed opens the popup directly unless
    // the text is short, the state is undecided or the page is a search site; in those cases the
    // icon shows regardless of the icon setting.
    if (!settings->isDoubleClickAllowed(contextWord) || event.event != EventType::DoubleClick) {
        if (!iconAllowed) return;
    } else if (isShortText(text) || state == kReadingStateUndecided) {
        iconAllowed = true;
    } else if (context_.pageURL && matchesSearchSitePatterns(*context_.pageURL)) {
        iconAllowed = true;
    } else {
        openDirectly = true;
    }

    // 24. Not on the title bar, not outside the window.
    if (!deps_.capture.isPointInFocusedWindow(event.mouseUpLocation)) return;

    // 25.
    displayTimer_.start(displayDelay, lifetime_.guard([this, text, openDirectly, iconAllowed] {
        showIconOrPopup(text, openDirectly, iconAllowed);
    }));
}

void TriggerPipeline::showIconOrPopup(const std::string& text, bool openDirectly, bool iconAllowed) {
    context_.text = text;
    if (openDirectly) {
        context_.isPopupOpenedDirectly = true;
        context_.popupKind = 0;
        openPopup();
    } else if (iconAllowed) {
        context_.isPopupOpenedDirectly = false;
        // handleGesture schedules only cases where one of the two flags holds.
        showIcon();
    }
}

void TriggerPipeline::showIcon() {
    // A new icon replaces any icon still open.
    closeIconWindow();
    // Language is detected only in writing mode.
    if (!context_.isReadingMode) detectLanguageIfNeeded();
    IconController::Actions actions{
        [this](PopupScreen screen) { openPopupFromIcon(screen); },
        [this](const std::string& name, const Dictionary& data) { postToMainApp(name, data); },
    };
    iconWindow_ = std::make_unique<IconController>(deps_.icon, context_, std::move(actions));
    iconWindow_->show();
}

void TriggerPipeline::openPopup() {
    if (deps_.popup) {
        // popupCreated_ only chooses the log line in openPopupFromIcon.
        popupCreated_ = true;
        deps_.popup->openPopup(context_, PopupScreen::translation);
    }
    // The icon closes after the popup opens.
    closeIconWindow();
}

void TriggerPipeline::openPopupFromIcon(PopupScreen screen) {
    printLine(popupCreated_ ? " - Unhide - " : " - Create - ");
    if (!deps_.popup) return;
    popupCreated_ = true;
    deps_.popup->openPopup(context_, screen);
}

void TriggerPipeline::postToMainApp(const std::string& name, const std::optional<Dictionary>& data) {
    deps_.messenger.postToMainApp(name, data);
}

void TriggerPipeline::detectLanguageIfNeeded() {
    if (!deps_.detection) return;
    const std::string text = context_.text.value_or("");
    if (text.empty()) return;
    // Example: "hello world" is two pieces, so it goes on only if minimumDetectionPieces is at
    // most 2.
    if (pieceCount(text) < minimumDetectionPieces) return;
    if (containsAsianScript(text)) return;
    // The answer arrives on the client's thread; only the main thread touches
    // the context and the icon. An answer for an earlier trigger is dropped:
    // its language is not the current text's.
    auto apply = lifetime_.guard([this, trigger = trigger_](const Result<std::vector<DetectedLanguage>>& result) {
        // An answer for an earlier trigger is dropped here.
        if (trigger != trigger_) return;
        languageDetected(result);
    });
    TaskRunner* runner = &deps_.mainRunner;
    // The client's callback only posts to the main runner, where apply runs.
    deps_.detection->detect(text, [runner, apply](Result<std::vector<DetectedLanguage>> result) {
        runner->postTask([apply, result = std::move(result)]() mutable { apply(result); });
    });
}

void TriggerPipeline::languageDetected(const Result<std::vector<DetectedLanguage>>& result) {
    if (!result) {
        printLine("🍖 Error: " + result.error().message);
        return;
    }
    // The first result at or above minimumDetectionScore is taken, in the client's order, not the
    // one with the highest score.
    auto confident = std::find_if(result->begin(), result->end(),
                                  [](const DetectedLanguage& l) { return l.score >= minimumDetectionScore; });
    if (confident == result->end()) return;
    context_.detectedLanguage = std::make_pair(confident->language, confident->score);
    // The writer button appears only for a writer language and only while an icon is showing.
    if (isWriterLanguage(confident->language))
        if (auto* icon = iconWindow()) icon->showWriterButton();
    printLine("🍖 Show button! : " + confident->language + " " + scoreText(confident->score));
}

void TriggerPipeline::handleShortcut() {
    // Runs inline on the main thread; from any other thread, it is posted.
    if (deps_.mainRunner.runsTasksOnCurrentThread()) {
        handleShortcutOnMainThread();
        return;
    }
    deps_.mainRunner.postTask(shortcutOnMainThread_);
}

void TriggerPipeline::handleShortcutOnMainThread() {
    // 1, 2.
    const std::string shortcut = deps_.shortcutText ? deps_.shortcutText() : std::string();
    printLine("🔑 eventHandlerHotkeys " + shortcut);
    if (shortcut.empty()) return;
    auto front = deps_.workspace.frontmostApplication();
    if (!front) return;
    const std::string bundleId = KnownApplications::bundleIdentifier(front->identities);
    if (bundleId.empty()) return;

    // 3, 4.
    if (deps_.settings) deps_.settings->storeAccessibilityState();
    // With double copy, the current pasteboard text is read and nothing is copied; otherwise the
    // selection is copied now.
    const bool doubleCopy = deps_.isDoubleCopy && deps_.isDoubleCopy();
    const std::string text =
        doubleCopy ? deps_.capture.pasteboardText() : deps_.capture.copySelectionWithShortcut();

    // 5, 6.
    if (!isTranslatable(text)) {
        // Untranslatable text still opens the main application, with no data.
        postToMainApp(NotificationName::openAndTranslateInMainApp, std::nullopt);
        return;
    }
    if (!hasEnoughLetters(text)) return;
    // Without an event factory, or an event from it, the shortcut does nothing more.
    auto event = deps_.makeShortcutEvent ? deps_.makeShortcutEvent() : std::nullopt;
    if (!event) return;

    // 7–10.
    setPopupContext(*event, *front, bundleId);
    // Only the focused element is searched, with no PRIMARY fallback.
    auto selected = deps_.capture.selectedTextAtPosition(event->mouseDownLocation, ElementScope::focusedOnly,
                                                         std::nullopt);
    printLine("🔥 From selected " + selected.value_or("nil"));
    // The capture keeps the elements of its last success: without a fresh
    // selection here they belong to an earlier trigger, perhaps in another
    // application, and say nothing about this text.
    const bool markers = ApplicationLists::contains(ApplicationLists::shared().textMarkerApplications, bundleId);
    const bool located = selected && !selected->empty() &&
                         deps_.capture.locateSelectionContainer(markers ? TextMarkers::used : TextMarkers::notUsed);
    readPageAddress(bundleId);
    context_.sentence = located ? deps_.capture.sentenceAroundSelection().value_or("") : std::string();
    printLine("🔥 Sentence: " + context_.sentence);

    // 11–13.
    if (text.empty()) return;
    // Nothing located leaves the state undecided, which the hot key turns into reading mode.
    decideReadingMode(bundleId, EventType::HotKey, located, nullptr);
    context_.text = text;
    context_.isPopupOpenedDirectly = false;

    // 14, 15.
    bool usePopup = !deps_.settings || deps_.settings->useQSForShortcut();
    // Example: with maxShortcutPopupLength N, text of N graphemes opens the popup; text of N + 1
    // goes to the main application.
    if (usePopup && graphemeCount(text, maxShortcutPopupLength + 1) <= maxShortcutPopupLength) {
        context_.popupKind = 2;
        // The raise is requested before openPopup; the popup's raise is posted and checks that the
        // popup is open when it runs.
        if (deps_.popup) deps_.popup->bringToFront();
        openPopup();
        return;
    }
    // Pending storage items go to the main application once, before the text, then are cleared so
    // that a later shortcut does not send them again.
    if (auto& items = deps_.getQsStorageItemData) {
        Dictionary data;
        for (const auto& [key, value] : *items) data.emplace(key, Value(value));
        postToMainApp(NotificationName::getQsStorageItem, data);
        items.reset();
    }
    postToMainApp(NotificationName::translateFromCustomShortcut, Dictionary{{"text", Value(text)}});
    closeIconWindow();
}

}  // namespace tralivo
