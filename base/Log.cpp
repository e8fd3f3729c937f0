/*
 * Routes two streams under one mutex. Printed lines go to standard output, and log lines go to a
 * target chosen by TRALIVO_LOG. While a ScopedOutputCaptureForTesting is registered, both streams
 * are appended to its strings instead.
 */
#include "base/Log.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/Date.h"

namespace tralivo {

namespace {

std::mutex& outputMutex() {
    static std::mutex m;
    return m;
}

// Holds the single registered capture. A newer capture replaces an older one.
ScopedOutputCaptureForTesting*& capture() {
    static ScopedOutputCaptureForTesting* c = nullptr;
    return c;
}

std::string& capturedPrinted(ScopedOutputCaptureForTesting* c);
std::string& capturedLogged(ScopedOutputCaptureForTesting* c);

FILE* logTarget() {
    // Read once, on first use. Unset or empty turns logging off, "stderr" uses standard error, and
    // any other value is a path opened for appending. If fopen fails, the target is null and
    // logging stays off.
    static FILE* target = [] () -> FILE* {
        const char* where = std::getenv("TRALIVO_LOG");
        if (!where || !*where) return nullptr;
        if (std::string_view(where) == "stderr") return stderr;
        return std::fopen(where, "a");
    }();
    return target;
}

}  // namespace

struct CaptureAccess {
    // Writes through the const references returned by the capture's accessors.
    static std::string& printed(ScopedOutputCaptureForTesting* c) { return const_cast<std::string&>(c->printed()); }
    static std::string& logged(ScopedOutputCaptureForTesting* c) { return const_cast<std::string&>(c->logged()); }
};

namespace {
std::string& capturedPrinted(ScopedOutputCaptureForTesting* c) { return CaptureAccess::printed(c); }
std::string& capturedLogged(ScopedOutputCaptureForTesting* c) { return CaptureAccess::logged(c); }
}  // namespace

void printLine(std::string_view line) {
    std::lock_guard lock(outputMutex());
    if (auto* c = capture()) {
        capturedPrinted(c).append(line).push_back('\n');
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Flushing each line makes it visible at once, even if the process stops abruptly.
    std::fflush(stdout);
}

bool Log::isEnabled() {
    std::lock_guard lock(outputMutex());
    return capture() != nullptr || logTarget() != nullptr;
}

void Log::write(std::string_view line) {
    std::lock_guard lock(outputMutex());
    if (auto* c = capture()) {
        capturedLogged(c).append(line).push_back('\n');
        return;
    }
    FILE* target = logTarget();
    if (!target) return;
    std::fwrite(line.data(), 1, line.size(), target);
    std::fputc('\n', target);
    std::fflush(target);
}

void Log::writeWithDate(std::string_view line) {
    // Checking first skips formatting the date when logging is off. isEnabled and write each take
    // the non-recursive mutex in turn, so holding it here would deadlock.
    if (!isEnabled()) return;
    auto since = std::chrono::system_clock::now().time_since_epoch();
    Date now{std::chrono::duration<double>(since).count()};
    write(now.iso8601() + " " + std::string(line));
}

ScopedOutputCaptureForTesting::ScopedOutputCaptureForTesting() {
    std::lock_guard lock(outputMutex());
    capture() = this;
}

ScopedOutputCaptureForTesting::~ScopedOutputCaptureForTesting() {
    std::lock_guard lock(outputMutex());
    // The capture is cleared only if it is still the registered one, so a newer capture stays
    // active when an older one is destroyed.
    if (capture() == this) capture() = nullptr;
}

}  // namespace tralivo
