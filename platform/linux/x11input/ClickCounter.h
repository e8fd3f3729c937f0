#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Geometry.h"

namespace tralivo::native {

// The desktop's double-click settings (XSETTINGS Net/DoubleClickTime and
// Net/DoubleClickDistance); GTK's defaults where the desktop sets none.
struct ClickSettings {
    int doubleClickTimeMs = 400;
    int doubleClickDistance = 5;
    bool operator==(const ClickSettings&) const = default;
};

// Click counts the way the toolkit computes them for the events it delivers:
// a press continues the sequence when it comes with the same button within the
// double-click time of the previous press and within the double-click distance
// of it (in both axes). A release reports its press's count, or 0 when the
// pointer travelled further than the double-click distance since the press
// (a drag), which also ends the sequence.
class ClickCounter {
public:
    explicit ClickCounter(ClickSettings settings = {}) : settings_(settings) {}
    void setSettings(ClickSettings settings) { settings_ = settings; }
    const ClickSettings& settings() const { return settings_; }

    // timeMs: the input system's millisecond clock (it wraps after ~49 days).
    int press(int button, std::uint32_t timeMs, Point at);
    int release(int button, Point at);

private:
    ClickSettings settings_;
    std::optional<int> lastButton_;
    std::uint32_t lastPressTime_ = 0;
    Point lastPressAt_;
    int count_ = 0;
    bool pressed_ = false;
};

// Reads the settings out of an XSETTINGS blob (the manager window's
// _XSETTINGS_SETTINGS property). Unknown or malformed entries are skipped; a
// blob that is malformed as a whole yields the defaults.
ClickSettings parseXSettings(const std::vector<unsigned char>& blob);

}  // namespace tralivo::native
