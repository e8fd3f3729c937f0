#pragma once

// What every settings database does, the simulated one and the real one alike:
// one table of behaviours run over both, so that the fake cannot drift from
// the real store. A backend gives further processes on the same data:
//
//   struct Backend {
//       std::shared_ptr<SettingsDatabase> process();  // a new process's connection
//       // Damages the stored file and opens it again; nullptr where there is
//       // no file to damage (the simulation).
//       std::shared_ptr<SettingsDatabase> damageAndReopen();
//   };

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/Value.h"
#include "platform/api/SettingsStore.h"

namespace tralivo::contract {

template <typename Backend>
class SettingsStoreContract : public ::testing::Test {
protected:
    Backend backend;
};

TYPED_TEST_SUITE_P(SettingsStoreContract);

TYPED_TEST_P(SettingsStoreContract, EveryTypeReachesAnotherProcessExactly) {
    const Value nested = Dictionary{{"$date", Value("a key, not a date")},
                                    {"list", Array{Value(1), Value(Date{0.5}), Value(Data{{0, 255}}), Value(Array{})}},
                                    {"empty", Dictionary{}}};
    const std::vector<std::pair<std::string, Value>> values = {
        {"true", Value(true)},
        {"false", Value(false)},
        {"integer", Value(std::numeric_limits<long long>::min())},
        {"largest", Value(std::numeric_limits<long long>::max())},
        {"real", Value(0.1)},
        {"wholeReal", Value(2.0)},
        {"infinity", Value(-INFINITY)},
        {"string", Value("Grüße, 世界")},
        {"emptyString", Value("")},
        {"date", Value(Date{1781234567.123456789})},
        {"epoch", Value(Date{0})},
        {"data", Value(Data{{0, 1, 0, 255}})},
        {"emptyData", Value(Data{})},
        {"array", Value(Array{Value(true), Value(Date{-1.25}), Value(INFINITY)})},
        {"dictionary", nested},
    };
    auto writer = this->backend.process()->openSuite("contract");
    ASSERT_TRUE(writer);
    for (const auto& [key, value] : values) writer->setValue(key, value);
    writer->setValue("nan", Value(std::nan("")));
    ASSERT_TRUE(writer->synchronize());

    auto reader = this->backend.process()->openSuite("contract");
    for (const auto& [key, value] : values) {
        auto read = reader->value(key);
        ASSERT_TRUE(read) << key;
        EXPECT_EQ(read->type(), value.type()) << key;
        EXPECT_EQ(*read, value) << key;
    }
    auto nan = reader->value("nan");
    ASSERT_TRUE(nan && nan->isReal());
    EXPECT_TRUE(std::isnan(*nan->asReal()));
    EXPECT_EQ(reader->dictionaryRepresentation().size(), values.size() + 1);
}

TYPED_TEST_P(SettingsStoreContract, WritesStayInTheirProcessUntilCommitted) {
    auto first = this->backend.process();
    auto second = this->backend.process();
    auto mine = first->openSuite("contract");
    EXPECT_EQ(first->openSuite("contract"), mine);  // one store per suite in a process
    auto theirs = second->openSuite("contract");

    mine->setValue("k", Value(1));
    EXPECT_EQ(mine->value("k"), Value(1));
    EXPECT_EQ(theirs->value("k"), std::nullopt);
    ASSERT_TRUE(mine->synchronize());
    EXPECT_EQ(theirs->value("k"), Value(1));

    // Their own pending write stays over what others commit.
    theirs->setValue("k", Value("theirs"));
    mine->setValue("k", Value(2));
    ASSERT_TRUE(mine->synchronize());
    EXPECT_EQ(theirs->value("k"), Value("theirs"));
    ASSERT_TRUE(theirs->synchronize());
    EXPECT_EQ(mine->value("k"), Value("theirs"));

    mine->removeValue("k");
    ASSERT_TRUE(mine->synchronize());
    EXPECT_EQ(theirs->value("k"), std::nullopt);

    // Only suites that hold a key are named.
    second->openSuite("untouched");
    auto names = second->suiteNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "untouched"), 0);
    mine->setValue("k", Value(true));
    ASSERT_TRUE(mine->synchronize());
    names = second->suiteNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "contract"), 1);
}

TYPED_TEST_P(SettingsStoreContract, TransactionsCommitTogetherOrNotAtAll) {
    auto mine = this->backend.process()->openSuite("contract");
    auto theirs = this->backend.process()->openSuite("contract");

    // Declined: its writes are dropped, the pending write before it stays pending.
    mine->setValue("pending", Value(1));
    EXPECT_FALSE(mine->transaction([](SettingsStore& txn) {
        txn.setValue("a", Value(1));
        return false;
    }));
    EXPECT_EQ(mine->value("a"), std::nullopt);
    EXPECT_EQ(mine->value("pending"), Value(1));
    EXPECT_EQ(theirs->value("pending"), std::nullopt);

    // Accepted: its writes and the pending one reach the other process together.
    EXPECT_TRUE(mine->transaction([](SettingsStore& txn) {
        EXPECT_EQ(txn.value("pending"), Value(1));
        txn.setValue("a", Value(1));
        txn.setValue("b", Value(2));
        return true;
    }));
    EXPECT_EQ(theirs->value("a"), Value(1));
    EXPECT_EQ(theirs->value("b"), Value(2));
    EXPECT_EQ(theirs->value("pending"), Value(1));

    // Read-modify-write from two processes in turn loses no increment: each
    // transaction reads what the other committed.
    auto increment = [](SettingsStore& txn) {
        auto count = txn.value("count");
        txn.setValue("count", Value(static_cast<long long>(count && count->asInteger() ? *count->asInteger() : 0) + 1));
        return true;
    };
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(mine->transaction(increment));
        ASSERT_TRUE(theirs->transaction(increment));
    }
    EXPECT_EQ(mine->value("count"), Value(10));
    EXPECT_EQ(theirs->value("count"), Value(10));
}

TYPED_TEST_P(SettingsStoreContract, ADamagedFileGivesAFreshStoreThatWorks) {
    {
        auto store = this->backend.process()->openSuite("contract");
        store->setValue("k", Value(1));
        ASSERT_TRUE(store->synchronize());
    }
    auto reopened = this->backend.damageAndReopen();
    if (!reopened) GTEST_SKIP() << "no file to damage";
    auto store = reopened->openSuite("contract");
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->dictionaryRepresentation().empty());
    store->setValue("k", Value(2));
    ASSERT_TRUE(store->synchronize());
    EXPECT_EQ(this->backend.process()->openSuite("contract")->value("k"), Value(2));
}

REGISTER_TYPED_TEST_SUITE_P(SettingsStoreContract, EveryTypeReachesAnotherProcessExactly,
                            WritesStayInTheirProcessUntilCommitted, TransactionsCommitTogetherOrNotAtAll,
                            ADamagedFileGivesAFreshStoreThatWorks);

}  // namespace tralivo::contract
