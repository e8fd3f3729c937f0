/*
 * Answers the capture's attribute vocabulary from AT-SPI accessible trees by wrapping accessibles
 * in AXElement objects. AtspiAccessibility hands out a system-wide element, which works through
 * the application that has an active window, and per-pid application elements, which fall back to
 * an AbsentApplication for this process or an unknown pid. Every element shares one Context, so a
 * timeout seen by any element makes all of them skip that application for a while. A web
 * document's selected text takes a separate route: the element's own selection reports no value, a
 * text-marker range holds the document, and the parameterized attribute reads the document's
 * selection from that range.
 */
#include "platform/linux/atspi/AtspiAccessibility.h"

#include <algorithm>

#include "platform/linux/atspi/AtspiCalls.h"
#include "platform/linux/atspi/AtspiDocument.h"
#include "platform/linux/atspi/AtspiFocus.h"
#include "platform/linux/atspi/AtspiToolkit.h"
#include "platform/linux/atspi/AtspiText.h"
#include "platform/linux/atspi/HitTesting.h"

namespace tralivo::native {

namespace {

using namespace atspi;

// What this backend keeps behind a text-marker range: the web document whose
// selection it stands for.
struct Marker final : AXTextMarker {
    explicit Marker(Acc d) : document(std::move(d)) {}
    Acc document;
};

// ---- roles ----------------------------------------------------------------

const char* mapRole(Context& c, AtspiAccessible* a) {
    // roleOf gives ATSPI_ROLE_INVALID for a skipped or failing application, which falls to the
    // default and reads as unknown. Text-like roles are sorted by state. A non-editable one is
    // static text. An editable one that states neither MULTI_LINE nor SINGLE_LINE is a text field
    // for ENTRY and PASSWORD_TEXT, and a text area for TEXT, EDITBAR and DOCUMENT_TEXT.
    AtspiRole r = roleOf(c, a);
    switch (r) {
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_EDITBAR:
    case ATSPI_ROLE_DOCUMENT_TEXT: {
        States s = statesOf(c, a);
        if (!s.has(ATSPI_STATE_EDITABLE)) return ax::kRoleStaticText;
        if (s.has(ATSPI_STATE_MULTI_LINE)) return ax::kRoleTextArea;
        if (s.has(ATSPI_STATE_SINGLE_LINE)) return ax::kRoleTextField;
        return r == ATSPI_ROLE_ENTRY || r == ATSPI_ROLE_PASSWORD_TEXT ? ax::kRoleTextField : ax::kRoleTextArea;
    }
    case ATSPI_ROLE_TERMINAL: return ax::kRoleTextArea;
    case ATSPI_ROLE_DOCUMENT_WEB: return ax::kRoleWebArea;
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_HEADING:
    case ATSPI_ROLE_CAPTION:
    case ATSPI_ROLE_BLOCK_QUOTE:
    case ATSPI_ROLE_LIST_ITEM:
    case ATSPI_ROLE_TABLE_CELL: return ax::kRoleStaticText;
    case ATSPI_ROLE_LINK: return ax::kRoleLink;
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON: return ax::kRoleButton;
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_ALERT:
    case ATSPI_ROLE_FILE_CHOOSER: return ax::kRoleWindow;
    case ATSPI_ROLE_APPLICATION: return ax::kRoleApplication;
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_FILLER:
    case ATSPI_ROLE_SCROLL_PANE:
    case ATSPI_ROLE_VIEWPORT:
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_PAGE_TAB:
    case ATSPI_ROLE_PAGE_TAB_LIST:
    case ATSPI_ROLE_SPLIT_PANE:
    case ATSPI_ROLE_GROUPING:
    case ATSPI_ROLE_INTERNAL_FRAME:
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_TOOL_BAR:
    case ATSPI_ROLE_FORM:
    case ATSPI_ROLE_LANDMARK:
    case ATSPI_ROLE_ARTICLE:
    case ATSPI_ROLE_TABLE: return ax::kRoleGroup;
    default: return ax::kRoleUnknown;
    }
}

// ---- elements -------------------------------------------------------------

class AtspiElement final : public AXElement {
public:
    // Every element made from this one, through wrap, gets the same Context, so unresponsive
    // applications are tracked once for the whole tree.
    AtspiElement(std::shared_ptr<Context> context, Acc accessible)
        : c_(std::move(context)), a_(std::move(accessible)) {}

