#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/api/PopupWindow.h"
#include "platform/sim/FakeWebView.h"

namespace tralivo::sim {

// A popup window that only keeps its frame and visibility. Its web view is a
// FakeWebView; the test moves the pointer, switches workspaces and answers
// file requests.
class FakePopupWindow final : public PopupWindow {
public:
    FakePopupWindow(PopupWindowDelegate& delegate, Size size) : delegate_(delegate), frame_{{0, 0}, size} {}

    WebView& webView() override { return page; }
    Rect frame() override { return frame_; }
    void setContentSize(Size size) override {
        // Like the window system, keep the top edge where it is.
        double top = frame_.maxY();
        frame_.size = size;
        frame_.origin.y = top - size.height;
    }
    void setFrameTopLeftPoint(Point p) override { frame_.origin = {p.x, p.y - frame_.size.height}; }
    void orderFront() override {
        visible_ = true;
        ++orderFrontCount;
    }
    void orderOut() override { visible_ = false; }
    bool isVisible() override { return visible_; }
    void activate() override {
        visible_ = true;
        ++activateCount;
    }
    void chooseFiles(bool allowsMultiple, FilesCompletion completion) override {
        fileRequests.push_back({allowsMultiple, std::move(completion)});
    }

    // The desktop's side.
    void movePointerIn() { delegate_.pointerEntered(); }
    void movePointerOut() { delegate_.pointerExited(); }
    void switchWorkspace() { delegate_.activeSpaceDidChange(); }

    FakeWebView page;
    int orderFrontCount = 0;
    int activateCount = 0;
    struct FileRequest {
        bool allowsMultiple;
        FilesCompletion completion;
    };
    std::vector<FileRequest> fileRequests;

private:
    PopupWindowDelegate& delegate_;
    Rect frame_;
    bool visible_ = false;
};

class FakePopupWindowFactory final : public PopupWindowFactory {
public:
    std::unique_ptr<PopupWindow> createPopupWindow(PopupWindowDelegate& delegate, Size size) override {
        auto window = std::make_unique<FakePopupWindow>(delegate, size);
        created.push_back(window.get());
        return window;
    }
    // Windows made so far (they live as long as their owner keeps them).
    std::vector<FakePopupWindow*> created;
};

}  // namespace tralivo::sim
