/*
 * Gives each error code its diagnostic line, and builds typed attribute reads and a default role
 * search on the one virtual read copyAttributeValue. Each typed read calls it once and keeps the
 * value only when the variant holds the asked type. A failed read's error passes through
 * unchanged. The role search is built from copyElements and copyString, so any backend that
 * answers those two attribute names also answers the search.
 */
#include "platform/api/Accessibility.h"

#include <deque>

namespace tralivo {

// Every enumerator has its own case. The return after the switch covers a value cast from an
// integer outside the enumeration, which gets the same line as failure.
std::string axErrorMessage(AXError error) {
    switch (error) {
    case AXError::success: return "🐡 No error occurred";
    case AXError::failure: return "🐡 A system error occurred, such as the failure to allocate an object.";
    case AXError::illegalArgument: return "🐡 An illegal argument was passed to the function.";
    case AXError::invalidUIElement:
    case AXError::invalidUIElementObserver: return "🐡 The AXUIElementRef passed to the function is invalid.";
    case AXError::cannotComplete:
        return "🐡 The function cannot complete because messaging failed in some way or because the application "
               "with which the function is communicating is busy or unresponsive.";
    case AXError::attributeUnsupported: return "🐡 The attribute is not supported by the AXUIElementRef.";
    case AXError::actionUnsupported: return "🐡 The action is not supported by the AXUIElementRef.";
    case AXError::notificationUnsupported: return "🐡 The notification is not supported by the AXUIElementRef.";
    case AXError::notImplemented:
        return "🐡 Indicates that the function or method is not implemented (this can be returned if a process "
               "does not support the accessibility API).";
    case AXError::notificationAlreadyRegistered: return "🐡 This notification has already been registered for.";
    case AXError::notificationNotRegistered: return "🐡 Indicates that a notification is not registered yet.";
    case AXError::apiDisabled:
        return "🐡 The accessibility API is disabled (as when, for example, the user deselects \"Enable access for "
               "assistive devices\" in Universal Access Preferences)";
    case AXError::noValue: return "🐡 The requested value or AXUIElementRef does not exist.";
    case AXError::parameterizedAttributeUnsupported:
        return "🐡 The parameterized attribute is not supported by the AXUIElementRef.";
    case AXError::notEnoughPrecision: return "🐡 Not enough precision.";
    }
    return "🐡 A system error occurred, such as the failure to allocate an object.";
}

namespace {
// A value of another alternative, such as a string asked for as a bool, becomes noValue. Callers
// therefore cannot tell a wrong type from a missing attribute.
template <typename T>
AXResult<T> typed(AXElement& element, const std::string& name) {
    auto value = element.copyAttributeValue(name);
    if (!value) return value.error();
    if (auto* v = std::get_if<T>(&value.value())) return *v;
    return AXError::noValue;
}
}  // namespace

// The search looks only at descendants, never at the element itself. limit counts elements popped
// from the queue, so a limit of 0 or less returns noValue at once. Null children and failed child
// or role reads are skipped, but the element is still expanded. For example, with limit 3, a root
// with children A and B, and A with child C, the order is A, B, C.
AXResult<AXElementRef> AXElement::copyFirstDescendantWithRole(const std::string& role, int limit) {
    std::deque<AXElementRef> queue;
    auto enqueueChildren = [&](AXElement& e) {
        if (auto children = e.copyElements(ax::kChildren))
            for (auto& c : children.value())
                if (c) queue.push_back(c);
    };
    enqueueChildren(*this);
    for (int visited = 0; !queue.empty() && visited < limit; ++visited) {
        auto e = queue.front();
        queue.pop_front();
        auto r = e->copyString(ax::kRole);
        if (r && *r == role) return e;
        enqueueChildren(*e);
    }
    return AXError::noValue;
}

AXResult<std::string> AXElement::copyString(const std::string& name) { return typed<std::string>(*this, name); }
AXResult<AXElementRef> AXElement::copyElement(const std::string& name) {
    auto r = typed<AXElementRef>(*this, name);
    // A reference that is present but null counts as no value, so a successful copyElement always
    // holds a non-null element.
    if (r && !r.value()) return AXError::noValue;
    return r;
}
AXResult<std::vector<AXElementRef>> AXElement::copyElements(const std::string& name) {
    return typed<std::vector<AXElementRef>>(*this, name);
}
AXResult<bool> AXElement::copyBool(const std::string& name) { return typed<bool>(*this, name); }
AXResult<Rect> AXElement::copyRect(const std::string& name) { return typed<Rect>(*this, name); }
AXResult<AXRange> AXElement::copyRange(const std::string& name) { return typed<AXRange>(*this, name); }

}  // namespace tralivo
