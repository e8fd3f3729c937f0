#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/api/IconWindow.h"

namespace tralivo::native {

// The floating icon on GTK 3 (X11). An override-redirect window: the window
// manager leaves it alone, so it never takes the keyboard focus, shows on
// every workspace, stays out of the taskbar and pager and sits above the
// normal windows. Drawn with cairo: the white oval with its border and
// shadow, the three buttons with our own SVG images rendered for the screen's
// scale, hover colours for light and dark themes, the pointing hand and a
// tooltip window of our own. Transparent around the oval where a compositing
// manager runs; elsewhere the window is cut to the oval and the settings
// circle (without the shadow). Needs GTK initialised.
class GtkIconWindow final : public IconWindow {
public:
    // localized gives the tooltip text for a key ("QuickTranslate",
    // "Check&Rephrase"); empty: English.
    using Localizer = std::function<std::string(const std::string& key)>;

    GtkIconWindow(IconWindowDelegate& delegate, Localizer localized = {});
    ~GtkIconWindow() override;
    GtkIconWindow(const GtkIconWindow&) = delete;
    GtkIconWindow& operator=(const GtkIconWindow&) = delete;

    void showAt(Point origin) override;
    void hide() override;
    void setWriterButtonShown(bool shown) override;
    void setSettingsButtonShown(bool shown) override;
    void close() override;

    // Tests: the button under a point of the window (top-left origin, pixels),
    // and whether the tooltip window is up.
    bool isTooltipShownForTesting() const;

    // Default English tooltips.
    static std::string englishText(const std::string& key);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class GtkIconWindowFactory final : public IconWindowFactory {
public:
    explicit GtkIconWindowFactory(GtkIconWindow::Localizer localized = {}) : localized_(std::move(localized)) {}
    std::unique_ptr<IconWindow> createIconWindow(IconWindowDelegate& delegate) override {
        return std::make_unique<GtkIconWindow>(delegate, localized_);
    }

private:
    GtkIconWindow::Localizer localized_;
};

}  // namespace tralivo::native
