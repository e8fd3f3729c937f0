/*
 * Simulates an accessibility tree for tests. FakeAccessibility owns application elements keyed by
 * pid, each the root of a FakeAXElement tree that holds children by shared pointer and parents
 * weakly. Reads check a test's failures first, then stored attributes, then values derived from
 * the tree. The system-wide element alone points back to the desktop and answers focus and hit
 * testing from its applications.
 */
#include "platform/sim/FakeAccessibility.h"

#include <algorithm>

namespace tralivo::sim {

namespace {

// UTF-16 units in a UTF-8 text.
long utf16Length(const std::string& text) {
    // Counts lead bytes and skips continuation bytes (10xxxxxx). A lead of 0xF0 or more starts a
    // four-byte character, which UTF-16 stores as a surrogate pair. So "a", then "é", then an
    // emoji count 1 + 1 + 2 = 4.
    long n = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) == 0x80) continue;
        n += (c >= 0xF0) ? 2 : 1;
    }
    return n;
}

// Carries the selected text, so copyParameterizedAttributeValue can recover it from a marker
// range's handle.
struct FakeMarker final : AXTextMarker {
    explicit FakeMarker(std::string t) : text(std::move(t)) {}
    std::string text;
};

}  // namespace

std::shared_ptr<FakeAXElement> FakeAXElement::addChild(const std::string& role) {
    auto child = std::make_shared<FakeAXElement>(pid_, role);
    child->parent_ = weak_from_this();
    children_.push_back(child);
    return child;
}

FakeAXElement& FakeAXElement::setText(const std::string& value, const std::string& selected,
                                      std::optional<long> utf16Location) {
    attributes[ax::kValue] = value;
    attributes[ax::kSelectedText] = selected;
    long location = 0;
    // An explicit location wins. Otherwise the first byte match of selected is converted to UTF-16
    // units, and a missing or empty selection leaves 0. For value "say héllo" and selected "llo",
    // the byte offset is 7, but "say hé" is 6 units, so the range is {6, 3}.
    if (utf16Location) {
        location = *utf16Location;
    } else if (!selected.empty()) {
        auto at = value.find(selected);
        if (at != std::string::npos) location = utf16Length(value.substr(0, at));
    }
    attributes[ax::kSelectedTextRange] = AXRange{location, utf16Length(selected)};
    return *this;
}

FakeAXElement& FakeAXElement::setTextMarkerSelection(const std::string& selected) {
    // Empties the plain selected text, so a reader has to fall back to the marker range.
    attributes[ax::kSelectedText] = std::string();
    attributes[ax::kSelectedTextMarkerRange] = AXTextMarkerRange{std::make_shared<FakeMarker>(selected)};
    return *this;
}

AXResult<std::vector<std::string>> FakeAXElement::copyAttributeNames() {
    std::vector<std::string> names;
    for (const auto& [name, _] : attributes) names.push_back(name);
    // Parent and children are always listed, because copyAttributeValue derives them from the tree
    // when they are not stored.
    for (const char* n : {ax::kParent, ax::kChildren})
        if (!attributes.count(n)) names.push_back(n);
    return names;
}

AXResult<AXValue> FakeAXElement::copyAttributeValue(const std::string& name) {
    ++reads[name];
    // A read is counted even when it fails, and a failure overrides a stored value of the same
    // name.
    if (auto f = failures.find(name); f != failures.end()) return f->second;
    if (auto a = attributes.find(name); a != attributes.end()) return a->second;
    if (desktop_) {
        auto& d = *desktop_;
        // The focused element is forwarded to the focused application's own read, so the read is
        // counted and can fail there. With no focused pid, or no application for it, both names
        // read noValue.
        if (name == ax::kFocusedApplication || name == ax::kFocusedUIElement) {
            if (!d.focusedPid_ || !d.applications_.count(*d.focusedPid_)) return AXError::noValue;
            auto app = d.applications_.at(*d.focusedPid_);
            if (name == ax::kFocusedApplication) return AXValue(AXElementRef(app));
            return app->copyAttributeValue(name);
        }
        return AXError::attributeUnsupported;
    }
    if (name == ax::kParent) {
        if (auto p = parent_.lock()) return AXValue(AXElementRef(p));
        return AXError::noValue;
    }
    if (name == ax::kChildren) {
        std::vector<AXElementRef> list(children_.begin(), children_.end());
        return AXValue(list);
    }
    // Climbs to the ancestor whose parent is the root. For application → window → button it
    // returns the window. The root, or an element without a parent, reads noValue.
    if (name == ax::kTopLevelUIElement) {
        auto e = shared_from_this();
        while (auto p = e->parent_.lock()) {
            if (!p->parent_.lock()) return AXValue(AXElementRef(e));
            e = p;
        }
        return AXError::noValue;
    }
    return AXError::noValue;
}

