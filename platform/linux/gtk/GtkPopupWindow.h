#pragma once

#include <memory>

#include "platform/api/PopupWindow.h"

namespace tralivo::native {

// The popup window on GTK 3 (X11): an undecorated utility window kept above
// the others, on every workspace, out of the taskbar and pager, that does not
// take the focus when it appears (activate() gives it). The web view fills
// it, clipped to a rounded outline with a hairline border; around the
// outline the window is transparent (or cut away where no compositing
// manager runs). Needs GTK initialised.
class GtkPopupWindow final : public PopupWindow {
public:
    GtkPopupWindow(PopupWindowDelegate& delegate, Size contentSize);
    ~GtkPopupWindow() override;
    GtkPopupWindow(const GtkPopupWindow&) = delete;
    GtkPopupWindow& operator=(const GtkPopupWindow&) = delete;

    WebView& webView() override;
    Rect frame() override;
    void setContentSize(Size size) override;
    void setFrameTopLeftPoint(Point topLeft) override;
    void orderFront() override;
    void orderOut() override;
    bool isVisible() override;
    void activate() override;
    void chooseFiles(bool allowsMultipleSelection, FilesCompletion completion) override;

    static constexpr double kCornerRadius = 10;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class GtkPopupWindowFactory final : public PopupWindowFactory {
public:
    std::unique_ptr<PopupWindow> createPopupWindow(PopupWindowDelegate& delegate, Size contentSize) override {
        return std::make_unique<GtkPopupWindow>(delegate, contentSize);
    }
};

}  // namespace tralivo::native
