#pragma once

#include <optional>
#include <string>

#include "base/Geometry.h"
#include "base/Lifetime.h"
#include "common/support/CopyFlags.h"
#include "platform/api/Accessibility.h"
#include "platform/api/KeySynthesizer.h"
#include "platform/api/Pasteboard.h"
#include "platform/api/Screens.h"
#include "platform/api/Sleeper.h"
#include "platform/api/TaskRunner.h"
#include "platform/api/Workspace.h"

namespace tralivo {

enum class TargetApplicationKind;

class PrimarySelectionFallback;

enum class ElementScope { anyElement, focusedOnly };
enum class TextMarkers { notUsed, used };

// How the last captured text was found.
enum class CaptureRoute { none, accessibility, textMarker, contentSection, primary, copy };
const char* captureRouteName(CaptureRoute route);

// readingState(): the selection is in an editable element (writing), in
// read-only content (reading), or nothing tells.
enum ReadingState : int { kReadingStateEditable = 0, kReadingStateReadOnly = 1, kReadingStateUndecided = 2 };

// What the capture talks to.
struct CaptureDesktop {
    AccessibilityAPI& accessibility;
    Workspace& workspace;
    Screens& screens;
    Pasteboard& pasteboard;
    KeySynthesizer& keys;
    Sleeper& sleeper;
    TaskRunner& mainRunner;
    CopyFlags& copyFlags;
    // Where the desktop has a PRIMARY selection; may be absent.
    PrimarySelectionFallback* primaryFallback = nullptr;
};

// Reads, from another application, the selected text, the element holding it,
// the sentence around it, whether it is editable, the page address and the
// focused window; and, where the accessibility interface cannot deliver the
// text, takes it with a synthesised copy. Every operation blocks while the
// other application answers.
class Accessibility {
public:
    explicit Accessibility(CaptureDesktop desktop);
    ~Accessibility();
    Accessibility(const Accessibility&) = delete;
    Accessibility& operator=(const Accessibility&) = delete;

    // point: global points, bottom-left origin. primaryChangeCountAtPress:
    // the PRIMARY change count recorded at the gesture's button press; with
    // it, PRIMARY is the last resort when the accessibility steps find nothing.
    std::optional<std::string> selectedTextAtPosition(Point point, ElementScope scope,
                                                      std::optional<long> primaryChangeCountAtPress = std::nullopt);
    std::optional<std::string> readSelectedText(const AXElementRef& element);
    AXElementRef focusedElement();
    AXElementRef locateSelectionContainer(TextMarkers markers);
    ReadingState readingState();
    std::optional<std::string> sentenceAroundSelection();
    std::optional<std::string> pageURL();
    void enableAccessibilityAtPosition(Point point);
    std::optional<std::string> focusedWindowTitle();
    bool isPointInFocusedWindow(Point point);
    // The focused window's frame in global points (bottom-left origin).
    std::optional<Rect> focusedWindowFrame();

    std::string copySelectionWithShortcut();
    std::string pasteboardText();
    bool performGlobalCopyShortcut();
    bool performGlobalPasteShortcut();

    CaptureRoute lastRoute() const { return lastRoute_; }
    const std::string& selectedText() const { return _selectedText; }

    // The secondary search: the text around offset (in characters, as the
    // user sees them) of text, cut at blanks. Exposed for its own tests.
    static std::optional<std::string> textAroundOffset(const std::string& text, long offset);

private:
    AXElementRef frontmostApplicationElement();
    AXElementRef frontmostFocusedWindow(bool printErrors);
    std::optional<std::string> markerString(const AXElementRef& element);
    std::optional<std::string> ownSelectedText(const AXElementRef& element, TextMarkers markers);
    bool holdsItsSelection(const AXElementRef& element, TextMarkers markers);
    AXElementRef searchDescendants(const AXElementRef& root, TextMarkers markers);
    Point toAccessibilityPoint(Point point);
    TargetApplicationKind frontmostApplicationKind();
    // The diagnostic for a frontmost application that is not on the
    // accessibility bus: which route stood in for it.
    void noteRouteWithoutAccessibility();

    CaptureDesktop desktop_;
    // Resets of the copy flag still to come: each copy schedules its own.
    int pendingCopyFlagResets_ = 0;

    AXElementRef _currentElement;
    // The container stands for text that came from PRIMARY: its own selection
    // range says nothing of where that text is.
    bool _containerRangeUnknown = false;
    AXElementRef _elementWithSelectedText;
    AXElementRef _elementByPosition;
    AXElementRef _systemWideElement;
    std::string _selectedText;
    CaptureRoute lastRoute_ = CaptureRoute::none;
    bool frontmostWithoutAccessibility_ = false;
    Lifetime lifetime_;  // last: delayed resets do nothing once the capture is gone
};

}  // namespace tralivo
