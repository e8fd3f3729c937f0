#pragma once

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/integration/ChildProcess.h"
#include "tests/integration/Waiting.h"

namespace tralivo::testing {

// Runs a shell command and returns what it wrote on standard output.
inline std::string run(const std::string& command) { return commandOutput(command); }

// Waits (without a main context) until done() or the deadline.
template <typename F>
bool waitUntil(F done, double limitSeconds = 5) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}

}  // namespace tralivo::testing
