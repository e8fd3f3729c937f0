/*
 * Lists the session's running applications and launches, activates and opens things for them on
 * X11 with GLib and the session bus. A listing takes client windows from _NET_CLIENT_LIST or from
 * a walk of the root's children, maps each window to a local pid through _NET_WM_PID, and adds the
 * suite's programs found as owners of their bus names. describe turns each pid into identities and
 * a display name by matching the window's GTK id, WM_CLASS and executable against the installed
 * desktop entries. entries_ caches those entries: runningApplications and applicationOfWindow
 * clear it, and describe loads it on first use, so one listing reads the entries once. Activation
 * uses an EWMH _NET_ACTIVE_WINDOW request when a window manager runs, and otherwise raises and
 * focuses the window itself.
 */
#include "platform/linux/workspace/LinuxWorkspace.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <set>

#include "base/Ascii.h"
#include "platform/linux/core/GLibPtr.h"

namespace tralivo::native {

namespace {


// An empty string when the /proc link cannot be read, as when the process has exited.
std::string executableOf(int pid) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    return ec ? std::string() : target.string();
}

// Example: "/usr/bin/gedit" gives "gedit"; a path without a slash comes back unchanged.
std::string baseName(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// What a desktop entry says about the application it starts.
struct LinuxWorkspace::DesktopEntry {
    std::string id;  // without ".desktop"
    std::string name;
    std::string startupWMClass;
    std::string executable;  // base name of the command
    bool shown = true;
};

namespace {

using DesktopEntry = LinuxWorkspace::DesktopEntry;

// Only desktop-file app infos that have an id are kept; the name, StartupWMClass and executable
// stay empty when the info lacks them.
std::vector<DesktopEntry> desktopEntries() {
    std::vector<DesktopEntry> entries;
    GList* all = g_app_info_get_all();
    for (GList* l = all; l; l = l->next) {
        GAppInfo* info = G_APP_INFO(l->data);
        if (!G_IS_DESKTOP_APP_INFO(info)) continue;
        DesktopEntry e;
        const char* id = g_app_info_get_id(info);
        if (!id) continue;
        e.id = id;
        // Example: "org.gnome.Terminal.desktop" becomes "org.gnome.Terminal"; because the size
        // must exceed 8, a bare ".desktop" is kept whole.
        if (e.id.size() > 8 && e.id.compare(e.id.size() - 8, 8, ".desktop") == 0) e.id.resize(e.id.size() - 8);
        if (const char* name = g_app_info_get_name(info)) e.name = name;
        if (const char* wmClass = g_desktop_app_info_get_startup_wm_class(G_DESKTOP_APP_INFO(info)))
            e.startupWMClass = wmClass;
        if (const char* exe = g_app_info_get_executable(info)) e.executable = baseName(exe);
        e.shown = g_app_info_should_show(info);
        entries.push_back(std::move(e));
    }
    // Every string has been copied out before the infos are unreferenced.
    g_list_free_full(all, g_object_unref);
    // Visible entries first, then by id, so that ties are decided the same way every time.
    std::sort(entries.begin(), entries.end(), [](const DesktopEntry& a, const DesktopEntry& b) {
        return a.shown != b.shown ? a.shown : a.id < b.id;
    });
    return entries;
}

// The desktop entry of a window's application: the GTK application id names
// it outright; then the entry's StartupWMClass; then an entry named like the
// WM_CLASS; last, an entry starting the same executable.
const DesktopEntry* matchEntry(const std::vector<DesktopEntry>& entries, const std::optional<std::string>& gtkId,
                               const std::optional<x11::WindowClass>& wmClass, const std::string& exe) {
    // Returns the first entry in sorted order, so a shown entry wins over a hidden one with the
    // same match.
    auto find = [&](auto predicate) -> const DesktopEntry* {
        for (const auto& e : entries)
            if (predicate(e)) return &e;
        return nullptr;
    };
    if (gtkId && !gtkId->empty())
        if (auto e = find([&](const DesktopEntry& e) { return e.id == *gtkId; })) return e;
    if (wmClass) {
        // StartupWMClass is compared with the class first and then the instance, both exactly.
        for (const std::string& c : {wmClass->className, wmClass->instance})
            if (!c.empty())
                if (auto e = find([&](const DesktopEntry& e) { return e.startupWMClass == c; })) return e;
        // Ids are compared case-insensitively, instance first. Example: WM_CLASS ("firefox",
        // "Firefox") matches id "firefox" on the instance.
        for (const std::string& c : {wmClass->instance, wmClass->className})
            if (!c.empty())
                if (auto e = find([&](const DesktopEntry& e) { return asciiLowercase(e.id) == asciiLowercase(c); })) return e;
    }
    if (!exe.empty())
        if (auto e = find([&](const DesktopEntry& e) { return e.executable == exe; })) return e;
    return nullptr;
}

// Runs in the child before exec; setpgid(0, 0) makes the child the leader of a new group.
void ownProcessGroup(gpointer) { setpgid(0, 0); }

// Starts argv detached: GLib reaps it through an intermediate child, and it
// leads its own process group so that nothing aimed at ours reaches it.
bool spawnDetached(const std::vector<std::string>& argv) {
    std::vector<gchar*> args;
    // The pointers point into argv's strings, which outlive the call; the list ends with a null
    // pointer as g_spawn_async requires.
    for (const auto& a : argv) args.push_back(const_cast<gchar*>(a.c_str()));
    args.push_back(nullptr);
    GError* error = nullptr;
    gboolean ok = g_spawn_async(nullptr, args.data(), nullptr, G_SPAWN_STDIN_FROM_DEV_NULL, ownProcessGroup,
                                nullptr, nullptr, &error);
    logGError("could not start " + argv.front(), error);
    return ok;
}

}  // namespace

// Each identifier is checked as a well-known session bus name by busNameOwnerPid and
// isSuiteApplicationRunning.
std::vector<std::string> suiteBundleIdentifiers() {
    return {"com.quenbrook.TralivoContext.macosapp", "com.quenbrook.TralivoContext.Tralivo-Quick-Search",
            "com.quenbrook.TralivoContext.macosapp.helper", "com.quenbrook.TralivoContext.Auto-Launcher-Tralivo"};
}

// display_ or bus_ may end up null; each public method using X or the bus checks it, or reaches
// the X helpers only after such a check.
LinuxWorkspace::LinuxWorkspace(std::vector<std::string> suiteIdentifiers)
    : display_(x11::openDisplay()), suiteIdentifiers_(std::move(suiteIdentifiers)) {
    GError* error = nullptr;
    bus_ = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    logGError("workspace: no session bus", error);
}

LinuxWorkspace::~LinuxWorkspace() = default;

std::vector<unsigned long> LinuxWorkspace::clientWindows() {
    std::vector<unsigned long> result;
    if (!display_) return result;
    Display* d = display_.get();
    Window root = DefaultRootWindow(d);
    // With an EWMH window manager this list already holds the client windows themselves.
    if (auto list = x11::property32(d, root, x11::atom(d, "_NET_CLIENT_LIST"), XA_WINDOW)) {
        for (long w : *list) result.push_back(static_cast<unsigned long>(w));
        return result;
    }
    // No EWMH window manager: the clients are the root's visible children
    // (or, under a window manager of the old kind, inside them).
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    {
        x11::ErrorTrap trap(d);
        // The trap covers XQueryTree; when it fails the result is empty.
        if (!XQueryTree(d, root, &rootReturn, &parent, &children, &count)) return result;
    }
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        x11::ErrorTrap trap(d);
        // A child may vanish between the query and this call, so an error skips just that child.
        if (!XGetWindowAttributes(d, children[i], &attributes) || trap.failed()) continue;
        // Unmapped windows, override-redirect windows such as menus, and InputOnly windows are not
        // clients.
        if (attributes.map_state != IsViewable || attributes.override_redirect || attributes.c_class != InputOutput)
            continue;
        // clientOf finds the client inside a frame or returns the child itself.
        if (auto client = clientOf(children[i])) result.push_back(*client);
    }
    if (children) XFree(children);
    return result;
}

// A window counts as the client when it has a WM_STATE property or a WM_CLASS.
std::optional<unsigned long> LinuxWorkspace::clientOf(unsigned long toplevel) {
    Display* d = display_.get();
    Atom wmState = x11::atom(d, "WM_STATE");
    auto isClient = [&](Window w) {
        return x11::property32(d, w, wmState, wmState).has_value() || x11::windowClass(d, w).has_value();
    };
    // Breadth first, as a frame holds its client near the top.
    std::deque<Window> queue{toplevel};
    // At most 64 windows are examined, which bounds the walk in deep or wide trees.
    for (int visited = 0; !queue.empty() && visited < 64; ++visited) {
        Window w = queue.front();
        queue.pop_front();
        if (isClient(w)) return w;
        Window rootReturn = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        x11::ErrorTrap trap(d);
        if (!XQueryTree(d, w, &rootReturn, &parent, &children, &count)) continue;
        for (unsigned int i = 0; i < count; ++i) queue.push_back(children[i]);
        if (children) XFree(children);
    }
    return std::nullopt;
}

std::optional<int> LinuxWorkspace::windowPid(unsigned long window) {
    auto pid = x11::cardinalProperty(display_.get(), window, "_NET_WM_PID");
    // A missing, zero or negative pid means no process.
    if (!pid || *pid <= 0) return std::nullopt;
    // A pid of another machine (a remote client) means nothing here.
    if (!std::filesystem::exists("/proc/" + std::to_string(*pid))) return std::nullopt;
    return static_cast<int>(*pid);
}

std::optional<int> LinuxWorkspace::busNameOwnerPid(const std::string& name) {
    // Only well-known names are asked for; unique names such as ":1.42" and invalid names give
    // nothing.
    if (!bus_ || !g_dbus_is_name(name.c_str()) || g_dbus_is_unique_name(name.c_str())) return std::nullopt;
    GError* error = nullptr;
    GVariantPtr reply(g_dbus_connection_call_sync(
        bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error));
    logGError("process of " + name, error);
    if (!reply) return std::nullopt;
    guint32 pid = 0;
    g_variant_get(reply.get(), "(u)", &pid);
    return static_cast<int>(pid);
}

// Identifiers whose name has no owner are left out.
std::vector<LinuxWorkspace::SuiteOwner> LinuxWorkspace::suiteOwners() {
    std::vector<SuiteOwner> owners;
    for (const auto& id : suiteIdentifiers_)
        if (auto pid = busNameOwnerPid(id)) owners.push_back({id, *pid});
    return owners;
}

// Identities are, in order: the suite identifiers this pid owns, the desktop entry id, the GTK
// application id, the WM_CLASS instance and class, and the executable's base name, with empties
// dropped and duplicates keeping their first place.
RunningApplication LinuxWorkspace::describe(int pid, std::optional<unsigned long> window,
                                            const std::vector<SuiteOwner>& suite) {
    RunningApplication app;
    app.pid = pid;
    app.executablePath = executableOf(pid);
    std::string exe = baseName(app.executablePath);

    std::optional<std::string> gtkId;
    std::optional<x11::WindowClass> wmClass;
    if (window && display_) {
        gtkId = x11::textProperty(display_.get(), *window, "_GTK_APPLICATION_ID");
        wmClass = x11::windowClass(display_.get(), *window);
    }
    // Loaded once and kept until the next runningApplications or applicationOfWindow call clears
    // it.
    if (!entries_) entries_ = std::make_shared<std::vector<DesktopEntry>>(desktopEntries());
    const DesktopEntry* entry = matchEntry(*entries_, gtkId, wmClass, exe);

    std::vector<std::string> ids;
    for (const auto& s : suite)
        if (s.pid == pid) ids.push_back(s.bundleIdentifier);
    if (entry) ids.push_back(entry->id);
    if (gtkId) ids.push_back(*gtkId);
    if (wmClass) {
        ids.push_back(wmClass->instance);
        ids.push_back(wmClass->className);
    }
    ids.push_back(exe);
    // Example: entry "firefox", instance "firefox", class "Firefox" and executable "firefox" leave
    // the identities "firefox" and "Firefox".
    std::set<std::string> seen;
    for (auto& id : ids)
        if (!id.empty() && seen.insert(id).second) app.identities.push_back(id);

    // The display name is the entry's name, else the WM_CLASS class, else the executable's base
    // name.
    if (entry && !entry->name.empty())
        app.localizedName = entry->name;
    else if (wmClass && !wmClass->className.empty())
        app.localizedName = wmClass->className;
    else
        app.localizedName = exe;
    return app;
}

std::vector<RunningApplication> LinuxWorkspace::runningApplications() {
    // Desktop entries are read once per listing: installations come and go.
    entries_.reset();
    std::vector<RunningApplication> apps;
    std::vector<SuiteOwner> suite = suiteOwners();
    std::set<int> pids;
    for (unsigned long w : clientWindows()) {
        auto pid = windowPid(w);
        // Each pid appears once, described with the first of its windows in client-list order.
        if (!pid || !pids.insert(*pid).second) continue;
        apps.push_back(describe(*pid, w, suite));
    }
    // The suite's background programs have no window but run all the same.
    for (const auto& s : suite)
        if (pids.insert(s.pid).second) apps.push_back(describe(s.pid, std::nullopt, suite));
    return apps;
}

std::optional<unsigned long> LinuxWorkspace::focusedClient() {
    Display* d = display_.get();
    Window root = DefaultRootWindow(d);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    // None, PointerRoot or the root itself name no particular window.
    if (focus == None || focus == PointerRoot || focus == root) return std::nullopt;
    // Up to the root's child that holds the focus window, then down to its client.
    Window w = focus;
    // Climbs at most 64 levels; an XQueryTree error, as when the window vanished, gives nothing.
    for (int depth = 0; depth < 64; ++depth) {
        Window rootReturn = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        x11::ErrorTrap trap(d);
        if (!XQueryTree(d, w, &rootReturn, &parent, &children, &count) || trap.failed()) return std::nullopt;
        if (children) XFree(children);
        if (parent == root || parent == None) break;
        w = parent;
    }
    return clientOf(w);
}

std::optional<RunningApplication> LinuxWorkspace::frontmostApplication() {
    if (!display_) return std::nullopt;
    Display* d = display_.get();
    std::optional<unsigned long> window;
    // A window manager reports the active window; without one, the input focus decides.
    if (x11::windowManagerRuns(d))
        window = x11::windowProperty(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW");
    else
        window = focusedClient();
    if (!window) return std::nullopt;
    return applicationOfWindow(*window);
}

std::optional<RunningApplication> LinuxWorkspace::applicationOfWindow(unsigned long window) {
    if (!display_) return std::nullopt;
    auto pid = windowPid(window);
    if (!pid) return std::nullopt;
    // Cleared so that a single lookup sees the entries installed now.
    entries_.reset();
    return describe(*pid, window, suiteOwners());
}

bool LinuxWorkspace::isSuiteApplicationRunning(const std::string& bundleIdentifier) {
    // Invalid and unique names answer false without asking the bus.
    if (!bus_ || !g_dbus_is_name(bundleIdentifier.c_str()) || g_dbus_is_unique_name(bundleIdentifier.c_str()))
        return false;
    GError* error = nullptr;
    GVariantPtr reply(g_dbus_connection_call_sync(
        bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", bundleIdentifier.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr,
        &error));
    logGError("is " + bundleIdentifier + " running", error);
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply.get(), "(b)", &owned);
    // A failed or timed-out call also answers false.
    return owned;
}

bool LinuxWorkspace::launchApplicationAtPath(const std::string& path) {
    // The path must be an executable file that is not a directory.
    if (path.empty() || !g_file_test(path.c_str(), G_FILE_TEST_IS_EXECUTABLE) ||
        g_file_test(path.c_str(), G_FILE_TEST_IS_DIR))
        return false;
    return spawnDetached({path});
}

// The first running application whose name or identity matches case-insensitively decides the
// result through activateApplication, with no launch attempted when that fails. Otherwise the
// first matching desktop entry that loads is launched, and last a bare name is looked up on PATH.
bool LinuxWorkspace::launchApplicationNamed(const std::string& name) {
    if (name.empty()) return false;
    std::string wanted = asciiLowercase(name);
    for (const auto& app : runningApplications()) {
        bool matches = asciiLowercase(app.localizedName) == wanted;
        for (const auto& id : app.identities) matches = matches || asciiLowercase(id) == wanted;
        if (matches) return activateApplication(app.pid);
    }
    for (const auto& entry : desktopEntries()) {
        if (asciiLowercase(entry.id) != wanted && asciiLowercase(entry.name) != wanted) continue;
        // An entry whose desktop file no longer loads is passed over for the next match.
        GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new((entry.id + ".desktop").c_str()));
        if (!info) continue;
        GError* error = nullptr;
        gboolean ok = g_app_info_launch(G_APP_INFO(info.get()), nullptr, nullptr, &error);
        logGError("could not launch " + entry.id, error);
        return ok;
    }
    // A name holding a slash is not searched for on PATH.
    if (name.find('/') != std::string::npos) return false;
    GCharPtr program(g_find_program_in_path(name.c_str()));
    return program && spawnDetached({program.get()});
}

