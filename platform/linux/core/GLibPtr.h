#pragma once

#include <gio/gio.h>
#include <glib-object.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/Log.h"

namespace tralivo::native {

// Ownership of GLib values, with each C call's transfer annotation made
// explicit at the call site. Backends hold GLib things only through these:
// objects (GRef, GObjectPtr), variants (GVariantPtr), memory (GFreePtr),
// main contexts (GMainContextPtr), sources attached to a context
// (AttachedSource), source ids on the default context (GSourceId), bus signal
// subscriptions (DBusSignalSubscription) and object signal handlers
// (GSignalConnection). Every GError is read and logged (logGError), never
// freed unread.

// An owned GObject reference. adopt() takes a reference the caller was given
// (transfer full); retain() adds one (transfer none).
template <typename T>
class GRef {
public:
    GRef() = default;
    static GRef adopt(T* p) {
        GRef r;
        r.p_ = p;
        return r;
    }
    static GRef retain(T* p) {
        GRef r;
        r.p_ = p ? static_cast<T*>(g_object_ref(p)) : nullptr;
        return r;
    }
    GRef(const GRef& o) : p_(o.p_ ? static_cast<T*>(g_object_ref(o.p_)) : nullptr) {}
    GRef(GRef&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    GRef& operator=(GRef o) {
        std::swap(p_, o.p_);
        return *this;
    }
    ~GRef() {
        if (p_) g_object_unref(p_);
    }
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

struct GObjectUnref {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};
// A GObject held alone (transfer full), released with its owner.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFreeDeleter {
    void operator()(gpointer p) const { g_free(p); }
};
// Memory GLib hands over to be released with g_free (strings, arrays).
template <typename T>
using GFreePtr = std::unique_ptr<T, GFreeDeleter>;
using GCharPtr = GFreePtr<gchar>;

struct GErrorDeleter {
    void operator()(GError* e) const {
        if (e) g_error_free(e);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// Reads a failed call's error: logs "what: message" to the debug stream,
// frees it and clears the pointer. Says whether there was one.
inline bool logGError(std::string_view what, GError*& error) {
    if (!error) return false;
    Log::write(std::string(what) + ": " + (error->message ? error->message : "unknown error"));
    g_error_free(error);
    error = nullptr;
    return true;
}

struct GVariantUnref {
    void operator()(GVariant* v) const {
        if (v) g_variant_unref(v);
    }
};
// An owned GVariant reference (transfer full: a call's reply, a child value).
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

struct GMainContextUnref {
    void operator()(GMainContext* c) const {
        if (c) g_main_context_unref(c);
    }
};
using GMainContextPtr = std::unique_ptr<GMainContext, GMainContextUnref>;

// A source attached to a main context, destroyed (and released) with its owner.
class AttachedSource {
public:
    AttachedSource() = default;
    // Takes the caller's reference to an attached source.
    explicit AttachedSource(GSource* source) : source_(source) {}
    AttachedSource(AttachedSource&& o) noexcept : source_(std::exchange(o.source_, nullptr)) {}
    AttachedSource& operator=(AttachedSource&& o) noexcept {
        if (this != &o) {
            reset();
            source_ = std::exchange(o.source_, nullptr);
        }
        return *this;
    }
    ~AttachedSource() { reset(); }
    void reset() {
        if (!source_) return;
        g_source_destroy(source_);
        g_source_unref(source_);
        source_ = nullptr;
    }
    GSource* get() const { return source_; }

private:
    GSource* source_ = nullptr;
};

// A source id on the default main context (g_timeout_add, g_unix_signal_add…),
// removed with its owner.
class GSourceId {
public:
    GSourceId() = default;
    explicit GSourceId(guint id) : id_(id) {}
    GSourceId(GSourceId&& o) noexcept : id_(std::exchange(o.id_, 0)) {}
    GSourceId& operator=(GSourceId&& o) noexcept {
        if (this != &o) {
            reset();
            id_ = std::exchange(o.id_, 0);
        }
        return *this;
    }
    ~GSourceId() { reset(); }
    void reset() {
        if (id_) g_source_remove(id_);
        id_ = 0;
    }
    // For a source that removed itself (its callback returned G_SOURCE_REMOVE).
    void forget() { id_ = 0; }
    guint get() const { return id_; }

private:
    guint id_ = 0;
};

// A signal subscription on a bus connection, unsubscribed with its owner. It
// keeps the connection alive as long as it lasts.
class DBusSignalSubscription {
public:
    DBusSignalSubscription() = default;
    DBusSignalSubscription(GDBusConnection* connection, guint id)
        : connection_(GRef<GDBusConnection>::retain(connection)), id_(id) {}
    DBusSignalSubscription(DBusSignalSubscription&& o) noexcept
        : connection_(std::move(o.connection_)), id_(std::exchange(o.id_, 0)) {}
    DBusSignalSubscription& operator=(DBusSignalSubscription&& o) noexcept {
        if (this != &o) {
            reset();
            connection_ = std::move(o.connection_);
            id_ = std::exchange(o.id_, 0);
        }
        return *this;
    }
    ~DBusSignalSubscription() { reset(); }
    void reset() {
        if (id_ && connection_) g_dbus_connection_signal_unsubscribe(connection_.get(), id_);
        id_ = 0;
        connection_ = {};
    }
    guint id() const { return id_; }

private:
    GRef<GDBusConnection> connection_;
    guint id_ = 0;
};

// A handler connected to an object's signal (g_signal_connect), disconnected
// with its owner. It keeps the object alive as long as it lasts.
class GSignalConnection {
public:
    GSignalConnection() = default;
    GSignalConnection(gpointer instance, gulong id)
        : instance_(GRef<GObject>::retain(G_OBJECT(instance))), id_(id) {}
    GSignalConnection(GSignalConnection&& o) noexcept
        : instance_(std::move(o.instance_)), id_(std::exchange(o.id_, 0)) {}
    GSignalConnection& operator=(GSignalConnection&& o) noexcept {
        if (this != &o) {
            reset();
            instance_ = std::move(o.instance_);
            id_ = std::exchange(o.id_, 0);
        }
        return *this;
    }
    ~GSignalConnection() { reset(); }
    void reset() {
        if (id_ && instance_) g_signal_handler_disconnect(instance_.get(), id_);
        id_ = 0;
        instance_ = {};
    }

private:
    GRef<GObject> instance_;
    gulong id_ = 0;
};

}  // namespace tralivo::native
