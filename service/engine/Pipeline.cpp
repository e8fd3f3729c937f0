/*
 * Starts external programs directly, without a shell, and exchanges data with them over
 * non-blocking pipes against a deadline. runFilter spawns one program, writes its whole input, and
 * collects its output until it exits. pipelineStages turns a command line into the program calls
 * of each stage. Pipeline keeps such a chain of stages running in one process group. start() wires
 * each stage's standard output to the next stage's standard input. processAll() writes NUL-ended
 * requests and splits the replies at NULs. stop() kills the group, reaps every stage and closes
 * both ends, and looksAlive() decides before each use whether the chain must be started again.
 */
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
#include <algorithm>
#include <cctype>

// Passed to posix_spawnp so that every child inherits the environment of the host process.
extern char** environ;

namespace tralivo::service {

namespace {

// Upper bound on each poll wait, so the stopping flag and the deadline are checked again at least
// this often even while a child stays silent.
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
    // A SIGPIPE that was already pending before the write is not this write's; only when none was
    // pending is the one this write raised taken off below.
    bool alreadyPending = sigismember(&pending, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    ssize_t written = ::write(fd, data, size);
    // Saved because sigtimedwait and pthread_sigmask can change errno, while the caller tests
    // errno for EPIPE and EAGAIN after the return.
    int savedErrno = errno;
    if (written < 0 && errno == EPIPE && !alreadyPending) {
        timespec zero{0, 0};
        // A zero timeout makes sigtimedwait take the pending SIGPIPE without waiting; EINTR
        // retries, and any other failure, such as nothing pending, ends the loop.
        while (sigtimedwait(&pipeSignal, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    // Restores the thread's own mask, so a SIGPIPE that was blocked before the call stays blocked
    // after it.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = savedErrno;
    return written;
}

// Closes only a valid descriptor and then sets it to -1, so a second call on the same variable
// does nothing, and fd >= 0 works as the "still open" test in the loops below.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

// Both pipes are created with O_CLOEXEC, so only the copies that dup2 places on stdin and stdout
// reach the child. The input is written and the output read in one poll loop, so a child that
// fills its output pipe before it has read all its input cannot deadlock against this caller. The
// call succeeds only when all input was taken, the output reached end of file, and the child
// exited with status 0.
Result<std::string> runFilter(const std::vector<std::string>& words, std::string_view input, Deadline deadline,
                              const std::atomic<bool>* stopping) {
    // Without words there would be no argv[0] to name the program.
    if (words.empty()) return Error{"no program to run"};
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0) return Error{std::string("pipe: ") + std::strerror(errno)};
    // The first pipe is already open here, so both of its ends are closed before returning.
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
        ::close(toChild[0]);
        ::close(toChild[1]);
        return Error{std::string("pipe: ") + std::strerror(errno)};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // SIGPIPE, SIGTERM and SIGINT go back to their default actions in the child, so a disposition
    // ignored by the host is not inherited, and a child whose reader has gone away dies of
    // SIGPIPE.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    // An empty mask, so signals blocked in the calling thread are not blocked in the child.
    posix_spawnattr_setsigmask(&attributes, &none);
    // Process group 0 makes the child the leader of a new group whose id is its pid, which is why
    // fail() can reach it and anything it starts with kill(-pid).
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // argv needs non-const char*, so the words are copied into strings that stay alive until
    // posix_spawnp returns.
    std::vector<std::string> copy = words;
    std::vector<char*> argv;
    for (std::string& word : copy) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp searches PATH and returns an error number instead of setting errno, hence
    // strerror(spawned) below.
    int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    // The child ends were closed just above, so end of file on fromFd comes only once the child,
    // and whatever inherited its stdout, has closed it.
    int toFd = toChild[1];
    int fromFd = fromChild[0];
    if (spawned != 0) {
        closeFd(toFd);
        closeFd(fromFd);
        return Error{"cannot start " + words[0] + ": " + std::strerror(spawned)};
    }
    ::fcntl(toFd, F_SETFL, ::fcntl(toFd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fromFd, F_SETFL, ::fcntl(fromFd, F_GETFL) | O_NONBLOCK);
    // Kills the whole process group with SIGKILL, waits for the child so no zombie is left, closes
    // whichever ends are still open, and prefixes the program name to the message.
    auto fail = [&](std::string message) -> Result<std::string> {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        closeFd(toFd);
        closeFd(fromFd);
        return Error{words[0] + ": " + message};
    };
    // With nothing to send, the child sees end of input before the first poll.
    if (input.empty()) closeFd(toFd);
    size_t written = 0;
    std::string output;
    char buffer[65536];
    // The loop runs until the output reaches end of file. The input side closes itself once every
    // byte has been written.
    while (fromFd >= 0) {
        if (stopping && stopping->load()) return fail("the service is stopping");
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return fail("did not finish in time");
        // Waits at most kPollSliceMs, or the time left rounded down to milliseconds plus one. With
        // 40.3 ms left that is 41, so poll does not wake just short of the deadline and spin; with
        // 5 s left it is 100.
        int waitMs = static_cast<int>(std::min<long long>(
            kPollSliceMs, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1));
        pollfd fds[2] = {{fromFd, POLLIN, 0}, {toFd, POLLOUT, 0}};
        // Once toFd is closed only the output entry is polled, and fds[1].revents is then not
        // read.
        int ready = ::poll(fds, toFd >= 0 ? 2 : 1, waitMs);
        if (ready < 0 && errno != EINTR) return fail(std::string("poll: ") + std::strerror(errno));
        // A timeout or EINTR goes back to check the stopping flag and the deadline again.
        if (ready <= 0) continue;
        // POLLERR and POLLHUP also lead to a write, so a child that closed its input shows up as
        // EPIPE and fails the call.
        if (toFd >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = writeWithoutSigpipe(toFd, input.data() + written, input.size() - written);
            // EAGAIN means the pipe took nothing this time, and the rest is tried on a later
            // round; a partial write just advances written.
            if (n < 0 && errno != EAGAIN && errno != EINTR) return fail("stopped reading its input");
            if (n > 0) written += static_cast<size_t>(n);
            if (written == input.size()) closeFd(toFd);
        }
        // A hang-up with no data left makes read return 0, which closes fromFd and ends the loop.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = ::read(fromFd, buffer, sizeof buffer);
            if (n == 0) closeFd(fromFd);
            else if (n < 0 && errno != EAGAIN && errno != EINTR) return fail(std::string("read: ") + std::strerror(errno));
            else if (n > 0) output.append(buffer, static_cast<size_t>(n));
        }
    }
    // Output ended while input was still unwritten: the child closed its stdout without consuming
    // everything it was given.
    if (toFd >= 0) return fail("ended before reading all its input");
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal and a nonzero exit status both fail, and the output gathered so far is
    // dropped.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Error{words[0] + " failed"};
    return output;
}

// Scans the command one character at a time. word gathers the characters of the current word
// across quoted and unquoted pieces, and inWord tells a word that is empty, such as '' or "",
// apart from none at all. Worked example: a -x 'f' | b $1 with arguments {"y"} gives
// {{"a","-x","f"},{"b","y"}}.
Result<std::vector<std::vector<std::string>>> pipelineStages(std::string_view command,
                                                             const std::vector<std::string>& arguments) {
    // Starts with one empty stage; each accepted '|' appends the next.
    std::vector<std::vector<std::string>> stages(1);
    std::string word;
    bool inWord = false;
    auto finishWord = [&] {
        if (inWord) stages.back().push_back(word);
        word.clear();
        inWord = false;
    };
    // $N at position i (the '$'); returns the characters used, 0 when not one.
    auto argument = [&](size_t i, std::string& value) -> size_t {
        size_t end = i + 1;
        while (end < command.size() && std::isdigit(static_cast<unsigned char>(command[end]))) ++end;
        if (end == i + 1) return 0;
        // Reads every digit, so $12 with two arguments uses three characters and, being out of
        // range, gives an empty value, as $0 does.
        size_t index = std::stoul(std::string(command.substr(i + 1, end - i - 1)));
        value = index >= 1 && index <= arguments.size() ? arguments[index - 1] : "";
        return end - i;
    };
    // Quotes at most 20 characters of the command, starting at the refused character.
    auto unsupported = [&](size_t i) {
        return Error{"the mode's command uses shell syntax the service does not run: \"" +
                     std::string(command.substr(i, 20)) + "\""};
    };
    for (size_t i = 0; i < command.size(); ++i) {
        char c = command[i];
        // Inside single quotes everything up to the next single quote is literal, with no escapes.
        if (c == '\'') {
            size_t close = command.find('\'', i + 1);
            if (close == std::string_view::npos) return Error{"unbalanced quote in the mode's command"};
            word.append(command.substr(i + 1, close - i - 1));
            inWord = true;
            i = close;
        } else if (c == '"') {
            inWord = true;
            size_t j = i + 1;
            for (; j < command.size() && command[j] != '"'; ++j) {
                char d = command[j];
                // Inside double quotes a backslash escapes only ", \, $ and `; before any other
                // character the backslash falls through to the last branch and is kept.
                if (d == '\\' && j + 1 < command.size() && std::strchr("\"\\$`", command[j + 1])) {
                    word.push_back(command[++j]);
                } else if (d == '$') {
                    // A quoted $N always yields a word, even an empty one, since inWord was
                    // already set on entering the quotes.
                    std::string value;
                    size_t used = argument(j, value);
                    if (used == 0) return unsupported(j);
                    word += value;
                    j += used - 1;
                } else if (d == '`') {
                    return unsupported(j);
                } else {
                    word.push_back(d);
                }
            }
            // The inner loop ran off the end of the command without finding the closing quote.
            if (j >= command.size()) return Error{"unbalanced quote in the mode's command"};
            i = j;
        } else if (c == '\\') {
            // A backslash at the very end of the command adds no character but still makes a word.
            if (i + 1 < command.size()) word.push_back(command[++i]);
            inWord = true;
        } else if (c == '$') {
            std::string value;
            size_t used = argument(i, value);
            if (used == 0) return unsupported(i);
            // Unquoted and empty: no word at all.
            if (!value.empty()) {
                word += value;
                inWord = true;
            }
            // Skips the digits that argument() consumed; the loop's ++i passes the last one.
            i += used - 1;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            finishWord();
        } else if (c == '|') {
            finishWord();
            // A '|' with nothing before it in its stage, as in "| a", is refused, and so is "||".
            if (stages.back().empty() || (i + 1 < command.size() && command[i + 1] == '|')) return unsupported(i);
            stages.emplace_back();
        } else if (std::strchr("<>;&`()#*?", c)) {
            return unsupported(i);
        } else {
            word.push_back(c);
            inWord = true;
        }
    }
    finishWord();
    // A trailing '|' or a command with no words at all leaves the last stage empty.
    if (stages.back().empty()) return Error{"the mode's command has an empty stage"};
    return stages;
}

// Only stores its arguments: no process starts until processAll needs one.
Pipeline::Pipeline(std::string command, std::vector<std::string> arguments, const std::atomic<bool>* stopping)
    : command_(std::move(command)), arguments_(std::move(arguments)), stopping_(stopping) {}

// Kills and reaps any running stages and closes the pipes.
Pipeline::~Pipeline() {
    stop();
}

// Builds the chain from the first stage to the last. Each iteration creates the output pipe of
// stage k, spawns it with the previous read end as its stdin, closes the parent's copies, and
// carries the new read end forward. With three stages, toPipeline_ is the write end of the input
// pipe and fromPipeline_ the read end of the third output pipe. Any failure stops the stages
// started so far.
Result<void> Pipeline::start() {
    auto stages = pipelineStages(command_, arguments_);
    if (!stages) return stages.error();
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return Error{std::string("pipe: ") + std::strerror(errno)};
    toPipeline_ = input[1];
    int previous = input[0];  // the read end the next stage takes as its input
    for (size_t k = 0; k < stages->size(); ++k) {
        int output[2];
        // previous is closed here because stop() closes only toPipeline_ and fromPipeline_, and
        // previous is neither yet.
        if (::pipe2(output, O_CLOEXEC) != 0) {
            ::close(previous);
            stop();
            return Error{std::string("pipe: ") + std::strerror(errno)};
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, previous, STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // One process group for all stages, so that they can be killed
        // together; the default signal dispositions, since the service
        // ignores SIGPIPE.
        posix_spawnattr_setpgroup(&attributes, processGroup_ > 0 ? processGroup_ : 0);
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
        std::vector<char*> argv;
        // The words are strings owned by stages, which lives until start() returns, so their data
        // pointers outlive posix_spawnp.
        for (std::string& word : (*stages)[k]) argv.push_back(word.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(previous);
        ::close(output[1]);
        // previous takes the new read end before the spawn result is checked, so the failure path
        // below closes it.
        previous = output[0];
        if (spawned != 0) {
            ::close(previous);
            stop();
            return Error{"cannot start the Apertium stage " + (*stages)[k][0] + ": " + std::strerror(spawned)};
        }
        // The first stage was made the leader of a new group, so its pid becomes the group id
        // every later stage joins.
        if (processGroup_ <= 0) processGroup_ = pid;
        stages_.push_back(pid);
    }
    // The last stage's output is the pipeline's output.
    fromPipeline_ = previous;
    ::fcntl(toPipeline_, F_SETFL, ::fcntl(toPipeline_, F_GETFL) | O_NONBLOCK);
    ::fcntl(fromPipeline_, F_SETFL, ::fcntl(fromPipeline_, F_GETFL) | O_NONBLOCK);
    return {};
}

// Kills the whole group, blocks until every stage not yet reaped has exited, and resets all state.
// On a pipeline that is not running it only resets. Stages already reaped by anyStageExited are -1
// and are skipped.
void Pipeline::stop() {
    if (processGroup_ > 0) ::kill(-processGroup_, SIGKILL);
    for (pid_t pid : stages_) {
        if (pid > 0) ::waitpid(pid, nullptr, 0);
    }
    stages_.clear();
    processGroup_ = -1;
    closeFd(toPipeline_);
    closeFd(fromPipeline_);
}

// Reaps without blocking. A reaped stage is marked -1 and keeps counting as exited on every later
// call; with no stages at all the answer is false.
bool Pipeline::anyStageExited() {
    bool exited = false;
    for (pid_t& pid : stages_) {
        if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;  // reaped
            exited = true;
        } else if (pid <= 0) {
            exited = true;
        }
    }
    return exited;
}

// Between requests a healthy pipeline is silent: any output, or its end,
// comes from stages flushing after one of them died.
bool Pipeline::looksAlive() {
    // A group id of -1 means never started or stopped. A zero-timeout poll returning 0 means
    // neither data nor a hang-up is waiting on the output.
    if (processGroup_ <= 0 || anyStageExited()) return false;
    pollfd check{fromPipeline_, POLLIN, 0};
    return ::poll(&check, 1, 0) == 0;
}

// Sends one input through processAll and returns its only answer.
Result<std::string> Pipeline::process(std::string_view input, Deadline deadline) {
    Result<std::vector<std::string>> answers = processAll({std::string(input)}, deadline);
    if (!answers) return answers.error();
    return std::move((*answers)[0]);
}

// Restarts the pipeline first when looksAlive() says it is dead. It joins the inputs, each
// followed by a NUL, writes them and reads the replies in one poll loop, so a large batch cannot
// deadlock when the pipeline's output fills. It counts the NULs written (requestsWritten) against
// the NULs read (answers). Every failure stops the whole pipeline, so the next call starts a fresh
// one.
Result<std::vector<std::string>> Pipeline::processAll(const std::vector<std::string>& inputs, Deadline deadline) {
    if (!looksAlive()) {
        stop();
        if (auto started = start(); !started) return started.error();
    }
    auto fail = [this](std::string message) -> Result<std::vector<std::string>> {
        stop();
        return Error{std::move(message)};
    };

    std::string request;
    for (const std::string& input : inputs) {
        request += input;
        request.push_back('\0');
    }
    size_t written = 0;
    size_t requestsWritten = 0;
    std::vector<std::string> answers;
    std::string current;
    char buffer[65536];
    while (true) {
        // All answers are in: leftover bytes after the last NUL, or a stage that has exited, make
        // the whole batch an error.
        if (answers.size() == inputs.size()) {
            if (!current.empty()) return fail("the Apertium pipeline answered more than it was asked");
            // Stages after a dead one flush what they hold and a NUL: that is
            // no answer.
            if (anyStageExited()) return fail("a stage of the Apertium pipeline exited");
            return answers;
        }
        if (stopping_ && stopping_->load()) return fail("the service is stopping");
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return fail("the Apertium pipeline did not answer in time");
        int waitMs = static_cast<int>(
            std::min<long long>(kPollSliceMs, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1));
        pollfd fds[2] = {{fromPipeline_, POLLIN, 0}, {toPipeline_, POLLOUT, 0}};
        // Once the whole request is written only the output is polled. The input pipe stays open,
        // since the pipeline is kept for later requests.
        nfds_t count = written < request.size() ? 2 : 1;
        int ready = ::poll(fds, count, waitMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return fail(std::string("poll: ") + std::strerror(errno));
        }
        // The stages are checked only on a quiet timeout, when no data moves, rather than on every
        // round.
        if (ready == 0 && anyStageExited()) return fail("a stage of the Apertium pipeline exited");
        if (count == 2 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = writeWithoutSigpipe(toPipeline_, request.data() + written, request.size() - written);
            if (n < 0 && errno != EAGAIN && errno != EINTR) return fail("the Apertium pipeline stopped reading");
            if (n > 0) {
                // Counts the NULs among the bytes this write accepted. For the request "ab\0cd\0",
                // a write of 4 bytes passes "ab\0c", so requestsWritten becomes 1.
                requestsWritten += static_cast<size_t>(std::count(request.begin() + static_cast<long>(written),
                                                                  request.begin() + static_cast<long>(written + n), '\0'));
                written += static_cast<size_t>(n);
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = ::read(fromPipeline_, buffer, sizeof buffer);
            // End of file means the last stage closed its output, which a persistent pipeline does
            // only when it has ended.
            if (n == 0) return fail("the Apertium pipeline exited");
            if (n < 0 && errno != EAGAIN && errno != EINTR) return fail(std::string("read: ") + std::strerror(errno));
            for (ssize_t k = 0; k < n; ++k) {
                if (buffer[k] != '\0') {
                    current.push_back(buffer[k]);
                    continue;
                }
                // A NUL beyond the expected count is an extra answer, not a new one to keep.
                if (answers.size() == inputs.size()) return fail("the Apertium pipeline answered more than it was asked");
                answers.push_back(std::move(current));
                current.clear();
            }
            // Every answer comes after its request's NUL has gone in.
            if (answers.size() > requestsWritten) return fail("the Apertium pipeline answered before reading its input");
        }
    }
}

}  // namespace tralivo::service
