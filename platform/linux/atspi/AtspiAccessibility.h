#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/api/Accessibility.h"

namespace tralivo::native {

// The accessibility interface on AT-SPI 2: answers the attribute vocabulary
// of the capture from the other applications' accessible trees.
//
// Every call carries a short timeout, and an application that timed out is
// not asked again for a few seconds, so that a frozen application costs one
// timeout, not one per attribute. This process's own elements are never
// reported (the popup's page is in the tree too).
class AtspiAccessibility final : public AccessibilityAPI {
public:
    // timeoutMs: the limit of one call into another application.
    explicit AtspiAccessibility(int timeoutMs = 500);
    ~AtspiAccessibility() override;

    // Whether libatspi could connect to the accessibility bus.
    bool isConnected() const;

    AXElementRef createSystemWide() override;
    AXElementRef createApplication(int pid) override;
    // AT-SPI providers answer at once; the warm-up reads would only cost time.
    bool wantsAttributeWarmUp() const override { return false; }

    // The application with the active window, as AT-SPI sees it. A stand-in
    // for the frontmost application where the X11 workspace is not at hand.
    struct ActiveApplication {
        int pid = 0;
        std::string name;
    };
    std::optional<ActiveApplication> activeApplication();

    struct Context;

private:
    std::shared_ptr<Context> context_;
};

}  // namespace tralivo::native
