#pragma once

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/integration/ChildProcess.h"
#include "tests/integration/Waiting.h"

namespace tralivo::testing {

// Runs a shell command and returns what it wrote on standard output.
inline std::string run(const std::string& command) { return commandOutput(command); }

}  // namespace tralivo::testing
