/*
 * The constructor starts a thread whose pushed main context holds the server's private connection,
 * its object registration and its name ownership. It then waits, with a limit of 10 passed to
 * waitFor, until the name is either acquired or lost. Incoming calls run in call() on that thread,
 * which records Notify and CloseNotification under mutex_, while tests read copies through shown()
 * and closeRequests(). Signals a test triggers go through emit(), which posts them into the
 * server's context so they leave from the server's thread in the order requested; settle() depends
 * on that order. The destructor quits the loop, and the thread releases the name, object and
 * connection before it is joined.
 */
#pragma once

// A notification server (org.freedesktop.Notifications) on the session bus,
// answering from a thread of its own so that the program under test never
// waits on the test's thread. It records what it was asked to show and can
// answer as a user would (an action clicked, the notification closed).

#include <gio/gio.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/Waiting.h"

namespace tralivo::testing {

class FakeNotificationServer {
public:
    // One Notify call as received. id is the one the server replied with: either the replaced id
    // or a newly counted one.
    struct Shown {
        std::uint32_t id = 0;
        std::uint32_t replaces = 0;
        std::string appName, summary, body;
        std::vector<std::string> actions;  // key, label, key, label, …
        // Left empty when the hints dictionary has no such entry.
        std::optional<std::string> soundName;
        std::optional<std::string> desktopEntry;
    };

    FakeNotificationServer() {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        // The name, object and connection are released on the same thread that set them up, and
        // only after the loop has stopped.
        thread_ = std::thread([this] {
            g_main_context_push_thread_default(context_);
            start();
            g_main_loop_run(loop_);
            if (ownerId_) g_bus_unown_name(ownerId_);
            if (registrationId_ && connection_) g_dbus_connection_unregister_object(connection_, registrationId_);
            if (connection_) g_object_unref(connection_);
            g_main_context_pop_thread_default(context_);
        });
        // When start() fails, failed_ ends the wait early and ready() stays false.
        waitFor([&] { return owned_.load() || failed_.load(); }, 10);
    }
    ~FakeNotificationServer() {
        g_main_loop_quit(loop_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    // True once the bus has granted the name. Tests assert it before starting the program so that
    // its notifications reach this server.
    bool ready() const { return owned_.load(); }

    // Returns a copy taken under the lock, so a test can inspect it while the server thread keeps
    // appending.
    std::vector<Shown> shown() {
        std::lock_guard lock(mutex_);
        return shown_;
    }

    // The ids the client asked to close, in order.
    std::vector<std::uint32_t> closeRequests() {
        std::lock_guard lock(mutex_);
        return closeRequests_;
    }

    // The user clicked the action with this key ("default": the notification itself).
    void invokeAction(std::uint32_t id, const std::string& key) {
        emit("ActionInvoked", g_variant_new("(us)", id, key.c_str()));
    }
    // The notification went away for this reason (1 expired, 2 dismissed by
    // the user, 3 closed on request).
    void closed(std::uint32_t id, std::uint32_t reason) {
        emit("NotificationClosed", g_variant_new("(uu)", id, reason));
    }
    void dismiss(std::uint32_t id) { closed(id, 2); }

    // Waits, spinning this thread's main context, until every signal sent so
    // far has been handled there: the server's signals arrive in order, so
    // once a marker sent last arrives, the ones before it have too.
    bool settle() {
        // The subscription is made on the test thread's shared session connection. GDBus delivers
        // its callback in the thread-default context where it was subscribed, which is the context
        // spinUntil turns.
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!bus) return false;
        bool arrived = false;
        guint id = g_dbus_connection_signal_subscribe(
            bus, nullptr, "org.freedesktop.Notifications", "ActionInvoked", "/org/freedesktop/Notifications",
            nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
               gpointer data) {
                const char* key = nullptr;
                g_variant_get(parameters, "(u&s)", nullptr, &key);
                // Only the marker's own key counts; an ActionInvoked for a real notification
                // passes through without ending the wait.
                if (std::string(key) == "settle") *static_cast<bool*>(data) = true;
            },
            &arrived, nullptr);
        invokeAction(G_MAXUINT32, "settle");  // an id no notification has
        // ok is false when spinUntil gives up before the marker arrives.
        bool ok = spinUntil([&] { return arrived; });
        // Unsubscribed before returning because the callback holds a pointer to the local arrived.
        g_dbus_connection_signal_unsubscribe(bus, id);
        g_object_unref(bus);
        return ok;
    }

private:
    static constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

