#pragma once

#include <functional>
#include <vector>

#include "platform/api/Appearance.h"

namespace tralivo::sim {

// The desktop's colour scheme; the test switches it.
class FakeAppearance final : public Appearance {
public:
    bool isDarkMode() override { return dark; }
    void observeChanges(std::function<void()> handler) override { observers.push_back(std::move(handler)); }
    // The user switched the scheme: every observer hears of it at once.
    void setDarkAndNotify(bool value) {
        dark = value;
        auto copy = observers;
        for (auto& o : copy) o();
    }

    bool dark = false;
    std::vector<std::function<void()>> observers;
};

}  // namespace tralivo::sim
