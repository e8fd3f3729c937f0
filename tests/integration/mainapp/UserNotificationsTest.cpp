// User notifications against a notification server of our own on the
// session bus: what it is asked to show, and how its answers come back.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/notify/LibnotifyUserNotifications.h"
#include "tests/integration/Waiting.h"
#include "tests/integration/mainapp/FakeNotificationServer.h"

namespace tralivo {
namespace {

using testing::spinUntil;
using Kind = UserNotificationResponse::Kind;

using Shown = testing::FakeNotificationServer::Shown;
using testing::FakeNotificationServer;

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
            server.invokeAction(id, *c.action);
        else
            server.closed(id, c.reason);
        // The server closes a notification once answered: no second answer.
        server.invokeAction(id, "action-button");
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
    server.invokeAction(id, "additional:CLOSE");
    ASSERT_TRUE(server.settle());
    ASSERT_EQ(responses.size(), 1u);
    notifications.removeDelivered();
    ASSERT_TRUE(spinUntil([&] { return server.closeRequests() == std::vector<std::uint32_t>{id}; }));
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
    ASSERT_TRUE(spinUntil([&] { return server.closeRequests() == std::vector<std::uint32_t>{first}; }));
    server.invokeAction(first, "action-button");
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
