/*
 * Keeps the window's state in public fields that tests read and set directly, and appends each
 * size and origin the code under test requests, in call order. Calls from the code under test
 * never reach the delegate; only the user-side methods call it, so delegate callbacks happen
 * exactly when the test drives them. A file dialog stays pending until answerFiles is called.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/api/MainWindow.h"
#include "platform/sim/FakeWebView.h"

namespace tralivo::sim {

// The main window without a screen: it keeps its frame, colours and title,
// counts how often it was brought forward, and lets the test play the user
// (moving it, closing it, answering the file dialog).
class FakeMainWindow final : public MainWindow {
public:
    void setDelegate(MainWindowDelegate* delegate) override { delegate_ = delegate; }
    WebView& webView() override { return page; }

    Rect frame() override { return frame_; }
    // Only the size changes and the origin stays, so the bottom-left corner is fixed; each
    // requested size is also appended to contentSizes.
    void setContentSize(Size size) override {
        frame_.size = size;
        contentSizes.push_back(size);
    }
    void setFrameOrigin(Point origin) override {
        frame_.origin = origin;
        origins.push_back(origin);
    }
    void applyColours(const RGBAColour& background, const RGBAColour& title) override {
        backgroundColour = background;
        titleColour = title;
        ++colourChanges;
    }
    void setTitle(const std::string& title) override { this->title = title; }
    // Bringing the window forward also clears hidden, but sends none of the delegate callbacks
    // that appear() sends.
    void bringToFront() override {
        ++broughtToFront;
        hidden = false;
    }
    bool isHidden() override { return hidden; }
    // A second request before answerFiles replaces the first completion, which is then never
    // called.
    void chooseFiles(bool allowsMultipleSelection, FilesCompletion completion) override {
        fileDialogs.push_back(allowsMultipleSelection);
        pendingFiles = std::move(completion);
    }

    // The user's side.
    void moveByUser(Point origin) {
        frame_.origin = origin;
        if (delegate_) delegate_->windowDidMove();
    }
    // The delegate sees windowWillAppear while hidden is still true and windowDidAppear after it
    // has turned false.
    void appear() {
        if (delegate_) delegate_->windowWillAppear();
        hidden = false;
        if (delegate_) delegate_->windowDidAppear();
    }
    void answerFiles(std::optional<std::vector<std::string>> files) {
        // The slot is cleared explicitly because a moved-from function is left in an unspecified
        // state, and clearing it before the call lets a completion open a new dialog without
        // losing it; with nothing pending, the answer is dropped.
        auto completion = std::move(pendingFiles);
        pendingFiles = {};
        if (completion) completion(std::move(files));
    }
    void setFrameForTesting(Rect frame) { frame_ = frame; }
    MainWindowDelegate* delegate() const { return delegate_; }

    FakeWebView page;
    bool hidden = true;
    int broughtToFront = 0;
    std::string title;
    std::optional<RGBAColour> backgroundColour;
    std::optional<RGBAColour> titleColour;
    int colourChanges = 0;
    std::vector<Size> contentSizes;
    std::vector<Point> origins;
    std::vector<bool> fileDialogs;
    FilesCompletion pendingFiles;

private:
    MainWindowDelegate* delegate_ = nullptr;
    // The window starts at origin (100, 100) with size 480 by 680 until something changes it.
    Rect frame_{{100, 100}, {480, 680}};
};

}  // namespace tralivo::sim