    AtspiAccessible* accessible() const { return a_.get(); }

    // Frame and the three text attributes are listed only when the Component or Text interface
    // exists. Each interface reference is adopted and dropped at once, because only its presence
    // is tested.
    AXResult<std::vector<std::string>> copyAttributeNames() override {
        std::vector<std::string> names{ax::kRole, ax::kTitle, ax::kParent, ax::kChildren, ax::kFocusedUIElement};
        AtspiRole role = roleOf(*c_, a_.get());
        if (role == ATSPI_ROLE_APPLICATION) names.push_back(ax::kFocusedWindow);
        if (GRef<AtspiComponent>::adopt(atspi_accessible_get_component_iface(a_.get()))) names.push_back(ax::kFrame);
        if (GRef<AtspiText>::adopt(atspi_accessible_get_text_iface(a_.get()))) {
            for (const char* n : {ax::kValue, ax::kSelectedText, ax::kSelectedTextRange}) names.push_back(n);
        }
        if (role == ATSPI_ROLE_DOCUMENT_WEB) names.push_back(ax::kURL);
        return names;
    }

    AXResult<AXValue> copyAttributeValue(const std::string& name) override {
        // Checked first so that an application already known to be frozen costs no further timeout
        // on any attribute.
        if (c_->isUnresponsive(a_.get())) return AXError::cannotComplete;
        AtspiAccessible* a = a_.get();
        if (name == ax::kRole) return AXValue(std::string(mapRole(*c_, a)));
        if (name == ax::kTitle) return AXValue(nameOf(*c_, a));
        if (name == ax::kParent) {
            Acc p = parentOf(*c_, a);
            // An application's parent is the desktop frame. Reporting no value there makes upward
            // climbs stop at the application.
            if (!p || roleOf(*c_, p.get()) == ATSPI_ROLE_DESKTOP_FRAME) return AXError::noValue;
            return element(p);
        }
        if (name == ax::kChildren) {
            std::vector<AXElementRef> list;
            // Only children whose state set reports them as shown are listed, so hidden ones never
            // reach the caller.
            for (auto& child : childrenOf(*c_, a))
                if (statesOf(*c_, child.get()).shown(child.get())) list.push_back(wrap(child));
            return AXValue(list);
        }
        if (name == ax::kFrame) {
            auto r = extentsOf(*c_, a);
            if (!r) return AXError::noValue;
            return AXValue(*r);
        }
        if (name == ax::kValue) return value();
        if (name == ax::kSelectedText) return selectedText();
        if (name == ax::kSelectedTextRange) return selectedRange();
        if (name == ax::kSelectedTextMarkerRange) {
            // The range holds only the document. Its text is read later through
            // kAttributedStringForTextMarkerRange, so that a selection spanning several elements
            // is read from the document as a whole.
            Acc document = documentOf(*c_, a_);
            if (!document) return AXError::attributeUnsupported;
            return AXValue(AXTextMarkerRange{std::make_shared<Marker>(document)});
        }
        if (name == ax::kURL) {
            if (roleOf(*c_, a) != ATSPI_ROLE_DOCUMENT_WEB) return AXError::noValue;
            GRef<AtspiDocument> document = GRef<AtspiDocument>::adopt(atspi_accessible_get_document_iface(a));
            if (!document) return AXError::noValue;
            GError* error = nullptr;
            std::string url = documentAddress(document.get(), &error);
            // A failed address call becomes the error code chosen by takeError. An empty address
            // reads as no value.
            if (error) return c_->takeError(error, a);
            if (url.empty()) return AXError::noValue;
            return AXValue(url);
        }
        if (name == ax::kFocusedUIElement) {
            // An application element is its own application. Any other element uses its owning
            // application, and focus is looked up there.
            Acc app = roleOf(*c_, a) == ATSPI_ROLE_APPLICATION ? a_ : applicationOf(*c_, a);
            if (!app) return AXError::noValue;
            return element(focusedElementOf(*c_, app.get()));
        }
        if (name == ax::kFocusedWindow) {
            if (roleOf(*c_, a) != ATSPI_ROLE_APPLICATION) return AXError::attributeUnsupported;
            return element(focusedWindowOf(*c_, a));
        }
        if (name == ax::kTopLevelUIElement) {
            Acc e = a_;
            // The climb returns the element whose parent is the application, which is the
            // top-level window. For example, button → panel → frame → application returns the
            // frame. It gives no value when a parent is missing or after kMaxDepth steps, because
            // trees may be cyclic.
            for (int i = 0; e && i < kMaxDepth; ++i) {
                Acc p = parentOf(*c_, e.get());
                if (!p) return AXError::noValue;
                if (roleOf(*c_, p.get()) == ATSPI_ROLE_APPLICATION) return element(e);
                e = p;
            }
            return AXError::noValue;
        }
        if (name == ax::kEditableAncestor) {
            // GTK and Gecko mark every element of an editable region EDITABLE,
            // so the element's own state answers; the capture climbs the
            // ancestors itself.
            if (statesOf(*c_, a).has(ATSPI_STATE_EDITABLE)) return element(a_);
            return AXError::noValue;
        }
        return AXError::attributeUnsupported;
    }

