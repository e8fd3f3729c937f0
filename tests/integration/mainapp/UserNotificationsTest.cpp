// User notifications against a notification server of our own on the
// session bus: what it is asked to show, and how its answers come back.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/notify/LibnotifyUserNotifications.h"
#include "tests/integration/Waiting.h"
#include "tests/integration/mainapp/FakeBusService.h"

namespace tralivo {
namespace {

using testing::spinUntil;
using Kind = UserNotificationResponse::Kind;

constexpr const char* kNotificationsXml = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
  </method>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface></node>)";

struct Shown {
    guint32 id = 0;
    guint32 replaces = 0;
    std::string summary, body;
    std::vector<std::string> actions;  // key, label, key, label…
    std::optional<std::string> soundName;
    std::optional<std::string> desktopEntry;
};

// A notification server that records what it is asked and answers as the
// user would when told to.
class FakeNotificationServer {
public:
    bool ready() const { return service_.ready(); }

    std::vector<Shown> shown() {
        std::lock_guard lock(mutex_);
        return shown_;
    }
    std::vector<guint32> closeRequests() {
        std::lock_guard lock(mutex_);
        return closeRequests_;
    }
    void invoke(guint32 id, const std::string& key) {
        service_.emitSignal("ActionInvoked", g_variant_new("(us)", id, key.c_str()));
    }
    void closed(guint32 id, guint32 reason) { service_.emitSignal("NotificationClosed", g_variant_new("(uu)", id, reason)); }

    // Waits until every signal sent so far has been handled on the main
    // thread: the server's signals reach it in order on one connection, so
    // once a marker sent last arrives, the ones before it have too.
    bool settle() {
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        bool arrived = false;
        guint id = g_dbus_connection_signal_subscribe(
            bus, nullptr, "org.freedesktop.Notifications", "ActionInvoked", "/org/freedesktop/Notifications",
            nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
               gpointer data) {
                const char* key = nullptr;
                g_variant_get(parameters, "(u&s)", nullptr, &key);
                if (std::string(key) == "settle") *static_cast<bool*>(data) = true;
            },
            &arrived, nullptr);
        invoke(G_MAXUINT32, "settle");  // an id no notification has
        bool ok = testing::spinUntil([&] { return arrived; });
        g_dbus_connection_signal_unsubscribe(bus, id);
        g_object_unref(bus);
        return ok;
    }

private:
    void answer(GDBusMethodInvocation* invocation, const std::string& method, GVariant* parameters) {
        if (method == "GetCapabilities") {
            const char* caps[] = {"actions", "body", "sound", nullptr};
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
        } else if (method == "GetServerInformation") {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "tests", "1", "1.2"));
        } else if (method == "CloseNotification") {
            guint32 id = 0;
            g_variant_get(parameters, "(u)", &id);
            {
                std::lock_guard lock(mutex_);
                closeRequests_.push_back(id);
            }
            g_dbus_method_invocation_return_value(invocation, nullptr);
            closed(id, 3);
        } else if (method == "Notify") {
            Shown s;
            const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
            GVariantIter* actions = nullptr;
            GVariant* hints = nullptr;
            gint32 timeout = 0;
            g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &s.replaces, &icon, &summary, &body, &actions,
                          &hints, &timeout);
            s.summary = summary;
            s.body = body;
            const char* a = nullptr;
            while (g_variant_iter_next(actions, "&s", &a)) s.actions.push_back(a);
            g_variant_iter_free(actions);
            const char* text = nullptr;
            if (g_variant_lookup(hints, "sound-name", "&s", &text)) s.soundName = text;
            if (g_variant_lookup(hints, "desktop-entry", "&s", &text)) s.desktopEntry = text;
            g_variant_unref(hints);
            {
                std::lock_guard lock(mutex_);
                s.id = s.replaces ? s.replaces : ++lastId_;
                shown_.push_back(s);
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", s.id));
        } else {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no");
        }
    }

    std::mutex mutex_;
    std::vector<Shown> shown_;
    std::vector<guint32> closeRequests_;
    guint32 lastId_ = 40;
    testing::FakeBusService service_{"org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                     kNotificationsXml, [this](GDBusMethodInvocation* i, const std::string& m,
                                                               GVariant* p) { answer(i, m, p); }};
};

UserNotificationContent wordOfTheWeek() {
    UserNotificationContent c;
    c.title = "serendipity";
    c.subtitle = "Word of the week (English)";
    c.actionButtonTitle = "More";
    c.otherButtonTitle = "Display";
    c.additionalActions = {{"PREFERENCES", "Update your preferences"}, {"CLOSE", "Close"}};
    return c;
}

class UserNotificationsTest : public ::testing::Test {
protected:
    // libnotify keeps one connection to the server for the whole process and
    // learns that a server of an earlier test has given way to this one from
    // the bus, on the main loop.
    UserNotificationsTest() { EXPECT_TRUE(server.ready() && server.settle()); }

