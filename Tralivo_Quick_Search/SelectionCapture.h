#pragma once

#include <optional>
#include <string>

#include "Tralivo_Quick_Search/Accessibility.h"

namespace tralivo {

// The capture operations the trigger pipeline asks for, in the order it asks:
// the selected text (or a copy of it), the element holding it, the page
// address, whether the element is editable, the sentence around the
// selection, the focused window's title and frame. Each one blocks while the
// other application answers.
class SelectionCapture {
public:
    virtual ~SelectionCapture() = default;
    virtual std::optional<std::string> selectedTextAtPosition(Point point, ElementScope scope,
                                                              std::optional<long> primaryChangeCountAtPress) = 0;
    // Whether the element that holds the selection was found.
    virtual bool locateSelectionContainer(TextMarkers markers) = 0;
    virtual ReadingState readingState() = 0;
    virtual std::optional<std::string> sentenceAroundSelection() = 0;
    virtual std::optional<std::string> pageURL() = 0;
    virtual void enableAccessibilityAtPosition(Point point) = 0;
    virtual std::optional<std::string> focusedWindowTitle() = 0;
    // Inside the focused window and at least 50 points below its top edge.
    virtual bool isPointInFocusedWindow(Point point) = 0;
    virtual std::string copySelectionWithShortcut() = 0;
    virtual std::string pasteboardText() = 0;
};

// The agent's capture through the accessibility interface.
class AccessibilityCapture final : public SelectionCapture {
public:
    explicit AccessibilityCapture(Accessibility& accessibility) : ax_(accessibility) {}
    std::optional<std::string> selectedTextAtPosition(Point point, ElementScope scope,
                                                      std::optional<long> primaryChangeCountAtPress) override {
        return ax_.selectedTextAtPosition(point, scope, primaryChangeCountAtPress);
    }
    bool locateSelectionContainer(TextMarkers markers) override {
        return ax_.locateSelectionContainer(markers) != nullptr;
    }
    ReadingState readingState() override { return ax_.readingState(); }
    std::optional<std::string> sentenceAroundSelection() override { return ax_.sentenceAroundSelection(); }
    std::optional<std::string> pageURL() override { return ax_.pageURL(); }
    void enableAccessibilityAtPosition(Point point) override { ax_.enableAccessibilityAtPosition(point); }
    std::optional<std::string> focusedWindowTitle() override { return ax_.focusedWindowTitle(); }
    bool isPointInFocusedWindow(Point point) override { return ax_.isPointInFocusedWindow(point); }
    std::string copySelectionWithShortcut() override { return ax_.copySelectionWithShortcut(); }
    std::string pasteboardText() override { return ax_.pasteboardText(); }

private:
    Accessibility& ax_;
};

}  // namespace tralivo
