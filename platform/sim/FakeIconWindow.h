#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/api/IconWindow.h"

namespace tralivo::sim {

// An icon window of the simulated desktop: it records what it was asked to
// show, and the test moves the pointer over it or clicks its buttons through
// the same delegate the real window calls.
class FakeIconWindow final : public IconWindow {
public:
    explicit FakeIconWindow(IconWindowDelegate& delegate) : delegate_(delegate) {}

    void showAt(Point origin) override {
        this->origin = origin;
        isShown = true;
        ++showCount;
    }
    void hide() override { isShown = false; }
    void setWriterButtonShown(bool shown) override { writerButtonShown = shown; }
    void setSettingsButtonShown(bool shown) override { settingsButtonShown = shown; }
    void close() override {
        isShown = false;
        isClosed = true;
    }

    // The user's side. Events reach the delegate only while the window is
    // open, as they would on screen.
    void hover(IconButton button) {
        if (!isClosed) delegate_.mouseEntered(button);
    }
    void leave(IconButton button) {
        if (!isClosed) delegate_.mouseExited(button);
    }
    void click(IconButton button) {
        if (!isClosed) delegate_.buttonClicked(button);
    }
    void switchWorkspace() {
        if (!isClosed) delegate_.activeSpaceDidChange();
    }

    std::optional<Point> origin;
    bool isShown = false;
    bool isClosed = false;
    bool writerButtonShown = false;
    bool settingsButtonShown = false;
    int showCount = 0;

private:
    IconWindowDelegate& delegate_;
};

// Hands out fake icon windows and keeps them (closed ones too) for the test.
class FakeIconWindowFactory final : public IconWindowFactory {
public:
    std::unique_ptr<IconWindow> createIconWindow(IconWindowDelegate& delegate) override {
        auto window = std::make_unique<Handle>(delegate, *this);
        windows.push_back(window->shared);
        return window;
    }

    // The latest window, or null before the first.
    FakeIconWindow* last() const { return windows.empty() ? nullptr : windows.back().get(); }
    // The latest window when it is open and shown.
    FakeIconWindow* shown() const {
        auto* w = last();
        return w && w->isShown && !w->isClosed ? w : nullptr;
    }

    std::vector<std::shared_ptr<FakeIconWindow>> windows;

private:
    // What the owner holds: closing or destroying it closes the recorded window.
    struct Handle final : IconWindow {
        Handle(IconWindowDelegate& delegate, FakeIconWindowFactory&)
            : shared(std::make_shared<FakeIconWindow>(delegate)) {}
        ~Handle() override { shared->close(); }
        void showAt(Point origin) override { shared->showAt(origin); }
        void hide() override { shared->hide(); }
        void setWriterButtonShown(bool shown) override { shared->setWriterButtonShown(shown); }
        void setSettingsButtonShown(bool shown) override { shared->setSettingsButtonShown(shown); }
        void close() override { shared->close(); }
        std::shared_ptr<FakeIconWindow> shared;
    };
};

}  // namespace tralivo::sim