    // Delivers and waits until the server has it; its id.
    guint32 deliver(const UserNotificationContent& content = wordOfTheWeek()) {
        size_t before = server.shown().size();
        EXPECT_TRUE(notifications.deliver(content, [this](const UserNotificationResponse& r) { responses.push_back(r); }));
        EXPECT_TRUE(spinUntil([&] { return server.shown().size() > before; }));
        return server.shown().empty() ? 0 : server.shown().back().id;
    }

    FakeNotificationServer server;
    native::LibnotifyUserNotifications notifications{"Tralivo", "tralivo"};
    std::vector<UserNotificationResponse> responses;
};

TEST_F(UserNotificationsTest, ShowsTitleSubtitleButtonsAndFurtherActions) {
    ASSERT_TRUE(server.ready());
    deliver();
    Shown s = server.shown().back();
    EXPECT_EQ(s.summary, "serendipity");
    EXPECT_EQ(s.body, "Word of the week (English)");
    EXPECT_EQ(s.actions, (std::vector<std::string>{"default", "Open", "action-button", "More", "other-button", "Display",
                                                   "additional:PREFERENCES", "Update your preferences",
                                                   "additional:CLOSE", "Close"}));
    EXPECT_EQ(s.soundName, "message-new-instant");
    EXPECT_EQ(s.desktopEntry, "tralivo");
    EXPECT_EQ(s.replaces, 0u);
}

TEST_F(UserNotificationsTest, EachAnswerReachesTheHandlerOnceAndOnlyTheUsersClosingCounts) {
    ASSERT_TRUE(server.ready());
    struct Case {
        const char* name;
        std::optional<std::string> action;  // else closed with the reason
        guint32 reason;
        std::optional<UserNotificationResponse> expected;
    };
    const Case cases[] = {
        {"clicked", "default", 0, UserNotificationResponse{Kind::contentsClicked, ""}},
        {"main button", "action-button", 0, UserNotificationResponse{Kind::actionButton, ""}},
        {"other button", "other-button", 0, UserNotificationResponse{Kind::dismissed, ""}},
        {"further action", "additional:PREFERENCES", 0, UserNotificationResponse{Kind::additionalAction, "PREFERENCES"}},
        {"closed by the user", std::nullopt, 2, UserNotificationResponse{Kind::dismissed, ""}},
        {"expired", std::nullopt, 1, std::nullopt},
        {"closed by the server", std::nullopt, 3, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        responses.clear();
        notifications.removeDelivered();  // each case starts afresh (not a replacement)
        guint32 id = deliver();
        if (c.action)
            server.invoke(id, *c.action);
        else
            server.closed(id, c.reason);
        // The server closes a notification once answered: no second answer.
        server.invoke(id, "action-button");
        server.closed(id, 2);
        ASSERT_TRUE(server.settle());
        ASSERT_EQ(responses.size(), c.expected ? 1u : 0u);
        // Closed by then: nothing left to withdraw.
        notifications.removeDelivered();
        if (c.expected) {
            EXPECT_EQ(responses[0].kind, c.expected->kind);
            EXPECT_EQ(responses[0].actionIdentifier, c.expected->actionIdentifier);
        }
    }
    // Every one was closed by the server: none was withdrawn again.
    EXPECT_TRUE(server.closeRequests().empty());
}

TEST_F(UserNotificationsTest, AnAnsweredNotificationTheServerKeepsCanStillBeWithdrawn) {
    guint32 id = deliver();
    server.invoke(id, "additional:CLOSE");
    ASSERT_TRUE(server.settle());
    ASSERT_EQ(responses.size(), 1u);
    notifications.removeDelivered();
    ASSERT_TRUE(spinUntil([&] { return server.closeRequests() == std::vector<guint32>{id}; }));
    ASSERT_TRUE(server.settle());
    EXPECT_EQ(responses.size(), 1u);
}

TEST_F(UserNotificationsTest, ANewNotificationReplacesTheOneShownAndWithdrawingClosesIt) {
    ASSERT_TRUE(server.ready());
    guint32 first = deliver();
    UserNotificationContent second = wordOfTheWeek();
    second.title = "petrichor";
    second.playsDefaultSound = false;
    second.additionalActions.clear();
    guint32 replacing = deliver(second);
    Shown s = server.shown().back();
    EXPECT_EQ(s.replaces, first);
    EXPECT_EQ(replacing, first);
    EXPECT_EQ(s.summary, "petrichor");
    EXPECT_FALSE(s.soundName);
    EXPECT_EQ(s.actions.size(), 6u);

    // Withdrawn: the server is told, and neither its closing (reason 3) nor
    // a late action gives an answer.
    notifications.removeDelivered();
    ASSERT_TRUE(spinUntil([&] { return server.closeRequests() == std::vector<guint32>{first}; }));
    server.invoke(first, "action-button");
    ASSERT_TRUE(server.settle());
    EXPECT_TRUE(responses.empty());
}

TEST(UserNotificationsWithoutServer, DeliveringFailsWhenNoServerTakesIt) {
    native::LibnotifyUserNotifications notifications{"Tralivo", "tralivo"};
    bool answered = false;
    EXPECT_FALSE(notifications.deliver(wordOfTheWeek(), [&](const UserNotificationResponse&) { answered = true; }));
    notifications.removeDelivered();
    EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace tralivo
