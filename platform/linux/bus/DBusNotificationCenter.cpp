/*
 * Carries notifications over the session bus as one broadcast signal. create connects on a shared
 * or private connection, may request a well-known name, and builds a State that each GDBus
 * subscription reaches only through a weak pointer. Observers are grouped by receiver object, each
 * group holding one signal subscription filtered on arg0, and dispatch fans each decoded signal
 * out to the group's observers whose name matches. post encodes and emits, sync makes one round
 * trip to the bus daemon, and the destructor drops subscriptions, releases the name, flushes, and
 * closes a private connection.
 */
#include "platform/linux/bus/DBusNotificationCenter.h"

#include <cstdio>
#include <map>
#include <vector>

#include <gio/gio.h>

#include "base/Log.h"
#include "platform/linux/bus/BusCodec.h"
#include "platform/linux/core/GLibPtr.h"

namespace tralivo::native {

namespace {

// These are codes of the bus daemon's RequestName method. Do-not-queue makes a taken name fail at
// once instead of waiting in line; the primary-owner and already-owner replies both mean this
// connection holds the name.
constexpr guint32 kRequestNameDoNotQueue = 4;
constexpr guint32 kRequestNamePrimaryOwner = 1;
constexpr guint32 kRequestNameAlreadyOwner = 4;
constexpr int kBusCallTimeoutMs = 5000;

// Takes ownership of error, frees it, and returns its message; a null error gives "unknown error".
std::string takeMessage(GError* error) {
    std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return message;
}

// Calls a method of the bus daemon itself.
Result<GVariantPtr> callBus(GDBusConnection* connection, const char* method, GVariant* parameters,
                            const char* replyType) {
    GError* error = nullptr;
    // Blocks for up to kBusCallTimeoutMs. GDBus checks the reply against replyType, so a reply of
    // another shape comes back as an error; a floating parameters reference is consumed by the
    // call.
    GVariantPtr reply(g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, parameters,
                                                  G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE,
                                                  kBusCallTimeoutMs, nullptr, &error));
    if (!reply) return Error{std::string(method) + ": " + takeMessage(error)};
    return reply;
}

}  // namespace

struct DBusNotificationCenter::State {
    struct Observer {
        std::optional<std::string> name;  // absent: every name
        std::shared_ptr<Handler> handler;  // emptied on removal
    };
    struct Subscription {
        DBusSignalSubscription bus;
        std::map<ObserverId, Observer> observers;
    };

    GRef<GDBusConnection> connection;
    bool privateConnection = false;
    std::optional<std::string> ownedName;
    ObserverId nextObserverId = 0;
    // Keyed by receiver object (absent: all objects); one bus subscription each.
    std::map<std::optional<std::string>, Subscription> subscriptions;
    // This reverse index from observer id to subscription key lets removeObserver find the group
    // without scanning every subscription.
    std::map<ObserverId, std::optional<std::string>> objectByObserver;

    void dispatch(const std::optional<std::string>& object, const char* sender, GVariant* parameters);
};

namespace {

// What a GDBus subscription carries: the state (which may be gone by the
// time a late emission runs) and the object it was made for.
struct SubscriptionData {
    // The pointer is weak so that a callback running after the center is destroyed does nothing
    // instead of touching freed state.
    std::weak_ptr<DBusNotificationCenter::State> state;
    std::optional<std::string> object;
};

void onSignal(GDBusConnection*, const char* sender, const char*, const char*, const char*, GVariant* parameters,
              gpointer userData) {
    auto* data = static_cast<SubscriptionData*>(userData);
    if (auto state = data->state.lock()) state->dispatch(data->object, sender, parameters);
}

}  // namespace

