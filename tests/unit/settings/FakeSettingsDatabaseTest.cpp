/*
 * Checks the fake settings database's visibility model. A process sees its own pending writes,
 * while other processes see them only after synchronize commits. A transaction commits or drops
 * its writes as a unit. A refused commit leaves the writes pending for a later synchronize.
 */
#include <gtest/gtest.h>

#include "platform/sim/FakeSettingsDatabase.h"

namespace tralivo {
namespace {

TEST(FakeSettingsDatabase, PendingWritesReachOtherProcessesOnlyWhenCommitted) {
    sim::FakeSettingsDatabase database;
    auto mine = database.openSuite("s");
    auto theirs = database.process()->openSuite("s");
    // Opening a suite twice in one process returns the same store object.
    EXPECT_EQ(database.openSuite("s"), mine);  // one store per suite per process

    mine->setValue("k", Value(1));
    EXPECT_EQ(mine->value("k"), Value(1));
    EXPECT_FALSE(theirs->value("k"));
    EXPECT_TRUE(mine->synchronize());
    EXPECT_EQ(theirs->value("k"), Value(1));

    theirs->removeValue("k");
    EXPECT_TRUE(theirs->synchronize());
    EXPECT_FALSE(mine->value("k"));
    // Removing a suite's last key makes the suite disappear from suiteNames.
    EXPECT_TRUE(database.suiteNames().empty());
}

TEST(FakeSettingsDatabase, TransactionCommitsOrDropsItsWritesTogether) {
    sim::FakeSettingsDatabase database;
    auto store = database.openSuite("s");
    store->setValue("pending", Value("p"));
    // The transaction sees the outer pending write. Returning false drops its own write and leaves
    // the outer write uncommitted as well.
    EXPECT_FALSE(store->transaction([](SettingsStore& txn) {
        EXPECT_EQ(txn.value("pending"), Value("p"));
        txn.setValue("a", Value(1));
        return false;
    }));
    EXPECT_FALSE(database.committedValueForTesting("s", "a"));
    EXPECT_FALSE(database.committedValueForTesting("s", "pending"));

    // A successful transaction commits the outer pending write along with its own.
    EXPECT_TRUE(store->transaction([](SettingsStore& txn) {
        txn.setValue("a", Value(1));
        EXPECT_EQ(txn.value("a"), Value(1));
        return true;
    }));
    EXPECT_EQ(database.committedValueForTesting("s", "a"), Value(1));
    EXPECT_EQ(database.committedValueForTesting("s", "pending"), Value("p"));

    database.setRefusesCommitsForTesting(true);
    store->setValue("b", Value(2));
    EXPECT_FALSE(store->synchronize());
    // While commits are refused, both synchronize and transaction report false.
    EXPECT_FALSE(store->transaction([](SettingsStore&) { return true; }));
    database.setRefusesCommitsForTesting(false);
    // The write to b stayed pending through the refusal and is committed once refusals stop.
    EXPECT_TRUE(store->synchronize());
    EXPECT_EQ(database.committedValueForTesting("s", "b"), Value(2));
}

}  // namespace
}  // namespace tralivo