    AXResult<AXValue> copyParameterizedAttributeValue(const std::string& name, const AXValue& parameter) override {
        if (name != ax::kAttributedStringForTextMarkerRange) return AXError::parameterizedAttributeUnsupported;
        auto* range = std::get_if<AXTextMarkerRange>(&parameter);
        // Only markers made here are read; another backend's handle is not a Marker.
        const auto* marker = range ? dynamic_cast<const Marker*>(range->handle.get()) : nullptr;
        if (!marker || !marker->document) return AXError::illegalArgument;
        if (c_->isUnresponsive(marker->document.get())) return AXError::cannotComplete;
        std::string text = documentSelection(*c_, marker->document.get());
        // An empty selection reads as no value, not as an empty string.
        if (text.empty()) return AXError::noValue;
        return AXValue(text);
    }

    // No attribute can be set through this backend.
    AXError setAttributeValue(const std::string&, const AXValue&) override { return AXError::attributeUnsupported; }

    AXResult<AXElementRef> copyElementAtPosition(double x, double y) override {
        if (c_->isUnresponsive(a_.get())) return AXError::cannotComplete;
        // Coordinates are truncated to whole pixels. If the hit is this element itself, or
        // nothing, the result is no value.
        Acc hit = deepestAt(*c_, a_, static_cast<int>(x), static_cast<int>(y));
        if (!hit || hit.get() == a_.get()) return AXError::noValue;
        return wrap(hit);
    }