void DBusNotificationCenter::State::dispatch(const std::optional<std::string>& object, const char* sender,
                                             GVariant* parameters) {
    auto decoded = decodeNotificationSignal(parameters);
    if (!decoded) {
        std::fprintf(stderr, "tralivo: dropped a malformed notification signal from %s: %s\n",
                     sender ? sender : "?", decoded.error().message.c_str());
        return;
    }
    // The group may have been removed after GDBus queued this signal; in that case nothing is
    // called.
    auto it = subscriptions.find(object);
    if (it == subscriptions.end()) return;
    // Handlers may add or remove observers; call a snapshot, skipping those
    // removed meanwhile.
    std::vector<std::shared_ptr<Handler>> handlers;
    for (auto& [id, observer] : it->second.observers)
        if (!observer.name || *observer.name == decoded->name) handlers.push_back(observer.handler);
    for (auto& handler : handlers) {
        // A handler emptied by removeObserver during an earlier call in this loop is skipped.
        if (!*handler) continue;
        // The copy keeps the callable alive even if it removes its own observer while it runs.
        Handler call = *handler;
        call(*decoded);
    }
}

Result<std::unique_ptr<DBusNotificationCenter>> DBusNotificationCenter::create(const Options& options) {
    // Only a well-known name can be requested; a unique name (the ':' form) is refused before any
    // connection is made.
    if (options.ownIdentifier &&
        (!g_dbus_is_name(options.ownIdentifier->c_str()) || g_dbus_is_unique_name(options.ownIdentifier->c_str())))
        return Error{"\"" + *options.ownIdentifier + "\" cannot be a bus name"};

    GError* error = nullptr;
    GRef<GDBusConnection> connection;
    // The shared connection is the process-wide one. The private one authenticates and registers
    // with the bus itself, so each center gets its own unique name.
    if (options.connection == Connection::SharedSession) {
        connection = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    } else {
        GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error));
        if (address) {
            connection = GRef<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
                address.get(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error));
        }
    }
    if (!connection) return Error{"cannot connect to the session bus: " + takeMessage(error)};

    auto state = std::make_shared<State>();
    state->connection = connection;
    state->privateConnection = options.connection == Connection::PrivateSession;
    std::unique_ptr<DBusNotificationCenter> center(new DBusNotificationCenter(state));
    center->uniqueName_ = g_dbus_connection_get_unique_name(connection.get());

    if (options.ownIdentifier) {
        auto reply = callBus(connection.get(), "RequestName",
                             g_variant_new("(su)", options.ownIdentifier->c_str(), kRequestNameDoNotQueue), "(u)");
        // If the RequestName call itself fails, create returns the error and the half-built center
        // is destroyed; ownedName is not yet set, so nothing is released.
        if (!reply) return reply.error();
        guint32 result;
        g_variant_get(reply->get(), "(u)", &result);
        // Any other reply leaves ownsName_ false; the center is still returned and works as a
        // plain client.
        center->ownsName_ = result == kRequestNamePrimaryOwner || result == kRequestNameAlreadyOwner;
        if (center->ownsName_) state->ownedName = options.ownIdentifier;
    }
    return center;
}

DBusNotificationCenter::DBusNotificationCenter(std::shared_ptr<State> state) : state_(std::move(state)) {}

DBusNotificationCenter::~DBusNotificationCenter() {
    state_->subscriptions.clear();
    GDBusConnection* connection = state_->connection.get();
    if (state_->ownedName) {
        auto reply = callBus(connection, "ReleaseName", g_variant_new("(s)", state_->ownedName->c_str()), "(u)");
        if (!reply) Log::write("notifications: " + reply.error().message);
    }
    GError* error = nullptr;
    // The flush pushes queued posts out before a private connection is closed, so signals emitted
    // just before destruction still leave the process.
    g_dbus_connection_flush_sync(connection, nullptr, &error);
    logGError("notifications: flushing the bus connection", error);
    if (state_->privateConnection) {
        g_dbus_connection_close_sync(connection, nullptr, &error);
        logGError("notifications: closing the bus connection", error);
    }
}

ObserverId DBusNotificationCenter::addObserver(const std::string& name, const std::string& object, Handler handler) {
    return addObserverImpl(name, object, std::move(handler));
}

ObserverId DBusNotificationCenter::addObserverForAllNames(const std::optional<std::string>& object, Handler handler) {
    return addObserverImpl(std::nullopt, object, std::move(handler));
}

