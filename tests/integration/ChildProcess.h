#pragma once

// A program an integration test starts as a further process, with its
// standard output and error on pipes. Deadlines only guard against a hang;
// no test behaviour waits on them.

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
#include <string>
#include <vector>

extern char** environ;

namespace tralivo::testing {

class ChildProcess {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kDeadline{30000};

    // argv[0] is looked up on PATH when it has no slash.
    explicit ChildProcess(const std::vector<std::string>& argv) {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        if (pipe2(err, O_CLOEXEC) != 0) {
            ::close(out[0]);
            ::close(out[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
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

// What a shell command prints on its standard output.
inline std::string commandOutput(const std::string& shellCommand) {
    FILE* pipe = popen(shellCommand.c_str(), "r");
    if (!pipe) return {};
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
    return out;
}

}  // namespace tralivo::testing