AXResult<AXValue> FakeAXElement::copyParameterizedAttributeValue(const std::string& name, const AXValue& parameter) {
    ++reads[name];
    if (auto f = failures.find(name); f != failures.end()) return f->second;
    if (name != ax::kAttributedStringForTextMarkerRange) return AXError::parameterizedAttributeUnsupported;
    auto* range = std::get_if<AXTextMarkerRange>(&parameter);
    // Only a range whose handle is a FakeMarker is accepted; anything else is an illegal argument.
    const auto* marker = range ? dynamic_cast<const FakeMarker*>(range->handle.get()) : nullptr;
    if (!marker) return AXError::illegalArgument;
    return AXValue(marker->text);
}

AXError FakeAXElement::setAttributeValue(const std::string& name, const AXValue& value) {
    if (auto f = failures.find(name); f != failures.end()) return f->second;
    // A write is refused unless the name is in settable. An accepted write is logged and stored,
    // so later reads return it.
    if (std::find(settable.begin(), settable.end(), name) == settable.end()) return AXError::attributeUnsupported;
    writes.emplace_back(name, value);
    attributes[name] = value;
    return AXError::success;
}

std::shared_ptr<FakeAXElement> FakeAXElement::deepestAt(double x, double y) {
    // Children first, last added on top.
    for (auto it = children_.rbegin(); it != children_.rend(); ++it)
        if (auto hit = (*it)->deepestAt(x, y)) return hit;
    // Reached only when no child was hit. An element without a Rect frame never matches itself,
    // though its children can.
    auto frame = attributes.find(ax::kFrame);
    if (frame == attributes.end()) return nullptr;
    auto* rect = std::get_if<Rect>(&frame->second);
    if (rect && rect->contains({x, y})) return shared_from_this();
    return nullptr;
}

AXResult<AXElementRef> FakeAXElement::copyElementAtPosition(double x, double y) {
    if (auto f = failures.find("elementAtPosition"); f != failures.end()) return f->second;
    if (desktop_) {
        auto& d = *desktop_;
        // Pinned points must match exactly and are tried in the order they were set, before any
        // frame. After them the focused application is searched first, then the rest in creation
        // order.
        for (auto& [point, element] : d.pinned_)
            if (point == Point{x, y}) return AXElementRef(element);
        std::vector<int> order;
        if (d.focusedPid_) order.push_back(*d.focusedPid_);
        for (int pid : d.order_)
            if (!d.focusedPid_ || pid != *d.focusedPid_) order.push_back(pid);
        for (int pid : order) {
            auto app = d.applications_.find(pid);
            if (app == d.applications_.end()) continue;
            if (auto hit = app->second->deepestAt(x, y)) return AXElementRef(hit);
        }
        return AXError::noValue;
    }
    if (auto hit = deepestAt(x, y)) return AXElementRef(hit);
    return AXError::noValue;
}

FakeAccessibility::FakeAccessibility() : systemWide_(std::make_shared<FakeAXElement>(0, "AXSystemWide")) {
    // Only this element gets desktop_, so only it answers focus and hit testing from the
    // applications.
    systemWide_->desktop_ = this;
}

std::shared_ptr<FakeAXElement> FakeAccessibility::application(int pid) {
    auto& app = applications_[pid];
    // operator[] inserts an empty pointer on first use; order_ records the creation order that hit
    // testing follows.
    if (!app) {
        app = std::make_shared<FakeAXElement>(pid, ax::kRoleApplication);
        order_.push_back(pid);
    }
    return app;
}

std::shared_ptr<FakeAXElement> FakeAccessibility::addWindow(int pid, Rect frame, const std::string& title) {
    auto window = application(pid)->addChild(ax::kRoleWindow);
    window->setFrame(frame).set(ax::kTitle, title);
    return window;
}

void FakeAccessibility::setFocusedElement(const std::shared_ptr<FakeAXElement>& element) {
    auto pid = element->pid();
    application(pid.value())->set(ax::kFocusedUIElement, AXElementRef(element));
}

void FakeAccessibility::setFocusedWindow(const std::shared_ptr<FakeAXElement>& window) {
    auto pid = window->pid();
    application(pid.value())->set(ax::kFocusedWindow, AXElementRef(window));
}

void FakeAccessibility::setElementAtPosition(Point axPoint, std::shared_ptr<FakeAXElement> element) {
    pinned_.emplace_back(axPoint, std::move(element));
}

AXElementRef FakeAccessibility::createApplication(int pid) {
    auto it = applications_.find(pid);
    // An unknown pid gets a new, unstored element on each call, so two calls never return the same
    // element.
    if (it != applications_.end()) return it->second;
    // An unknown process: an element that answers nothing, as a process
    // without accessibility does.
    auto ghost = std::make_shared<FakeAXElement>(pid, ax::kRoleApplication);
    ghost->failures[ax::kFocusedUIElement] = AXError::notImplemented;
    ghost->failures[ax::kFocusedWindow] = AXError::notImplemented;
    return ghost;
}

}  // namespace tralivo::sim
