// tralivo-capture: prints, as JSON, what the Quick Search agent would capture
// from the frontmost application now.
//
//   tralivo-capture [--at X,Y] [--copy] [--primary] [--timeout-ms N]
//
//   --at X,Y       capture as for a gesture at this point, in global points
//                  with the origin at the bottom left of the main screen
//                  (y grows upwards: X11's y is screen height − Y). Without
//                  it only the focused element is asked, as for the shortcut.
//   --copy         allow the copy fallback (synthesises Control+C into the
//                  frontmost application; the clipboard is restored).
//   --primary      accept the PRIMARY selection when the frontmost
//                  application owns it, as for a selection made after a
//                  gesture's press.
//   --timeout-ms N limit of one accessibility call (default 500).
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "Tralivo_Quick_Search/Accessibility.h"
#include "Tralivo_Quick_Search/CaptureReport.h"
#include "Tralivo_Quick_Search/PrimarySelectionFallback.h"
#include "common/support/CopyFlags.h"
#include "platform/linux/atspi/AtspiAccessibility.h"
#include "platform/linux/core/GLibTaskRunner.h"
#include "platform/linux/core/ThreadSleeper.h"
#include "platform/linux/workspace/LinuxWorkspace.h"
#include "platform/linux/x11clipboard/X11Clipboard.h"
#include "platform/linux/x11input/X11Screens.h"
#include "platform/linux/x11keys/X11KeySynthesizer.h"
#include "platform/linux/x11util/X11Threads.h"

using namespace tralivo;

namespace {

// Internal: the process that keeps serving the restored clipboard.
constexpr const char* kKeepClipboard = "--keep-clipboard";

int usage(const char* why) {
    std::fprintf(stderr, "tralivo-capture: %s\nusage: tralivo-capture [--at X,Y] [--copy] [--primary] [--timeout-ms N]\n",
                 why);
    return 2;
}

// An X selection lives only as long as the process serving it. When the copy
// fallback put the user's clipboard back, that is this short-lived process:
// a detached copy of the program takes the contents over and serves them
// until another program takes the clipboard, as the original owner would
// have.
void handOverClipboard() {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls until exec: the parent has threads.
        int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(ready[1], STDOUT_FILENO);  // dup2 clears close-on-exec
        dup2(null, STDERR_FILENO);
        execl("/proc/self/exe", "tralivo-capture", kKeepClipboard, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ready[1]);
    if (pid > 0) {
        // The keeper reads the contents from us, so keep serving until it
        // says it owns them (or gives up).
        pollfd fd{ready[0], POLLIN, 0};
        poll(&fd, 1, 3000);
    }
    close(ready[0]);
}

int keepClipboard() {
    auto clipboard = native::X11Clipboard::create();
    bool owning = false;
    if (clipboard) {
        auto items = clipboard->items();
        owning = !items.empty() && clipboard->writeItems(items);
    }
    [[maybe_unused]] auto n = write(STDOUT_FILENO, owning ? "1" : "0", 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    while (owning && clipboard->isOwner()) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    return 0;
}

int run(int argc, char** argv) {
    CaptureOptions options;
    bool primary = false;
    int timeoutMs = 500;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--at" && i + 1 < argc) {
            double x = 0, y = 0;
            char extra = 0;
            if (std::sscanf(argv[++i], "%lf,%lf%c", &x, &y, &extra) != 2) return usage("--at wants X,Y");
            options.at = Point{x, y};
        } else if (arg == "--copy") {
            options.copy = CopyFallback::allowed;
        } else if (arg == "--primary") {
            primary = true;
        } else if (arg == "--timeout-ms" && i + 1 < argc) {
            timeoutMs = std::atoi(argv[++i]);
            if (timeoutMs <= 0) return usage("--timeout-ms wants a positive number");
        } else if (arg == kKeepClipboard && argc == 2) {
            return keepClipboard();
        } else if (arg == "--help" || arg == "-h") {
            usage("prints what the agent would capture from the frontmost application");
            return 0;
        } else {
            return usage(("unknown argument " + arg).c_str());
        }
    }

    native::AtspiAccessibility ax(timeoutMs);
    if (!ax.isConnected()) {
        std::fprintf(stderr, "tralivo-capture: the accessibility bus is not reachable\n");
        return 1;
    }
    auto clipboard = native::X11Clipboard::create();
    auto keys = native::X11KeySynthesizer::create();
    if (!clipboard || !keys) {
        std::fprintf(stderr, "tralivo-capture: cannot reach the X display's clipboard and keyboard\n");
        return 1;
    }
    native::LinuxWorkspace workspace;
    native::X11Screens screens;
    native::ThreadSleeper sleeper;
    native::GLibTaskRunner mainRunner;
    CopyFlags flags;
    PrimarySelectionFallback primaryFallback(clipboard->primarySelection(), workspace);
    if (primary) options.primaryChangeCountAtPress = primaryFallback.changeCount() - 1;

    // The capture's own diagnostic lines ("🐡 …") go to standard error, so
    // that standard output is the JSON alone.
    std::fflush(stdout);
    int savedStdout = dup(STDOUT_FILENO);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    nlohmann::json report;
    {
        Accessibility capture({ax, workspace, screens, *clipboard, *keys, sleeper, mainRunner, flags, &primaryFallback});
        report = captureReport(capture, workspace, options);
    }
    std::fflush(stdout);
    dup2(savedStdout, STDOUT_FILENO);
    close(savedStdout);
    std::cout << report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
    if (clipboard->isOwner()) handOverClipboard();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    native::enableXlibThreads();
    return run(argc, argv);
}
