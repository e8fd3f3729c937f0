#include "Tralivo_Quick_Search/Accessibility.h"

#include "common/hotkey/KeyChords.h"
#include "common/settings/KnownApplications.h"

#include <unicode/brkiter.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <memory>
#include <vector>

#include "Tralivo_Quick_Search/PrimarySelectionFallback.h"
#include "base/Log.h"

namespace tralivo {

namespace {

// Bounds on tree walks, so that a huge or cyclic tree cannot hold the agent.
constexpr int kMaxWalkedElements = 4000;
constexpr int kMaxAncestorSteps = 7;

std::string toUtf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

icu::UnicodeString fromUtf8(const std::string& s) { return icu::UnicodeString::fromUTF8(s); }

bool isBlank(UChar c) { return c == u' '; }

bool isWhiteOrNewline(UChar32 c) { return u_isUWhiteSpace(c) || c == 0x0A || c == 0x0D || c == 0x85; }

// Trims characters matching pred from both ends.
template <typename Pred>
icu::UnicodeString trimmed(const icu::UnicodeString& s, Pred pred) {
    int32_t start = 0, end = s.length();
    while (start < end && pred(s.char32At(start))) start = s.moveIndex32(start, 1);
    while (end > start) {
        int32_t prev = s.moveIndex32(end, -1);
        if (!pred(s.char32At(prev))) break;
        end = prev;
    }
    return icu::UnicodeString(s, start, end - start);
}

// Pieces of s between blanks, empty pieces left out.
std::vector<icu::UnicodeString> blankSeparated(const icu::UnicodeString& s) {
    std::vector<icu::UnicodeString> pieces;
    int32_t i = 0;
    while (i < s.length()) {
        while (i < s.length() && isBlank(s[i])) ++i;
        int32_t start = i;
        while (i < s.length() && !isBlank(s[i])) ++i;
        if (i > start) pieces.emplace_back(s, start, i - start);
    }
    return pieces;
}

int countWords(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> words(icu::BreakIterator::createWordInstance(icu::Locale::getDefault(), status));
    if (U_FAILURE(status)) return 0;
    words->setText(text);
    int count = 0;
    for (int32_t end = words->next(); end != icu::BreakIterator::DONE; end = words->next())
        if (words->getRuleStatus() != UBRK_WORD_NONE) ++count;
    return count;
}

// The sentences of text that the range [location, location + length) (UTF-16
// units) touches, from the start of the first to the end of the last,
// trimmed; empty when there are none.
icu::UnicodeString sentencesTouched(const icu::UnicodeString& text, long location, long length) {
    if (location < 0 || text.isEmpty()) return {};
    const int32_t last = text.length() - 1;
    int32_t first = static_cast<int32_t>(std::min<long>(location, last));
    int32_t final = static_cast<int32_t>(std::clamp<long>(location + length - 1, first, last));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> sentences(
        icu::BreakIterator::createSentenceInstance(icu::Locale::getDefault(), status));
    if (U_FAILURE(status)) return {};
    sentences->setText(text);
    int32_t start = sentences->preceding(first + 1);
    if (start == icu::BreakIterator::DONE) start = 0;
    int32_t end = sentences->following(final);
    if (end == icu::BreakIterator::DONE) end = text.length();
    return trimmed(icu::UnicodeString(text, start, end - start), isWhiteOrNewline);
}

// The UTF-16 offsets at which the characters (grapheme clusters) of text
// begin, followed by its length: one more entry than it has characters.
std::vector<int32_t> characterBoundaries(const icu::UnicodeString& text) {
    std::vector<int32_t> bounds{0};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getDefault(), status));
    if (U_FAILURE(status)) {
        for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) bounds.push_back(text.moveIndex32(i, 1));
        return bounds;
    }
    characters->setText(text);
    for (int32_t end = characters->next(); end != icu::BreakIterator::DONE; end = characters->next())
        if (end > 0) bounds.push_back(end);
    return bounds;
}

