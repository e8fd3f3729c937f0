/*
 * Decides whether the desktop's accessibility bus can be used by asking the org.a11y.Bus service
 * over the session D-Bus. The process counts as trusted only when the Status interface's IsEnabled
 * property is true and GetAddress returns a non-empty address. The prompting variant asks the
 * service to set IsEnabled and then checks again. Change observers share one mutex-guarded list.
 * The first registration that has a connection subscribes to signals, and each signal callback
 * holds its own reference to that list.
 */
#include "platform/linux/a11y/A11yBusPermission.h"

#include <gio/gio.h>

#include <mutex>
#include <string>

#include "base/Log.h"
#include "platform/linux/core/GLibPtr.h"

namespace tralivo::native {

namespace {

constexpr const char* kBusName = "org.a11y.Bus";
constexpr const char* kBusPath = "/org/a11y/bus";
constexpr const char* kStatusInterface = "org.a11y.Status";
constexpr const char* kEnabledProperty = "IsEnabled";
// Trust is asked on the main thread, in the middle of a gesture: a bus that
// does not answer at once is as good as none.
constexpr int kCallTimeoutMs = 1000;

// Makes a blocking call on org.a11y.Bus's object. A failed, timed-out or wrongly typed reply gives
// a null pointer, and the error is logged under the method's name.
GVariantPtr call(GDBusConnection* connection, const char* interface, const char* method, GVariant* parameters,
                 const GVariantType* replyType) {
    GError* error = nullptr;
    GVariantPtr reply(g_dbus_connection_call_sync(connection, kBusName, kBusPath, interface, method, parameters,
                                                  replyType, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error));
    logGError(std::string("accessibility bus: ") + method, error);
    return reply;
}

bool isEnabled(GDBusConnection* connection) {
    GVariantPtr reply = call(connection, "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", kStatusInterface, kEnabledProperty), G_VARIANT_TYPE("(v)"));
    if (!reply) return false;
    GVariant* raw = nullptr;
    g_variant_get(reply.get(), "(v)", &raw);
    GVariantPtr value(raw);
    // A value that is not a boolean counts as disabled, just as a missing reply does.
    return g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value.get());
}

bool hasAddress(GDBusConnection* connection) {
    GVariantPtr reply = call(connection, kBusName, "GetAddress", nullptr, G_VARIANT_TYPE("(s)"));
    if (!reply) return false;
    const gchar* address = nullptr;
    g_variant_get(reply.get(), "(&s)", &address);
    // An empty address counts as not trusted, the same as no reply.
    return address && *address;
}

}  // namespace

struct A11yBusPermission::Observers {
    std::mutex mutex;
    std::vector<std::shared_ptr<std::function<void()>>> handlers;

    // Copies the handlers under the lock and calls them after releasing it. A handler can
    // therefore register another observer without deadlocking, and that new observer is first
    // called on the next notification.
    void notify() {
        std::vector<std::shared_ptr<std::function<void()>>> copy;
        {
            std::lock_guard lock(mutex);
            copy = handlers;
        }
        for (auto& h : copy) (*h)();
    }
};

// With no connection given, this falls back to the session bus. If that fails too, connection_
// stays empty, every check answers false and no signals are subscribed.
A11yBusPermission::A11yBusPermission(GDBusConnection* connection) : observers_(std::make_shared<Observers>()) {
    if (connection) {
        connection_ = GRef<GDBusConnection>::retain(connection);
    } else {
        GError* error = nullptr;
        connection_ = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
        logGError("accessibility bus: no session bus", error);
    }
}

A11yBusPermission::~A11yBusPermission() = default;

bool A11yBusPermission::isProcessTrusted() {
    return connection_ && isEnabled(connection_.get()) && hasAddress(connection_.get());
}

bool A11yBusPermission::isProcessTrustedWithPrompt() {
    if (!connection_) return false;
    if (isProcessTrusted()) return true;
    GVariantPtr reply =
        call(connection_.get(), "org.freedesktop.DBus.Properties", "Set",
             g_variant_new("(ssv)", kStatusInterface, kEnabledProperty, g_variant_new_boolean(TRUE)), nullptr);
    // The answer comes from checking again, not from the Set reply, so a refused or failed Set
    // simply yields false.
    return isProcessTrusted();
}

void A11yBusPermission::observePermissionChanges(std::function<void()> handler) {
    {
        std::lock_guard lock(observers_->mutex);
        observers_->handlers.push_back(std::make_shared<std::function<void()>>(std::move(handler)));
    }
    // Only the first call that has a connection subscribes. Later handlers join the shared list
    // that the existing subscriptions already notify.
    if (!connection_ || !subscriptions_.empty()) return;

    // Signal user data: keeps the observers alive until GLib lets go of it.
    using ObserversRef = std::shared_ptr<Observers>;

    // Each subscription gets its own heap copy of the shared pointer, which this destroy notify
    // frees when GLib releases it. The observers can therefore outlive this object.
    auto destroy = [](gpointer data) { delete static_cast<ObserversRef*>(data); };
    auto onPropertiesChanged = [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                  GVariant* parameters, gpointer data) {
        // The parameters are the interface, the changed values and the invalidated names.
        // IsEnabled appearing in either list triggers a notification.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
        GVariantPtr changed(g_variant_get_child_value(parameters, 1));
        GVariantPtr invalidated(g_variant_get_child_value(parameters, 2));
        GVariantPtr value(g_variant_lookup_value(changed.get(), kEnabledProperty, nullptr));
        bool mentioned = value != nullptr;
        GFreePtr<const gchar*> names(g_variant_get_strv(invalidated.get(), nullptr));
        for (const gchar** n = names.get(); n && *n && !mentioned; ++n)
            mentioned = g_strcmp0(*n, kEnabledProperty) == 0;
        if (mentioned) (*static_cast<ObserversRef*>(data))->notify();
    };
    // Any change of owner of org.a11y.Bus can change both checks, so this notifies without looking
    // at the names.
    auto onOwnerChanged = [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                             gpointer data) { (*static_cast<ObserversRef*>(data))->notify(); };

    GDBusConnection* c = connection_.get();
    subscriptions_.emplace_back(
        c, g_dbus_connection_signal_subscribe(c, kBusName, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                              kBusPath, kStatusInterface, G_DBUS_SIGNAL_FLAGS_NONE,
                                              onPropertiesChanged, new ObserversRef(observers_), destroy));
    // The arg0 filter kBusName limits NameOwnerChanged to owner changes of the accessibility bus's
    // name.
    subscriptions_.emplace_back(
        c, g_dbus_connection_signal_subscribe(c, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                                              "/org/freedesktop/DBus", kBusName, G_DBUS_SIGNAL_FLAGS_NONE,
                                              onOwnerChanged, new ObserversRef(observers_), destroy));
}

}  // namespace tralivo::native
