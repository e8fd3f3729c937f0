#pragma once

#include <functional>
#include <memory>

#include "Tralivo_Quick_Search/PopupPresenter.h"
#include "platform/api/IconWindow.h"
#include "platform/api/TaskRunner.h"

namespace tralivo {

// The popup needs pieces of the agent that exist only once the agent does
// (its messenger, settings and paste-back), while the agent is given its
// popup when it is made. The slot stands in until the popup is attached;
// before that nothing opens.
class PopupPresenterSlot final : public PopupPresenter {
public:
    void attach(PopupPresenter* popup) { popup_ = popup; }

    void openPopup(const PopupContext& context, PopupScreen screen = PopupScreen::translation) override {
        if (popup_) popup_->openPopup(context, screen);
    }
    void bringToFront() override {
        if (popup_) popup_->bringToFront();
    }
    void close() override {
        if (popup_) popup_->close();
    }
    bool isOpen() const override { return popup_ && popup_->isOpen(); }

private:
    PopupPresenter* popup_ = nullptr;
};

// Icon windows that also get the popup ready: a short moment after an icon
// appears (so that the icon is drawn first), prepare runs, and the popup's
// page loads while the user moves to the icon. The popup is not made before
// the first icon: its web processes cost some 280 MB.
class PreparingIconWindowFactory final : public IconWindowFactory {
public:
    static constexpr Duration prepareDelay = Duration(0.05);

    PreparingIconWindowFactory(IconWindowFactory& windows, TaskRunner& mainRunner, std::function<void()> prepare)
        : windows_(windows), timer_(mainRunner), prepare_(std::move(prepare)) {}

    std::unique_ptr<IconWindow> createIconWindow(IconWindowDelegate& delegate) override {
        auto window = windows_.createIconWindow(delegate);
        if (prepare_ && !timer_.isRunning()) timer_.start(prepareDelay, prepare_);
        return window;
    }

private:
    IconWindowFactory& windows_;
    OneShotTimer timer_;
    std::function<void()> prepare_;
};

}  // namespace tralivo
