#pragma once

// The agent program as a child process with a settings store of its own, for
// tests that drive it through the bus, the store and the desktop.

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/notifications/BundleIdentifiers.h"
#include "common/settings/SharedSettingsKey.h"
#include "platform/linux/bus/DBusNotificationCenter.h"
#include "platform/linux/settings/SqliteSettingsDatabase.h"
#include "tests/integration/ChildProcess.h"
#include "tests/integration/Waiting.h"
#include "tests/integration/capture/LiveCapture.h"

namespace tralivo::testing {

inline std::string agentProgram() {
#ifdef TRALIVO_AGENT_PROGRAM
    return TRALIVO_AGENT_PROGRAM;
#else
    return "tralivo-quick-search";
#endif
}

class RunningAgent {
public:
    // Starts the agent with a fresh configuration folder (so a fresh
    // settings store) and waits until it owns its bus name.
    RunningAgent() : configDir_(sessionFile("agent-config") + "." + std::to_string(++instances())) {
        sh("rm -rf '" + configDir_ + "' && mkdir -p '" + configDir_ + "'");
        outputPath_ = configDir_ + "/stdout";
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("XDG_CONFIG_HOME=", 0) != 0 && std::string(*e).rfind("TRALIVO_LOG=", 0) != 0)
                environment.emplace_back(*e);
        environment.push_back("XDG_CONFIG_HOME=" + configDir_);
        environment.push_back("TRALIVO_LOG=" + configDir_ + "/debug.log");
        pid_ = spawnProcess({agentProgram()}, {outputPath_, false, true, std::move(environment)});
        started_ = waitFor([&] { return ownsBusName() || !running(); }, 10) && ownsBusName();
    }
    ~RunningAgent() {
        if (!exited_) {
            kill(-pid_, SIGTERM);
            waitForExit(3);
        }
        if (!exited_) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    RunningAgent(const RunningAgent&) = delete;
    RunningAgent& operator=(const RunningAgent&) = delete;

    bool started() const { return started_; }
    // Its configuration folder (XDG_CONFIG_HOME): another program of the
    // suite started with it shares the agent's settings.
    const std::string& configDir() const { return configDir_; }
    int pid() const { return pid_; }

    bool running() {
        if (exited_) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            status_ = status;
            return false;
        }
        return true;
    }
    // The raw wait status once it ended within the time given.
    std::optional<int> waitForExit(double seconds) {
        waitFor([&] { return !running(); }, seconds);
        return exited_ ? std::optional<int>(status_) : std::nullopt;
    }

    static bool ownsBusName() {
        auto owned = native::isBusNameOwned(BundleIdentifier::quickSearch);
        return owned && *owned;
    }

    // What it printed on standard output so far.
    std::string output() const { return fileText(outputPath_); }
    bool waitForOutput(const std::string& line, double seconds) {
        return waitFor([&] { return output().find(line) != std::string::npos; }, seconds);
    }
    // What it wrote to its debug log so far.
    std::string debugLog() const { return fileText(configDir_ + "/debug.log"); }
    bool waitForDebugLog(const std::string& text, double seconds) {
        return waitFor([&] { return debugLog().find(text) != std::string::npos; }, seconds);
    }

    // The shared settings suite the agent uses, as another process sees it.
    std::shared_ptr<SettingsStore> sharedSettings() {
        if (!database_) {
            auto opened = native::SqliteSettingsDatabase::open(configDir_ + "/tralivo/settings.sqlite3");
            if (!opened) return nullptr;
            database_ = *opened;
        }
        return database_->openSuite(kSharedContainerSuiteName);
    }

private:
    static std::string fileText(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static int& instances() {
        static int count = 0;
        return count;
    }

    std::string configDir_;
    std::string outputPath_;
    int pid_ = -1;
    bool started_ = false;
    bool exited_ = false;
    int status_ = 0;
    std::shared_ptr<native::SqliteSettingsDatabase> database_;
};

}  // namespace tralivo::testing
