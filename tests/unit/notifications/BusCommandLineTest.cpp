/*
 * Tests the bus tool's command-line front end. addDataArgument turns one "key[:type]=value"
 * argument into a typed payload entry. parseBusCommandLine turns an argument list into a post or
 * watch command. notificationJsonLine prints a notification as one JSON object. The parsers return
 * results that test false on failure and carry an error message, so the bad cases only need to
 * check for false.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/notifications/BusCommandLine.h"

namespace tralivo {
namespace {

// The argument is split at its first '=', so "text=a=b" keeps "a=b" as the value. A suffix after
// the last colon before it names the type, so "a:b:str=c" gives key "a:b", while "a:b=c" fails on
// the unknown type "b".
TEST(BusCommandLine, DataArgumentsKeepTheirTypes) {
    struct Case {
        const char* argument;
        const char* key;
        Value value;
    };
    const Case cases[] = {
        {"text=a=b", "text", Value("a=b")},
        {"empty=", "empty", Value("")},
        {"n:int=-5", "n", Value(-5)},
        {"r:real=0.25", "r", Value(0.25)},
        {"b:bool=false", "b", Value(false)},
        {"d:date=2026-01-02T03:04:05.5Z", "d", Value(Date::parseIso8601("2026-01-02T03:04:05.5Z").value())},
        {"bytes:data=AAEC", "bytes", Value(Data{{0, 1, 2}})},
        {"list:json=[1,\"x\",{\"$date\":\"2026-01-02T03:04:05Z\"}]", "list",
         Value(Array{1, "x", Date::parseIso8601("2026-01-02T03:04:05Z").value()})},
        {"a:b:str=c", "a:b", Value("c")},
    };
    for (const Case& c : cases) {
        Dictionary payload;
        auto added = addDataArgument(c.argument, payload);
        ASSERT_TRUE(added) << c.argument << ": " << added.error().message;
        EXPECT_EQ(payload, (Dictionary{{c.key, c.value}})) << c.argument;
    }
    // Rejected cases: no '=', an empty key, an unknown type, an empty or partly numeric integer, a
    // 20-digit integer too large to hold, a non-numeric real, "yes" as a bool, an unparseable
    // date, bad data, and truncated JSON.
    for (const char* bad : {"novalue", "=x", "a:b=c", "n:int=", "n:int=5x", "n:int=99999999999999999999",
                            "r:real=x", "b:bool=yes", "d:date=tomorrow", "x:data=!!", "j:json={"}) {
        Dictionary payload;
        EXPECT_FALSE(addDataArgument(bad, payload)) << bad;
    }
}

TEST(BusCommandLine, CommandsAndTheirErrors) {
    // post takes exactly one name and needs --object; each --data adds one typed entry to
    // userInfo.
    auto post = parseBusCommandLine({"post", "goToParameters", "--object", "com.x", "--data", "k=v"});
    ASSERT_TRUE(post);
    const Notification& n = std::get<BusPostCommand>(*post).notification;
    EXPECT_EQ(n.name, "goToParameters");
    EXPECT_EQ(n.object, "com.x");
    EXPECT_EQ(n.userInfo, (Dictionary{{"k", "v"}}));

    // Without --data, userInfo stays nullopt; --empty-payload gives an empty dictionary instead,
    // and the two stay distinct.
    auto bare = parseBusCommandLine({"post", "bringToFront", "--object", "com.x"});
    ASSERT_TRUE(bare);
    EXPECT_EQ(std::get<BusPostCommand>(*bare).notification.userInfo, std::nullopt);
    auto empty = parseBusCommandLine({"post", "bringToFront", "--object", "com.x", "--empty-payload"});
    ASSERT_TRUE(empty);
    EXPECT_EQ(std::get<BusPostCommand>(*empty).notification.userInfo, Dictionary{});

    auto watchAll = parseBusCommandLine({"watch"});
    ASSERT_TRUE(watchAll);
    EXPECT_EQ(std::get<BusWatchCommand>(*watchAll).object, std::nullopt);

    // Rejected in order: nothing, an unknown verb, post with no name, post with no --object,
    // --object with no value, two names, watch with --data, and watch with a positional argument.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"frob"},
        {"post", "--object", "com.x"},
        {"post", "name"},
        {"post", "name", "--object"},
        {"post", "one", "two", "--object", "com.x"},
        {"watch", "--data", "k=v"},
        {"watch", "extra"},
    };
    for (const auto& args : bad) EXPECT_FALSE(parseBusCommandLine(args)) << ::testing::PrintToString(args);
}

TEST(BusCommandLine, JsonLineTellsNoPayloadFromEmptyAndTagsDates) {
    auto parse = [](const Notification& n) { return nlohmann::json::parse(notificationJsonLine(n)); };
    EXPECT_TRUE(parse({"n", "o", std::nullopt})["payload"].is_null());
    EXPECT_EQ(parse({"n", "o", Dictionary{}})["payload"], nlohmann::json::object());

    // Array{1, 2.0} checks that an integer and a real keep their types through the JSON line;
    // fromTypedJson reads the tagged date back into an equal Value.
    Dictionary payload{{"when", Date{1.5}}, {"ints", Array{1, 2.0}}};
    auto line = parse({"n", "o", payload});
    EXPECT_EQ(line["name"], "n");
    EXPECT_EQ(line["object"], "o");
    EXPECT_EQ(fromTypedJson(line["payload"]), Value(payload));
}

}  // namespace
}  // namespace tralivo
