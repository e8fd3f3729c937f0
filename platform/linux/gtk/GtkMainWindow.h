#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/api/MainWindow.h"

namespace tralivo::native {

// The main window on GTK 3 (X11): a top-level window without the desktop's
// title bar, drawing its own header strip instead (the product icon and
// name centred, a close and a minimise button at its left, no maximise),
// with the web view below it. Dragging the strip moves the window. Closing
// only hides the window: the application keeps running in the background,
// and bringToFront shows it again with its page as it was. Needs GTK
// initialised.
class GtkMainWindow final : public MainWindow {
public:
    // headerIcon: the 16 × 16 image shown before the product name (a file
    // named "<stem>@2x.<ext>" beside it serves screens scaled twice); the
    // strip shows the name alone without one.
    GtkMainWindow(std::optional<std::filesystem::path> headerIcon, Size contentSize);
    ~GtkMainWindow() override;
    GtkMainWindow(const GtkMainWindow&) = delete;
    GtkMainWindow& operator=(const GtkMainWindow&) = delete;

    void setDelegate(MainWindowDelegate* delegate) override;
    WebView& webView() override;
    Rect frame() override;
    void setContentSize(Size size) override;
    void setFrameOrigin(Point origin) override;
    void applyColours(const RGBAColour& background, const RGBAColour& title) override;
    void setTitle(const std::string& title) override;
    void bringToFront() override;
    bool isHidden() override;
    void chooseFiles(bool allowsMultipleSelection, FilesCompletion completion) override;

    // Where the header's buttons sit, in window points from its top-left
    // corner: each is kButtonWidth wide and spans the strip's height less
    // two points above and below.
    static constexpr double kCloseButtonX = 9;
    static constexpr double kMinimiseButtonX = 31;
    static constexpr double kButtonY = 2;
    static constexpr double kButtonWidth = 14;

    // The X window, for tests that look at it from outside.
    unsigned long xWindowForTesting();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tralivo::native
