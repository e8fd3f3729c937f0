#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Tralivo_Quick_Search/IconQSMouseHandler.h"
#include "Tralivo_Quick_Search/PopupContext.h"
#include "Tralivo_Quick_Search/PopupPresenter.h"
#include "base/Lifetime.h"
#include "base/Value.h"
#include "common/support/CopyFlags.h"
#include "platform/api/IconWindow.h"
#include "platform/api/InputMonitor.h"
#include "platform/api/Screens.h"
#include "platform/api/TaskRunner.h"

namespace tralivo {

// The floating icon beside a selection: one product button, a writer button
// that language detection may reveal, and a settings button that appears
// 0.3 s after the pointer rests on the product button. The icon closes by
// itself 3.0 s after it appeared unless the pointer entered the product
// button; a click, scroll or key press elsewhere, or a switch of workspace,
// closes it too. Main thread only.
class IconController final : public IconWindowDelegate {
public:
    struct Desktop {
        TaskRunner& mainRunner;
        IconWindowFactory& windows;
        InputMonitor& input;
        Screens& screens;
        const CopyFlags& copyFlags;
    };
    // Where the icon's actions lead.
    struct Actions {
        // Open the popup (the translation or the settings screen) for the
        // captured text of the context.
        std::function<void(PopupScreen)> openPopup;
        // Hand a command to the main application (launching it when needed).
        std::function<void(const std::string& name, const Dictionary& data)> postToMainApp;
    };

    IconController(Desktop desktop, PopupContext& context, Actions actions);
    ~IconController() override;
    IconController(const IconController&) = delete;
    IconController& operator=(const IconController&) = delete;

    // Creates the window, places it beside the context's mouseLocation,
    // starts the auto-close and the dismissal watch.
    void show();
    // Closes the window and stops every timer and watch. Idempotent. The
    // window object itself is released from the main loop afterwards, so a
    // window may report a click that ends in closeIcon.
    void closeIcon();
    // Shows the writer button and its separator; the oval widens.
    void showWriterButton();
    void showSettingsButton();

    // The three actions.
    void showPopup();
    void showSpeller();
    void showSettings();

    bool isOpen() const { return window_ != nullptr; }
    bool isHover() const { return isHover_; }

    // The window origin (bottom-left, global points) for an icon beside (x, y).
    static Point placement(Point at, std::optional<Point> mouseTopLocation, std::optional<Rect> visibleFrame);

    static constexpr Duration closeDelay = Duration(3.0);
    static constexpr Duration settingsButtonDelay = Duration(0.3);
    static constexpr Duration presentDelay = Duration(0.02);
    // Texts this long (or, in East Asian scripts, this long) go to the main
    // application instead of the popup.
    static constexpr std::size_t mainAppTextLength = 450;
    static constexpr std::size_t mainAppAsianTextLength = 100;

    // IconWindowDelegate
    void mouseEntered(IconButton button) override;
    void mouseExited(IconButton button) override;
    void buttonClicked(IconButton button) override;
    void activeSpaceDidChange() override;

private:
    void openQuickSearch(PopupScreen screen);
    void presentQuickSearch(PopupScreen screen);
    void dismissalEvent(const std::optional<InputEvent>& event);

    Desktop desktop_;
    PopupContext& context_;
    Actions actions_;
    std::unique_ptr<IconWindow> window_;
    std::optional<Rect> frame_;
    std::unique_ptr<IconQSMouseHandler> iconQSMouseHandler_;
    OneShotTimer closeTimer_;
    OneShotTimer settingsButtonTimer_;
    OneShotTimer presentTimer_;
    bool observesSpaceChanges_ = false;
    bool isHover_ = false;
    Lifetime lifetime_;
};

}  // namespace tralivo