// The character holding UTF-16 offset utf16Offset (the character count when
// the offset lies at or past the end).
long characterIndex(const icu::UnicodeString& text, long utf16Offset) {
    const auto bounds = characterBoundaries(text);
    auto after = std::upper_bound(bounds.begin(), bounds.end(), static_cast<int32_t>(std::max<long>(utf16Offset, 0)));
    return static_cast<long>(after - bounds.begin()) - 1;
}

icu::UnicodeString escapedPattern(const icu::UnicodeString& text) {
    icu::UnicodeString out;
    for (int32_t i = 0; i < text.length(); ++i) {
        UChar c = text[i];
        if (c < 0x80 && !std::isalnum(c)) out.append(u'\\');
        out.append(c);
    }
    return out;
}

}  // namespace

const char* captureRouteName(CaptureRoute route) {
    switch (route) {
    case CaptureRoute::none: return "none";
    case CaptureRoute::accessibility: return "accessibility";
    case CaptureRoute::textMarker: return "text-marker";
    case CaptureRoute::contentSection: return "content-section";
    case CaptureRoute::primary: return "primary";
    case CaptureRoute::copy: return "copy";
    }
    return "none";
}

Accessibility::Accessibility(CaptureDesktop desktop)
    : desktop_(desktop),
      _systemWideElement(desktop.accessibility.createSystemWide()) {}

// A copy still in progress when the capture goes away must not leave the
// double-copy poll muted for good.
Accessibility::~Accessibility() {
    if (pendingCopyFlagResets_ > 0) desktop_.copyFlags.isCopyInProgress = false;
}

// The accessibility bus speaks in desktop pixels (top-left origin of the
// whole desktop), the same for every monitor; the screens' layout converts.
Point Accessibility::toAccessibilityPoint(Point point) { return desktop_.screens.layout().toX11(point); }

AXElementRef Accessibility::frontmostApplicationElement() {
    auto front = desktop_.workspace.frontmostApplication();
    if (!front) return nullptr;
    return desktop_.accessibility.createApplication(front->pid);
}

AXElementRef Accessibility::frontmostFocusedWindow(bool printErrors) {
    auto app = frontmostApplicationElement();
    if (!app) {
        if (printErrors) printLine(axErrorMessage(AXError::invalidUIElement));
        return nullptr;
    }
    auto window = app->copyElement(ax::kFocusedWindow);
    if (!window) {
        // An application without accessibility is told once per capture, with
        // the route that stood in for it.
        if (printErrors && window.error() != AXError::notImplemented) printLine(axErrorMessage(window.error()));
        return nullptr;
    }
    return window.value();
}

AXElementRef Accessibility::focusedElement() {
    auto focused = _systemWideElement->copyElement(ax::kFocusedUIElement);
    if (focused) return focused.value();
    auto app = _systemWideElement->copyElement(ax::kFocusedApplication);
    if (!app) return nullptr;
    auto element = app.value()->copyElement(ax::kFocusedUIElement);
    return element ? element.value() : nullptr;
}

std::optional<std::string> Accessibility::markerString(const AXElementRef& element) {
    auto range = element->copyAttributeValue(ax::kSelectedTextMarkerRange);
    if (!range || !std::holds_alternative<AXTextMarkerRange>(range.value())) return std::nullopt;
    auto text = element->copyParameterizedAttributeValue(ax::kAttributedStringForTextMarkerRange, range.value());
    if (!text) return std::nullopt;
    if (auto* s = std::get_if<std::string>(&text.value())) return *s;
    return std::nullopt;
}

