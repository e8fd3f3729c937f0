#pragma once

#include <functional>
#include <memory>

#include "platform/api/Appearance.h"

namespace tralivo::native {

// The desktop's light or dark preference: the settings portal's
// "color-scheme" of org.freedesktop.appearance (1 prefers dark, 2 prefers
// light) and its SettingChanged signal. Where no portal answers, or it has no
// preference (0), the GTK settings decide: gtk-application-prefer-dark-theme,
// or a theme whose name says "dark". Main-thread object; the GTK fallback
// needs GTK initialised (without it, and without a portal, it is light).
class PortalAppearance final : public Appearance {
public:
    PortalAppearance();
    ~PortalAppearance() override;
    PortalAppearance(const PortalAppearance&) = delete;
    PortalAppearance& operator=(const PortalAppearance&) = delete;

    bool isDarkMode() override;
    void observeChanges(std::function<void()> handler) override;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace tralivo::native
