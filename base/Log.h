#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tralivo {

// The two places a diagnostic line can go.
//
// printLine: standard output, one line per call. These are the lines the
// programs document and that users and scripts may read.
//
// Log::write: the debug stream. It discards everything unless the environment
// variable TRALIVO_LOG is "stderr" (lines go to standard error) or a file
// path (lines are appended to it). Read once, at the first write.
void printLine(std::string_view line);

class Log {
public:
    static void write(std::string_view line);
    // Items joined by one blank, the current date first, as the debug lines are written.
    static void writeWithDate(std::string_view line);
    static bool isEnabled();
};

// Test hook: while alive, printLine and Log::write go to these sinks instead.
class ScopedOutputCaptureForTesting {
public:
    ScopedOutputCaptureForTesting();
    ~ScopedOutputCaptureForTesting();
    const std::string& printed() const { return printed_; }
    const std::string& logged() const { return logged_; }
    void clear() { printed_.clear(); logged_.clear(); }

private:
    std::string printed_;
    std::string logged_;
};

}  // namespace tralivo
