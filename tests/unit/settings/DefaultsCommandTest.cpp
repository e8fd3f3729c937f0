/*
 * Checks DefaultsCommand, a command-line tool over settings domains: writing typed values, reading
 * a key or a whole domain as text or typed JSON, listing and deleting domains, and reporting
 * errors. Each run uses a fresh process from a fake settings database, so a later run sees a value
 * only if an earlier command committed it. Results are checked through the database's committed
 * state.
 */
#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "common/settings/DefaultsCommand.h"
#include "platform/sim/FakeSettingsDatabase.h"

namespace tralivo {
namespace {

class DefaultsCommandTest : public ::testing::Test {
protected:
    sim::FakeSettingsDatabase database;

    struct Outcome {
        int status;
        std::string out, err;
    };
    // Each run is its own process, as the command line is.
    Outcome run(std::vector<std::string> args) {
        // A fresh process per run keeps any uncommitted write from carrying over to the next run.
        auto process = database.process();
        std::ostringstream out, err;
        // Returns the exit status, with stdout and stderr captured separately.
        int status = DefaultsCommand(*process).run(args, out, err);
        return {status, out.str(), err.str()};
    }
    // Reads what is committed in domain "d", not any process's pending view.
    std::optional<Value> stored(const std::string& key) { return database.committedValueForTesting("d", key); }
};

TEST_F(DefaultsCommandTest, WritesEachTypeAndReadsItBack) {
    struct Case {
        const char* type;
        const char* text;
        Value value;
        const char* shown;
    };
    // -bool takes words such as YES or false; a plain read shows booleans as 1 or 0 and dates as
    // quoted text.
    const Case cases[] = {
        {"-string", "hello world", Value("hello world"), "hello world"},
        {"-int", "-42", Value(-42), "-42"},
        {"-float", "2.5", Value(2.5), "2.5"},
        {"-bool", "YES", Value(true), "1"},
        {"-bool", "false", Value(false), "0"},
        {"-date", "2026-06-12T03:22:47.25Z", Value(Date{1781234567.25}), "\"2026-06-12T03:22:47.25Z\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.text);
        ASSERT_EQ(run({"write", "d", "k", c.type, c.text}).status, 0);
        EXPECT_EQ(stored("k"), c.value);
        auto read = run({"read", "d", "k"});
        EXPECT_EQ(read.status, 0);
        // A plain read of one key prints the value followed by exactly one newline.
        EXPECT_EQ(read.out, std::string(c.shown) + "\n");
        auto json = run({"read", "d", "k", "--json"});
        // The --json output must round-trip through fromTypedJson to the exact Value, including
        // the type that the text form loses, such as bool versus int.
        EXPECT_EQ(fromTypedJson(nlohmann::json::parse(json.out)), c.value);
    }
}

TEST_F(DefaultsCommandTest, TextThatIsNotUtf8IsShownNotFatal) {
    // Any program may store bytes that are not UTF-8; JSON cannot carry them.
    const std::string bad = "caf\xE9";
    // The byte that is not UTF-8 appears both in the domain name and in the stored array element.
    database.commitValueForTesting(bad, "k", Value(Array{Value(bad)}));
    for (const std::vector<std::string>& args : {std::vector<std::string>{"read", bad, "k", "--json"},
                                                 {"read", bad, "--json"}, {"domains", "--json"}}) {
        auto read = run(args);
        EXPECT_EQ(read.status, 0) << read.err;
        // Reading a key, reading a whole domain and listing domains as JSON each must replace the
        // invalid byte with the replacement character, whose UTF-8 bytes are EF BF BD.
        EXPECT_NE(read.out.find("caf\xEF\xBF\xBD"), std::string::npos) << read.out;  // U+FFFD
    }
    // A plain text read of that domain must succeed as well.
    EXPECT_EQ(run({"read", bad}).status, 0);
}

TEST_F(DefaultsCommandTest, ErrorsAreOneLineAndFail) {
    database.commitValueForTesting("d", "k", Value(1));
    // The cases are an unknown type flag, a missing value, malformed int, float, bool and date
    // text, an unknown domain or key for read and delete, an unknown verb, and no arguments at
    // all.
    const std::vector<std::vector<std::string>> cases = {
        {"write", "d", "k", "-integer", "5"},
        {"write", "d", "k", "-int"},
        {"write", "d", "k", "-int", "5x"},
        {"write", "d", "k", "-float", "abc"},
        {"write", "d", "k", "-bool", "maybe"},
        {"write", "d", "k", "-date", "yesterday"},
        {"read", "nowhere"},
        {"read", "nowhere", "k"},
        {"read", "d", "missing"},
        {"delete", "nowhere"},
        {"delete", "d", "missing"},
        {"frobnicate"},
        {},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        SCOPED_TRACE(joined);
        auto outcome = run(args);
        EXPECT_NE(outcome.status, 0);
        EXPECT_EQ(outcome.out, "");
        ASSERT_FALSE(outcome.err.empty());
        // Exactly one line: the only newline is the last character.
        EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1);
    }
    EXPECT_EQ(stored("k"), Value(1));  // nothing was changed by a failed write
}

TEST_F(DefaultsCommandTest, ReadsAWholeDomainAsPropertyListOrTypedJson) {
    Value list = Array{Value(Dictionary{{"id", Value("com.apple.mail")}, {"time", Value(Date{1781234567})}})};
    database.commitValueForTesting("d", "disabledAppsQS", list);
    database.commitValueForTesting("d", "hotkey", Value("ctrl+alt+t"));
    database.commitValueForTesting("d", "blob", Value(Data{{0, 255}}));
    // In the text form keys are sorted and nesting adds four spaces per level. Data prints as hex
    // in angle brackets and arrays in parentheses. A dotted word stays unquoted, while ctrl+alt+t
    // and dates are quoted.
    auto text = run({"read", "d"});
    EXPECT_EQ(text.out,
              "{\n"
              "    blob = <00ff>;\n"
              "    disabledAppsQS = (\n"
              "        {\n"
              "            id = com.apple.mail;\n"
              "            time = \"2026-06-12T03:22:47Z\";\n"
              "        }\n"
              "    );\n"
              "    hotkey = \"ctrl+alt+t\";\n"
              "}\n");
    // The --json flag is also accepted before the verb.
    auto json = nlohmann::json::parse(run({"--json", "read", "d"}).out);
    EXPECT_EQ(fromTypedJson(json), Value(Dictionary{{"disabledAppsQS", list},
                                                    {"hotkey", Value("ctrl+alt+t")},
                                                    {"blob", Value(Data{{0, 255}})}}));
}

TEST_F(DefaultsCommandTest, ListsAndDeletesDomains) {
    run({"write", "b.suite", "x", "-int", "1"});
    run({"write", "a.suite", "x", "-int", "1"});
    run({"write", "a.suite", "y", "-int", "2"});
    // Domains are listed sorted and comma-separated, whatever order they were written in.
    EXPECT_EQ(run({"domains"}).out, "a.suite, b.suite\n");
    EXPECT_EQ(run({"domains", "--json"}).out, "[\"a.suite\",\"b.suite\"]\n");

    EXPECT_EQ(run({"delete", "a.suite", "x"}).status, 0);
    // Deleting one key leaves the domain's other keys committed.
    EXPECT_EQ(database.committedValueForTesting("a.suite", "y"), Value(2));
    EXPECT_EQ(run({"delete", "a.suite"}).status, 0);
    // Deleting the whole domain removes it from the listing.
    EXPECT_EQ(run({"domains"}).out, "b.suite\n");
}

}  // namespace
}  // namespace tralivo
