/*
 * Builds a JSON report of what the agent would capture from the frontmost application: the
 * application, its focused window, the selected text and its route, then the page address, reading
 * state and sentence. The calls run in a fixed order because lastRoute is read only after a
 * capture has been attempted, and the later lookups follow locateSelectionContainer.
 */
#include "Tralivo_Quick_Search/CaptureReport.h"

namespace tralivo {

namespace {
// Turns an absent value into JSON null, so the key is still written.
template <typename T>
nlohmann::json orNull(const std::optional<T>& v) {
    return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}
}  // namespace

// The return after the switch covers values outside the three listed cases.
const char* readingStateName(ReadingState state) {
    switch (state) {
    case kReadingStateEditable: return "writing";
    case kReadingStateReadOnly: return "reading";
    case kReadingStateUndecided: return "undecided";
    }
    return "undecided";
}

nlohmann::json captureReport(Accessibility& accessibility, Workspace& workspace, const CaptureOptions& options) {
    nlohmann::json report;
    auto front = workspace.frontmostApplication();
    if (front)
        report["application"] = {{"pid", front->pid}, {"identities", front->identities}, {"name", front->localizedName}};
    else
        report["application"] = nullptr;

    nlohmann::json window;
    window["title"] = orNull(accessibility.focusedWindowTitle());
    if (auto frame = accessibility.focusedWindowFrame())
        window["frame"] = {{"x", frame->origin.x}, {"y", frame->origin.y}, {"width", frame->size.width},
                           {"height", frame->size.height}};
    else
        window["frame"] = nullptr;
    report["window"] = window;

    // Without a point, Point{} is passed together with focusedOnly scope.
    auto scope = options.at ? ElementScope::anyElement : ElementScope::focusedOnly;
    auto text = accessibility.selectedTextAtPosition(options.at.value_or(Point{}), scope,
                                                     options.primaryChangeCountAtPress);
    // The copy fallback runs only when allowed and when accessibility found nothing. An empty copy
    // result still counts as no text.
    if (!text && options.copy == CopyFallback::allowed) {
        auto copied = accessibility.copySelectionWithShortcut();
        if (!copied.empty()) text = copied;
    }
    report["text"] = orNull(text);
    report["route"] = text ? nlohmann::json(captureRouteName(accessibility.lastRoute())) : nlohmann::json(nullptr);

    // The container is located only for accessibility routes, with text markers when the
    // textMarker route found the text. This happens before the page address, reading state and
    // sentence are read.
    if (text && accessibility.lastRoute() != CaptureRoute::copy) {
        auto markers = accessibility.lastRoute() == CaptureRoute::textMarker ? TextMarkers::used : TextMarkers::notUsed;
        accessibility.locateSelectionContainer(markers);
    }
    report["pageURL"] = orNull(accessibility.pageURL());
    report["readingState"] = text ? nlohmann::json(readingStateName(accessibility.readingState())) : nlohmann::json(nullptr);
    std::optional<std::string> sentence;
    if (text && accessibility.lastRoute() != CaptureRoute::copy) sentence = accessibility.sentenceAroundSelection();
    // Unlike the other fields, an absent sentence is written as "" rather than null.
    report["sentence"] = sentence.value_or("");
    // This key is present only when a point was given.
    if (options.at) report["pointInFocusedWindow"] = accessibility.isPointInFocusedWindow(*options.at);
    return report;
}

}  // namespace tralivo
