/*
 * Checks two pieces of popup wiring with small hand-written presenter and icon types.
 * PopupPresenterSlot drops calls until a presenter is attached and then forwards them.
 * PreparingIconWindowFactory hands every creation to the wrapped factory and runs its prepare
 * callback on a timer that virtual time drives exactly.
 */
#include <gtest/gtest.h>

#include <memory>

#include "Tralivo_Quick_Search/PopupWiring.h"
#include "platform/sim/VirtualTime.h"

namespace tralivo {
namespace {

// Counts opens and keeps an open flag, so forwarding through the slot can be seen from outside.
struct CountingPresenter : PopupPresenter {
    int opens = 0;
    bool open = false;
    void openPopup(const PopupContext&, PopupScreen) override {
        ++opens;
        open = true;
    }
    void bringToFront() override {}
    void close() override { open = false; }
    bool isOpen() const override { return open; }
};

struct NullIconWindow : IconWindow {
    void showAt(Point) override {}
    void hide() override {}
    void setWriterButtonShown(bool) override {}
    void setSettingsButtonShown(bool) override {}
    void close() override {}
};

// Counts created windows to show that each create call still reaches the wrapped factory.
struct NullIcons : IconWindowFactory {
    int made = 0;
    std::unique_ptr<IconWindow> createIconWindow(IconWindowDelegate&) override {
        ++made;
        return std::make_unique<NullIconWindow>();
    }
};

struct NullDelegate : IconWindowDelegate {
    void mouseEntered(IconButton) override {}
    void mouseExited(IconButton) override {}
    void buttonClicked(IconButton) override {}
    void activeSpaceDidChange() override {}
};

TEST(PopupPresenterSlot, DoesNothingUntilAttachedThenForwards) {
    PopupPresenterSlot slot;
    PopupContext context;
    // With nothing attached, the open is dropped and isOpen reports false.
    slot.openPopup(context);
    EXPECT_FALSE(slot.isOpen());
    CountingPresenter popup;
    slot.attach(&popup);
    slot.openPopup(context);
    EXPECT_EQ(popup.opens, 1);
    EXPECT_TRUE(slot.isOpen());
    // close through the slot reaches the attached presenter and clears its flag.
    slot.close();
    EXPECT_FALSE(popup.open);
}

TEST(PreparingIconWindowFactory, PreparesShortlyAfterAnIconAppears) {
    sim::VirtualTime time;
    NullIcons icons;
    NullDelegate delegate;
    int prepared = 0;
    PreparingIconWindowFactory factory(icons, time.mainRunner(), [&] { ++prepared; });
    // Two icons created back to back still lead to only one prepare.
    auto first = factory.createIconWindow(delegate);
    auto second = factory.createIconWindow(delegate);
    EXPECT_EQ(icons.made, 2);
    // The prepare fires 50 ms after the icon appears: at 49 ms it has not run, and one more
    // millisecond runs it once.
    time.fastForwardBy(seconds(0.049));
    EXPECT_EQ(prepared, 0);
    time.fastForwardBy(seconds(0.001));
    EXPECT_EQ(prepared, 1);
}

}  // namespace
}  // namespace tralivo