    AXResult<AXElementRef> copyFirstDescendantWithRole(const std::string& role, int limit) override {
        // Only the web-area role uses the collection shortcut. Every other role uses the base
        // class's walk.
        if (role != ax::kRoleWebArea) return AXElement::copyFirstDescendantWithRole(role, limit);
        if (c_->isUnresponsive(a_.get())) return AXError::cannotComplete;
        // One collection query instead of a walk; a document of a hidden tab
        // is not SHOWING.
        GRef<AtspiCollection> collection = GRef<AtspiCollection>::adopt(atspi_accessible_get_collection_iface(a_.get()));
        if (!collection) {
            // GTK 4 has no Collection and no web documents, Qt no document
            // addresses: a walk over the whole window would find nothing, slowly.
            if (isGtk4(a_.get()) || isQt(a_.get())) return AXError::noValue;
            return AXElement::copyFirstDescendantWithRole(role, limit);
        }
        // The rule requires every listed state (only SHOWING) and any listed role (only
        // DOCUMENT_WEB). It sets no attribute or interface conditions and is not inverted.
        GRef<AtspiStateSet> states = GRef<AtspiStateSet>::adopt(atspi_state_set_new(nullptr));
        atspi_state_set_add(states.get(), ATSPI_STATE_SHOWING);
        GArray* roles = g_array_new(FALSE, FALSE, sizeof(AtspiRole));
        AtspiRole web = ATSPI_ROLE_DOCUMENT_WEB;
        g_array_append_val(roles, web);
        GRef<AtspiMatchRule> rule = GRef<AtspiMatchRule>::adopt(
            atspi_match_rule_new(states.get(), ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, roles,
                                 ATSPI_Collection_MATCH_ANY, nullptr, ATSPI_Collection_MATCH_ALL, FALSE));
        g_array_free(roles, TRUE);
        GError* error = nullptr;
        // Asks for at most one match, in canonical order, searching through descendants.
        GArray* found = atspi_collection_get_matches(collection.get(), rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL,
                                                     1, TRUE, &error);
        if (error) return c_->takeError(error, a_.get());
        Acc result;
        if (found) {
            // The array holds one reference per match. The first is adopted into the result and
            // every other is released before the array is freed, so no reference leaks even if the
            // provider returns more than one match.
            if (found->len > 0) result = Acc::adopt(g_array_index(found, AtspiAccessible*, 0));
            for (guint i = 1; i < found->len; ++i) g_object_unref(g_array_index(found, AtspiAccessible*, i));
            g_array_free(found, TRUE);
        }
        if (!result) return AXError::noValue;
        return wrap(result);
    }

    AXResult<int> pid() override {
        // pidOf returns -1 on failure, and that is reported as cannotComplete.
        int p = pidOf(*c_, a_.get());
        if (p < 0) return AXError::cannotComplete;
        return p;
    }

    bool isSameElement(const AXElement& other) const override {
        auto* o = dynamic_cast<const AtspiElement*>(&other);
        if (!o) return false;
        // Two proxies for the same remote object compare equal when they share the application and
        // the object path. g_strcmp0 also accepts null paths. Elements of other types are never
        // equal.
        if (o->a_.get() == a_.get()) return true;
        auto* x = ATSPI_OBJECT(a_.get());
        auto* y = ATSPI_OBJECT(o->a_.get());
        return x->app == y->app && g_strcmp0(x->path, y->path) == 0;
    }

private:
    AXElementRef wrap(const Acc& a) { return std::make_shared<AtspiElement>(c_, a); }
    // A null accessible becomes no value, so every lookup that finds nothing reports it the same
    // way.
    AXResult<AXValue> element(const Acc& a) {
        if (!a) return AXError::noValue;
        return AXValue(wrap(a));
    }

    AXResult<AXValue> value() {
        GRef<AtspiText> text = GRef<AtspiText>::adopt(atspi_accessible_get_text_iface(a_.get()));
        if (!text) return AXError::noValue;
        // Offsets 0 to -1 request the element's whole flattened text.
        return AXValue(flattenedText(*c_, a_.get(), 0, -1, Part::whole));
    }

