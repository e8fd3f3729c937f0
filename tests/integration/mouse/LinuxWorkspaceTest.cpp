/*
 * Tests the Linux workspace layer against a live X session. Real client programs are started, and
 * the workspace is polled with spinUntil until it lists them. Their identities, names, executable
 * paths and frontmost state are then checked. Client and Xterm own each child for one test and end
 * it on destruction, so no program outlives its test. Further tests check the lower-level X
 * helpers on a destroyed window, find suite programs through names taken on the session bus, check
 * that launches are detached, and check X11Screens on the 1280x800 session screen, both whole and
 * split into RandR monitors through SplitMonitors.
 */
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "SessionHelpers.h"
#include "platform/linux/workspace/LinuxWorkspace.h"
#include "platform/linux/x11input/X11Support.h"
#include "platform/linux/x11input/X11InputMonitor.h"
#include "platform/linux/x11input/X11Screens.h"
#include "tests/integration/mouse/MonitorSplit.h"

namespace tralivo {
namespace {

using testing::spinUntil;

// A client program of our own, ended by its pid when the test is done.
class Client {
public:
    // Spawns at construction; only a pid above zero is signalled later, so a failed spawn leaves
    // nothing to end.
    explicit Client(std::vector<std::string> command) {
        pid_ = testing::spawnProcess(command, {"", true, false, std::nullopt});
    }
    ~Client() {
        // Sends SIGTERM and then reaps the child with waitpid, so each test leaves neither a
        // running program nor a zombie behind.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    int pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

struct Xterm : Client {
    explicit Xterm(const std::string& title) : Client({"/usr/bin/xterm", "-title", title}) {}
};

// Scans a fresh list from runningApplications on each call and returns a copy of the first entry
// with that pid. It returns nullopt while the program has not shown up yet or is gone, which is
// what the spinUntil polls below wait on.
std::optional<RunningApplication> findPid(Workspace& workspace, int pid) {
    for (auto& app : workspace.runningApplications())
        if (app.pid == pid) return app;
    return std::nullopt;
}

// Reads the parent pid from /proc/<pid>/stat. The result is -1 when the file cannot be read, has
// no closing bracket, or sscanf matches nothing.
int parentOf(int pid) {
    gchar* status = nullptr;
    int parent = -1;
    if (g_file_get_contents(("/proc/" + std::to_string(pid) + "/stat").c_str(), &status, nullptr, nullptr)) {
        // "pid (comm) state ppid ...": comm may hold spaces, so read after its closing bracket.
        const char* close = strrchr(status, ')');
        // After the bracket come a space, the one-letter state and the ppid: %*c skips the state
        // and %d takes the ppid.
        if (close) sscanf(close + 1, " %*c %d", &parent);
        g_free(status);
    }
    return parent;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Gives the X focus to a window as the desktop would: through the window
// manager when one runs, directly otherwise.
int focusWindowOf(int pid) {
    // xdotool waits for a visible window of the pid and takes the first. The root property
    // _NET_SUPPORTING_WM_CHECK holds a window id only when a window manager runs, which chooses
    // activation over plain focus.
    std::string command = "w=$(xdotool search --sync --onlyvisible --pid " + std::to_string(pid) +
                          " | head -n1) && if xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; "
                          "then xdotool windowactivate --sync $w; else xdotool windowfocus --sync $w; fi";
    // The shell's exit status, which is 0 only when every step of the chain succeeded.
    return testing::runShell(command);
}

TEST(LinuxWorkspace, FindsClientWindowsWithTheirIdentitiesAndTheFrontmostOne) {
    native::LinuxWorkspace workspace;
    Xterm first("first"), second("second");
    ASSERT_GT(first.pid(), 0);
    // Both xterms must be listed before anything is checked, since their windows appear some time
    // after the spawn.
    ASSERT_TRUE(spinUntil([&] { return findPid(workspace, first.pid()) && findPid(workspace, second.pid()); }));

    RunningApplication app = *findPid(workspace, first.pid());
    // The desktop entry that names XTerm as its window class comes first.
    EXPECT_EQ(app.identities, (std::vector<std::string>{"debian-xterm", "xterm", "XTerm"}));
    EXPECT_EQ(app.localizedName, "XTerm");
    EXPECT_EQ(app.executablePath, "/usr/bin/xterm");

    // Focus is given from outside the workspace, so frontmostApplication is seen to follow the X
    // focus and not only its own activations.
    ASSERT_EQ(focusWindowOf(first.pid()), 0);
    ASSERT_TRUE(spinUntil([&] {
        auto front = workspace.frontmostApplication();
        return front && front->pid == first.pid();
    }));
    EXPECT_TRUE(contains(workspace.frontmostApplication()->identities, "debian-xterm"));

    // Here the workspace activates the second xterm itself. Pid 999999 belongs to no listed
    // application and is expected to be refused.
    EXPECT_TRUE(workspace.activateApplication(second.pid()));
    EXPECT_TRUE(spinUntil([&] {
        auto front = workspace.frontmostApplication();
        return front && front->pid == second.pid();
    }));
    EXPECT_FALSE(workspace.activateApplication(999999));
}

TEST(LinuxWorkspace, IdentifiesAGtkApplicationByItsApplicationId) {
    native::LinuxWorkspace workspace;
    Client mousepad({"/usr/bin/mousepad", "--disable-server"});
    // Passes 20 as spinUntil's second argument, where the other polls keep its default.
    ASSERT_TRUE(spinUntil([&] { return findPid(workspace, mousepad.pid()).has_value(); }, 20));
    RunningApplication app = *findPid(workspace, mousepad.pid());
    EXPECT_EQ(app.identities, (std::vector<std::string>{"org.xfce.mousepad", "mousepad", "Mousepad"}));
    EXPECT_EQ(app.localizedName, "Mousepad");
}

// Windows of other programs may vanish between two requests: reading or
// raising one that is gone fails softly instead of ending the process.
TEST(LinuxWorkspace, SurvivesClientsVanishing) {
    auto display = native::x11::openDisplay();
    ASSERT_NE(display, nullptr);
    Display* d = display.get();
    // The window is created and destroyed at once, and XSync makes the server handle both
    // requests, so the id below names no window.
    Window gone = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(d, gone);
    XSync(d, False);
    // Each property reader must answer nullopt for the gone window instead of letting the X error
    // reach Xlib's default handler, which ends the process.
    EXPECT_FALSE(native::x11::windowClass(d, gone).has_value());
    EXPECT_FALSE(native::x11::textProperty(d, gone, "WM_NAME").has_value());
    EXPECT_FALSE(native::x11::cardinalProperty(d, gone, "_NET_WM_PID").has_value());
    {
        // XRaiseWindow on the gone window must be recorded by the trap as failed, instead of
        // ending the process.
        native::x11::ErrorTrap trap(d);
        XRaiseWindow(d, gone);
        EXPECT_TRUE(trap.failed());
    }

    native::LinuxWorkspace workspace;
    // The xterm sits in an optional so it can be ended mid-test: reset runs Client's destructor,
    // which sends SIGTERM and waits for the child.
    std::optional<Xterm> doomed;
    doomed.emplace("doomed");
    int pid = doomed->pid();
    ASSERT_TRUE(spinUntil([&] { return findPid(workspace, pid).has_value(); }));
    doomed.reset();
    // Once its window is gone, the pid must drop out of the list, and activating it must fail.
    EXPECT_TRUE(spinUntil([&] { return !findPid(workspace, pid); }));
    EXPECT_FALSE(workspace.activateApplication(pid));
}

// Each suite program owns its bundle identifier on the session bus.
TEST(LinuxWorkspace, SuiteProgramsAreKnownByTheirBusNames) {
    native::LinuxWorkspace workspace;
    // The name counts as not running before it is taken. A string that is not a bus name and the
    // empty string are refused as well.
    const std::string agent = "com.quenbrook.TralivoContext.Tralivo-Quick-Search";
    EXPECT_FALSE(workspace.isSuiteApplicationRunning(agent));
    EXPECT_FALSE(workspace.isSuiteApplicationRunning("not a bus name"));
    EXPECT_FALSE(workspace.isSuiteApplicationRunning(""));

    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    // This process takes the name itself through the bus daemon's RequestName, so no second
    // program is needed as the suite program.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", agent.c_str(), 4u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);

    EXPECT_TRUE(workspace.isSuiteApplicationRunning(agent));
    // Windowless as it is, this process is now a running suite program.
    auto self = findPid(workspace, getpid());
    ASSERT_TRUE(self.has_value());
    ASSERT_FALSE(self->identities.empty());
    EXPECT_EQ(self->identities.front(), agent);

    // ReleaseName gives the name up, and the name must then count as not running. The reply is
    // unreffed only when the call returned one.
    reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "ReleaseName", g_variant_new("(s)", agent.c_str()), nullptr,
                                        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    EXPECT_FALSE(workspace.isSuiteApplicationRunning(agent));
    g_object_unref(bus);
}

TEST(LinuxWorkspace, LaunchesDetachedAndRefusesWhatCannotRun) {
    native::LinuxWorkspace workspace;
    // Refused up front: an empty path, a missing file, a directory, an unknown program name, an
    // empty URL and a URL without a scheme. ownExecutablePath must name this test binary.
    EXPECT_FALSE(workspace.launchApplicationAtPath(""));
    EXPECT_FALSE(workspace.launchApplicationAtPath("/nonexistent/program"));
    EXPECT_FALSE(workspace.launchApplicationAtPath("/usr/bin"));
    EXPECT_FALSE(workspace.launchApplicationNamed("no-such-program-anywhere"));
    EXPECT_FALSE(workspace.openURL(""));
    EXPECT_FALSE(workspace.openURL("no scheme here"));
    EXPECT_NE(workspace.ownExecutablePath().find("integration_mouse"), std::string::npos);

    // Pids listed before the launch, so the new xterm is told apart from any xterm already
    // running.
    std::vector<int> before;
    for (const auto& app : workspace.runningApplications()) before.push_back(app.pid);
    ASSERT_TRUE(workspace.launchApplicationAtPath("/usr/bin/xterm"));
    std::optional<RunningApplication> launched;
    ASSERT_TRUE(spinUntil([&] {
        for (const auto& app : workspace.runningApplications())
            if (contains(app.identities, "xterm") &&
                std::find(before.begin(), before.end(), app.pid) == before.end())
                launched = app;
        return launched.has_value();
    }));
    // The launched xterm must lead its own process group and have a parent other than this
    // process, so it is not a child of the test.
    EXPECT_EQ(getpgid(launched->pid), launched->pid) << "leads its own process group";
    EXPECT_NE(parentOf(launched->pid), getpid()) << "detached from us";

    // By name, a running application is activated rather than started again.
    std::size_t count = workspace.runningApplications().size();
    // Launching by name while an xterm runs must bring it to the front and leave the number of
    // running applications unchanged.
    EXPECT_TRUE(workspace.launchApplicationNamed("XTerm"));
    EXPECT_TRUE(spinUntil([&] {
        auto front = workspace.frontmostApplication();
        return front && contains(front->identities, "xterm");
    }));
    EXPECT_EQ(workspace.runningApplications().size(), count);
    // It is not a child of this process, so it is only signalled here and cannot be reaped with
    // waitpid.
    kill(launched->pid, SIGTERM);
}

TEST(X11Screens, OneScreenOfTheSessionsSizeWithOrWithoutTheToolkit) {
    // The session screen is 1280x800. Its single monitor covers all of it both before and after
    // the toolkit display is opened, at scale 1 and with the visible frame's origin inside the
    // screen.
    Rect whole{{0, 0}, {1280, 800}};
    native::X11Screens screens;
    auto list = screens.screens();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].frame, whole);

    ASSERT_TRUE(native::X11Screens::openToolkitDisplayForTesting());
    list = screens.screens();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].frame, whole);
    EXPECT_EQ(list[0].scaleFactor, 1.0);
    EXPECT_TRUE(whole.contains(list[0].visibleFrame.origin));
}

// The session's screen split into two RandR monitors: 640×800 on the left,
// and the primary 640×500 on the right, 300 pixels lower. Global points have
// their origin at the primary monitor's bottom left (desktop pixel 640, 800),
// for the screens and for the pointer alike.
TEST(X11Screens, MonitorsOfDifferentHeightsShareOneOriginWithThePointer) {
    // Two monitors in desktop pixels with a top-left origin; only the right one is primary. ok is
    // false when the server cannot set RandR monitors, and the destructor removes them again.
    testing::SplitMonitors split({{0, 0, 640, 800, false}, {640, 300, 640, 500, true}});
    ASSERT_TRUE(split.ok) << "the X server cannot set RandR monitors";
    native::X11Screens screens;
    auto list = screens.screens();
    ASSERT_EQ(list.size(), 2u);
    // The primary comes first. Its bottom-left corner is desktop (640, 800), which is global (0,
    // 0), and it spans 640x500 up from there. The left monitor ends at desktop x 640, so it starts
    // at global x -640. Its bottom is also desktop y 800, so its frame starts at y 0 and is 800
    // high.
    EXPECT_EQ(list[0].frame, (Rect{{0, 0}, {640, 500}}));
    EXPECT_EQ(list[1].frame, (Rect{{-640, 0}, {640, 800}}));

    auto input = native::X11InputMonitor::create();
    ASSERT_TRUE(input);
    struct Case {
        int x, y;
        Point global;
    };
    // Global x is desktop x minus 640, and global y is 800 minus desktop y. So (700, 400) gives
    // (60, 400), (100, 100) gives (-540, 700), and (640, 799), the pixel just above the primary's
    // bottom-left corner, gives (0, 1).
    const Case cases[] = {{700, 400, {60, 400}}, {100, 100, {-540, 700}}, {640, 799, {0, 1}}};
    for (const auto& c : cases) {
        std::string move = "xdotool mousemove " + std::to_string(c.x) + " " + std::to_string(c.y);
        // std::system blocks until xdotool has ended, so the move has been made before
        // mouseLocation is read.
        ASSERT_EQ(std::system(move.c_str()), 0);
        EXPECT_EQ(input->mouseLocation(), c.global) << c.x << "," << c.y;
    }
}

}  // namespace
}  // namespace tralivo