std::optional<unsigned long> LinuxWorkspace::windowToActivate(int pid) {
    Display* d = display_.get();
    std::optional<unsigned long> chosen;
    // The topmost of its visible windows, when the window manager tells the stacking order.
    auto stacking = x11::property32(d, DefaultRootWindow(d), x11::atom(d, "_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
    if (stacking) {
        // The stacking list runs from bottom to top, so walking it in reverse finds the pid's
        // topmost window first.
        for (auto it = stacking->rbegin(); it != stacking->rend() && !chosen; ++it)
            if (windowPid(static_cast<unsigned long>(*it)) == pid) chosen = static_cast<unsigned long>(*it);
    }
    if (!chosen)
        for (unsigned long w : clientWindows())
            if (windowPid(w) == pid) chosen = w;  // the last is the topmost
    if (chosen) return chosen;

    // A hidden application: its unmapped, titled top-level window.
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    {
        x11::ErrorTrap trap(d);
        if (!XQueryTree(d, DefaultRootWindow(d), &rootReturn, &parent, &children, &count)) return std::nullopt;
    }
    // Map state is not checked here, so an unmapped window qualifies as long as its client has a
    // title.
    for (unsigned int i = 0; i < count && !chosen; ++i) {
        XWindowAttributes attributes{};
        x11::ErrorTrap trap(d);
        if (!XGetWindowAttributes(d, children[i], &attributes) || trap.failed()) continue;
        if (attributes.override_redirect || attributes.c_class != InputOutput) continue;
        auto client = clientOf(children[i]);
        if (!client || windowPid(*client) != pid) continue;
        // Either title property counts: _NET_WM_NAME or WM_NAME.
        if (x11::textProperty(d, *client, "_NET_WM_NAME") || x11::textProperty(d, *client, "WM_NAME")) chosen = client;
    }
    if (children) XFree(children);
    return chosen;
}

// False when there is no display, the pid is not positive, no window belongs to the pid, or an X
// error was trapped while acting on the window.
bool LinuxWorkspace::activateApplication(int pid) {
    if (!display_ || pid <= 0) return false;
    Display* d = display_.get();
    auto window = windowToActivate(pid);
    if (!window) return false;
    Window root = DefaultRootWindow(d);
    x11::ErrorTrap trap(d);
    XWindowAttributes attributes{};
    XGetWindowAttributes(d, *window, &attributes);
    bool managed = x11::windowManagerRuns(d);
    // A hidden window is mapped first so that it can be raised or focused.
    if (attributes.map_state == IsUnmapped) XMapWindow(d, *window);
    if (managed) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = *window;
        event.xclient.message_type = x11::atom(d, "_NET_ACTIVE_WINDOW");
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;  // source indication: a pager, i.e. the user's own request
        event.xclient.data.l[1] = CurrentTime;
        // No currently active window of the requester is named.
        event.xclient.data.l[2] = 0;
        // EWMH requires a request to the window manager to go to the root with these masks.
        XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
        XRaiseWindow(d, *window);
        XSetInputFocus(d, *window, RevertToParent, CurrentTime);
    }
    return !trap.failed();
}

bool LinuxWorkspace::openURL(const std::string& url) {
    // Only a URI that GUri accepts as valid is handed to its default handler.
    if (url.empty() || !g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr)) return false;
    GError* error = nullptr;
    gboolean ok = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
    logGError("could not open " + url, error);
    return ok;
}