    // Runs on the server thread with context_ pushed, so method calls and name-ownership callbacks
    // are dispatched there. On failure only failed_ is set, and the thread still runs its loop
    // until the server is destroyed.
    void start() {
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (address)
            connection_ = g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
        g_free(address);
        if (!connection_) {
            g_clear_error(&error);
            failed_ = true;
            return;
        }
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        static const GDBusInterfaceVTable vtable = {&FakeNotificationServer::call, nullptr, nullptr, {}};
        registrationId_ = g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications",
                                                            node->interfaces[0], &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        // If the name cannot be had, the lost handler sets failed_ and the constructor's wait
        // ends; otherwise the acquired handler sets owned_.
        ownerId_ = g_bus_own_name_on_connection(
            connection_, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakeNotificationServer*>(self)->owned_ = true; },
            [](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakeNotificationServer*>(self)->failed_ = true; },
            this, nullptr);
    }

    // Dispatches on the method name. Any method not handled below gets an empty success reply.
    static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakeNotificationServer*>(data);
        std::string name = method;
        if (name == "Notify") {
            const gchar *app, *icon, *summary, *body;
            guint32 replaces;
            GVariantIter* actions;
            GVariant* hints;
            gint32 timeout;
            // The &s strings point into parameters and are copied into Shown before the call
            // returns. actions comes back as an iterator and hints as a new reference, and both
            // are freed below.
            g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions,
                          &hints, &timeout);
            Shown shown;
            shown.replaces = replaces;
            shown.appName = app;
            shown.summary = summary;
            shown.body = body;
            const gchar* action;
            while (g_variant_iter_next(actions, "&s", &action)) shown.actions.emplace_back(action);
            g_variant_iter_free(actions);
            const gchar* text = nullptr;
            if (g_variant_lookup(hints, "sound-name", "&s", &text)) shown.soundName = text;
            if (g_variant_lookup(hints, "desktop-entry", "&s", &text)) shown.desktopEntry = text;
            g_variant_unref(hints);
            {
                std::lock_guard lock(self->mutex_);
                // A nonzero replaces keeps that id; otherwise the counter advances. For example,
                // the first plain Notify gets 1 and the second gets 2, while one with replaces 1
                // gets 1 again and leaves the counter at 2. Each call is appended, replacements
                // included.
                shown.id = replaces ? replaces : ++self->lastId_;
                self->shown_.push_back(shown);
            }
            // The reply is sent after the lock is released.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", shown.id));
        } else if (name == "CloseNotification") {
            guint32 id = 0;
            g_variant_get(parameters, "(u)", &id);
            {
                std::lock_guard lock(self->mutex_);
                self->closeRequests_.push_back(id);
            }
            // The reply is queued before the close signal. Because emit() runs its work at once
            // when called from the server's own thread, the client sees the reply first and then
            // NotificationClosed with reason 3.
            g_dbus_method_invocation_return_value(invocation, nullptr);
            self->closed(id, 3);
        } else if (name == "GetCapabilities") {
            // Null-terminated because the ^as format reads the array up to the first null.
            const gchar* caps[] = {"actions", "body", "sound", nullptr};
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
        } else if (name == "GetServerInformation") {
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(ssss)", "fake", "tralivo tests", "1", "1.2"));
        } else {
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    void emit(const char* signal, GVariant* parameters) {
        struct Emission {
            FakeNotificationServer* self;
            std::string signal;
            GVariant* parameters;
        };
        // g_variant_ref_sink takes over the floating reference from g_variant_new, so the
        // parameters stay alive until the posted function unrefs them. The signal name is copied
        // into a string for the same reason.
        auto* emission = new Emission{this, signal, g_variant_ref_sink(parameters)};
        g_main_context_invoke(
            context_,
            [](gpointer data) -> gboolean {
                auto* e = static_cast<Emission*>(data);
                // If start() failed, connection_ is null: the signal is dropped, but the Emission
                // is still freed.
                if (e->self->connection_)
                    g_dbus_connection_emit_signal(e->self->connection_, nullptr, "/org/freedesktop/Notifications",
                                                  "org.freedesktop.Notifications", e->signal.c_str(), e->parameters,
                                                  nullptr);
                g_variant_unref(e->parameters);
                delete e;
                return G_SOURCE_REMOVE;
            },
            emission);
    }

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    // connection_, registrationId_ and ownerId_ are written and read only on the server thread, so
    // they need no lock.
    GDBusConnection* connection_ = nullptr;
    guint registrationId_ = 0;
    guint ownerId_ = 0;
    // Set on the server thread and read by the constructor's wait and by ready(), hence atomic.
    std::atomic<bool> owned_{false};
    std::atomic<bool> failed_{false};
    // Guards shown_, closeRequests_ and lastId_, which the server thread writes and test threads
    // read.
    std::mutex mutex_;
    std::vector<Shown> shown_;
    std::vector<std::uint32_t> closeRequests_;
    std::uint32_t lastId_ = 0;
};

}  // namespace tralivo::testing
