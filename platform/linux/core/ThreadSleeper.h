#pragma once

#include <chrono>
#include <thread>

#include "platform/api/Sleeper.h"

namespace tralivo::native {

// Blocks the calling thread for the whole duration.
class ThreadSleeper final : public Sleeper {
public:
    void sleepFor(Duration d) override {
        if (d.count() > 0) std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(d));
    }
};

}  // namespace tralivo::native
