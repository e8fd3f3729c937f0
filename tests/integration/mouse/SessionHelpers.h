#pragma once

#include <glib.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "tests/integration/ChildProcess.h"
#include "tests/integration/Waiting.h"
namespace tralivo::testing {

// Runs a shell command on another thread while the test keeps spinning the
// main context, so that input it makes is seen as it happens.
class AsyncCommand {
public:
    explicit AsyncCommand(std::string command)
        : thread_([this, command = std::move(command)] {
              status_ = runShell(command);
              done_ = true;
          }) {}
    ~AsyncCommand() { thread_.join(); }
    bool done() const { return done_; }
    int status() const { return status_; }

private:
    std::atomic<bool> done_{false};
    std::atomic<int> status_{-1};
    std::thread thread_;
};

}  // namespace tralivo::testing
