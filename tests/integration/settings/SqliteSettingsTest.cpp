/*
 * Checks the SQLite-backed settings store against real files and real processes. Each test gets
 * its own temporary folder as XDG_CONFIG_HOME, so the default database path falls inside it, and
 * TearDown restores the variable and deletes the folder. Connections opened in the test stand for
 * one process. Helper programs (the settings writer, the defaults tool and the sqlite3 shell) run
 * as children to act as other processes. The tests cover exact round trips of every value type,
 * undecodable rows, concurrent writers, a reader thread, writers killed mid-commit, and moving
 * damaged files aside.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/integration/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/Log.h"
#include "base/Value.h"
#include "common/settings/SettingsUpdaterQS.h"
#include "platform/linux/core/GLibTaskRunner.h"
#include "platform/linux/settings/SqliteSettingsDatabase.h"

namespace tralivo {
namespace {

namespace fs = std::filesystem;

using Child = testing::ChildProcess;

struct RunResult {
    int status;
    std::string out, err;
};

// Collects both output streams before waiting, and returns the child's exit status with them.
RunResult runToEnd(std::vector<std::string> args) {
    Child child(std::move(args));
    std::string out = child.readAllOutput();
    std::string err = child.readAllErrors();
    return {child.wait(), out, err};
}

class SqliteSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place and returns null on failure, so afterwards pattern
        // names the created folder.
        std::string pattern = (fs::temp_directory_path() / "tralivo-settings-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        root_ = pattern;
        // The previous value is kept in an optional, so TearDown can tell an unset variable from
        // an empty one and restore either.
        const char* previous = std::getenv("XDG_CONFIG_HOME");
        if (previous) previousConfigHome_ = previous;
        setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
        // Computed only after setenv, so the path lies under root_
        // (root_/tralivo/settings.sqlite3).
        path_ = native::SqliteSettingsDatabase::defaultPath();
    }
    void TearDown() override {
        if (previousConfigHome_)
            setenv("XDG_CONFIG_HOME", previousConfigHome_->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(root_);
    }

    // On failure this records a non-fatal failure carrying the error message and returns nullptr.
    std::shared_ptr<native::SqliteSettingsDatabase> open() {
        auto db = native::SqliteSettingsDatabase::open(path_);
        EXPECT_TRUE(db) << (db ? "" : db.error().message);
        return db ? *db : nullptr;
    }
    // Matches settings.sqlite3.damaged-* beside the database but skips names ending in -wal, so a
    // moved-aside log is not counted as a second copy.
    std::vector<fs::path> damagedCopies() const {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(fs::path(path_).parent_path()))
            if (entry.path().filename().string().starts_with("settings.sqlite3.damaged-") &&
                !entry.path().string().ends_with("-wal"))
                out.push_back(entry.path());
        return out;
    }
    // Runs the sqlite3 shell on the same file as an outside process and returns only its stdout.
    std::string sqlite3(const std::string& sql) { return runToEnd({"/usr/bin/sqlite3", path_, sql}).out; }

    std::string root_;
    std::string path_;
    std::optional<std::string> previousConfigHome_;
};

TEST_F(SqliteSettingsTest, StoreLivesUnderTheConfigFolderAndIsPrivate) {
    EXPECT_EQ(path_, root_ + "/tralivo/settings.sqlite3");
    auto db = open();
    auto store = db->openSuite("s");
    store->setValue("k", Value(1));
    ASSERT_TRUE(store->synchronize());
    // The group and other permission bits must all be zero.
    EXPECT_EQ(fs::status(path_).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

TEST_F(SqliteSettingsTest, EveryTypeRoundTripsExactlyToAnotherProcess) {
    // The nanosecond fraction is compared exactly below, so any precision lost in storage fails
    // the test.
    const Date precise{1781234567.123456789};
    // The "$date" key holds a plain string and must come back as a dictionary entry, not be read
    // as a date.
    const Value nested = Array{
        Value(Dictionary{{"id", Value("com.apple.mail")}, {"time", Value(precise)}}),
        Value(Dictionary{{"$date", Value("a key, not a date")}}),
        Value(Array{Value(true), Value(std::numeric_limits<std::int64_t>::min()), Value(0.1), Value(Data{{1, 2}})}),
    };
    // Covers the limits: int64 max and min, 1/3, 2.0 (which must stay a real), negative infinity,
    // Cyrillic text with quotes, the empty string, and bytes that include zeros and a newline.
    const Dictionary values{
        {"bool", Value(false)},
        {"int", Value(std::numeric_limits<std::int64_t>::max())},
        {"real", Value(1.0 / 3.0)},
        {"integral real", Value(2.0)},
        {"infinite", Value(-INFINITY)},
        {"string", Value("Домен: ünïcødé \"quoted\"")},
        {"empty string", Value("")},
        {"date", Value(precise)},
        {"data", Value(Data{{0, 0, 255, 10}})},
        {"array", nested},
        {"dictionary", Value(Dictionary{{"GASAuth", Value(Dictionary{{"token", Value("t")}})}})},
    };
    auto writer = open();
    // A second connection in this process stands in for another process.
    auto reader = native::SqliteSettingsDatabase::open(path_);  // another process's connection
    ASSERT_TRUE(reader);
    auto out = writer->openSuite(kSharedContainerSuiteName);
    auto in = (*reader)->openSuite(kSharedContainerSuiteName);
    for (const auto& [key, value] : values) out->setValue(key, value);
    EXPECT_FALSE(in->value("int"));  // pending writes stay in their process
    ASSERT_TRUE(out->synchronize());
    for (const auto& [key, value] : values) {
        auto back = in->value(key);
        ASSERT_TRUE(back) << key;
        EXPECT_EQ(*back, value) << key;
        // Type is checked besides equality so that, say, 2.0 coming back as an integer fails.
        EXPECT_EQ(back->type(), value.type()) << key;
    }
    EXPECT_EQ(in->value("date")->asDate()->secondsSince1970, precise.secondsSince1970);
    EXPECT_EQ(in->dictionaryRepresentation(), values);
    EXPECT_EQ((*reader)->suiteNames(), std::vector<std::string>{kSharedContainerSuiteName});

    // A declined transaction leaves nothing behind.
    EXPECT_FALSE(out->transaction([](SettingsStore& txn) {
        txn.setValue("int", Value(0));
        // Returning false declines the transaction, so transaction() reports false and "int" keeps
        // its committed maximum.
        return false;
    }));
    EXPECT_EQ(in->value("int"), values.at("int"));
}

TEST_F(SqliteSettingsTest, UndecodableValuesReadAsAbsentWithADiagnostic) {
    {
        auto db = open();
        auto store = db->openSuite("s");
        store->setValue("good", Value(1));
        ASSERT_TRUE(store->synchronize());
    }
    // These rows go in straight through SQL, bypassing the encoder. Each is broken in a different
    // way: unparseable date, truncated JSON, unknown type, array under dictionary type, and NULL
    // value.
    sqlite3("INSERT INTO preferences VALUES ('s', 'bad date', 'date', 'yesterday'),"
            " ('s', 'bad json', 'array', '[1,'), ('s', 'bad type', 'mystery', 1),"
            " ('s', 'wrong shape', 'dictionary', '[1]'), ('s', 'null', 'integer', NULL)");
    auto db = open();
    auto store = db->openSuite("s");
    ::testing::internal::CaptureStderr();
    for (const char* key : {"bad date", "bad json", "bad type", "wrong shape", "null"})
        EXPECT_FALSE(store->value(key)) << key;
    // Undecodable rows are left out of the whole-suite view while the good key remains.
    EXPECT_EQ(store->dictionaryRepresentation(), (Dictionary{{"good", Value(1)}}));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cannot read s / bad json"), std::string::npos) << err;
    // Overwriting a bad value mends it.
    store->setValue("bad date", Value(Date{5}));
    ASSERT_TRUE(store->synchronize());
    // A new connection proves the mended value reached the file.
    EXPECT_EQ(open()->openSuite("s")->value("bad date"), Value(Date{5}));
}

TEST_F(SqliteSettingsTest, ConcurrentProcessesLoseNoWrite) {
    // 4 processes × 40 increments must leave the counter at 160, and 4 × 10 disabled ids must give
    // 40 distinct entries.
    constexpr int kProcesses = 4, kIncrements = 40, kIds = 10;
    {
        auto db = open();  // created before the race, as the agent's start does
    }
    std::vector<std::unique_ptr<Child>> children;
    for (int p = 0; p < kProcesses; ++p) {
        children.push_back(std::make_unique<Child>(
            std::vector<std::string>{TRALIVO_SETTINGS_WRITER, "increment", "counter", std::to_string(kIncrements)}));
        children.push_back(std::make_unique<Child>(std::vector<std::string>{
            TRALIVO_SETTINGS_WRITER, "disable", "app" + std::to_string(p), std::to_string(kIds)}));
    }
    // All children run at once; each is drained and then awaited, and its stderr is shown if it
    // fails.
    for (auto& child : children) {
        ASSERT_TRUE(child->started());
        child->readAllOutput();
        EXPECT_EQ(child->wait(), 0) << child->readAllErrors();
    }
    auto store = open()->openSuite(kSharedContainerSuiteName);
    EXPECT_EQ(store->value("counter"), Value(kProcesses * kIncrements));

    native::SystemClock clock;
    SettingsUpdaterQS updater(*store, clock);
    ScopedOutputCaptureForTesting quiet;
    // A multiset, so an id added twice counts 2 and fails the per-id check.
    std::multiset<std::string> ids;
    for (const auto& item : updater.loadDisabledApps()) ids.insert(item.id);
    EXPECT_EQ(ids.size(), static_cast<size_t>(kProcesses * kIds));
    for (int p = 0; p < kProcesses; ++p)
        for (int i = 0; i < kIds; ++i)
            EXPECT_EQ(ids.count("app" + std::to_string(p) + "-" + std::to_string(i)), 1u);
}

TEST_F(SqliteSettingsTest, OneStoreServesAReaderThreadWhileTheMainThreadWrites) {
    // The agent reads its shortcut on a background thread while its main
    // thread writes other keys and commits them.
    auto store = open()->openSuite(kSharedContainerSuiteName);
    store->setValue("hotkey", Value("ctrl+alt+t"));
    ASSERT_TRUE(store->synchronize());
    // The reader spins until done is set, counting every read where the hotkey is missing or
    // different.
    std::atomic<bool> done{false};
    std::atomic<int> wrongReads{0};
    std::thread reader([&] {
        while (!done) {
            auto value = store->value("hotkey");
            if (!value || *value != Value("ctrl+alt+t")) ++wrongReads;
        }
    });
    for (int i = 0; i < 300; ++i) {
        store->setValue("stateAccessibilityQS", Value(i % 2 == 0));
        // Keys cycle through k0 to k6; the last i is 299 and 299 % 7 = 5, so k5 ends at 299.
        store->setValue("k" + std::to_string(i % 7), Value(i));
        ASSERT_TRUE(store->synchronize());
    }
    done = true;
    reader.join();
    EXPECT_EQ(wrongReads, 0);
    EXPECT_EQ(store->value("k5"), Value(299));
}

TEST_F(SqliteSettingsTest, WriterKilledInsideATransactionLosesOnlyItsUncommittedWrite) {
    auto db = open();
    auto store = db->openSuite(kSharedContainerSuiteName);
    store->setValue("k", Value("committed"));
    ASSERT_TRUE(store->synchronize());

    Child holder({TRALIVO_SETTINGS_WRITER, "hold", "k", "uncommitted"});
    // The holder signals "ready" once it has written "uncommitted" inside an open transaction that
    // it does not commit.
    ASSERT_EQ(holder.stdoutLine(), "ready");
    EXPECT_EQ(store->value("k"), Value("committed"));  // readers are not blocked by the writer
    holder.signal(SIGKILL);
    // The expected status is 128 plus the signal number, meaning the child died from the kill.
    EXPECT_EQ(holder.wait(), 128 + SIGKILL);

    // The lock died with the process: writing goes on at once.
    store->setValue("after", Value(1));
    EXPECT_TRUE(store->synchronize());
    auto fresh = open();
    EXPECT_EQ(fresh->openSuite(kSharedContainerSuiteName)->value("k"), Value("committed"));
    EXPECT_EQ(sqlite3("PRAGMA integrity_check"), "ok\n");
    EXPECT_TRUE(damagedCopies().empty());
}

TEST_F(SqliteSettingsTest, WriterKilledAtRandomKeepsEveryCommittedValue) {
    {
        auto db = open();
    }
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // With a count of 0 the writer is expected to keep committing until killed, printing each
        // value it has committed.
        Child writer({TRALIVO_SETTINGS_WRITER, "increment", "counter", "0"});
        long lastReported = 0;
        // Let it commit a varying number of times, then kill it wherever it is.
        for (int i = 0; i < 20 + round * 37; ++i) {
            auto line = writer.stdoutLine();
            ASSERT_TRUE(line);
            lastReported = std::stol(*line);
        }
        writer.signal(SIGKILL);
        while (auto line = writer.stdoutLine()) lastReported = std::stol(*line);
        // The exit status is ignored because the kill is the expected end.
        writer.wait();

        auto value = open()->openSuite(kSharedContainerSuiteName)->value("counter");
        ASSERT_TRUE(value && value->isInteger());
        // Everything reported as committed is there; at most one more commit
        // happened between the commit and its report.
        EXPECT_GE(*value->asInteger(), lastReported);
        EXPECT_LE(*value->asInteger(), lastReported + 1);
        EXPECT_EQ(sqlite3("PRAGMA integrity_check"), "ok\n");
    }
    EXPECT_TRUE(damagedCopies().empty());
}

TEST_F(SqliteSettingsTest, FileThatIsNotADatabaseIsMovedAsideAndAFreshStoreStarts) {
    fs::create_directories(fs::path(path_).parent_path());
    // 10000 'x' bytes cannot be a SQLite file header.
    const std::string garbage(10000, 'x');
    std::ofstream(path_) << garbage;

    auto written = runToEnd({TRALIVO_DEFAULTS_PROGRAM, "write", "s", "k", "-int", "1"});
    EXPECT_EQ(written.status, 0);
    EXPECT_NE(written.err.find("is damaged"), std::string::npos) << written.err;
    // The damage must be reported as exactly one line of stderr.
    EXPECT_EQ(std::count(written.err.begin(), written.err.end(), '\n'), 1) << written.err;

    auto copies = damagedCopies();
    ASSERT_EQ(copies.size(), 1u);
    std::stringstream kept;
    kept << std::ifstream(copies[0]).rdbuf();
    EXPECT_EQ(kept.str(), garbage);  // moved, not truncated

    auto read = runToEnd({TRALIVO_DEFAULTS_PROGRAM, "read", "s", "k"});
    EXPECT_EQ(read.out, "1\n");
    // Once the fresh store exists, reading gives the value with no further warning.
    EXPECT_EQ(read.err, "");
}

TEST_F(SqliteSettingsTest, DatabaseWithCorruptPagesIsMovedAside) {
    {
        auto db = open();
        auto store = db->openSuite("s");
        // 300 values of 200 bytes make the file span many pages, so the scribble below lands on
        // stored data.
        for (int i = 0; i < 300; ++i) store->setValue("key" + std::to_string(i), Value(std::string(200, 'v')));
        ASSERT_TRUE(store->synchronize());
    }  // the last connection folds the log into the file
    // No log remaining means all data sits in the main file, where the scribble will hit it.
    ASSERT_FALSE(fs::exists(path_ + "-wal"));
    {
        std::fstream file(path_, std::ios::in | std::ios::out | std::ios::binary);
        const std::string scribble(3000, '\xA5');
        // Writes 3000 bytes of 0xA5 starting 8 bytes into the fourth 4096-byte block.
        file.seekp(4096 * 3 + 8);
        file.write(scribble.data(), static_cast<std::streamsize>(scribble.size()));
    }
    ::testing::internal::CaptureStderr();
    // Opening still succeeds: the damaged file is moved aside, the problem is logged, and the new
    // store starts empty but writable.
    auto db = open();
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(db);
    EXPECT_NE(err.find("is damaged"), std::string::npos) << err;
    EXPECT_EQ(damagedCopies().size(), 1u);
    auto store = db->openSuite("s");
    EXPECT_TRUE(store->dictionaryRepresentation().empty());
    store->setValue("k", Value(1));
    EXPECT_TRUE(store->synchronize());
    EXPECT_EQ(open()->openSuite("s")->value("k"), Value(1));
}

}  // namespace
}  // namespace tralivo
