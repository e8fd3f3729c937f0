/*
 * Finds where the user works over AT-SPI. applications lists the desktop's applications.
 * focusedWindowOf and focusedElementOf pick a window by its ACTIVE state, or as the only showing
 * one. focusedIn gathers FOCUSED elements, by one collection query or a bounded walk, and
 * focusedElementToRead chooses among them. deepestAt fits the accessible tree to the generic hit
 * test of HitTesting.h through HitTestTree, shifting the point by the window's screen offset.
 * Errors from AT-SPI calls go to the Context through takeError.
 */
#include "platform/linux/atspi/AtspiFocus.h"

#include "platform/linux/atspi/AtspiFocusChoice.h"
#include "platform/linux/atspi/HitTesting.h"

namespace tralivo::native::atspi {

namespace {

// At most this many FOCUSED elements are asked for: a chain of containers
// down to the element that holds the text.
constexpr unsigned kMaxFocused = 16;

}  // namespace

// Empty when there is no desktop. The process itself is dropped by comparing pids, and
// applications the Context marks unresponsive are skipped.
std::vector<Acc> applications(Context& c) {
    std::vector<Acc> out;
    Acc desktop = Acc::adopt(atspi_get_desktop(0));
    if (!desktop) return out;
    for (auto& app : childrenOf(c, desktop.get())) {
        if (c.isUnresponsive(app.get())) continue;
        if (pidOf(c, app.get()) == c.ownPid) continue;
        out.push_back(std::move(app));
    }
    return out;
}

std::vector<Acc> showingWindows(Context& c, AtspiAccessible* app) {
    std::vector<Acc> out;
    for (auto& w : childrenOf(c, app))
        if (statesOf(c, w.get()).shown(w.get())) out.push_back(std::move(w));
    return out;
}

// The first ACTIVE child is returned and the rest are not looked at. Empty when no child is
// active.
Acc activeWindow(Context& c, AtspiAccessible* app) {
    for (auto& w : childrenOf(c, app))
        if (statesOf(c, w.get()).has(ATSPI_STATE_ACTIVE)) return w;
    return {};
}

Acc focusedIn(Context& c, AtspiAccessible* window) {
    GRef<AtspiCollection> collection = GRef<AtspiCollection>::adopt(atspi_accessible_get_collection_iface(window));
    if (collection && !c.isUnresponsive(window)) {
        GRef<AtspiStateSet> wanted = GRef<AtspiStateSet>::adopt(atspi_state_set_new(nullptr));
        atspi_state_set_add(wanted.get(), ATSPI_STATE_FOCUSED);
        GRef<AtspiMatchRule> rule = GRef<AtspiMatchRule>::adopt(
            atspi_match_rule_new(wanted.get(), ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL,
                                 nullptr, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, FALSE));
        // Every FOCUSED element: office documents mark a container and the
        // text element below it.
        GError* error = nullptr;
        GArray* found = atspi_collection_get_matches(collection.get(), rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL,
                                                     kMaxFocused, TRUE, &error);
        // An error, a null array or an empty array all fall through to the walk below, so a
        // failing collection still gets an answer.
        if (error) {
            c.takeError(error, window);
        } else if (found) {
            std::vector<Acc> focused;
            // Each pointer is adopted, so freeing the array afterwards releases only its storage,
            // not the elements.
            for (guint i = 0; i < found->len; ++i) focused.push_back(Acc::adopt(g_array_index(found, AtspiAccessible*, i)));
            g_array_free(found, TRUE);
            if (!focused.empty()) return focusedElementToRead(focused);
        }
    }
    // A walk, for toolkits without the collection interface, in document order.
    std::vector<Acc> focused;
    // Depth-first with an explicit stack. Children are pushed in reverse so the first child is
    // popped first, which keeps document order.
    std::vector<Acc> stack{Acc::retain(window)};
    int visited = 0;
    // Stops after kMaxWalk visits or kMaxFocused finds, whichever comes first.
    while (!stack.empty() && visited++ < kMaxWalk && focused.size() < kMaxFocused) {
        Acc e = stack.back();
        stack.pop_back();
        States s = statesOf(c, e.get());
        // Past a focused element only its descendants can be focused deeper.
        if (s.has(ATSPI_STATE_FOCUSED)) {
            focused.push_back(e);
            // Dropping the pending siblings keeps focused an ancestor-to-descendant chain, which
            // is what focusedElementToRead expects.
            stack.clear();
        }
        // Hidden elements are not descended into, except the window itself. A hidden focused
        // element is still recorded above.
        if (!s.shown(e.get()) && e.get() != window) continue;
        auto children = childrenOf(c, e.get());
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
    }
    return focusedElementToRead(focused);
}

Acc focusedWindowOf(Context& c, AtspiAccessible* app) {
    if (Acc w = activeWindow(c, app)) return w;
    auto showing = showingWindows(c, app);
    // With two or more showing windows and none active, no guess is made.
    if (showing.size() == 1) return showing.front();
    return {};
}

// Unlike focusedWindowOf, this tries each showing window in turn when none is active. An active
// window with no focused element gives empty without trying the others.
Acc focusedElementOf(Context& c, AtspiAccessible* app) {
    if (Acc w = activeWindow(c, app)) return focusedIn(c, w.get());
    for (auto& w : showingWindows(c, app))
        if (Acc f = focusedIn(c, w.get())) return f;
    return {};
}

Acc applicationOf(Context& c, AtspiAccessible* a) {
    GError* error = nullptr;
    Acc app = Acc::adopt(atspi_accessible_get_application(a, &error));
    // The result of the call is returned even after an error has been passed on.
    if (error) c.takeError(error, a);
    return app;
}

namespace {

// The accessible tree as the hit test walks it.
struct HitTestTree {
    Context& c;
    // Toolkits that place their elements in their window take the point so.
    ScreenOffset offset;
    bool unresponsive(const Acc& a) { return c.isUnresponsive(a.get()); }
    Acc atPoint(const Acc& a, Point p) {
        GRef<AtspiComponent> component = GRef<AtspiComponent>::adopt(atspi_accessible_get_component_iface(a.get()));
        if (!component) return {};
        GError* error = nullptr;
        // For example, a point (500, 300) with the window at (100, 50) is asked as (400, 250). For
        // toolkits other than GTK 4 the offset is zero.
        Acc hit = Acc::adopt(atspi_component_get_accessible_at_point(component.get(), static_cast<int>(p.x) - offset.x,
                                                                     static_cast<int>(p.y) - offset.y, ATSPI_COORD_TYPE_SCREEN,
                                                                     &error));
        // An error becomes an empty answer, so deepestAt falls back to the children's extents.
        if (error) {
            c.takeError(error, a.get());
            return {};
        }
        return hit;
    }
    std::vector<Acc> children(const Acc& a) { return childrenOf(c, a.get()); }
    bool showing(const Acc& a) { return statesOf(c, a.get()).shown(a.get()); }
    std::optional<Rect> extents(const Acc& a) { return extentsOf(c, a.get()); }
    // Compares the wrapped pointers.
    bool same(const Acc& a, const Acc& b) { return a.get() == b.get(); }
};

}  // namespace

Acc deepestAt(Context& c, Acc a, int x, int y) {
    // The offset is computed once from the starting element and used at every level of the
    // descent.
    HitTestTree tree{c, screenOffset(a.get())};
    return atspi::deepestAt(tree, std::move(a), Point{double(x), double(y)});
}

}  // namespace tralivo::native::atspi
