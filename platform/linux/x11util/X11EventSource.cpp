/*
 * Wraps an X connection's socket in a custom GLib source. prepare reports it ready without polling
 * when Xlib already holds queued events, and check adds the socket's readability. dispatch hands
 * every wakeup to the EventReader and keeps the source attached.
 */
#include "platform/linux/x11util/X11EventSource.h"

#include <glib.h>

namespace tralivo::native::x11 {

namespace {

// The GSource comes first, so the GSource* that GLib passes back can be cast to Source*.
struct Source {
    GSource base;
    EventReader* reader;
    gpointer tag;
};

gboolean prepare(GSource* s, gint* timeout) {
    *timeout = -1;
    return reinterpret_cast<Source*>(s)->reader->hasQueuedEvents();
}

gboolean check(GSource* s) {
    auto* source = reinterpret_cast<Source*>(s);
    return (g_source_query_unix_fd(s, source->tag) & G_IO_IN) || source->reader->hasQueuedEvents();
}

gboolean dispatch(GSource* s, GSourceFunc, gpointer) {
    reinterpret_cast<Source*>(s)->reader->dispatchEvents();
    return G_SOURCE_CONTINUE;
}

GSourceFuncs sourceFuncs = {prepare, check, dispatch, nullptr, nullptr, nullptr};

}  // namespace

AttachedSource attachEventSource(int fd, EventReader& reader, GMainContext* context, const char* name) {
    auto* source = reinterpret_cast<Source*>(g_source_new(&sourceFuncs, sizeof(Source)));
    source->reader = &reader;
    source->tag = g_source_add_unix_fd(&source->base, fd, G_IO_IN);
    g_source_set_name(&source->base, name);
    g_source_attach(&source->base, context);
    return AttachedSource(&source->base);
}

}  // namespace tralivo::native::x11
