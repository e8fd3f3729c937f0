#include "platform/linux/gtk/PortalAppearance.h"

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/core/GLibPtr.h"
#include "platform/linux/gtk/GtkDesktop.h"

namespace tralivo::native {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";
// A portal that is there answers at once; one that is starting gets a moment.
constexpr int kPortalTimeoutMs = 2000;

enum ColourScheme : guint32 { noPreference = 0, preferDark = 1, preferLight = 2 };

// The setting's value, however deeply the portal wrapped it (Read wraps it
// once more than ReadOne).
std::optional<guint32> colourSchemeOf(GVariant* value) {
    GVariantPtr held(value ? g_variant_ref(value) : nullptr);
    while (held && g_variant_is_of_type(held.get(), G_VARIANT_TYPE_VARIANT))
        held.reset(g_variant_get_variant(held.get()));
    if (!held || !g_variant_is_of_type(held.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
    return g_variant_get_uint32(held.get());
}

}  // namespace

struct PortalAppearance::Impl {
    GRef<GDBusConnection> bus;
    // The portal's colour scheme; nothing while no portal has given one.
    std::optional<guint32> scheme;
    DBusSignalSubscription portalSignal;
    std::vector<GSignalConnection> gtkSignals;
    std::vector<std::function<void()>> handlers;

    // ReadOne, or Read on portals older than it.
    std::optional<guint32> readPortal() {
        for (const char* method : {"ReadOne", "Read"}) {
            GError* error = nullptr;
            GVariantPtr reply(g_dbus_connection_call_sync(bus.get(), kPortalName, kPortalPath, kSettingsInterface,
                                                          method, g_variant_new("(ss)", kNamespace, kKey),
                                                          G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
                                                          kPortalTimeoutMs, nullptr, &error));
            if (reply) {
                GVariantPtr value(g_variant_get_child_value(reply.get(), 0));
                return colourSchemeOf(value.get());
            }
            bool older = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
            logGError(std::string("appearance: no settings portal (") + method + ")", error);
            if (!older) break;
        }
        return std::nullopt;
    }

    void changed() {
        // A handler may add another: call the ones there are now.
        auto current = handlers;
        for (auto& h : current) h();
    }

    static void onSettingChanged(GDBusConnection*, const char*, const char*, const char*, const char*,
                                 GVariant* parameters, gpointer data) {
        auto impl = static_cast<std::weak_ptr<Impl>*>(data)->lock();
        if (!impl || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
        const char* ns = nullptr;
        const char* key = nullptr;
        GVariantPtr value;
        {
            GVariant* raw = nullptr;
            g_variant_get(parameters, "(&s&sv)", &ns, &key, &raw);
            value.reset(raw);
        }
        if (std::string(ns) != kNamespace || std::string(key) != kKey) return;
        impl->scheme = colourSchemeOf(value.get());
        impl->changed();
    }

    static void onGtkSetting(GObject*, GParamSpec*, gpointer data) { static_cast<Impl*>(data)->changed(); }
};

PortalAppearance::PortalAppearance() : impl_(std::make_shared<Impl>()) {
    GError* error = nullptr;
    impl_->bus = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    logGError("appearance: no session bus", error);
    if (impl_->bus) {
        // Subscribed first, also when no portal runs yet (one started later
        // announces its changes): the bus learns who owns the portal's name
        // before the reading below returns, so no change after it is lost.
        guint id = g_dbus_connection_signal_subscribe(
            impl_->bus.get(), kPortalName, kSettingsInterface, "SettingChanged", kPortalPath, kNamespace,
            G_DBUS_SIGNAL_FLAGS_NONE, Impl::onSettingChanged, new std::weak_ptr<Impl>(impl_),
            [](gpointer p) { delete static_cast<std::weak_ptr<Impl>*>(p); });
        impl_->portalSignal = DBusSignalSubscription(impl_->bus.get(), id);
        impl_->scheme = impl_->readPortal();
    }
    if (GtkSettings* settings = gtk_settings_get_default()) {
        for (const char* property : {"notify::gtk-application-prefer-dark-theme", "notify::gtk-theme-name"})
            impl_->gtkSignals.emplace_back(settings,
                                           g_signal_connect(settings, property, G_CALLBACK(Impl::onGtkSetting),
                                                            impl_.get()));
    }
}

PortalAppearance::~PortalAppearance() = default;

bool PortalAppearance::isDarkMode() {
    if (impl_->scheme == preferDark) return true;
    if (impl_->scheme == preferLight) return false;
    return gtkThemePrefersDark();
}

void PortalAppearance::observeChanges(std::function<void()> handler) {
    if (handler) impl_->handlers.push_back(std::move(handler));
}

}  // namespace tralivo::native
