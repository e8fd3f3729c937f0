#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/Colour.h"
#include "base/Geometry.h"
#include "platform/api/WebView.h"

namespace tralivo {

// What the main window reports to its controller, on the main thread.
class MainWindowDelegate {
public:
    virtual ~MainWindowDelegate() = default;
    // The user moved the window (not a move the controller asked for).
    virtual void windowDidMove() {}
    // The window is about to be shown (the first time, and after it was
    // closed or hidden).
    virtual void windowWillAppear() {}
    virtual void windowDidAppear() {}
};

// The main application's one window: a narrow column with the suite's own
// header strip (icon, product name, close and minimise buttons) in place of
// the desktop's title bar, showing one web view below it. Positions are
// global points with the origin at the bottom left of the main screen; sizes
// are the content's, header included.
class MainWindow {
public:
    // Height of the header strip drawn above the page.
    static constexpr double kHeaderHeight = 35;

    virtual ~MainWindow() = default;

    virtual void setDelegate(MainWindowDelegate* delegate) = 0;
    virtual WebView& webView() = 0;

    virtual Rect frame() = 0;
    virtual void setContentSize(Size size) = 0;
    virtual void setFrameOrigin(Point origin) = 0;

    // Background of the window, its header and the page's view ("#RRGGBB"
    // already parsed), and the colour of the header's title text.
    virtual void applyColours(const RGBAColour& background, const RGBAColour& title) = 0;
    // The window's title as the desktop shows it in task lists.
    virtual void setTitle(const std::string& title) = 0;

    // Shows the window (un-minimised), raises it above the others and gives
    // it the keyboard focus.
    virtual void bringToFront() = 0;
    // True while the window is not on screen: never shown, closed to the
    // background, or minimised.
    virtual bool isHidden() = 0;

    // Asks the user for files in a dialog over this window; completion gets
    // their addresses (file URLs), or nothing when the user cancelled.
    using FilesCompletion = std::function<void(std::optional<std::vector<std::string>>)>;
    virtual void chooseFiles(bool allowsMultipleSelection, FilesCompletion completion) = 0;
};

}  // namespace tralivo
