/*
 * Checks native::A11yBusPermission against the session's accessibility service, whose
 * org.a11y.Status IsEnabled property is flipped from a second connection through the standard
 * Properties.Set call. The fixture sets IsEnabled back to true when it is destroyed, so each test
 * starts with accessibility on. The last test builds a private peer-to-peer link on which no
 * accessibility service can answer, and checks that both queries report untrusted within five
 * seconds.
 */
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <string>

#include "platform/linux/a11y/A11yBusPermission.h"
#include "tests/integration/Waiting.h"

namespace tralivo {
namespace {

using testing::spinUntil;

// Another process of the session switching accessibility, as a settings panel would.
void setEnabledElsewhere(bool enabled) {
    // A fresh connection rather than the shared session singleton, with flags that authenticate as
    // a client and register with the bus, so the change comes from a separate peer.
    g_autoptr(GDBusConnection) other = g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    // A fatal assertion inside a void helper only leaves this helper; the calling test carries on.
    ASSERT_TRUE(other);
    // The timeout is 2000 ms; a null reply means the Set failed or timed out.
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        other, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(enabled)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    ASSERT_TRUE(reply);
}

class A11yBusPermissionTest : public ::testing::Test {
protected:
    // A destructor runs even when an assertion ended the test early, so a test that switched
    // accessibility off cannot leak that into the next one.
    ~A11yBusPermissionTest() override { setEnabledElsewhere(true); }  // the session's state for the next tests
    native::A11yBusPermission permission;
};

TEST_F(A11yBusPermissionTest, FollowsTheAccessibilitySwitchAndPromptTurnsItOn) {
    // This relies on the session starting with accessibility on, which the fixture destructor
    // keeps true between tests.
    EXPECT_TRUE(permission.isProcessTrusted());

    int changes = 0;
    permission.observePermissionChanges([&] { ++changes; });
    setEnabledElsewhere(false);
    // The notification is dispatched from the main context, so spinUntil has to iterate it until
    // the callback has run at least once.
    EXPECT_TRUE(spinUntil([&] { return changes >= 1; }));
    EXPECT_FALSE(permission.isProcessTrusted());

    int before = changes;
    // Prompting while off switches accessibility back on and reports trusted at once; the change
    // notification comes later, hence the comparison with the count taken before.
    EXPECT_TRUE(permission.isProcessTrustedWithPrompt());
    EXPECT_TRUE(permission.isProcessTrusted());
    EXPECT_TRUE(spinUntil([&] { return changes > before; }));
}

TEST_F(A11yBusPermissionTest, APromptWhenTrustedChangesNothing) {
    int changes = 0;
    permission.observePermissionChanges([&] { ++changes; });
    EXPECT_TRUE(permission.isProcessTrustedWithPrompt());
    // Let any signal that a needless Set would have caused arrive.
    g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
    // A 200 ms timer quits the loop; any change signal dispatched in that time would raise the
    // count above zero.
    g_timeout_add(200, [](gpointer l) { g_main_loop_quit(static_cast<GMainLoop*>(l)); return G_SOURCE_REMOVE; }, loop);
    g_main_loop_run(loop);
    EXPECT_EQ(changes, 0);
}

// No fixture here: the permission object is built on its own connection instead of the session
// bus.
TEST(A11yBusPermission, WithoutTheServiceItIsUntrustedAndSaysSoQuickly) {
    // A bus connection on which nothing answers for org.a11y.Bus: a private
    // peer-to-peer link to ourselves.
    g_autoptr(GDBusConnection) session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_TRUE(session);
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusServer) server = nullptr;
    g_autofree gchar* guid = g_dbus_generate_guid();
    g_autofree gchar* dir = g_dir_make_tmp("tralivo-p2p-XXXXXX", nullptr);
    std::string address = std::string("unix:dir=") + dir;
    // With unix:dir= the server picks its own socket name inside the temporary directory.
    server = g_dbus_server_new_sync(address.c_str(), G_DBUS_SERVER_FLAGS_NONE, guid, nullptr, nullptr, &error);
    ASSERT_TRUE(server) << error->message;
    GDBusConnection* accepted = nullptr;
    // The handler keeps a reference to the server side of the link; returning TRUE claims the
    // connection.
    g_signal_connect(server, "new-connection",
                     G_CALLBACK(+[](GDBusServer*, GDBusConnection* c, gpointer out) -> gboolean {
                         *static_cast<GDBusConnection**>(out) = G_DBUS_CONNECTION(g_object_ref(c));
                         return TRUE;
                     }),
                     &accepted);
    g_dbus_server_start(server);
    GDBusConnection* client = nullptr;
    // Both ends are only filled in once the main context has dispatched their callbacks, which the
    // spinUntil below drives.
    g_dbus_connection_new_for_address(
        g_dbus_server_get_client_address(server), G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr, nullptr,
        +[](GObject*, GAsyncResult* result, gpointer out) {
            *static_cast<GDBusConnection**>(out) = g_dbus_connection_new_for_address_finish(result, nullptr);
        },
        &client);
    ASSERT_TRUE(spinUntil([&] { return client && accepted; }));
    {
        // No message bus sits behind this peer link, so nothing answers for org.a11y.Bus.
        native::A11yBusPermission isolated(client);
        gint64 start = g_get_monotonic_time();
        EXPECT_FALSE(isolated.isProcessTrusted());
        EXPECT_FALSE(isolated.isProcessTrustedWithPrompt());
        // Elapsed time is in microseconds; both calls together must finish in under five seconds.
        EXPECT_LT(g_get_monotonic_time() - start, 5 * G_USEC_PER_SEC);
    }
    // The server is stopped before the two connections are dropped and the temporary directory is
    // removed.
    g_dbus_server_stop(server);
    g_object_unref(client);
    g_object_unref(accepted);
    g_rmdir(dir);
}

}  // namespace
}  // namespace tralivo
