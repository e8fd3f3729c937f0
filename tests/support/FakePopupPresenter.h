#pragma once

#include <optional>
#include <vector>

#include "Tralivo_Quick_Search/PopupPresenter.h"

namespace tralivo {

// Records what the agent asks of the popup. Each opening keeps a copy of the
// context as it was at that moment.
class FakePopupPresenter final : public PopupPresenter {
public:
    struct Opening {
        PopupContext context;
        PopupScreen screen;
    };

    void openPopup(const PopupContext& context, PopupScreen screen) override {
        openings.push_back({context, screen});
        live = &context;
        open = true;
    }
    void bringToFront() override { ++broughtToFront; }
    void close() override {
        if (open) ++closes;
        open = false;
    }
    bool isOpen() const override { return open; }

    const Opening* lastOpening() const { return openings.empty() ? nullptr : &openings.back(); }

    std::vector<Opening> openings;
    const PopupContext* live = nullptr;
    bool open = false;
    int closes = 0;
    int broughtToFront = 0;
};

}  // namespace tralivo
