/*
 * Tests the D-Bus notification center across processes on the session bus. A notification posted
 * here must reach a watcher run from the project's bus tool, which prints each notification as a
 * JSON line and reports malformed signals on stderr. In the other direction, notifications sent
 * from the tool or from gdbus must reach only the matching observers here. Every child is a Child,
 * whose waits keep this process's main context turning under a deadline that only guards against a
 * hang. Further tests cover owning the program's bus name, refusing text D-Bus cannot carry, and
 * removing one observer of several.
 */
#include <gtest/gtest.h>

#include "tests/integration/ChildProcess.h"
#include "tests/integration/Waiting.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/bus/BusCodec.h"
#include "platform/linux/bus/DBusNotificationCenter.h"

namespace tralivo {
namespace {

using native::DBusNotificationCenter;

// Deadlines below only guard against a hang; no behaviour waits on them.
constexpr int kDeadlineMs = 5000;

using testing::spinUntil;

// The bus tool and gdbus as further processes. While one runs, this process's
// main context keeps turning, so that its own bus traffic is served.
class Child : public testing::ChildProcess {
public:
    using ChildProcess::ChildProcess;
    // Reads are bounded by kDeadlineMs; the tests treat an empty optional as a failure.
    std::optional<std::string> stdoutLine() { return ChildProcess::stdoutLine(std::chrono::milliseconds(kDeadlineMs)); }
    std::optional<std::string> stderrLine() { return ChildProcess::stderrLine(std::chrono::milliseconds(kDeadlineMs)); }
    // The exit status (SIGTERM first when asked); -1 for a signal or a hang.
    int finish(bool terminate = false) {
        // SIGTERM is sent first only when asked. The wait then turns the main context without
        // blocking on each round, so bus traffic this process must serve goes on meanwhile.
        if (terminate) signal(SIGTERM);
        int status = wait(std::chrono::milliseconds(kDeadlineMs), [] { g_main_context_iteration(nullptr, FALSE); });
        // Statuses above 127 are mapped to -1, so only a plain exit code from 0 to 127 comes back.
        return status > 127 ? -1 : status;
    }
};

// The tool's path comes from the build as TRALIVO_BUS_TOOL. The two identifiers below serve as
// distinct notification objects.
const std::string kTool = TRALIVO_BUS_TOOL;
const std::string kReceiver = "com.quenbrook.TralivoContext.Tralivo-Quick-Search";
const std::string kOther = "com.quenbrook.TralivoContext.macosapp.helper";

// A watcher in another process, subscribed once it has said so.
std::unique_ptr<Child> startWatcher(std::vector<std::string> extra = {}) {
    // Extra arguments are passed on after "watch".
    std::vector<std::string> argv = {kTool, "watch"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto child = std::make_unique<Child>(argv);
    // The watcher announces on stderr that it is watching. Returning only after that line means
    // later posts do not race its subscription.
    auto ready = child->stderrLine();
    EXPECT_TRUE(ready && ready->starts_with("tralivo-bus: watching")) << ready.value_or("(nothing)");
    return child;
}

std::unique_ptr<DBusNotificationCenter> makeCenter(DBusNotificationCenter::Options options = {}) {
    // A failed create gives a null pointer and puts the error's message into the failed
    // expectation.
    auto center = DBusNotificationCenter::create(options);
    EXPECT_TRUE(center) << (center ? "" : center.error().message);
    return center ? std::move(*center) : nullptr;
}

Dictionary everyValueType() {
    // One entry for each value kind, with edge values: non-ASCII text, an empty string, -(2^53 +
    // 1), which a double cannot hold exactly, a whole-valued real, a date with a fraction, bytes
    // including 0 and 255, empty array and dictionary, and a nested "$date" key whose value is no
    // date.
    return Dictionary{
        {"string", "Grüße, 世界"},
        {"empty", ""},
        {"integer", -9'007'199'254'740'993LL},
        {"real", 0.1},
        {"wholeReal", 2.0},
        {"true", true},
        {"false", false},
        {"date", Date{1'800'000'000.125}},
        {"data", Data{{0, 255, 10, 13}}},
        {"array", Array{1, "two", Array{}, Date{0.5}}},
        {"dictionary", Dictionary{{"nested", Dictionary{{"$date", "not a date"}}}, {"empty", Dictionary{}}}},
    };
}

TEST(DBusNotifications, PayloadOfEveryTypeReachesAnotherProcessIntact) {
    auto center = makeCenter();
    ASSERT_TRUE(center);
    auto watcher = startWatcher({"--object", kReceiver});

    // Three posts in order: a payload of every type, a null payload and an empty dictionary. The
    // watcher must print them in the same order, keeping null and {} apart.
    ASSERT_TRUE(center->post({"mainApplicationReplaceText", kReceiver, everyValueType()}));
    ASSERT_TRUE(center->post({"bringToFront", kReceiver, std::nullopt}));
    ASSERT_TRUE(center->post({"triggerStorageChange", kReceiver, Dictionary{}}));

    auto first = watcher->stdoutLine();
    ASSERT_TRUE(first);
    auto json = nlohmann::json::parse(*first);
    EXPECT_EQ(json["name"], "mainApplicationReplaceText");
    EXPECT_EQ(json["object"], kReceiver);
    // The first payload is read back through fromTypedJson and must equal the original; the two
    // short lines must match exactly as text.
    EXPECT_EQ(fromTypedJson(json["payload"]), Value(everyValueType()));
    EXPECT_EQ(watcher->stdoutLine(), R"({"name":"bringToFront","object":")" + kReceiver + R"(","payload":null})");
    EXPECT_EQ(watcher->stdoutLine(), R"({"name":"triggerStorageChange","object":")" + kReceiver + R"(","payload":{}})");
    // The watcher is stopped with SIGTERM and must still exit with status 0.
    EXPECT_EQ(watcher->finish(/*terminate=*/true), 0);
}

TEST(DBusNotifications, ObserverSeesOnlyItsOwnNameAndObjectFromAnotherProcess) {
    auto center = makeCenter();
    ASSERT_TRUE(center);
    std::vector<Notification> seen;
    center->addObserver("mainApplicationReplaceText", kReceiver, [&](const Notification& n) { seen.push_back(n); });
    // The observer is in place, and sync has succeeded, before any poster starts.
    ASSERT_TRUE(center->sync());

    // Posted in this order by one process, so a leak would arrive first.
    for (const std::vector<std::string>& post : std::vector<std::vector<std::string>>{
             {"mainApplicationReplaceText", "--object", kOther, "--data", "text=for the helper"},
             {"bringToFront", "--object", kReceiver},
             {"mainApplicationReplaceText", "--object", kReceiver, "--data", "text=Hola", "--data", "n:int=3",
              "--data", "when:date=2026-03-04T05:06:07.5Z"},
         }) {
        std::vector<std::string> argv = {kTool, "post"};
        argv.insert(argv.end(), post.begin(), post.end());
        // Each poster must exit with 0 before the next one starts, so the three posts leave in the
        // listed order. Typed data such as n:int=3 must arrive as an integer.
        Child poster(argv);
        ASSERT_EQ(poster.finish(), 0) << poster.stderrLine().value_or("");
    }
    // The non-matching posts went out first and would have arrived first. So exactly one entry,
    // for the receiver, shows that none leaked; the result of the wait itself is ignored.
    spinUntil([&] { return !seen.empty(); });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].object, kReceiver);
    EXPECT_EQ(seen[0].userInfo,
              (Dictionary{{"text", "Hola"}, {"n", 3}, {"when", Date::parseIso8601("2026-03-04T05:06:07.5Z").value()}}));
}

TEST(DBusNotifications, MalformedSignalsAreDroppedWithADiagnosticAndTheWatcherGoesOn) {
    auto center = makeCenter();
    ASSERT_TRUE(center);
    auto watcher = startWatcher();

    // Raw signals are emitted with gdbus on the notification object path and interface, so the
    // bodies do not pass through the center's own encoding.
    auto emit = [](std::vector<std::string> body) {
        std::vector<std::string> argv = {"gdbus", "emit", "--session", "--object-path",
                                         native::kNotificationObjectPath, "--signal",
                                         std::string(native::kNotificationInterface) + "." + native::kNotificationSignal};
        argv.insert(argv.end(), body.begin(), body.end());
        Child gdbus(argv);
        ASSERT_EQ(gdbus.finish(), 0);
    };
    // In order: a body holding only the object, a payload entry that is a tuple, payload entries
    // with the flag false, and integers of three widths. Only the last is well formed.
    emit({"'" + kReceiver + "'"});
    emit({"'" + kReceiver + "'", "'n'", "true", "{'k': <(1, 2)>}"});
    emit({"'" + kReceiver + "'", "'n'", "false", "{'stray': <1>}"});
    // Integers of other widths are still integers.
    emit({"'" + kReceiver + "'", "'widths'", "true", "{'i': <int32 -7>, 'u': <uint32 7>, 'y': <byte 0x07>}"});
    ASSERT_TRUE(center->post({"after", kReceiver, std::nullopt}));

    // Each of the three malformed signals must give one stderr line naming its reason, in the
    // order they were emitted.
    for (const char* reason : {"signature (s), expected (ssba{sv})", "entry \"k\": unsupported type (ii)",
                               "payload entries without the payload flag"}) {
        auto line = watcher->stderrLine();
        ASSERT_TRUE(line);
        EXPECT_TRUE(line->starts_with("tralivo: dropped a malformed notification signal from ")) << *line;
        EXPECT_NE(line->find(reason), std::string::npos) << *line;
    }
    // On stdout the widths signal comes first, with all three values as plain integers. The
    // "after" post follows, showing that the watcher went on after the drops.
    auto widths = nlohmann::json::parse(watcher->stdoutLine().value_or("null"));
    EXPECT_EQ(widths["payload"], (nlohmann::json{{"i", -7}, {"u", 7}, {"y", 7}}));
    EXPECT_EQ(nlohmann::json::parse(watcher->stdoutLine().value_or("null"))["name"], "after");
    EXPECT_EQ(watcher->finish(/*terminate=*/true), 0);
}

TEST(DBusNotifications, OwnIdentifierIsTheBusNameThatSaysTheProgramRuns) {
    const std::string id = "com.quenbrook.TralivoContext.macosapp";
    EXPECT_FALSE(native::isSuiteApplicationRunningOnBus(id));
    {
        // Two centers with the same identifier on private session connections. The first owns the
        // name and makes the program count as running. The second is still created but must not
        // own the name.
        auto main = makeCenter({.ownIdentifier = id, .connection = DBusNotificationCenter::Connection::PrivateSession});
        ASSERT_TRUE(main);
        EXPECT_TRUE(main->ownsName());
        EXPECT_TRUE(native::isSuiteApplicationRunningOnBus(id));

        auto second = makeCenter({.ownIdentifier = id, .connection = DBusNotificationCenter::Connection::PrivateSession});
        ASSERT_TRUE(second);
        EXPECT_FALSE(second->ownsName());
    }
    // Leaving the block destroys both centers, and the name counts as not running again. A unique
    // connection name such as ":1.5" is refused as an identifier.
    EXPECT_FALSE(native::isSuiteApplicationRunningOnBus(id));
    EXPECT_FALSE(DBusNotificationCenter::create({.ownIdentifier = ":1.5"}));
    EXPECT_FALSE(native::isBusNameOwned("not a name"));
}

TEST(DBusNotifications, PostingTextDBusCannotCarryIsRefusedNotMangled) {
    auto center = makeCenter();
    ASSERT_TRUE(center);
    // D-Bus strings must be valid UTF-8 without NUL. Post must fail for a 0xff byte, for a NUL
    // kept by the explicit length 10, and for a key ending in a lone 0xc3 lead byte.
    EXPECT_FALSE(center->post({"n", kReceiver, Dictionary{{"text", std::string("bad \xff byte")}}}));
    EXPECT_FALSE(center->post({"n", kReceiver, Dictionary{{"text", std::string("nul\0inside", 10)}}}));
    EXPECT_FALSE(center->post({"n", kReceiver, Dictionary{{std::string("key\xc3"), 1}}}));
}

TEST(DBusNotifications, RemovedObserverIsNotCalledAndOthersOnTheSameObjectAre) {
    auto center = makeCenter();
    ASSERT_TRUE(center);
    int removedCalls = 0, keptCalls = 0;
    ObserverId removed = center->addObserver("terminateApp", kReceiver, [&](const Notification&) { ++removedCalls; });
    center->addObserver("terminateApp", kReceiver, [&](const Notification&) { ++keptCalls; });
    ASSERT_TRUE(center->sync());
    // The observer is removed after sync and before the post, so only the kept observer on the
    // same name and object may run.
    center->removeObserver(removed);
    ASSERT_TRUE(center->post({"terminateApp", kReceiver, std::nullopt}));
    // The result of the wait is ignored; the counts checked next must show exactly one call to the
    // kept observer and none to the removed one.
    spinUntil([&] { return keptCalls > 0; });
    EXPECT_EQ(keptCalls, 1);
    EXPECT_EQ(removedCalls, 0);
}

}  // namespace
}  // namespace tralivo
