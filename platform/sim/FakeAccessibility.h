#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/api/Accessibility.h"

namespace tralivo::sim {

// One element of a simulated application's interface. Tests set attributes
// directly; "AXParent" and "AXChildren" follow the tree unless a test sets or
// fails them. Reads of a failed attribute return its error code.
class FakeAccessibility;

class FakeAXElement final : public AXElement, public std::enable_shared_from_this<FakeAXElement> {
public:
    FakeAXElement(int pid, std::string role) : pid_(pid) { attributes[ax::kRole] = std::move(role); }

    // Appends a child of this role and returns it.
    std::shared_ptr<FakeAXElement> addChild(const std::string& role);
    std::shared_ptr<FakeAXElement> parent() const { return parent_.lock(); }
    const std::vector<std::shared_ptr<FakeAXElement>>& children() const { return children_; }

    FakeAXElement& set(const std::string& name, AXValue value) {
        attributes[name] = std::move(value);
        return *this;
    }
    FakeAXElement& fail(const std::string& name, AXError error) {
        failures[name] = error;
        return *this;
    }
    // "AXValue" and the selection inside it: "AXSelectedText" and
    // "AXSelectedTextRange" (UTF-16 units) of the first occurrence of
    // selected (or of the occurrence at utf16Location when given).
    FakeAXElement& setText(const std::string& value, const std::string& selected = "",
                           std::optional<long> utf16Location = std::nullopt);
    // A selection only reachable through text markers: "AXSelectedText" reads
    // empty, "AXSelectedTextMarkerRange" and
    // "AXAttributedStringForTextMarkerRange" deliver selected.
    FakeAXElement& setTextMarkerSelection(const std::string& selected);
    // Frame in accessibility coordinates (top-left origin).
    FakeAXElement& setFrame(Rect frame) { return set(ax::kFrame, frame); }

    AXResult<std::vector<std::string>> copyAttributeNames() override;
    AXResult<AXValue> copyAttributeValue(const std::string& name) override;
    AXResult<AXValue> copyParameterizedAttributeValue(const std::string& name, const AXValue& parameter) override;
    AXError setAttributeValue(const std::string& name, const AXValue& value) override;
    AXResult<AXElementRef> copyElementAtPosition(double x, double y) override;
    AXResult<int> pid() override { return pid_; }
    bool isSameElement(const AXElement& other) const override { return this == &other; }

    std::map<std::string, AXValue> attributes;
    std::map<std::string, AXError> failures;
    std::vector<std::pair<std::string, AXValue>> writes;  // setAttributeValue calls, in order
    std::map<std::string, int> reads;                     // copyAttributeValue calls by name
    // Attributes a test allows to be written (others answer attributeUnsupported).
    std::vector<std::string> settable;

private:
    friend class FakeAccessibility;
    std::shared_ptr<FakeAXElement> deepestAt(double x, double y);
    int pid_;
    FakeAccessibility* desktop_ = nullptr;  // set on the system-wide element only
    std::weak_ptr<FakeAXElement> parent_;
    std::vector<std::shared_ptr<FakeAXElement>> children_;
};

// The simulated accessibility interface: applications with element trees
// built by tests, a focused application, and element-at-point by frames (the
// focused application first, then the others in the order they were added).
class FakeAccessibility final : public AccessibilityAPI {
public:
    FakeAccessibility();

    // The application element of this process (role "AXApplication"),
    // created on first use.
    std::shared_ptr<FakeAXElement> application(int pid);
    // A window of the application (role "AXWindow") with this frame and title.
    std::shared_ptr<FakeAXElement> addWindow(int pid, Rect frame, const std::string& title = "");
    // The system-wide element's "AXFocusedApplication"; its
    // "AXFocusedUIElement" is that application's.
    void setFocusedApplication(std::optional<int> pid) { focusedPid_ = pid; }
    // Marks the element as its application's "AXFocusedUIElement".
    void setFocusedElement(const std::shared_ptr<FakeAXElement>& element);
    // Marks the window as its application's "AXFocusedWindow".
    void setFocusedWindow(const std::shared_ptr<FakeAXElement>& window);
    // Overrides hit testing: the element at exactly this point.
    void setElementAtPosition(Point axPoint, std::shared_ptr<FakeAXElement> element);

    // The system-wide element, for tests that fail its attributes.
    std::shared_ptr<FakeAXElement> systemWide() { return systemWide_; }

    AXElementRef createSystemWide() override {
        ++systemWideCreated;
        return systemWide_;
    }
    AXElementRef createApplication(int pid) override;

    int systemWideCreated = 0;

private:
    std::shared_ptr<FakeAXElement> systemWide_;
    std::map<int, std::shared_ptr<FakeAXElement>> applications_;
    std::vector<int> order_;
    std::optional<int> focusedPid_;
    std::vector<std::pair<Point, std::shared_ptr<FakeAXElement>>> pinned_;
    friend class FakeAXElement;
};

}  // namespace tralivo::sim
