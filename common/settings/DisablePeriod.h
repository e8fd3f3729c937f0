#pragma once

#include <cstdint>

namespace tralivo {

// What the quick-search popup asks for when the user switches quick search
// off (or back on) for the current application or site.
enum class DisablePeriod { enable, oneHour, oneDay, forever, thirtyMinutes };

// The popup sends an integer: 0 enable, 1 one hour, 3 one day, 4 forever;
// anything else means thirty minutes.
constexpr DisablePeriod disablePeriodFromPopupValue(std::int64_t value) {
    switch (value) {
        case 0: return DisablePeriod::enable;
        case 1: return DisablePeriod::oneHour;
        case 3: return DisablePeriod::oneDay;
        case 4: return DisablePeriod::forever;
        default: return DisablePeriod::thirtyMinutes;
    }
}

}  // namespace tralivo
