#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Geometry.h"
#include "platform/api/WebView.h"

namespace tralivo {

// What the popup window reports to its controller, on the main thread.
class PopupWindowDelegate {
public:
    virtual ~PopupWindowDelegate() = default;
    // The pointer entered or left the page.
    virtual void pointerEntered() = 0;
    virtual void pointerExited() = 0;
    // The desktop switched to another workspace.
    virtual void activeSpaceDidChange() = 0;
};

// A floating window that shows one web view: borderless, transparent around
// the page's rounded corners, kept above the other windows and on every
// workspace. Hidden until ordered front; hiding keeps the page loaded.
// Positions are global points with the origin at the bottom left of the main
// screen.
class PopupWindow {
public:
    virtual ~PopupWindow() = default;

    virtual WebView& webView() = 0;

    virtual Rect frame() = 0;
    virtual void setContentSize(Size size) = 0;
    virtual void setFrameTopLeftPoint(Point topLeft) = 0;

    // Shows the window above the others without taking the keyboard focus.
    virtual void orderFront() = 0;
    // Takes it off screen.
    virtual void orderOut() = 0;
    virtual bool isVisible() = 0;
    // Raises it and gives it the keyboard focus.
    virtual void activate() = 0;

    // Asks the user for files in a dialog over this window; completion gets
    // their addresses (file URLs), or nothing when the user cancelled.
    using FilesCompletion = std::function<void(std::optional<std::vector<std::string>>)>;
    virtual void chooseFiles(bool allowsMultipleSelection, FilesCompletion completion) = 0;
};

// Creates popup windows (hidden, of the given content size). The delegate
// outlives the window.
class PopupWindowFactory {
public:
    virtual ~PopupWindowFactory() = default;
    virtual std::unique_ptr<PopupWindow> createPopupWindow(PopupWindowDelegate& delegate, Size contentSize) = 0;
};

}  // namespace tralivo
