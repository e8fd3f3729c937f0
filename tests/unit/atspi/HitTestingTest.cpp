#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "platform/linux/atspi/HitTesting.h"

namespace tralivo::native::atspi {
namespace {

// A tree of numbered elements (0: none), in screen coordinates.
struct FakeTree {
    struct Item {
        std::optional<Rect> extents;
        std::vector<long> children;
        long atPoint = 0;  // what the element's own hit test answers
        bool showing = true;
    };
    std::map<long, Item> items;
    std::function<Item(long)> generated;  // for elements not in items
    int childrenAsked = 0;

    Item item(long n) {
        if (auto it = items.find(n); it != items.end()) return it->second;
        return generated ? generated(n) : Item{};
    }
    bool unresponsive(long) { return false; }
    long atPoint(long n, Point) { return item(n).atPoint; }
    std::vector<long> children(long n) {
        ++childrenAsked;
        return item(n).children;
    }
    bool showing(long n) { return item(n).showing; }
    std::optional<Rect> extents(long n) { return item(n).extents; }
    bool same(long a, long b) { return a == b; }
};

Rect rect(double x, double y, double w, double h) { return Rect{{x, y}, {w, h}}; }
const std::optional<Rect> kNowhere = rect(-1, -1, 10, 10);  // what some containers report

TEST(HitTesting, FollowsTheProviderThenShowingChildrenAndLooksThroughContainersWithoutAPlace) {
    FakeTree tree;
    tree.items[1] = {rect(0, 0, 100, 100), {2, 3, 4}};
    tree.items[2] = {rect(0, 0, 100, 100), {}, 0, /*showing*/ false};  // hidden, though it holds the point
    tree.items[3] = {kNowhere, {5}};                                     // a notebook without a place
    tree.items[4] = {rect(50, 50, 10, 10), {}};
    tree.items[5] = {rect(10, 10, 20, 20), {}, /*atPoint*/ 6};
    tree.items[6] = {rect(12, 12, 5, 5), {}, /*atPoint itself*/ 6};
    EXPECT_EQ(deepestAt(tree, 1L, Point{13, 13}), 6);
    EXPECT_EQ(deepestAt(tree, 1L, Point{55, 55}), 4);
    EXPECT_EQ(deepestAt(tree, 1L, Point{90, 90}), 1);  // nothing deeper holds it
}

// A provider's tree may point back at an ancestor; the walk must end.
TEST(HitTesting, CyclicTreesEnd) {
    FakeTree throughChildren;  // two containers without a place, each the other's child
    throughChildren.items[1] = {kNowhere, {2}};
    throughChildren.items[2] = {kNowhere, {1}};
    EXPECT_EQ(deepestAt(throughChildren, 1L, Point{5, 5}), 1);

    FakeTree throughTheProvider;  // each element's hit test answers the other
    throughTheProvider.items[1] = {rect(0, 0, 10, 10), {}, 2};
    throughTheProvider.items[2] = {rect(0, 0, 10, 10), {}, 1};
    long hit = deepestAt(throughTheProvider, 1L, Point{5, 5});
    EXPECT_TRUE(hit == 1 || hit == 2);
}

TEST(HitTesting, ABroadTreeOfContainersWithoutAPlaceCostsABoundedWalk) {
    FakeTree tree;
    // Every element has two children without a place, as deep as one looks.
    // Ids double at every level: past 63 levels they wrap (unsigned, so no
    // overflow), which is fine for a tree that only has to be broad.
    tree.generated = [](long n) {
        unsigned long left = 2UL * static_cast<unsigned long>(n);
        return FakeTree::Item{kNowhere, {static_cast<long>(left), static_cast<long>(left + 1)}};
    };
    EXPECT_EQ(deepestAt(tree, 1L, Point{5, 5}), 1);
    EXPECT_LE(tree.childrenAsked, kHitTestMaxVisits);
}

}  // namespace
}  // namespace tralivo::native::atspi
