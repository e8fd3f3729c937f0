#pragma once

#include <optional>

#include "base/Geometry.h"

namespace tralivo::native::atspi {

// Containers that report no place (mousepad's notebook says −1,−1) must be
// looked through, not trusted.
inline bool isValidExtent(const std::optional<Rect>& r) {
    return r && r->size.width > 0 && r->size.height > 0 && !(r->origin.x == -1 && r->origin.y == -1);
}

// How deep a hit test goes, and how many elements it may look at in all:
// a provider's tree may be cyclic or absurdly broad, and neither may cost
// more than this.
inline constexpr int kHitTestMaxDepth = 64;
inline constexpr int kHitTestMaxVisits = 3000;

// The deepest element at p under root, on any tree of accessible elements.
// Tree provides, for its Node (a handle that tests false when empty):
//   bool unresponsive(const Node&)              skip an application that hangs
//   Node atPoint(const Node&, Point)            the provider's own hit test
//   std::vector<Node> children(const Node&)
//   bool showing(const Node&)
//   std::optional<Rect> extents(const Node&)
//   bool same(const Node&, const Node&)
// Where the provider answers nothing, the showing children whose extents hold
// p are looked at; children without a valid extent are looked through.
template <typename Tree, typename Node>
Node deepestAt(Tree& tree, Node root, Point p) {
    int visits = 0;
    struct Walk {
        Tree& tree;
        Point p;
        int& visits;

        Node from(Node a, int depth) {
            for (; depth < kHitTestMaxDepth; ++depth) {
                if (++visits > kHitTestMaxVisits || tree.unresponsive(a)) return a;
                Node next = tree.atPoint(a, p);
                if (next && tree.same(next, a)) next = Node{};
                if (!next) {
                    // Some containers answer nothing: look at their showing children.
                    for (auto& child : tree.children(a)) {
                        if (visits > kHitTestMaxVisits) break;
                        if (!tree.showing(child)) continue;
                        auto r = tree.extents(child);
                        if (!isValidExtent(r)) {
                            Node inner = from(child, depth + 1);
                            if (!tree.same(inner, child)) {
                                auto ir = tree.extents(inner);
                                if (isValidExtent(ir) && ir->contains(p)) return inner;
                            }
                            continue;
                        }
                        if (r->contains(p)) {
                            next = child;
                            break;
                        }
                    }
                }
                if (!next) return a;
                a = next;
            }
            return a;
        }
    };
    return Walk{tree, p, visits}.from(std::move(root), 0);
}

}  // namespace tralivo::native::atspi
