/*
 * Checks LoginServiceKit against a fake login item list that counts listings and can be told to
 * fail at listing, adding or removing. Paths are matched after lexical normalization, so add
 * refuses any spelling of a program that is already listed.
 */
#include <gtest/gtest.h>

#include "common/support/LoginServiceKit.h"
#include "platform/sim/FakeLoginItems.h"

namespace tralivo {
namespace {

constexpr const char* kApp = "/opt/tralivo/bin/auto-launcher-tralivo";

class LoginServiceKitTest : public ::testing::Test {
protected:
    sim::FakeLoginItems items;
    // Declared after items, since the kit is built on that list.
    LoginServiceKit kit{items};
};

TEST_F(LoginServiceKitTest, AddsOncePerProgramPathWhateverItsSpelling) {
    EXPECT_FALSE(kit.containsLoginItem(kApp));
    EXPECT_TRUE(kit.addLoginItem(kApp));
    ASSERT_EQ(items.list.size(), 1u);
    EXPECT_EQ(items.list[0].executablePath, kApp);

    EXPECT_FALSE(kit.addLoginItem(kApp));
    // Spellings of the same path that use dot, dot-dot or a doubled slash count as already
    // present, so add refuses them.
    EXPECT_FALSE(kit.addLoginItem("/opt/tralivo/./lib/../bin//auto-launcher-tralivo"));
    EXPECT_EQ(items.list.size(), 1u);
    auto found = kit.loginItem("/opt/tralivo/bin/../bin/auto-launcher-tralivo");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->file, items.list[0].file);
    EXPECT_FALSE(kit.containsLoginItem("/opt/tralivo/bin/tralivo"));
}

TEST_F(LoginServiceKitTest, RemoveTakesEveryDuplicateInOneCallAndLeavesOthers) {
    // The unreadable entry has no path and must survive, while b.desktop matches kApp only after
    // normalization.
    items.list = {{"a.desktop", kApp},
                  {"other.desktop", "/usr/bin/other"},
                  {"unreadable.desktop", std::nullopt},
                  {"b.desktop", "/opt/tralivo/bin/./auto-launcher-tralivo"}};
    EXPECT_TRUE(kit.removeLoginItem(kApp));
    ASSERT_EQ(items.list.size(), 2u);
    EXPECT_EQ(items.list[0].file, "other.desktop");
    EXPECT_EQ(items.list[1].file, "unreadable.desktop");
    EXPECT_FALSE(kit.removeLoginItem(kApp));
    EXPECT_FALSE(kit.containsLoginItem(kApp));
}

// Even an entry whose path is empty is never matched, since an empty path returns before the list
// is read.
TEST_F(LoginServiceKitTest, EmptyPathIsNothingAndReadsNoList) {
    items.list = {{"odd.desktop", ""}};
    EXPECT_FALSE(kit.loginItem(""));
    EXPECT_FALSE(kit.containsLoginItem(""));
    EXPECT_FALSE(kit.addLoginItem(""));
    EXPECT_FALSE(kit.removeLoginItem(""));
    EXPECT_EQ(items.listings, 0);
    EXPECT_EQ(items.list.size(), 1u);
}

// A failed listing makes every call answer false without changing the list, and a failed removal
// is not reported as done.
TEST_F(LoginServiceKitTest, FailuresOfTheListAreSilentAndAnswerNothing) {
    items.list = {{"a.desktop", kApp}};
    items.failListing = true;
    EXPECT_FALSE(kit.loginItem(kApp));
    EXPECT_FALSE(kit.addLoginItem(kApp));  // might duplicate: not attempted
    EXPECT_FALSE(kit.removeLoginItem(kApp));
    EXPECT_EQ(items.list.size(), 1u);

    items.failListing = false;
    items.failRemoving = true;
    EXPECT_FALSE(kit.removeLoginItem(kApp));  // not reported as done
    EXPECT_TRUE(kit.containsLoginItem(kApp));

    items.failAdding = true;
    EXPECT_FALSE(kit.addLoginItem("/opt/tralivo/bin/tralivo"));
}

}  // namespace
}  // namespace tralivo
