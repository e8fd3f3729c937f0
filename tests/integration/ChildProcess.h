#pragma once

// The one way integration tests start further processes: posix_spawn, never
// fork() (a test process has threads, and a forked child that allocates can
// hang on a lock another thread held). Deadlines only guard against a hang;
// no test behaviour waits on them.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

extern char** environ;

namespace tralivo::testing {

struct SpawnOptions {
    std::string outputPath;      // standard output into this file (truncated) when set
    bool discardErrors = false;  // standard error to /dev/null
    bool ownProcessGroup = false;
    // The environment, when not this process's own.
    std::optional<std::vector<std::string>> environment;
};

// Starts argv (argv[0] looked up on PATH when it has no slash); its pid, or
// -1. The caller reaps it.
inline pid_t spawnProcess(const std::vector<std::string>& argv, const SpawnOptions& options = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!options.outputPath.empty())
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.outputPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (options.discardErrors) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (options.ownProcessGroup) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    if (options.environment) {
        for (const auto& e : *options.environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, &attributes, args.data(),
                     options.environment ? envp.data() : environ) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Runs a shell command with this process's output and waits for it; its exit
// status, 128 + the signal for one ended by a signal, -1 when it did not start.
inline int runShell(const std::string& command) {
    pid_t pid = spawnProcess({"/bin/sh", "-c", command});
    if (pid <= 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class ChildProcess {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kDeadline{30000};

    enum class Errors { onPipe, inherited };
    // argv[0] is looked up on PATH when it has no slash.
    explicit ChildProcess(const std::vector<std::string>& argv, Errors errors = Errors::onPipe) {
        int out[2], err[2] = {-1, -1};
        if (pipe2(out, O_CLOEXEC) != 0) return;
        if (errors == Errors::onPipe && pipe2(err, O_CLOEXEC) != 0) {
            ::close(out[0]);
            ::close(out[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (err[1] >= 0) posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (err[1] >= 0) ::close(err[1]);
        outFd_ = out[0];
        errFd_ = err[0];
    }
    ~ChildProcess() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (outFd_ >= 0) ::close(outFd_);
        if (errFd_ >= 0) ::close(errFd_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The next line, without its newline; nothing at the end of the stream
    // or when no line came before the deadline.
    std::optional<std::string> stdoutLine(std::chrono::milliseconds deadline = kDeadline) {
        return readLine(outFd_, outBuffer_, deadline);
    }
    std::optional<std::string> stderrLine(std::chrono::milliseconds deadline = kDeadline) {
        return readLine(errFd_, errBuffer_, deadline);
    }
    // Everything up to the end of the stream.
    std::string readAllOutput() { return readAll(outFd_, outBuffer_); }
    std::string readAllErrors() { return readAll(errFd_, errBuffer_); }

    void signal(int number) {
        if (pid_ > 0 && !exited_) ::kill(pid_, number);
    }

    // Waits for the exit and returns its status, 128 + the signal for a
    // process ended by one, -1 when it did not end before the deadline.
    // whileWaiting runs between looks (to keep a main context turning, say).
    int wait(std::chrono::milliseconds deadline = kDeadline, const std::function<void()>& whileWaiting = {}) {
        if (pid_ <= 0) return -1;
        if (exited_) return status_;
        auto until = Clock::now() + deadline;
        int status = 0;
        for (;;) {
            pid_t r = waitpid(pid_, &status, whileWaiting ? WNOHANG : 0);
            if (r == pid_) break;
            if (r < 0 || Clock::now() > until) return -1;
            whileWaiting();
            usleep(500);
        }
        exited_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
    }

private:
    static std::optional<std::string> readLine(int fd, std::string& buffer, std::chrono::milliseconds deadline) {
        auto until = Clock::now() + deadline;
        for (;;) {
            if (auto nl = buffer.find('\n'); nl != std::string::npos) {
                std::string line = buffer.substr(0, nl);
                buffer.erase(0, nl + 1);
                return line;
            }
            if (!fill(fd, buffer, until)) {
                if (buffer.empty()) return std::nullopt;
                std::string rest;
                rest.swap(buffer);
                return rest;
            }
        }
    }
    static std::string readAll(int fd, std::string& buffer) {
        auto until = Clock::now() + kDeadline;
        while (fill(fd, buffer, until)) {
        }
        std::string all;
        all.swap(buffer);
        return all;
    }
    // Appends what the stream offers; false at its end or at the deadline.
    static bool fill(int fd, std::string& buffer, Clock::time_point until) {
        if (fd < 0) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        char chunk[4096];
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int outFd_ = -1, errFd_ = -1;
    bool exited_ = false;
    int status_ = -1;
    std::string outBuffer_, errBuffer_;
};

// The port a service started with "--port 0" reports on its first lines
// ("… 127.0.0.1:PORT …"); 0 when it says none.
inline int announcedPort(ChildProcess& service) {
    static const std::regex announced("127\\.0\\.0\\.1:([0-9]+)");
    while (auto line = service.stdoutLine()) {
        std::smatch match;
        if (std::regex_search(*line, match, announced)) return std::stoi(match[1]);
    }
    return 0;
}

// What a shell command prints on its standard output (a program it leaves
// running must not keep that output open), and its exit status.
struct CommandResult {
    std::string output;
    int status = -1;
};
inline CommandResult runCommand(const std::string& shellCommand) {
    ChildProcess child({"/bin/sh", "-c", shellCommand}, ChildProcess::Errors::inherited);
    CommandResult result;
    result.output = child.readAllOutput();
    result.status = child.wait();
    return result;
}
inline std::string commandOutput(const std::string& shellCommand) { return runCommand(shellCommand).output; }

}  // namespace tralivo::testing
