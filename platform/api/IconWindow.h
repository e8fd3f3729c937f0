#pragma once

#include <memory>

#include "base/Geometry.h"

namespace tralivo {

// The floating icon's three buttons.
enum class IconButton { tralivo, writer, settings };

// What the icon window reports to the icon's behaviour, on the main thread.
class IconWindowDelegate {
public:
    virtual ~IconWindowDelegate() = default;
    // The pointer entered or left one of the buttons.
    virtual void mouseEntered(IconButton button) = 0;
    virtual void mouseExited(IconButton button) = 0;
    // A button was clicked.
    virtual void buttonClicked(IconButton button) = 0;
    // The desktop switched to another workspace while the window was shown.
    virtual void activeSpaceDidChange() = 0;
};

// The floating icon's window: borderless, kept above, on every workspace,
// never taking the keyboard focus. It draws the oval with the product button,
// the writer button with its separator, the settings button, their hover
// colours, pointer shape and tooltips; everything else (timings, what a click
// does, where the window goes) is decided above it.
//
// The window is 85 × 55 points; the oval starts at (5, 20) of it, 30 points
// high, 30 wide with the product button alone and 60 with the writer button.
class IconWindow {
public:
    static constexpr Size kSize{85, 55};
    static constexpr Point kOvalOrigin{5, 20};

    virtual ~IconWindow() = default;
    // Maps the window with its bottom-left corner at origin (global points,
    // bottom-left origin of the main screen), showing the product button and
    // whichever other buttons were set shown.
    virtual void showAt(Point origin) = 0;
    // Unmaps the window; it can be shown again.
    virtual void hide() = 0;
    // The writer button and the separator; the oval widens to hold them.
    virtual void setWriterButtonShown(bool shown) = 0;
    // The settings button below the oval's right end.
    virtual void setSettingsButtonShown(bool shown) = 0;
    // Destroys the window; no delegate call follows.
    virtual void close() = 0;
};

// Creates icon windows. The delegate outlives the window it is given to.
class IconWindowFactory {
public:
    virtual ~IconWindowFactory() = default;
    virtual std::unique_ptr<IconWindow> createIconWindow(IconWindowDelegate& delegate) = 0;
};

}  // namespace tralivo
