/*
 * Watches the root window's _NET_ACTIVE_WINDOW on an X connection of its own and calls every
 * registered handler with the application that became active. The constructor opens the display,
 * asks for property changes on the root, takes the application active at that moment as lastPid,
 * then attaches a GSource on the connection's file descriptor to the thread's default main
 * context. When the property changes, Impl resolves the new window through its own LinuxWorkspace
 * and calls the handlers only when the pid differs from lastPid. Without an X display no source is
 * attached and handlers are stored but never called.
 */
#include "platform/linux/workspace/X11ActivationMonitor.h"

#include <X11/Xlib.h>
#include <glib.h>

#include <optional>

#include "base/Log.h"
#include "platform/linux/core/GLibPtr.h"
#include "platform/linux/x11input/X11Support.h"

namespace tralivo::native {

// Impl holds the connection, the atom, the workspace used for lookups, the handlers and the pid
// last reported.
struct X11ActivationMonitor::Impl {
    // The events come on a connection of their own, watched by a main-loop
    // source that also looks at what Xlib has already queued.
    struct Source {
        // base comes first so that the GSource pointer GLib passes back can be cast to Source;
        // g_source_new allocates sizeof(Source) for it.
        GSource base;
        Impl* impl;
        // The tag returned by g_source_add_unix_fd, which check uses to ask whether the descriptor
        // became readable.
        gpointer tag;
    };

    x11::DisplayPtr display;
    Atom activeWindow = 0;
    LinuxWorkspace workspace;
    std::vector<Handler> handlers;
    std::optional<int> lastPid;
    AttachedSource source;

    explicit Impl(std::vector<std::string> suite) : workspace(std::move(suite)) {}

    // XQLength counts events Xlib has already read into its queue, which no longer show on the
    // socket.
    bool hasQueuedEvents() const { return display && XQLength(display.get()) > 0; }

    void dispatchEvents() {
        Display* d = display.get();
        // Reading the new active window's properties may queue further events:
        // go on until none is left.
        while (XPending(d) > 0) {
            bool changed = false;
            // The inner loop drains every pending event, so several notifications yield a single
            // lookup.
            while (XPending(d) > 0) {
                XEvent event;
                XNextEvent(d, &event);
                if (event.type == PropertyNotify && event.xproperty.atom == activeWindow) changed = true;
            }
            if (changed) activeWindowChanged();
        }
    }

    void activeWindowChanged() {
        Display* d = display.get();
        auto window = x11::windowProperty(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW");
        // A missing or zero active window leaves lastPid unchanged.
        if (!window || *window == 0) return;  // nothing active for a moment
        auto app = workspace.applicationOfWindow(*window);
        // Switching between windows of the same process gives no call, and neither does a window
        // with no local pid.
        if (!app || app->pid == lastPid) return;
        lastPid = app->pid;
        // A handler may add another: call the ones there are now.
        auto current = handlers;
        for (auto& h : current) h(*app);
    }

    static gboolean prepare(GSource* s, gint* timeout) {
        *timeout = -1;
        return reinterpret_cast<Source*>(s)->impl->hasQueuedEvents();
    }
    static gboolean check(GSource* s) {
        auto* source = reinterpret_cast<Source*>(s);
        return (g_source_query_unix_fd(s, source->tag) & G_IO_IN) || source->impl->hasQueuedEvents();
    }
    static gboolean dispatch(GSource* s, GSourceFunc, gpointer) {
        reinterpret_cast<Source*>(s)->impl->dispatchEvents();
        // The source stays attached after each dispatch.
        return G_SOURCE_CONTINUE;
    }
};

namespace {
GSourceFuncs activationSourceFuncs = {X11ActivationMonitor::Impl::prepare, X11ActivationMonitor::Impl::check,
                                      X11ActivationMonitor::Impl::dispatch, nullptr, nullptr, nullptr};
}

X11ActivationMonitor::X11ActivationMonitor(std::vector<std::string> suiteIdentifiers)
    : impl_(std::make_unique<Impl>(std::move(suiteIdentifiers))) {
    impl_->display = x11::openDisplay();
    if (!impl_->display) {
        Log::write("activations: no X display");
        return;
    }
    Display* d = impl_->display.get();
    impl_->activeWindow = x11::atom(d, "_NET_ACTIVE_WINDOW");
    // PropertyChangeMask on the root delivers PropertyNotify events, including those for
    // _NET_ACTIVE_WINDOW.
    XSelectInput(d, DefaultRootWindow(d), PropertyChangeMask);
    // The application active now is where the user is, not an activation.
    if (auto window = x11::windowProperty(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW"); window && *window)
        if (auto app = impl_->workspace.applicationOfWindow(*window)) impl_->lastPid = app->pid;
    // The flush sends the selection to the server before anything waits on the descriptor.
    XFlush(d);

    auto* source = reinterpret_cast<Impl::Source*>(g_source_new(&activationSourceFuncs, sizeof(Impl::Source)));
    source->impl = impl_.get();
    source->tag = g_source_add_unix_fd(&source->base, ConnectionNumber(d), G_IO_IN);
    g_source_set_name(&source->base, "tralivo X11 activations");
    // With no context pushed on the thread, this is the global default context.
    g_source_attach(&source->base, g_main_context_get_thread_default());
    impl_->source = AttachedSource(&source->base);
}

X11ActivationMonitor::~X11ActivationMonitor() = default;

void X11ActivationMonitor::observeActivations(Handler handler) {
    // An empty handler is ignored.
    if (handler) impl_->handlers.push_back(std::move(handler));
}

}  // namespace tralivo::native
