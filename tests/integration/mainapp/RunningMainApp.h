#pragma once

// The main application as a child process with a configuration of its own,
// its page read and driven through `tralivo --debug-eval` (the running
// instance is started with TRALIVO_DEBUG_EVAL=1), and the translation
// service beside it sharing its settings.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/notifications/BundleIdentifiers.h"
#include "common/settings/SharedSettingsKey.h"
#include "common/translation/TranslationServiceSettings.h"
#include "platform/linux/bus/DBusNotificationCenter.h"
#include "platform/linux/settings/SqliteSettingsDatabase.h"
#include "tests/integration/ChildProcess.h"
#include "tests/integration/Waiting.h"

namespace tralivo::testing {

inline std::string mainProgram() {
#ifdef TRALIVO_MAIN_PROGRAM
    return TRALIVO_MAIN_PROGRAM;
#else
    return "tralivo";
#endif
}

inline std::string sessionPath(const std::string& name) {
    const char* dir = std::getenv("TRALIVO_SESSION_DIR");
    return std::string(dir ? dir : g_get_tmp_dir()) + "/" + name + "." + std::to_string(getpid());
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool shell(const std::string& command) { return runShell(command) == 0; }

// A folder of its own: settings, debug log, Downloads.
class MainAppFolder {
public:
    MainAppFolder() : dir_(sessionPath("mainapp") + "." + std::to_string(++count())) {
        shell("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "/config' '" + dir_ + "/Downloads'");
        // Where the desktop's Downloads folder is (xdg-user-dirs).
        std::ofstream(dir_ + "/config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << downloads() << "\"\n";
    }
    const std::string& path() const { return dir_; }
    std::string config() const { return dir_ + "/config"; }
    std::string downloads() const { return dir_ + "/Downloads"; }
    std::string debugLog() const { return readFile(dir_ + "/debug.log"); }
    std::string output() const { return readFile(dir_ + "/stdout"); }

    // The environment of the suite's programs started with this folder.
    std::vector<std::string> environment() const {
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e) {
            std::string entry(*e);
            if (entry.rfind("XDG_CONFIG_HOME=", 0) == 0 || entry.rfind("TRALIVO_LOG=", 0) == 0) continue;
            environment.push_back(entry);
        }
        environment.push_back("XDG_CONFIG_HOME=" + config());
        environment.push_back("TRALIVO_LOG=" + dir_ + "/debug.log");
        environment.push_back("TRALIVO_DEBUG_EVAL=1");
        return environment;
    }

    std::shared_ptr<SettingsStore> sharedSettings() {
        if (!database_) {
            auto opened = native::SqliteSettingsDatabase::open(config() + "/tralivo/settings.sqlite3");
            if (!opened) return nullptr;
            database_ = *opened;
        }
        return database_->openSuite(kSharedContainerSuiteName);
    }

private:
    static int& count() {
        static int n = 0;
        return n;
    }
    std::string dir_;
    std::shared_ptr<native::SqliteSettingsDatabase> database_;
};

// The service on a free port, its address stored where the main application
// and the agent read it.
class RunningService {
public:
    explicit RunningService(MainAppFolder& folder)
        : process_({"env", "XDG_CONFIG_HOME=" + folder.config(), serviceProgram(), "--port", "0"}) {
        port_ = announcedPort(process_);
        if (port_ <= 0) return;
        auto store = folder.sharedSettings();
        if (!store) return;
        std::string base = "http://127.0.0.1:" + std::to_string(port_);
        store->setValue(TranslationServiceSettings::translationBaseUrlKey, Value(base));
        store->setValue(TranslationServiceSettings::detectionBaseUrlKey, Value(base));
        ready_ = store->synchronize();
    }
    bool ready() const { return ready_; }
    int port() const { return port_; }

private:
    static std::string serviceProgram() {
#ifdef TRALIVO_SERVICE_PROGRAM
        return TRALIVO_SERVICE_PROGRAM;
#else
        return "tralivo-service";
#endif
    }
    ChildProcess process_;
    int port_ = 0;
    bool ready_ = false;
};

class RunningMainApp {
public:
    // Starts `tralivo arguments…` and waits until it owns its bus name and
    // its page has loaded with the bridge in place.
    explicit RunningMainApp(MainAppFolder& folder, std::vector<std::string> arguments = {}) : folder_(folder) {
        std::vector<std::string> argv{mainProgram()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        pid_ = spawnProcess(argv, {folder.path() + "/stdout", false, true, folder.environment()});
        started_ = waitFor([&] { return ownsBusName() || !running(); }, 15) && ownsBusName() &&
                   waitFor([&] { return evaluate("window.HostReady === true && typeof tralivoTranslate") ==
                                        "\"function\""; },
                           20);
    }
    ~RunningMainApp() {
        if (!exited_) {
            kill(-pid_, SIGTERM);
            waitFor([&] { return !running(); }, 3);
        }
        if (!exited_) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    RunningMainApp(const RunningMainApp&) = delete;
    RunningMainApp& operator=(const RunningMainApp&) = delete;

    bool started() const { return started_; }
    int pid() const { return pid_; }

    bool running() {
        if (exited_) return false;
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) exited_ = true;
        return !exited_;
    }
    static bool ownsBusName() {
        auto owned = native::isBusNameOwned(BundleIdentifier::mainApp);
        return owned && *owned;
    }

    // A second start with these arguments, as the desktop would run it: what
    // it printed, and its exit status.
    CommandResult secondStart(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{mainProgram()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        ChildProcess child(argv);
        CommandResult result;
        result.output = child.readAllOutput();
        result.status = child.wait();
        return result;
    }

    // The JSON text of the script's result in the page ("" when it failed).
    std::string evaluate(const std::string& script) {
        auto result = secondStart({"--debug-eval", script});
        if (result.status != 0) return "";
        while (!result.output.empty() && result.output.back() == '\n') result.output.pop_back();
        return result.output;
    }
    nlohmann::json evaluateJson(const std::string& script) {
        auto text = evaluate(script);
        return nlohmann::json::parse(text, nullptr, false);
    }
    bool waitForScript(const std::string& script, double seconds = 10) {
        return waitFor([&] { return evaluate(script) == "true"; }, seconds);
    }

    // Everything the page shows as text, its fields' contents included.
    std::string pageText() {
        auto text = evaluateJson(
            "document.body.innerText + '\\n' + "
            "Array.from(document.querySelectorAll('textarea, input')).map(e => e.value).join('\\n')");
        return text.is_string() ? text.get<std::string>() : "";
    }
    bool waitForPageText(const std::string& needle, double seconds = 15) {
        return waitFor([&] { return pageText().find(needle) != std::string::npos; }, seconds);
    }

    // Records every call of the page function `name` in window.__calls[name]
    // (the arguments), then calls the page's own.
    bool spyOn(const std::string& name) {
        return evaluate("(function(){ window.__calls = window.__calls || {}; const n = '" + name +
                        "'; const own = window[n]; window.__calls[n] = []; window[n] = function(...a) { "
                        "window.__calls[n].push(a); return own && own.apply(this, a); }; return true; })()") ==
               "true";
    }
    nlohmann::json calls(const std::string& name) {
        return evaluateJson("(window.__calls && window.__calls['" + name + "']) || []");
    }
    bool waitForCall(const std::string& name, double seconds = 10) {
        return waitFor([&] { auto c = calls(name); return c.is_array() && !c.empty(); }, seconds);
    }

    // The window's X11 id while it is on screen.
    std::optional<std::string> visibleWindow() {
        std::string ids = commandOutput("xdotool search --onlyvisible --pid " + std::to_string(pid_) + " 2>/dev/null");
        std::istringstream lines(ids);
        std::string id;
        if (std::getline(lines, id) && !id.empty()) return id;
        return std::nullopt;
    }

private:
    MainAppFolder& folder_;
    int pid_ = -1;
    bool started_ = false;
    bool exited_ = false;
};

}  // namespace tralivo::testing