ObserverId DBusNotificationCenter::addObserverImpl(std::optional<std::string> name, std::optional<std::string> object,
                                                   Handler handler) {
    // Ids start at 1 and only grow, so 0 is never handed out.
    ObserverId id = ++state_->nextObserverId;
    // The first observer for an object creates its group and the single bus subscription; later
    // observers for the same object only join that group.
    auto [it, inserted] = state_->subscriptions.try_emplace(object);
    State::Subscription& subscription = it->second;
    if (inserted) {
        GDBusConnection* connection = state_->connection.get();
        // Matches interface, member, path and arg0 equal to object (any arg0 when absent), from
        // any sender. GDBus owns the SubscriptionData and deletes it through the given destroy
        // function when the subscription ends.
        subscription.bus = DBusSignalSubscription(
            connection, g_dbus_connection_signal_subscribe(
                            connection, nullptr, kNotificationInterface, kNotificationSignal, kNotificationObjectPath,
                            object ? object->c_str() : nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onSignal,
                            new SubscriptionData{state_, object},
                            [](gpointer data) { delete static_cast<SubscriptionData*>(data); }));
    }
    // The Handler is kept behind a shared_ptr so that dispatch's snapshot and removeObserver act
    // on the same slot.
    subscription.observers.emplace(id, State::Observer{std::move(name), std::make_shared<Handler>(std::move(handler))});
    state_->objectByObserver.emplace(id, std::move(object));
    return id;
}

void DBusNotificationCenter::removeObserver(ObserverId id) {
    auto found = state_->objectByObserver.find(id);
    if (found == state_->objectByObserver.end()) return;
    // The key is looked up before the index entry is erased, because found->second is that key.
    // Unknown or already removed ids are ignored.
    auto it = state_->subscriptions.find(found->second);
    state_->objectByObserver.erase(found);
    if (it == state_->subscriptions.end()) return;
    auto observer = it->second.observers.find(id);
    if (observer != it->second.observers.end()) {
        *observer->second.handler = nullptr;
        it->second.observers.erase(observer);
    }
    // When the last observer of an object is removed, its group is erased together with its bus
    // subscription.
    if (it->second.observers.empty()) state_->subscriptions.erase(it);
}

bool DBusNotificationCenter::post(const Notification& notification) {
    auto body = encodeNotificationSignal(notification);
    if (!body) {
        std::fprintf(stderr, "tralivo: cannot post \"%s\": %s\n", notification.name.c_str(),
                     body.error().message.c_str());
        return false;
    }
    GError* error = nullptr;
    // A null destination broadcasts the signal to every matching subscription. The floating body
    // is consumed by the call.
    if (!g_dbus_connection_emit_signal(state_->connection.get(), nullptr, kNotificationObjectPath, kNotificationInterface,
                                       kNotificationSignal, *body, &error)) {
        std::fprintf(stderr, "tralivo: cannot post \"%s\": %s\n", notification.name.c_str(),
                     takeMessage(error).c_str());
        return false;
    }
    return true;
}

bool DBusNotificationCenter::sync() {
    // The bus daemon handles one connection's messages in order, so this reply comes back only
    // after the earlier posts and match rules have reached it.
    auto reply = callBus(state_->connection.get(), "GetId", nullptr, "(s)");
    if (!reply) Log::write("notifications: " + reply.error().message);
    return reply.ok();
}

Result<bool> isBusNameOwned(const std::string& busName) {
    // A malformed name is an error before any bus traffic; the query uses the shared session
    // connection.
    if (!g_dbus_is_name(busName.c_str())) return Error{"\"" + busName + "\" is not a bus name"};
    GError* error = nullptr;
    auto connection = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!connection) return Error{"cannot connect to the session bus: " + takeMessage(error)};
    auto reply = callBus(connection.get(), "NameHasOwner", g_variant_new("(s)", busName.c_str()), "(b)");
    if (!reply) return reply.error();
    gboolean owned;
    g_variant_get(reply->get(), "(b)", &owned);
    return static_cast<bool>(owned);
}

bool isSuiteApplicationRunningOnBus(const std::string& bundleIdentifier) {
    auto owned = isBusNameOwned(bundleIdentifier);
    // Both an error and an unowned name give false.
    return owned && *owned;
}

}  // namespace tralivo::native
