/*
 * Chooses which FOCUSED element to read. focusedElementToRead scans the chain from the deepest up
 * for an element with a Text interface. When none has one, it searches below the deepest for a
 * showing element holding a text selection. That search is a bounded depth-first walk that checks
 * each child with isShown and each element with holdsTextSelection. It calls libatspi directly and
 * drops errors instead of reporting them.
 */
#include "platform/linux/atspi/AtspiFocusChoice.h"

#include <atspi/atspi.h>

namespace tralivo::native {

namespace {

// Bound on the search below a focused container: a viewer's pages and their
// text lie a few levels down, never thousands of elements away.
constexpr int kMaxSearched = 400;

// True only when the selection count could be read and is positive; an error counts as no
// selection.
bool holdsTextSelection(AtspiAccessible* a) {
    GRef<AtspiText> text = GRef<AtspiText>::adopt(atspi_accessible_get_text_iface(a));
    if (!text) return false;
    GErrorPtr error;
    GError* raw = nullptr;
    gint n = atspi_text_get_n_selections(text.get(), &raw);
    error.reset(raw);
    return !error && n > 0;
}

// Unlike isShowing in AtspiToolkit, VISIBLE is accepted here for every toolkit.
bool isShown(AtspiAccessible* a) {
    GRef<AtspiStateSet> states = GRef<AtspiStateSet>::adopt(atspi_accessible_get_state_set(a));
    return states && (atspi_state_set_contains(states.get(), ATSPI_STATE_SHOWING) ||
                      atspi_state_set_contains(states.get(), ATSPI_STATE_VISIBLE));
}

GRef<AtspiAccessible> descendantWithSelection(AtspiAccessible* root) {
    std::vector<GRef<AtspiAccessible>> stack{GRef<AtspiAccessible>::retain(root)};
    // searched counts popped elements, so at most kMaxSearched are examined. Children go on in
    // reverse, so the first match in document order wins.
    for (int searched = 0; !stack.empty() && searched < kMaxSearched; ++searched) {
        GRef<AtspiAccessible> e = stack.back();
        stack.pop_back();
        if (e.get() != root && holdsTextSelection(e.get())) return e;
        GError* raw = nullptr;
        gint n = atspi_accessible_get_child_count(e.get(), &raw);
        GErrorPtr error(raw);
        // A child count that fails leaves e as a leaf.
        if (error) continue;
        for (gint i = n - 1; i >= 0; --i) {
            GError* childError = nullptr;
            auto child = GRef<AtspiAccessible>::adopt(atspi_accessible_get_child_at_index(e.get(), i, &childError));
            GErrorPtr owned(childError);
            // Hidden children, and everything below them, are not searched.
            if (child && !owned && isShown(child.get())) stack.push_back(std::move(child));
        }
    }
    return {};
}

}  // namespace

bool hasTextInterface(AtspiAccessible* a) {
    return static_cast<bool>(GRef<AtspiText>::adopt(atspi_accessible_get_text_iface(a)));
}

GRef<AtspiAccessible> focusedElementToRead(const std::vector<GRef<AtspiAccessible>>& focused) {
    if (focused.empty()) return {};
    // Scans from the back, so the deepest element with Text wins. For example, in [frame,
    // document, paragraph] where only the paragraph has Text, the paragraph is returned. Null
    // entries are skipped.
    for (auto it = focused.rbegin(); it != focused.rend(); ++it)
        if (*it && hasTextInterface(it->get())) return *it;
    const GRef<AtspiAccessible>& deepest = focused.back();
    if (auto inner = descendantWithSelection(deepest.get())) return inner;
    return deepest;
}

}  // namespace tralivo::native
