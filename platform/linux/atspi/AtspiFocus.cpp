#include "platform/linux/atspi/AtspiFocus.h"

#include "platform/linux/atspi/HitTesting.h"

namespace tralivo::native::atspi {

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
        if (statesOf(c, w.get()).has(ATSPI_STATE_SHOWING)) out.push_back(std::move(w));
    return out;
}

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
        GError* error = nullptr;
        GArray* found = atspi_collection_get_matches(collection.get(), rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL,
                                                     1, TRUE, &error);
        if (error) {
            c.takeError(error, window);
        } else if (found) {
            Acc result;
            if (found->len > 0) result = Acc::adopt(g_array_index(found, AtspiAccessible*, 0));
            for (guint i = 1; i < found->len; ++i) g_object_unref(g_array_index(found, AtspiAccessible*, i));
            g_array_free(found, TRUE);
            if (result) return result;
        }
    }
    // A walk, for toolkits without the collection interface.
    std::vector<Acc> stack{Acc::retain(window)};
    int visited = 0;
    while (!stack.empty() && visited++ < kMaxWalk) {
        Acc e = stack.back();
        stack.pop_back();
        States s = statesOf(c, e.get());
        if (s.has(ATSPI_STATE_FOCUSED)) return e;
        if (!s.has(ATSPI_STATE_SHOWING) && e.get() != window) continue;
        auto children = childrenOf(c, e.get());
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
    }
    return {};
}

Acc focusedWindowOf(Context& c, AtspiAccessible* app) {
    if (Acc w = activeWindow(c, app)) return w;
    auto showing = showingWindows(c, app);
    if (showing.size() == 1) return showing.front();
    return {};
}

Acc focusedElementOf(Context& c, AtspiAccessible* app) {
    if (Acc w = activeWindow(c, app)) return focusedIn(c, w.get());
    for (auto& w : showingWindows(c, app))
        if (Acc f = focusedIn(c, w.get())) return f;
    return {};
}

Acc applicationOf(Context& c, AtspiAccessible* a) {
    GError* error = nullptr;
    Acc app = Acc::adopt(atspi_accessible_get_application(a, &error));
    if (error) c.takeError(error, a);
    return app;
}

namespace {

// The accessible tree as the hit test walks it.
struct HitTestTree {
    Context& c;
    bool unresponsive(const Acc& a) { return c.isUnresponsive(a.get()); }
    Acc atPoint(const Acc& a, Point p) {
        GRef<AtspiComponent> component = GRef<AtspiComponent>::adopt(atspi_accessible_get_component_iface(a.get()));
        if (!component) return {};
        GError* error = nullptr;
        Acc hit = Acc::adopt(atspi_component_get_accessible_at_point(component.get(), static_cast<int>(p.x),
                                                                     static_cast<int>(p.y), ATSPI_COORD_TYPE_SCREEN,
                                                                     &error));
        if (error) {
            c.takeError(error, a.get());
            return {};
        }
        return hit;
    }
    std::vector<Acc> children(const Acc& a) { return childrenOf(c, a.get()); }
    bool showing(const Acc& a) { return statesOf(c, a.get()).has(ATSPI_STATE_SHOWING); }
    std::optional<Rect> extents(const Acc& a) { return extentsOf(c, a.get()); }
    bool same(const Acc& a, const Acc& b) { return a.get() == b.get(); }
};

}  // namespace

Acc deepestAt(Context& c, Acc a, int x, int y) {
    HitTestTree tree{c};
    return atspi::deepestAt(tree, std::move(a), Point{double(x), double(y)});
}

}  // namespace tralivo::native::atspi