    AXResult<AXValue> selectedText() {
        AtspiAccessible* a = a_.get();
        GRef<AtspiText> text = GRef<AtspiText>::adopt(atspi_accessible_get_text_iface(a));
        if (!text) return AXError::attributeUnsupported;
        // A web document's own selection is the text-marker route's.
        if (roleOf(*c_, a) == ATSPI_ROLE_DOCUMENT_WEB) return AXError::noValue;
        auto sel = ownSelection(*c_, a, text.get());
        // Without a selection the answer is an empty string, not an error.
        if (!sel) return AXValue(std::string());
        std::string selected = flattenedText(*c_, a, sel->start, sel->end, Part::selected);
        // In a browser a selection that reaches this element's edge may go on
        // into its neighbours: then the document's selection is the whole,
        // and the text-marker route reads it.
        if ((sel->start == 0 || sel->end >= characterCount(*c_, a, text.get())) && isWebToolkit(*c_, a)) {
            if (Acc document = documentOf(*c_, a_)) {
                std::string whole = documentSelection(*c_, document.get());
                if (whole.size() > selected.size() + 1) return AXError::noValue;
            }
        }
        return AXValue(selected);
    }

    AXResult<AXValue> selectedRange() {
        AtspiAccessible* a = a_.get();
        GRef<AtspiText> text = GRef<AtspiText>::adopt(atspi_accessible_get_text_iface(a));
        if (!text) return AXError::attributeUnsupported;
        auto sel = ownSelection(*c_, a, text.get());
        // With no selection, the caret gives an empty range at its offset. A caret failure becomes
        // takeError's code.
        if (!sel) {
            GError* error = nullptr;
            gint caret = atspi_text_get_caret_offset(text.get(), &error);
            if (error) return c_->takeError(error, a);
            sel = Selection{caret, caret};
        }
        // The core counts in UTF-16 units of the text "AXValue" gives.
        std::vector<long> offsets;
        // The offsets map character offsets to positions in the text that kValue reports. An
        // element with no text gives the range {0, 0}.
        flattenedText(*c_, a, 0, -1, Part::whole, &offsets);
        if (offsets.empty()) return AXValue(AXRange{0, 0});
        // The index is clamped into the table. With 11 offsets and a selection of 3..20, start is
        // offsets[3], the end is offsets[10], and the length is their difference.
        auto at = [&](int i) { return offsets[std::min<std::size_t>(std::max(i, 0), offsets.size() - 1)]; };
        long start = at(sel->start);
        return AXValue(AXRange{start, at(sel->end) - start});
    }

    std::shared_ptr<Context> c_;
    Acc a_;
};

// The system-wide element: focus and hit testing across applications.
class SystemWideElement final : public AXElement {
public:
    explicit SystemWideElement(std::shared_ptr<Context> context) : c_(std::move(context)) {}

    AXResult<std::vector<std::string>> copyAttributeNames() override {
        return std::vector<std::string>{ax::kFocusedUIElement, ax::kFocusedApplication};
    }

    // Only the first application with an active window answers. If it has no focused element, the
    // answer is no value and no further application is tried.
    AXResult<AXValue> copyAttributeValue(const std::string& name) override {
        if (name != ax::kFocusedUIElement && name != ax::kFocusedApplication) return AXError::attributeUnsupported;
        for (auto& app : applications(*c_)) {
            if (!activeWindow(*c_, app.get())) continue;
            if (name == ax::kFocusedApplication) return AXValue(AXElementRef(std::make_shared<AtspiElement>(c_, app)));
            Acc focused = focusedElementOf(*c_, app.get());
            if (!focused) return AXError::noValue;
            return AXValue(AXElementRef(std::make_shared<AtspiElement>(c_, focused)));
        }
        return AXError::noValue;
    }

    AXResult<AXValue> copyParameterizedAttributeValue(const std::string&, const AXValue&) override {
        return AXError::parameterizedAttributeUnsupported;
    }
    AXError setAttributeValue(const std::string&, const AXValue&) override { return AXError::attributeUnsupported; }