// Opens the first accessibility panel whose program is on PATH, and the result is whether it could
// be started; no later panel is tried after a failed start.
bool LinuxWorkspace::openAccessibilitySettings() {
    struct Panel {
        const char* desktop;
        std::vector<std::string> argv;
    };
    std::vector<Panel> panels = {
        {"GNOME", {"gnome-control-center", "universal-access"}},
        {"XFCE", {"xfce4-accessibility-settings"}},
        {"KDE", {"systemsettings", "kcm_access"}},
        {"KDE", {"systemsettings5", "kcm_access"}},
    };
    // The running desktop's own panel first.
    const char* current = g_getenv("XDG_CURRENT_DESKTOP");
    std::string desktops = current ? current : "";
    // stable_partition keeps the listed order within each group. Example: XDG_CURRENT_DESKTOP
    // "ubuntu:GNOME" contains "GNOME", so the GNOME panel stays first; with "KDE" both KDE panels
    // move ahead, systemsettings before systemsettings5.
    std::stable_partition(panels.begin(), panels.end(),
                          [&](const Panel& p) { return desktops.find(p.desktop) != std::string::npos; });
    for (auto& panel : panels) {
        GCharPtr program(g_find_program_in_path(panel.argv[0].c_str()));
        if (!program) continue;
        // The full path found on PATH replaces the bare program name.
        panel.argv[0] = program.get();
        return spawnDetached(panel.argv);
    }
    return false;
}

std::string LinuxWorkspace::ownExecutablePath() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Empty when the link cannot be read.
    return ec ? std::string() : path.string();
}

}  // namespace tralivo::native
