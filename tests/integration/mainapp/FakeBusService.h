/*
 * The constructor starts a thread that opens a private session-bus connection, registers the
 * object for the first interface in the introspection XML, and asks for the name without queueing.
 * It then blocks until that thread reports either serving or failed. Method calls reach the
 * handler on that thread. Signals can be sent from any thread through the shared connection
 * pointer. The destructor posts a quit into the thread's context, joins the thread, and then
 * releases the loop, context and node info.
 */
#pragma once

// A stand-in for a desktop service on the session bus: one object with one
// interface, served from a thread of its own (the code under test may call it
// synchronously from the main thread), owning a well-known name until it is
// destroyed.

#include <gio/gio.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "tests/integration/Waiting.h"

namespace tralivo::testing {

class FakeBusService {
public:
    // Runs on the service's thread; answers the invocation (return_value or
    // return_dbus_error).
    using MethodHandler =
        std::function<void(GDBusMethodInvocation* invocation, const std::string& method, GVariant* parameters)>;

    FakeBusService(std::string busName, std::string objectPath, const std::string& introspection,
                   MethodHandler handler)
        : busName_(std::move(busName)), path_(std::move(objectPath)), handler_(std::move(handler)) {
        // Parse errors are not reported, and run() and emitSignal() both use interfaces[0], so the
        // XML must hold at least one interface.
        node_ = g_dbus_node_info_new_for_xml(introspection.c_str(), nullptr);
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        thread_ = std::thread([this] { run(); });
        // Blocks until run() has moved state_ away from starting; ready() then tells whether the
        // name was obtained.
        waitFor([&] { return state_ != State::starting; });
    }

    ~FakeBusService() {
        if (thread_.joinable()) {
            // The quit is posted into the service's context so that it runs on the service thread.
            // The join comes before the unrefs so that the thread is no longer using the loop or
            // the context when they are released.
            g_main_context_invoke(context_, [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            }, loop_);
            thread_.join();
        }
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
        g_dbus_node_info_unref(node_);
    }

    FakeBusService(const FakeBusService&) = delete;
    FakeBusService& operator=(const FakeBusService&) = delete;

    // The name is ours and the object answers.
    bool ready() const { return state_ == State::serving; }

    // Emits a signal of the interface from the object (thread-safe).
    bool emitSignal(const char* member, GVariant* parameters) {
        // The interface name comes from node_, so every signal goes out under the same interface
        // the object was registered with.
        return g_dbus_connection_emit_signal(connection_, nullptr, path_.c_str(),
                                             node_->interfaces[0]->name, member, parameters, nullptr);
    }

private:
    enum class State { starting, serving, failed };

    static void onMethodCall(GDBusConnection*, const char*, const char*, const char*, const char* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        static_cast<FakeBusService*>(data)->handler_(invocation, method, parameters);
    }

    void run() {
        g_main_context_push_thread_default(context_);
        GDBusConnection* connection = nullptr;
        // The thread opens a connection of its own while context_ is pushed as its default, so the
        // object's method calls are dispatched on this thread and not on the caller's thread.
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (address)
            connection = g_dbus_connection_new_for_address_sync(
                address,
                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
        g_free(address);
        connection_ = connection;
        static const GDBusInterfaceVTable vtable{onMethodCall, nullptr, nullptr, {}};
        guint object = connection ? g_dbus_connection_register_object(connection, path_.c_str(),
                                                                      node_->interfaces[0], &vtable, this,
                                                                      nullptr, nullptr)
                                  : 0;
        bool owned = false;
        if (object) {
            // RequestName replies 1 only when this connection became the primary owner. Any other
            // reply, or a failed call (result stays 0), ends in the failed state.
            GVariant* reply = g_dbus_connection_call_sync(
                connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", busName_.c_str(), 4u /* do not queue */),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            guint32 result = 0;
            if (reply) {
                g_variant_get(reply, "(u)", &result);
                g_variant_unref(reply);
            }
            owned = result == 1;
        }
        // Set before the loop runs, which releases the constructor's wait.
        state_ = owned ? State::serving : State::failed;
        // The loop runs only when the name is owned. In the failed state the thread goes straight
        // to cleanup and ends, and the destructor's join returns.
        if (owned) g_main_loop_run(loop_);
        // Teardown mirrors setup: unregister the object, close and drop the connection, then pop
        // the context.
        if (object) g_dbus_connection_unregister_object(connection, object);
        if (connection) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        g_main_context_pop_thread_default(context_);
    }

    std::string busName_;
    std::string path_;
    MethodHandler handler_;
    GDBusNodeInfo* node_ = nullptr;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    // Written once on the service thread and read by emitSignal on other threads, hence atomic.
    std::atomic<GDBusConnection*> connection_{nullptr};
    std::atomic<State> state_{State::starting};
    std::thread thread_;
};

}  // namespace tralivo::testing
