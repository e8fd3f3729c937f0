#include "service/engine/Pipeline.h"

#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace tralivo::service {

namespace {

constexpr int kPollSliceMs = 100;

// A write to a pipeline whose first stage died raises SIGPIPE, which would end
// a host program that has not ignored it: block it around the write and
// swallow the one this write caused, leaving EPIPE.
ssize_t writeWithoutSigpipe(int fd, const char* data, size_t size) {
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    bool alreadyPending = sigismember(&pending, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    ssize_t written = ::write(fd, data, size);
    int savedErrno = errno;
    if (written < 0 && errno == EPIPE && !alreadyPending) {
        timespec zero{0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = savedErrno;
    return written;
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

Pipeline::Pipeline(std::string shellCommand, std::vector<std::string> arguments, const std::atomic<bool>* stopping)
    : command_(std::move(shellCommand)), arguments_(std::move(arguments)), stopping_(stopping) {}

Pipeline::~Pipeline() {
    stop();
}

Result<void> Pipeline::start() {
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return Error{std::string("pipe: ") + std::strerror(errno)};
    if (::pipe2(output, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        return Error{std::string("pipe: ") + std::strerror(errno)};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group, so that every stage can be killed together; and
    // the default signal dispositions, since the service ignores SIGPIPE.
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> argv{"sh", "-c", command_, "tralivo-apertium"};
    argv.insert(argv.end(), arguments_.begin(), arguments_.end());
    std::vector<char*> rawArgv;
    for (std::string& argument : argv) rawArgv.push_back(argument.data());
    rawArgv.push_back(nullptr);

    pid_t pid = -1;
    int spawned = posix_spawn(&pid, "/bin/sh", &actions, &attributes, rawArgv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(input[0]);
    ::close(output[1]);
    if (spawned != 0) {
        ::close(input[1]);
        ::close(output[0]);
        return Error{std::string("cannot start the Apertium pipeline: ") + std::strerror(spawned)};
    }
    processGroup_ = pid;
    toPipeline_ = input[1];
    fromPipeline_ = output[0];
    ::fcntl(toPipeline_, F_SETFL, ::fcntl(toPipeline_, F_GETFL) | O_NONBLOCK);
    ::fcntl(fromPipeline_, F_SETFL, ::fcntl(fromPipeline_, F_GETFL) | O_NONBLOCK);
    pending_.clear();
    return {};
}

void Pipeline::stop() {
    if (processGroup_ > 0) {
        ::kill(-processGroup_, SIGKILL);
        ::waitpid(processGroup_, nullptr, 0);
    }
    processGroup_ = -1;
    closeFd(toPipeline_);
    closeFd(fromPipeline_);
    pending_.clear();
}

// A pipeline whose last stage died while idle shows a hung-up output; its
// shell may still be waiting on the earlier stages, so that alone is the test.
bool Pipeline::looksAlive() {
    if (processGroup_ <= 0) return false;
    if (::waitpid(processGroup_, nullptr, WNOHANG) != 0) {
        // The shell is gone (and reaped): take its stages with it.
        ::kill(-processGroup_, SIGKILL);
        processGroup_ = -1;
        return false;
    }
    pollfd check{fromPipeline_, POLLIN, 0};
    if (::poll(&check, 1, 0) > 0 && (check.revents & (POLLHUP | POLLERR)) && !(check.revents & POLLIN)) return false;
    return true;
}

Result<std::string> Pipeline::process(std::string_view input, Deadline deadline) {
    if (!looksAlive()) {
        stop();
        if (auto started = start(); !started) return started.error();
    }
    auto fail = [this](std::string message) -> Result<std::string> {
        stop();
        return Error{std::move(message)};
    };

    std::string request(input);
    request.push_back('\0');
    size_t written = 0;
    std::string answer;
    // Whatever came after the previous answer belongs to this one.
    std::swap(answer, pending_);
    char buffer[65536];
    while (true) {
        size_t nul = answer.find('\0');
        if (nul != std::string::npos) {
            pending_ = answer.substr(nul + 1);
            answer.resize(nul);
            if (written < request.size()) return fail("the Apertium pipeline answered before reading its input");
            return answer;
        }
        if (stopping_ && stopping_->load()) return fail("the service is stopping");
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return fail("the Apertium pipeline did not answer in time");
        int waitMs = static_cast<int>(
            std::min<long long>(kPollSliceMs, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1));
        pollfd fds[2] = {{fromPipeline_, POLLIN, 0}, {toPipeline_, POLLOUT, 0}};
        nfds_t count = written < request.size() ? 2 : 1;
        int ready = ::poll(fds, count, waitMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return fail(std::string("poll: ") + std::strerror(errno));
        }
        if (count == 2 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = writeWithoutSigpipe(toPipeline_, request.data() + written, request.size() - written);
            if (n < 0 && errno != EAGAIN && errno != EINTR) return fail("the Apertium pipeline stopped reading");
            if (n > 0) written += static_cast<size_t>(n);
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = ::read(fromPipeline_, buffer, sizeof buffer);
            if (n == 0) return fail("the Apertium pipeline exited");
            if (n < 0 && errno != EAGAIN && errno != EINTR) return fail(std::string("read: ") + std::strerror(errno));
            if (n > 0) answer.append(buffer, static_cast<size_t>(n));
        }
    }
}

}  // namespace tralivo::service
