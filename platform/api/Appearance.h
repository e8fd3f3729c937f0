#pragma once

#include <functional>

namespace tralivo {

// The desktop's light or dark preference.
class Appearance {
public:
    virtual ~Appearance() = default;
    // True when the desktop prefers dark windows.
    virtual bool isDarkMode() = 0;
    // Calls handler on the main thread whenever the preference may have
    // changed. Observers live as long as the object.
    virtual void observeChanges(std::function<void()> handler) = 0;
};

}  // namespace tralivo
