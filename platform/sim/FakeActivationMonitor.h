#pragma once

#include <vector>

#include "platform/api/ActivationMonitor.h"

namespace tralivo::sim {

// The desktop's active-window changes, made by the test.
class FakeActivationMonitor final : public ActivationMonitor {
public:
    void observeActivations(Handler handler) override { observers.push_back(std::move(handler)); }
    // The user brought this application forward.
    void activate(const RunningApplication& app) {
        auto copy = observers;
        for (auto& o : copy) o(app);
    }
    std::vector<Handler> observers;
};

}  // namespace tralivo::sim