    AXResult<AXElementRef> copyElementAtPosition(double x, double y) override {
        Point p{x, y};
        // The active window first: AT-SPI does not tell how windows of
        // different applications are stacked.
        std::vector<Acc> candidates;
        // Windows from all applications that are showing and contain the point are collected. Each
        // active one is put at the front, so the front candidate is an active window whenever one
        // contains the point. Otherwise it is the first window found.
        for (auto& app : applications(*c_)) {
            for (auto& w : showingWindows(*c_, app.get())) {
                auto r = extentsOf(*c_, w.get());
                // Windows without usable extents are skipped, as well as windows that do not
                // contain the point.
                if (!isValidExtent(r) || !r->contains(p)) continue;
                if (statesOf(*c_, w.get()).has(ATSPI_STATE_ACTIVE))
                    candidates.insert(candidates.begin(), w);
                else
                    candidates.push_back(w);
            }
        }
        if (candidates.empty()) return AXError::noValue;
        Acc hit = deepestAt(*c_, candidates.front(), static_cast<int>(x), static_cast<int>(y));
        return AXElementRef(std::make_shared<AtspiElement>(c_, hit));
    }

    // The system-wide element belongs to no process.
    AXResult<int> pid() override { return AXError::illegalArgument; }
    // Only the same object counts as the same element.
    bool isSameElement(const AXElement& other) const override { return this == &other; }

private:
    std::shared_ptr<Context> c_;
};

// A process with no accessible application (or this process itself): it
// answers "not implemented" to everything, as a process without
// accessibility support does.
class AbsentApplication final : public AXElement {
public:
    explicit AbsentApplication(int pid) : pid_(pid) {}
    AXResult<std::vector<std::string>> copyAttributeNames() override { return AXError::notImplemented; }
    AXResult<AXValue> copyAttributeValue(const std::string&) override { return AXError::notImplemented; }
    AXResult<AXValue> copyParameterizedAttributeValue(const std::string&, const AXValue&) override {
        return AXError::notImplemented;
    }
    AXError setAttributeValue(const std::string&, const AXValue&) override { return AXError::notImplemented; }
    AXResult<AXElementRef> copyElementAtPosition(double, double) override { return AXError::notImplemented; }
    AXResult<int> pid() override { return pid_; }
    bool isSameElement(const AXElement& other) const override { return this == &other; }

private:
    int pid_;
};

}  // namespace

AtspiAccessibility::AtspiAccessibility(int timeoutMs) : context_(std::make_shared<Context>()) {
    atspi_init();
    // The second argument is libatspi's startup timeout. It is never below 1500 ms: 500 gives 500
    // and 1500, while 2000 gives 2000 and 2000.
    atspi_set_timeout(timeoutMs, std::max(timeoutMs, 1500));
}

AtspiAccessibility::~AtspiAccessibility() = default;

bool AtspiAccessibility::isConnected() const {
    // The desktop at index 0 is fetched and released at once. A non-null desktop means libatspi
    // reached the bus.
    Acc desktop = Acc::adopt(atspi_get_desktop(0));
    return static_cast<bool>(desktop);
}

std::optional<AtspiAccessibility::ActiveApplication> AtspiAccessibility::activeApplication() {
    for (auto& app : applications(*context_)) {
        // Applications without an active window are skipped, as are those whose pid is zero or
        // unreadable. The first remaining application is returned.
        if (!activeWindow(*context_, app.get())) continue;
        int pid = pidOf(*context_, app.get());
        if (pid > 0) return ActiveApplication{pid, nameOf(*context_, app.get())};
    }
    return std::nullopt;
}

AXElementRef AtspiAccessibility::createSystemWide() { return std::make_shared<SystemWideElement>(context_); }

AXElementRef AtspiAccessibility::createApplication(int pid) {
    // This process's pid is never matched, so its own tree is never reported. Otherwise the first
    // application with a matching pid is used, and an unknown pid gets an AbsentApplication.
    if (pid != context_->ownPid)
        for (auto& app : applications(*context_))
            if (pidOf(*context_, app.get()) == pid) return std::make_shared<AtspiElement>(context_, app);
    return std::make_shared<AbsentApplication>(pid);
}

}  // namespace tralivo::native
