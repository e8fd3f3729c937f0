#pragma once

#include "Tralivo_Quick_Search/PopupContext.h"

namespace tralivo {

// Which screen of the popup's page the agent asks for.
enum class PopupScreen { translation, settings };

// The quick-search popup as the trigger pipeline and the floating icon use
// it. The popup is created on first use and kept for the next trigger.
// Main thread only.
class PopupPresenter {
public:
    virtual ~PopupPresenter() = default;

    // Opens the popup for the current trigger, or shows it again when it
    // exists, and hands its page the text of context (the settings screen
    // when asked). context is the agent-wide record: it lives as long as the
    // agent, and the popup may keep reading it while it is open (a language
    // detected later, say).
    virtual void openPopup(const PopupContext& context, PopupScreen screen = PopupScreen::translation) = 0;
    // Raises the agent's windows above the others (the shortcut's way in,
    // where the user is working in another application).
    virtual void bringToFront() = 0;
    // Takes the popup off screen; it stays loaded for the next openPopup.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
};

}  // namespace tralivo
