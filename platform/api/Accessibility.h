#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/Geometry.h"

namespace tralivo {

// The accessibility interface in the vocabulary the capture algorithms ask in:
// elements with named attributes, read one at a time. The Linux backend
// answers these names from AT-SPI; the simulated desktop from trees that
// tests build.

// Error codes of the accessibility interface. The numbers are those the
// diagnostics quote.
enum class AXError : int {
    success = 0,
    failure = -25200,
    illegalArgument = -25201,
    invalidUIElement = -25202,
    invalidUIElementObserver = -25203,
    cannotComplete = -25204,
    attributeUnsupported = -25205,
    actionUnsupported = -25206,
    notificationUnsupported = -25207,
    notImplemented = -25208,
    notificationAlreadyRegistered = -25209,
    notificationNotRegistered = -25210,
    apiDisabled = -25211,
    noValue = -25212,
    parameterizedAttributeUnsupported = -25213,
    notEnoughPrecision = -25214,
};

// The diagnostic line for an error code, "🐡 …".
std::string axErrorMessage(AXError error);

// Attribute names.
namespace ax {
inline constexpr const char* kSelectedText = "AXSelectedText";
inline constexpr const char* kValue = "AXValue";
inline constexpr const char* kRole = "AXRole";
inline constexpr const char* kParent = "AXParent";
inline constexpr const char* kChildren = "AXChildren";
inline constexpr const char* kURL = "AXURL";
inline constexpr const char* kFrame = "AXFrame";
inline constexpr const char* kTitle = "AXTitle";
inline constexpr const char* kFocusedUIElement = "AXFocusedUIElement";
inline constexpr const char* kFocusedApplication = "AXFocusedApplication";
inline constexpr const char* kFocusedWindow = "AXFocusedWindow";
inline constexpr const char* kSelectedTextRange = "AXSelectedTextRange";
inline constexpr const char* kSelectedTextMarkerRange = "AXSelectedTextMarkerRange";
inline constexpr const char* kAttributedStringForTextMarkerRange = "AXAttributedStringForTextMarkerRange";
inline constexpr const char* kSections = "AXSections";
inline constexpr const char* kTopLevelUIElement = "AXTopLevelUIElement";
inline constexpr const char* kEditableAncestor = "AXEditableAncestor";
inline constexpr const char* kEnhancedUserInterface = "AXEnhancedUserInterface";
inline constexpr const char* kManualAccessibility = "AXManualAccessibility";

// Role values.
inline constexpr const char* kRoleTextArea = "AXTextArea";
inline constexpr const char* kRoleTextField = "AXTextField";
inline constexpr const char* kRoleWebArea = "AXWebArea";
inline constexpr const char* kRoleStaticText = "AXStaticText";
inline constexpr const char* kRoleGroup = "AXGroup";
inline constexpr const char* kRoleWindow = "AXWindow";
inline constexpr const char* kRoleApplication = "AXApplication";
inline constexpr const char* kRoleButton = "AXButton";
inline constexpr const char* kRoleLink = "AXLink";
inline constexpr const char* kRoleUnknown = "AXUnknown";

// Keys of an "AXSections" entry, and the identifier of the content section.
inline constexpr const char* kSectionObject = "SectionObject";
inline constexpr const char* kSectionUniqueID = "SectionUniqueID";
inline constexpr const char* kSectionContent = "AXContent";
}  // namespace ax

class AXElement;
using AXElementRef = std::shared_ptr<AXElement>;

// A range of text: location and length in UTF-16 code units.
struct AXRange {
    long location = 0;
    long length = 0;
    bool operator==(const AXRange&) const = default;
};

// What a backend keeps behind a text-marker range. Each backend derives its
// own kind and reads only that kind (dynamic_cast): a range made elsewhere is
// an illegal argument, never misread.
struct AXTextMarker {
    virtual ~AXTextMarker() = default;
};

// A backend's handle on a selection that may span several elements. Only the
// backend that made it can read it (through
// "AXAttributedStringForTextMarkerRange").
struct AXTextMarkerRange {
    std::shared_ptr<const AXTextMarker> handle;
};

// One "AXSections" entry: the dictionary {"SectionUniqueID": …, "SectionObject": …}.
struct AXSection {
    std::string uniqueID;
    AXElementRef object;
};

// An attribute value. Frames (rectangles) are in the accessibility
// interface's own coordinates: global, origin at the top left of the main
// screen, y growing downwards.
using AXValue = std::variant<std::monostate, std::string, bool, double, AXElementRef, std::vector<AXElementRef>,
                             Rect, AXRange, AXTextMarkerRange, std::vector<AXSection>>;

// A value or an error code.
template <typename T>
class [[nodiscard]] AXResult {
public:
    AXResult(T value) : value_(std::move(value)) {}
    AXResult(AXError error) : error_(error) {}
    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    T& value() { return *value_; }
    const T& value() const { return *value_; }
    T* operator->() { return &*value_; }
    T& operator*() { return *value_; }
    AXError error() const { return error_; }

private:
    std::optional<T> value_;
    AXError error_ = AXError::success;
};

// One element of another application's interface (or the system-wide element).
class AXElement {
public:
    virtual ~AXElement() = default;

    virtual AXResult<std::vector<std::string>> copyAttributeNames() = 0;
    virtual AXResult<AXValue> copyAttributeValue(const std::string& name) = 0;
    virtual AXResult<AXValue> copyParameterizedAttributeValue(const std::string& name, const AXValue& parameter) = 0;
    virtual AXError setAttributeValue(const std::string& name, const AXValue& value) = 0;
    // The deepest element at this point, in the accessibility coordinates
    // (top-left origin). Asked of the system-wide element or an application.
    virtual AXResult<AXElementRef> copyElementAtPosition(double x, double y) = 0;
    // The process that owns the element.
    virtual AXResult<int> pid() = 0;
    // Whether two references name the same element.
    virtual bool isSameElement(const AXElement& other) const = 0;

    // The first descendant with this "AXRole", breadth first through
    // "AXChildren", at most limit elements looked at. Backends with a search
    // of their own answer it in one call.
    virtual AXResult<AXElementRef> copyFirstDescendantWithRole(const std::string& role, int limit);

    // Typed reads: the attribute when it holds this type, else noValue (the
    // read error when the read itself failed).
    AXResult<std::string> copyString(const std::string& name);
    AXResult<AXElementRef> copyElement(const std::string& name);
    AXResult<std::vector<AXElementRef>> copyElements(const std::string& name);
    AXResult<bool> copyBool(const std::string& name);
    AXResult<Rect> copyRect(const std::string& name);
    AXResult<AXRange> copyRange(const std::string& name);
};

// Where elements come from.
class AccessibilityAPI {
public:
    virtual ~AccessibilityAPI() = default;
    virtual AXElementRef createSystemWide() = 0;
    virtual AXElementRef createApplication(int pid) = 0;
    // Whether an element answers reliably only after each of its attributes
    // was read once (some providers build their text lazily). Backends whose
    // providers answer at once say no and spare the reads.
    virtual bool wantsAttributeWarmUp() const { return true; }
};

}  // namespace tralivo