std::optional<std::string> Accessibility::readSelectedText(const AXElementRef& element) {
    if (!element) return std::nullopt;
    if (desktop_.accessibility.wantsAttributeWarmUp()) {
        if (auto names = element->copyAttributeNames())
            for (const auto& name : names.value()) (void)element->copyAttributeValue(name);
    }

    if (auto text = element->copyString(ax::kSelectedText); text && !text->empty()) {
        _elementWithSelectedText = element;
        lastRoute_ = CaptureRoute::accessibility;
        return text.value();
    }
    if (auto text = markerString(element); text && !text->empty()) {
        _elementWithSelectedText = element;
        lastRoute_ = CaptureRoute::textMarker;
        return text;
    }
    auto sections = element->copyAttributeValue(ax::kSections);
    if (sections) {
        if (auto* list = std::get_if<std::vector<AXSection>>(&sections.value())) {
            for (const auto& section : *list) {
                if (section.uniqueID != ax::kSectionContent || !section.object) continue;
                auto text = section.object->copyString(ax::kSelectedText);
                if (text && !text->empty()) {
                    _elementWithSelectedText = section.object;
                    lastRoute_ = CaptureRoute::contentSection;
                    return text.value();
                }
                break;
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> Accessibility::selectedTextAtPosition(Point point, ElementScope scope,
                                                                 std::optional<long> primaryChangeCountAtPress) {
    _selectedText.clear();
    _systemWideElement = desktop_.accessibility.createSystemWide();
    // A stale element from an earlier capture must not stand for this one's.
    _elementWithSelectedText = nullptr;
    lastRoute_ = CaptureRoute::none;

    auto attempt = [&](AXElementRef element) -> std::optional<std::string> {
        if (!element) return std::nullopt;
        _elementByPosition = element;
        return readSelectedText(element);
    };

    std::optional<std::string> text;
    if (scope == ElementScope::anyElement) {
        Point converted = toAccessibilityPoint(point);
        if (auto e = _systemWideElement->copyElementAtPosition(converted.x, converted.y)) text = attempt(e.value());
        if (!text)
            if (auto e = _systemWideElement->copyElementAtPosition(point.x, point.y)) text = attempt(e.value());
    }
    if (!text) text = attempt(focusedElement());
    frontmostWithoutAccessibility_ = false;
    if (!text) {
        if (auto app = frontmostApplicationElement()) {
            auto e = app->copyElement(ax::kFocusedUIElement);
            if (e)
                text = attempt(e.value());
            else if (e.error() == AXError::notImplemented)
                frontmostWithoutAccessibility_ = true;
        }
    }
    if (!text && primaryChangeCountAtPress && desktop_.primaryFallback) {
        text = desktop_.primaryFallback->selectionMadeSince(*primaryChangeCountAtPress);
        if (text) lastRoute_ = CaptureRoute::primary;
    }
    if (!text) lastRoute_ = CaptureRoute::none;
    if (frontmostWithoutAccessibility_) noteRouteWithoutAccessibility();
    if (!text) return std::nullopt;
    _selectedText = *text;
    return text;
}

std::optional<std::string> Accessibility::ownSelectedText(const AXElementRef& element, TextMarkers markers) {
    if (markers == TextMarkers::used) return markerString(element);
    auto text = element->copyString(ax::kSelectedText);
    if (!text) return std::nullopt;
    return text.value();
}

bool Accessibility::holdsItsSelection(const AXElementRef& element, TextMarkers markers) {
    auto value = element->copyString(ax::kValue);
    if (!value || value->empty()) return false;
    auto selected = ownSelectedText(element, markers);
    // An empty selection is in every text; it locates nothing.
    return selected && !selected->empty() && value->find(*selected) != std::string::npos;
}

AXElementRef Accessibility::searchDescendants(const AXElementRef& root, TextMarkers markers) {
    // Depth first, in the order of "AXChildren".
    std::vector<AXElementRef> stack;
    auto pushChildren = [&](const AXElementRef& e) {
        auto children = e->copyElements(ax::kChildren);
        if (!children) return;
        for (auto it = children->rbegin(); it != children->rend(); ++it)
            if (*it) stack.push_back(*it);
    };
    pushChildren(root);
    int visited = 0;
    while (!stack.empty() && visited++ < kMaxWalkedElements) {
        auto e = stack.back();
        stack.pop_back();
        if (holdsItsSelection(e, markers)) return e;
        pushChildren(e);
    }
    return nullptr;
}

AXElementRef Accessibility::locateSelectionContainer(TextMarkers markers) {
    _currentElement = nullptr;
    _containerRangeUnknown = false;
    AXElementRef element = _elementWithSelectedText ? _elementWithSelectedText : focusedElement();
    if (!element) return nullptr;
    if (holdsItsSelection(element, markers)) {
        _currentElement = element;
    } else if (auto found = searchDescendants(element, markers)) {
        _currentElement = found;
    } else if (auto window = frontmostFocusedWindow(false)) {
        _currentElement = searchDescendants(window, markers);
    }
    // A terminal that has scrolled (VTE) reports its selection as an empty
    // range at the end of its text: the text came from PRIMARY, and the
    // focused element whose text holds it stands for the container.
    if (!_currentElement && lastRoute_ == CaptureRoute::primary) {
        auto value = element->copyString(ax::kValue);
        if (value && !value->empty()) {
            _currentElement = element;
            _containerRangeUnknown = true;
        }
    }
    return _currentElement;
}

namespace {

// Whether element or one of its first 7 ancestors is editable.
bool isInEditableElement(AXElementRef element) {
    auto isEditable = [](const AXElementRef& e) {
        auto role = e->copyString(ax::kRole);
        if (role && (*role == ax::kRoleTextArea || *role == ax::kRoleTextField)) return true;
        return e->copyAttributeValue(ax::kEditableAncestor).ok();
    };
    for (int step = 0;; ++step) {
        if (isEditable(element)) return true;
        if (step == kMaxAncestorSteps) return false;
        auto parent = element->copyElement(ax::kParent);
        if (!parent) return false;
        element = parent.value();
    }
}

}  // namespace

ReadingState Accessibility::readingState() {
    // Text from PRIMARY or a copy tells nothing of where it was selected:
    // only an editable element holding the focus does.
    if (lastRoute_ == CaptureRoute::primary || lastRoute_ == CaptureRoute::copy) {
        auto app = frontmostApplicationElement();
        auto focused = app ? app->copyElement(ax::kFocusedUIElement) : AXResult<AXElementRef>(AXError::noValue);
        return focused && focused.value() && isInEditableElement(focused.value()) ? kReadingStateEditable
                                                                                  : kReadingStateUndecided;
    }
    // From the element holding the selection, not from a container that
    // stood for the focus or the position.
    AXElementRef element = _currentElement            ? _currentElement
                           : _elementWithSelectedText ? _elementWithSelectedText
                                                      : _elementByPosition;
    if (!element) return kReadingStateUndecided;
    return isInEditableElement(element) ? kReadingStateEditable : kReadingStateReadOnly;
}

std::optional<std::string> Accessibility::sentenceAroundSelection() {
    if (!_currentElement) return std::nullopt;
    auto valueOf = [](const AXElementRef& e) -> std::string {
        auto v = e ? e->copyString(ax::kValue) : AXResult<std::string>(AXError::noValue);
        return v ? v.value() : std::string();
    };

    std::string value = valueOf(_currentElement);
    // The selection range counts in the element's own value; once the text
    // comes from another element it no longer points into it.
    bool valueIsOwn = true;
    if (value.empty()) {
        auto focused = _currentElement->copyElement(ax::kFocusedUIElement);
        value = valueOf(focused ? focused.value() : nullptr);
        valueIsOwn = false;
    }
    icu::UnicodeString text = fromUtf8(value);
    if (countWords(text) <= 1) {
        auto parent = _currentElement->copyElement(ax::kParent);
        value = valueOf(parent ? parent.value() : nullptr);
        text = fromUtf8(value);
        valueIsOwn = false;
    }

    auto range = _currentElement->copyRange(ax::kSelectedTextRange);
    if (range && valueIsOwn && !_containerRangeUnknown) {
        auto sentence = sentencesTouched(text, range->location, range->length);
        if (!sentence.isEmpty()) return toUtf8(sentence);
        // The range counts UTF-16 units; the search counts characters.
        return textAroundOffset(value, characterIndex(text, range->location));
    }
    if (text.isEmpty()) return std::nullopt;

    icu::UnicodeString selected = fromUtf8(_selectedText);
    icu::UnicodeString searchText = selected;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString pattern = icu::UnicodeString(u"\\b") + escapedPattern(selected) + u"\\W+";
    std::unique_ptr<icu::RegexMatcher> matcher(new icu::RegexMatcher(pattern, text, 0, status));
    if (U_SUCCESS(status)) {
        int matches = 0;
        icu::UnicodeString first;
        while (matcher->find(status) && U_SUCCESS(status)) {
            if (++matches == 1) first = matcher->group(status);
        }
        if (matches == 1) searchText = first;
    }
    if (searchText.isEmpty()) return std::nullopt;
    int32_t firstAt = text.indexOf(searchText);
    int32_t lastAt = text.lastIndexOf(searchText);
    if (firstAt < 0 || firstAt != lastAt) return std::nullopt;
    if (_containerRangeUnknown) {
        // The one place of the text stands for the selection.
        auto sentence = sentencesTouched(text, firstAt, selected.length());
        if (!sentence.isEmpty()) return toUtf8(sentence);
    }
    return textAroundOffset(value, characterIndex(text, firstAt));
}

std::optional<std::string> Accessibility::textAroundOffset(const std::string& utf8, long offset) {
    icu::UnicodeString text = fromUtf8(utf8);
    // Characters as the user sees them: an emoji or a letter with its accents is one.
    const std::vector<int32_t> bounds = characterBoundaries(text);
    const long length = static_cast<long>(bounds.size()) - 1;
    if (length <= 99) return utf8;
    if (offset < 0 || offset > length) return std::nullopt;
    const int32_t start = bounds[static_cast<std::size_t>(std::max<long>(offset - 50, 0))];
    const int32_t end = bounds[static_cast<std::size_t>(std::min<long>(offset + 50, length))];
    const int32_t textEnd = text.length();
    icu::UnicodeString window(text, start, end - start);

    if (start != 0) {
        // Drop the first, possibly cut, word; a window with no blank stays whole.
        int32_t i = 0;
        while (i < window.length() && isBlank(window[i])) ++i;
        int32_t blank = window.indexOf(u' ', i);
        if (blank >= 0) window = icu::UnicodeString(window, blank + 1);
    }
    if (end != textEnd) {
        // Drop the last, possibly cut, word; a single piece stays whole.
        auto pieces = blankSeparated(window);
        if (pieces.size() > 1) {
            pieces.pop_back();
            icu::UnicodeString joined;
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                if (i) joined.append(u' ');
                joined.append(pieces[i]);
            }
            window = joined;
        }
    }
    window = trimmed(window, isWhiteOrNewline);
    window = trimmed(window, [](UChar32 c) { return u_ispunct(c) != 0; });
    window = trimmed(window, isWhiteOrNewline);
    return toUtf8(window);
}

std::optional<std::string> Accessibility::pageURL() {
    auto window = frontmostFocusedWindow(false);
    if (!window) return std::nullopt;
    // Breadth first: the document sits a few levels under the window, below
    // much of the browser's own interface.
    auto area = window->copyFirstDescendantWithRole(ax::kRoleWebArea, kMaxWalkedElements);
    if (!area) return std::nullopt;
    auto url = area.value()->copyString(ax::kURL);
    if (!url || url->empty()) return std::nullopt;
    return url.value();
}

void Accessibility::enableAccessibilityAtPosition(Point point) {
    auto system = desktop_.accessibility.createSystemWide();
    Point converted = toAccessibilityPoint(point);
    auto element = system->copyElementAtPosition(converted.x, converted.y);
    if (!element) element = system->copyElementAtPosition(point.x, point.y);
    if (!element) return;
    auto top = element.value()->copyElement(ax::kTopLevelUIElement);
    if (!top) return;
    auto app = top.value()->copyElement(ax::kParent);
    if (!app) return;
    for (const char* name : {ax::kEnhancedUserInterface, ax::kManualAccessibility}) {
        auto on = app.value()->copyBool(name);
        if (on && !on.value()) (void)app.value()->setAttributeValue(name, AXValue(true));
    }
}

std::optional<std::string> Accessibility::focusedWindowTitle() {
    auto window = frontmostFocusedWindow(true);
    if (!window) return std::nullopt;
    auto title = window->copyString(ax::kTitle);
    if (!title) return std::nullopt;
    return title.value();
}

std::optional<Rect> Accessibility::focusedWindowFrame() {
    auto window = frontmostFocusedWindow(false);
    if (!window) return std::nullopt;
    auto frame = window->copyRect(ax::kFrame);
    if (!frame) return std::nullopt;
    return desktop_.screens.layout().toGlobalRect(frame.value());
}

bool Accessibility::isPointInFocusedWindow(Point point) {
    auto window = frontmostFocusedWindow(false);
    if (!window) return true;
    auto frame = window->copyRect(ax::kFrame);
    if (!frame) return true;
    // The window's frame in global points: its top edge is maxY.
    const Rect f = desktop_.screens.layout().toGlobalRect(frame.value());
    return f.minX() <= point.x && point.x <= f.maxX() && point.y <= f.maxY() - 50 && point.y >= f.minY();
}

TargetApplicationKind Accessibility::frontmostApplicationKind() {
    auto front = desktop_.workspace.frontmostApplication();
    return front && isTerminalEmulator(front->identities) ? TargetApplicationKind::terminalEmulator
                                                          : TargetApplicationKind::ordinary;
}

bool Accessibility::performGlobalCopyShortcut() {
    if (auto front = desktop_.workspace.frontmostApplication(); front && isPrimaryOnlyTerminal(front->identities))
        return false;
    return postChord(desktop_.keys, copyChord(frontmostApplicationKind()));
}

bool Accessibility::performGlobalPasteShortcut() {
    return postChord(desktop_.keys, pasteChord(frontmostApplicationKind()));
}

std::string Accessibility::pasteboardText() {
    for (const auto& item : desktop_.pasteboard.items()) {
        auto it = item.dataByType.find(kPasteboardTypeString);
        if (it != item.dataByType.end()) return std::string(it->second.begin(), it->second.end());
    }
    return {};
}

void Accessibility::noteRouteWithoutAccessibility() {
    auto front = desktop_.workspace.frontmostApplication();
    std::string name = !front                        ? std::string("the frontmost application")
                       : !front->localizedName.empty() ? front->localizedName
                       : !front->identities.empty()    ? front->identities.front()
                                                       : "pid " + std::to_string(front->pid);
    std::string line = "🐡 " + name + " exposes no accessibility; ";
    if (lastRoute_ == CaptureRoute::none)
        line += "no route found a selection.";
    else
        line += std::string("the selection came from the ") + captureRouteName(lastRoute_) + " route.";
    printLine(line);
}

std::string Accessibility::copySelectionWithShortcut() {
    // A terminal without a copy binding would take the chord as an interrupt
    // for its program; its selection is PRIMARY, taken as it stands.
    if (auto front = desktop_.workspace.frontmostApplication(); front && isPrimaryOnlyTerminal(front->identities)) {
        std::string text;
        if (desktop_.primaryFallback) text = desktop_.primaryFallback->selectionMadeSince(-1).value_or("");
        lastRoute_ = text.empty() ? CaptureRoute::none : CaptureRoute::primary;
        if (frontmostWithoutAccessibility_) noteRouteWithoutAccessibility();
        return text;
    }
    auto saved = desktop_.pasteboard.items();
    desktop_.pasteboard.clearContents();
    desktop_.copyFlags.isCopyInProgress = true;
    // Each copy clears the flag 0.3 s after it began, a later copy's reset
    // notwithstanding.
    ++pendingCopyFlagResets_;
    desktop_.mainRunner.postDelayedTask(seconds(0.3), lifetime_.guard([this] {
        --pendingCopyFlagResets_;
        desktop_.copyFlags.isCopyInProgress = false;
    }));
    performGlobalCopyShortcut();
    desktop_.sleeper.sleepFor(seconds(0.1));
    std::string text = pasteboardText();
    desktop_.pasteboard.clearContents();
    if (!saved.empty()) desktop_.pasteboard.writeItems(saved);
    lastRoute_ = CaptureRoute::copy;
    if (frontmostWithoutAccessibility_ && !text.empty()) noteRouteWithoutAccessibility();
    return text;
}

}  // namespace tralivo
