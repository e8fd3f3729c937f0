/*
 * Drives the floating icon from show() to closeIcon(). show() creates and places the window, arms
 * the auto-close timer and starts the dismissal watch. The window reports hover and clicks back
 * through the delegate methods. Each action writes iconAction (and usually popupKind) into the
 * shared context, then either hides the icon and presents the popup after presentDelay, or hands
 * long text to the main application. closeIcon() is the one teardown path for all timers and
 * watches; the window object is released by a task posted afterwards.
 */
#include "Tralivo_Quick_Search/IconController.h"

#include <algorithm>

#include "base/Log.h"
#include "common/notifications/NotificationNames.h"
#include "common/text/StringExtension.h"
#include "common/text/Unicode.h"

namespace tralivo {
namespace {

// Only these kinds are tested against the icon's frame in dismissalEvent. Any other kind, such as
// a key press or swipe, dismisses wherever the pointer is.
bool isPointerEvent(InputEventKind kind) {
    return kind == InputEventKind::LeftMouseDown || kind == InputEventKind::LeftMouseUp ||
           kind == InputEventKind::RightMouseDown || kind == InputEventKind::ScrollWheel;
}

// Gives an empty code when no language has been detected, so the "lang" entry sent to the main
// application is then empty.
std::string detectedCode(const PopupContext& context) {
    return context.detectedLanguage ? context.detectedLanguage->first : std::string();
}

}  // namespace

IconController::IconController(Desktop desktop, PopupContext& context, Actions actions)
    : desktop_(desktop),
      context_(context),
      actions_(std::move(actions)),
      closeTimer_(desktop.mainRunner),
      settingsButtonTimer_(desktop.mainRunner),
      presentTimer_(desktop.mainRunner) {}

IconController::~IconController() { closeIcon(); }

// Example for the x clamp: with a visible frame from 0 to 1440 and an icon 100 wide asked for at x
// 1400, x becomes 1340. Without a visible frame, neither axis is adjusted.
Point IconController::placement(Point at, std::optional<Point> mouseTopLocation, std::optional<Rect> visible) {
    const Size size = IconWindow::kSize;
    double top = at.y - IconWindow::kOvalOrigin.y;
    if (!visible) return {at.x, top};
    double y;
    // If the icon's bottom would come within 30 points of the frame's bottom, it is lifted: to 15
    // points above mouseTopLocation when there is one, otherwise 30 points above the unadjusted
    // top. Otherwise y goes no higher than the frame's maxY.
    if (top - size.height < visible->minY() + 30)
        y = mouseTopLocation ? mouseTopLocation->y + 15 : top + 30;
    else
        y = std::min(top, visible->maxY());
    // Kept on the visible frame where the icon would reach past its edge.
    double x = at.x;
    if (x + size.width > visible->maxX())
        x = visible->maxX() - size.width;
    else if (x < visible->minX())
        x = visible->minX();
    return {x, y};
}

void IconController::show() {
    // A second show() while the icon is open does nothing, so the close timer is not restarted.
    if (window_) return;
    window_ = desktop_.windows.createIconWindow(*this);
    // The auto-close timer runs from creation and is only stopped by hovering the product button
    // or by closeIcon.
    closeTimer_.start(closeDelay, [this] { closeIcon(); });

    std::optional<Rect> visible;
    // Only the first screen's visible frame is used; with no screens, placement returns the
    // unclamped point.
    auto screens = desktop_.screens.screens();
    if (!screens.empty()) visible = screens.front().visibleFrame;
    Point at = context_.mouseLocation ? *context_.mouseLocation : desktop_.input.mouseLocation();
    Point origin = placement(at, context_.mouseTopLocation, visible);
    // frame_ is kept for dismissalEvent's hit test against clicks on the icon itself.
    frame_ = Rect{origin, IconWindow::kSize};
    window_->showAt(origin);

    // The watch's callback goes through lifetime_'s guard, tying it to this controller's lifetime.
    iconQSMouseHandler_ = std::make_unique<IconQSMouseHandler>(
        desktop_.input, lifetime_.guard([this](const std::optional<InputEvent>& e) { dismissalEvent(e); }));
    iconQSMouseHandler_->start();
    // Workspace switches close the icon only from here until the pointer enters the product button
    // or the icon closes.
    observesSpaceChanges_ = true;
}

void IconController::closeIcon() {
    observesSpaceChanges_ = false;
    closeTimer_.stop();
    settingsButtonTimer_.stop();
    if (iconQSMouseHandler_) iconQSMouseHandler_->stop();
    if (window_) {
        // Moving out of window_ first makes isOpen() false and turns any re-entrant closeIcon into
        // plain timer and watch stops. The empty posted task holds the last reference, so the
        // window is destroyed only after the current call returns.
        std::shared_ptr<IconWindow> window(std::move(window_));
        window->close();
        // A click on the icon closes it from inside the window's own call:
        // the window object goes once that call has returned.
        desktop_.mainRunner.postTask([window] {});
    }
}

void IconController::dismissalEvent(const std::optional<InputEvent>& event) {
    // While a copy is in progress, no event dismisses the icon. An absent event (nullopt) always
    // dismisses.
    if (desktop_.copyFlags.isCopyInProgress) return;
    // The global watch sees the clicks on the icon itself too; those are the
    // icon's own to handle.
    if (event && isPointerEvent(event->kind) && frame_ && frame_->contains(event->location)) return;
    if (iconQSMouseHandler_) iconQSMouseHandler_->stop();
    closeIcon();
}

void IconController::activeSpaceDidChange() {
    if (observesSpaceChanges_) closeIcon();
}

void IconController::mouseEntered(IconButton button) {
    if (!window_) return;
    switch (button) {
        case IconButton::tralivo:
            printLine("🖱 Mouse Entered: Tralivo button");
            isHover_ = true;
            // Hovering the product button cancels auto-close and workspace-switch closing for the
            // rest of this icon's life. mouseExited does not restore them, and it does not stop
            // the settings timer either.
            observesSpaceChanges_ = false;
            closeTimer_.stop();
            settingsButtonTimer_.start(settingsButtonDelay, [this] { showSettingsButton(); });
            break;
        case IconButton::writer: printLine("🖱 Mouse Entered: Writer button"); break;
        case IconButton::settings: printLine("🖱 Mouse Entered: Settings button"); break;
    }
}

void IconController::mouseExited(IconButton button) {
    if (!window_) return;
    switch (button) {
        case IconButton::tralivo:
            printLine("🖱 Mouse Exited: Tralivo button");
            isHover_ = false;
            break;
        case IconButton::writer: printLine("🖱 Mouse Exited: Writer button"); break;
        case IconButton::settings: printLine("🖱 Mouse Exited: iconSettings"); break;
    }
}

void IconController::buttonClicked(IconButton button) {
    // Clicks that arrive after closeIcon, while the window object still awaits release, are
    // ignored.
    if (!window_) return;
    switch (button) {
        case IconButton::tralivo: showPopup(); break;
        case IconButton::writer: showSpeller(); break;
        case IconButton::settings: showSettings(); break;
    }
}

void IconController::showSettingsButton() {
    // The timer is stopped so a direct call does not leave a second, redundant reveal pending.
    settingsButtonTimer_.stop();
    if (window_) window_->setSettingsButtonShown(true);
}

void IconController::showWriterButton() {
    if (window_) window_->setWriterButtonShown(true);
}

void IconController::showPopup() {
    // presentQuickSearch reads iconAction later to tell the product button (0) from the writer
    // (1).
    context_.iconAction = 0;
    context_.popupKind = 0;
    openQuickSearch(PopupScreen::translation);
}

void IconController::showSpeller() {
    context_.iconAction = 1;
    context_.popupKind = 1;
    // With no captured text, the icon just closes. With empty text, it returns and leaves the icon
    // open.
    if (!context_.text) {
        closeIcon();
        return;
    }
    const std::string text = *context_.text;
    if (text.empty()) return;
    // mainAppTextLength is 450. A text counted at 451 goes to the main application's tab "2"; one
    // of 450 or fewer opens the popup. The "replace" flag is "false" in reading mode.
    if (graphemeCount(text, mainAppTextLength + 1) > mainAppTextLength) {
        if (actions_.postToMainApp)
            actions_.postToMainApp(NotificationName::openAndTranslateInMainApp,
                                   Dictionary{{"text", Value(text)},
                                              {"tab", Value("2")},
                                              {"lang", Value(detectedCode(context_))},
                                              {"isFromIcon", Value("true")},
                                              {"replace", Value(context_.isReadingMode ? "false" : "true")}});
    } else {
        openQuickSearch(PopupScreen::translation);
    }
    // closeIcon does not stop presentTimer_, so a popup scheduled just above still appears after
    // the icon is closed here.
    closeIcon();
}

void IconController::showSettings() {
    // popupKind is left as the last trigger set it.
    context_.iconAction = 2;
    openQuickSearch(PopupScreen::settings);
}

void IconController::openQuickSearch(PopupScreen screen) {
    // The agent steps aside while the popup comes: the icon leaves the screen
    // at once.
    if (window_) window_->hide();
    // The popup is shown presentDelay (0.02 s) later from the timer, not from inside the window's
    // click call.
    presentTimer_.start(presentDelay, [this, screen] { presentQuickSearch(screen); });
}

void IconController::presentQuickSearch(PopupScreen screen) {
    // The writer has already chosen between the popup and the main
    // application at its own limit.
    bool forWriter = context_.iconAction == 1;
    // This length check applies only to the translation screen reached from the product button;
    // settings and the writer path skip it.
    if (context_.text && screen == PopupScreen::translation && !forWriter) {
        const std::string& text = *context_.text;
        std::size_t length = graphemeCount(text, mainAppTextLength);
        bool asian = StringExtension::containsIdeographic(text) || StringExtension::containsAsianScript(text);
        // Example: a 120-character Japanese text (at least 100, Asian script) goes to the main
        // application's tab "1", while a 120-character English text opens the popup. Any text of
        // 450 or more characters goes to the main application.
        if (length >= mainAppTextLength || (length >= mainAppAsianTextLength && asian)) {
            if (actions_.postToMainApp)
                actions_.postToMainApp(NotificationName::openAndTranslateInMainApp,
                                       Dictionary{{"text", Value(text)},
                                                  {"tab", Value("1")},
                                                  {"lang", Value(detectedCode(context_))},
                                                  {"isFromIcon", Value("true")}});
            return;
        }
    }
    if (actions_.openPopup) actions_.openPopup(screen);
    closeIcon();
}

}  // namespace tralivo
