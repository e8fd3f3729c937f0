#include <gtest/gtest.h>

#include <string>

#include "Tralivo_Quick_Search/Accessibility.h"
#include "Tralivo_Quick_Search/CaptureReport.h"
#include "Tralivo_Quick_Search/PrimarySelectionFallback.h"
#include "base/Log.h"
#include "platform/sim/FakeAccessibility.h"
#include "platform/sim/FakeDesktopIO.h"
#include "platform/sim/FakeWorkspace.h"
#include "platform/sim/VirtualTime.h"

namespace tralivo {
namespace {

using sim::FakeAXElement;
using Element = std::shared_ptr<FakeAXElement>;

constexpr int kEditorPid = 4242;
constexpr int kOtherPid = 5151;

// A 1280×800 screen. The editor's window spans accessibility y 100…500
// (global points 300…700), its text area y 150…450.
class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        workspace.addApplication({kEditorPid, {"mousepad"}, "Mousepad", "/usr/bin/mousepad"});
        workspace.addApplication({kOtherPid, {"xterm"}, "XTerm", "/usr/bin/xterm"});
        workspace.setFrontmost(kEditorPid);
        ax.setFocusedApplication(kEditorPid);
        window = ax.addWindow(kEditorPid, {{100, 100}, {600, 400}}, "notes.txt - Mousepad");
        ax.setFocusedWindow(window);
        textArea = window->addChild(ax::kRoleTextArea);
        textArea->setFrame({{120, 150}, {500, 300}});
    }

    // A point on the text area in global points (accessibility y 200).
    static constexpr Point kOnTextArea{200, 600};

    sim::VirtualTime time;
    sim::FakeAccessibility ax;
    sim::FakeWorkspace workspace;
    sim::FakeScreens screens;
    sim::FakePasteboard pasteboard;
    sim::FakeKeySynthesizer keys;
    sim::FakeSleeper sleeper;
    sim::FakePrimarySelection primary;
    CopyFlags flags;
    PrimarySelectionFallback primaryFallback{primary, workspace};
    Accessibility capture{{ax, workspace, screens, pasteboard, keys, sleeper, time.mainRunner(), flags, &primaryFallback}};

    Element window;
    Element textArea;
};

TEST_F(CaptureTest, ElementAtTheConvertedPointIsAskedBeforeTheFocusedElement) {
    textArea->setText("Hello brave world", "brave");
    auto focused = window->addChild(ax::kRoleTextField);
    focused->setText("elsewhere", "elsewhere");
    ax.setFocusedElement(focused);

    EXPECT_EQ(capture.selectedTextAtPosition(kOnTextArea, ElementScope::anyElement), "brave");
    EXPECT_EQ(capture.lastRoute(), CaptureRoute::accessibility);
    // focusedOnly never looks at the point.
    EXPECT_EQ(capture.selectedTextAtPosition(kOnTextArea, ElementScope::focusedOnly), "elsewhere");
}

TEST_F(CaptureTest, RawPointIsTriedWhenTheConvertedPointHoldsNoSelection) {
    // Accessibility y 600 is off the window; only the unconverted point hits it.
    auto low = ax.addWindow(kEditorPid, {{100, 550}, {600, 100}});
    low->addChild(ax::kRoleStaticText)->setFrame({{100, 550}, {600, 100}}).setText("raw hit", "raw");
    EXPECT_EQ(capture.selectedTextAtPosition(kOnTextArea, ElementScope::anyElement), "raw");
}

TEST_F(CaptureTest, FocusedElementThenTheFrontmostApplicationsFocusedElement) {
    auto field = window->addChild(ax::kRoleTextField);
    field->setText("focused text", "focused");
    ax.setFocusedElement(field);
    EXPECT_EQ(capture.selectedTextAtPosition(kOnTextArea, ElementScope::anyElement), "focused");

    // The system-wide element knows nothing; the frontmost application does.
    ax.systemWide()->fail(ax::kFocusedUIElement, AXError::cannotComplete).fail(ax::kFocusedApplication, AXError::noValue);
    EXPECT_EQ(capture.selectedTextAtPosition(kOnTextArea, ElementScope::focusedOnly), "focused");
    EXPECT_EQ(ax.systemWideCreated, 3);  // a new system-wide element per capture (one at construction)
}

TEST_F(CaptureTest, TextMarkersAndTheContentSectionAreLaterRoutes) {
    textArea->setTextMarkerSelection("marked words");
    EXPECT_EQ(capture.selectedTextAtPosition(kOnTextArea, ElementScope::anyElement), "marked words");
    EXPECT_EQ(capture.lastRoute(), CaptureRoute::textMarker);

    auto other = ax.addWindow(kOtherPid, {{0, 0}, {50, 50}});
    auto content = other->addChild(ax::kRoleTextArea);
    content->setText("a message body", "message");
    auto host = window->addChild(ax::kRoleGroup);
    host->setFrame({{650, 150}, {40, 40}});
    host->set(ax::kSections, std::vector<AXSection>{{"AXToolbar", nullptr}, {ax::kSectionContent, content}});
    EXPECT_EQ(capture.selectedTextAtPosition({660, 640}, ElementScope::anyElement), "message");
    EXPECT_EQ(capture.lastRoute(), CaptureRoute::contentSection);
}

TEST_F(CaptureTest, NothingSelectedAnywhereGivesNoText) {
    textArea->setText("no selection here");
    EXPECT_EQ(capture.selectedTextAtPosition(kOnTextArea, ElementScope::anyElement), std::nullopt);
    EXPECT_EQ(capture.lastRoute(), CaptureRoute::none);
    EXPECT_EQ(capture.selectedText(), "");
}

TEST_F(CaptureTest, PrimaryIsTakenOnlyWhenItChangedSinceThePressAndTheFrontmostApplicationOwnsIt) {
    textArea->setText("nothing selected for the accessibility interface");
    struct Case {
        const char* name;
        bool changeAfterPress;
        int owner;
        bool passCount;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"selected after the press", true, kEditorPid, true, "from primary"},
        {"older selection", false, kEditorPid, true, std::nullopt},
        {"another program's selection", true, kOtherPid, true, std::nullopt},
        {"no press recorded", true, kEditorPid, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        primary.simulateSelection(c.owner, "from primary");
        long atPress = primaryFallback.changeCount();
        if (c.changeAfterPress) primary.simulateSelection(c.owner, "from primary");
        long clipboardBefore = pasteboard.changeCount();
        auto text = capture.selectedTextAtPosition(kOnTextArea, ElementScope::anyElement,
                                                   c.passCount ? std::optional<long>(atPress) : std::nullopt);
        EXPECT_EQ(text, c.expected);
        EXPECT_EQ(capture.lastRoute(), c.expected ? CaptureRoute::primary : CaptureRoute::none);
        EXPECT_EQ(pasteboard.changeCount(), clipboardBefore);
        EXPECT_TRUE(keys.log.empty());
    }
    // The accessibility interface wins when it has the text.
    textArea->setText("Hello world", "world");
    long atPress = primaryFallback.changeCount();
    primary.simulateSelection(kEditorPid, "stale");
    EXPECT_EQ(capture.selectedTextAtPosition(kOnTextArea, ElementScope::anyElement, atPress), "world");
}

// A chain of groups under the window, the deepest holding static text.
Element chainOfGroups(const Element& top, int groups) {
    Element e = top;
    for (int i = 0; i < groups; ++i) e = e->addChild(ax::kRoleGroup);
    return e->addChild(ax::kRoleStaticText);
}

TEST_F(CaptureTest, ReadingStateFollowsEditableAncestorsUpToSevenSteps) {
    EXPECT_EQ(capture.readingState(), kReadingStateUndecided);

    struct Case {
        const char* name;
        Element top;  // where the chain of groups hangs
        int groups;   // static text → groups → top: top is groups + 1 steps up
        ReadingState expected;
    };
    auto readOnlyPane = window->addChild(ax::kRoleGroup);
    auto marked = window->addChild(ax::kRoleGroup);
    // The reported ancestor is an element of its own, not marked itself: a
    // self-reference would keep the tree alive after the test.
    marked->set(ax::kEditableAncestor,
                AXElementRef(std::make_shared<sim::FakeAXElement>(kEditorPid, ax::kRoleTextArea)));
    const Case cases[] = {
        {"text area three levels up", textArea, 2, kReadingStateEditable},
        {"text area seven levels up", textArea, 6, kReadingStateEditable},
        {"text area eight levels up", textArea, 7, kReadingStateReadOnly},
        {"no editable ancestor", readOnlyPane, 1, kReadingStateReadOnly},
        {"editable ancestor reported", marked, 0, kReadingStateEditable},
    };
    double y = 300;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = chainOfGroups(c.top, c.groups);
        text->setText("inside some text", "some");
        ax.setElementAtPosition({300, y}, text);
        ASSERT_TRUE(capture.selectedTextAtPosition({300, 800 - y}, ElementScope::anyElement));
        ASSERT_TRUE(capture.locateSelectionContainer(TextMarkers::notUsed));
        EXPECT_EQ(capture.readingState(), c.expected);
        y += 1;
    }

    // An unreadable parent ends the climb: read-only.
    auto orphan = window->addChild(ax::kRoleStaticText);
    orphan->setText("lost text", "lost").fail(ax::kParent, AXError::cannotComplete);
    ax.setElementAtPosition({300, 400}, orphan);
    ASSERT_TRUE(capture.selectedTextAtPosition({300, 400}, ElementScope::anyElement));
    ASSERT_TRUE(capture.locateSelectionContainer(TextMarkers::notUsed));
    EXPECT_EQ(capture.readingState(), kReadingStateReadOnly);
}

TEST_F(CaptureTest, ContainerIsTheElementHoldingItsSelectionOrTheFirstSuchDescendant) {
    // The element that reported the selection does not hold it in its value.
    auto group = window->addChild(ax::kRoleGroup);
    group->setFrame({{640, 150}, {50, 50}}).set(ax::kSelectedText, std::string("quick"));
    auto empty = group->addChild(ax::kRoleStaticText);
    empty->setText("", "");
    auto holder = group->addChild(ax::kRoleStaticText);
    holder->setText("The quick fox.", "quick");
    ASSERT_TRUE(capture.selectedTextAtPosition({650, 640}, ElementScope::anyElement));
    EXPECT_EQ(capture.locateSelectionContainer(TextMarkers::notUsed), holder);

    // Nothing below it: the focused window's descendants are searched.
    auto lone = window->addChild(ax::kRoleGroup);
    lone->setFrame({{640, 300}, {50, 50}}).set(ax::kSelectedText, std::string("fox"));
    holder->setText("The quick fox.", "fox");
    ASSERT_TRUE(capture.selectedTextAtPosition({650, 480}, ElementScope::anyElement));
    EXPECT_EQ(capture.locateSelectionContainer(TextMarkers::notUsed), holder);

    // With text markers the marker string is what the value must contain.
    textArea->setText("Marked text lives here.");
    textArea->setTextMarkerSelection("text lives");
    ASSERT_TRUE(capture.selectedTextAtPosition(kOnTextArea, ElementScope::anyElement));
    EXPECT_EQ(capture.locateSelectionContainer(TextMarkers::used), textArea);
    // Without them the text area's own (empty) selection locates nothing; a
    // descendant of the window that holds its selection is taken instead.
    EXPECT_EQ(capture.locateSelectionContainer(TextMarkers::notUsed), holder);
}

// The sentence around the selection of the text area.
class SentenceTest : public CaptureTest {
protected:
    std::optional<std::string> sentenceFor(const std::string& value, const std::string& selected,
                                           std::optional<long> location = std::nullopt) {
        textArea->setText(value, selected, location);
        EXPECT_TRUE(capture.selectedTextAtPosition(kOnTextArea, ElementScope::anyElement));
        EXPECT_TRUE(capture.locateSelectionContainer(TextMarkers::notUsed));
        return capture.sentenceAroundSelection();
    }
};

TEST_F(SentenceTest, RangeRouteCutsTheSentenceHoldingTheSelection) {
    const std::string text = "First comes this. The quick brown fox jumps! Then a last one?";
    EXPECT_EQ(sentenceFor(text, "brown"), "The quick brown fox jumps!");
    EXPECT_EQ(sentenceFor(text, "last"), "Then a last one?");
    // A selection across a sentence break: every sentence it touches.
    EXPECT_EQ(sentenceFor(text, "fox jumps! Then"), "The quick brown fox jumps! Then a last one?");
    EXPECT_EQ(sentenceFor(text, "this. The"), "First comes this. The quick brown fox jumps!");
    // Offsets are UTF-16 units: the emoji before the selection counts twice.
    EXPECT_EQ(sentenceFor("Ein 😀 Satz. Zweiter Satz hier.", "Zweiter"), "Zweiter Satz hier.");
    EXPECT_EQ(capture.sentenceAroundSelection(), "Zweiter Satz hier.");
}

TEST_F(SentenceTest, WithoutARangeTheUniqueOccurrenceIsSearched) {
    textArea->fail(ax::kSelectedTextRange, AXError::attributeUnsupported);
    // Short texts come back whole.
    EXPECT_EQ(sentenceFor("One two three. Four five.", "five"), "One two three. Four five.");

    std::string filler(200, 'a');
    for (std::size_t i = 10; i < filler.size(); i += 11) filler[i] = ' ';
    std::string longText = filler + " the needle sits here, then more words follow to pad " + filler;
    auto sentence = sentenceFor(longText, "needle");
    ASSERT_TRUE(sentence);
    EXPECT_NE(sentence->find("the needle sits here"), std::string::npos);
    EXPECT_LE(sentence->size(), 101u);

    // The offset of the match counts characters too: emoji before the needle
    // must not push the window past it.
    std::string emojiWords;
    for (int i = 0; i < 20; ++i) emojiWords += "😀😀😀😀😀 ";
    sentence = sentenceFor(emojiWords + emojiWords + "the needle sits here, then more words follow to pad " + filler,
                           "needle");
    ASSERT_TRUE(sentence);
    EXPECT_NE(sentence->find("the needle sits here"), std::string::npos);

    // Two occurrences: no sentence.
    EXPECT_EQ(sentenceFor(longText + " needle again", "needle"), std::nullopt);
}

TEST_F(SentenceTest, OneWordElementTakesItsParentsTextAndSearchesIt) {
    auto paragraph = window->addChild(ax::kRoleStaticText);
    paragraph->set(ax::kValue, std::string("Read the manual before you start. It helps."));
    auto link = paragraph->addChild(ax::kRoleLink);
    link->setFrame({{640, 150}, {50, 50}}).setText("manual", "manual");
    ASSERT_TRUE(capture.selectedTextAtPosition({650, 640}, ElementScope::anyElement));
    ASSERT_EQ(capture.locateSelectionContainer(TextMarkers::notUsed), link);
    // The link's own range (0) does not point into the paragraph's text.
    EXPECT_EQ(capture.sentenceAroundSelection(), "Read the manual before you start. It helps.");
}

TEST(TextAroundOffset, KeepsShortTextsAndCutsLongOnesAtBlanks) {
    std::string t99;
    for (int i = 0; i < 99; ++i) t99 += (i % 10 == 9) ? ' ' : 'x';
    EXPECT_EQ(Accessibility::textAroundOffset(t99, 40), t99);

    // 300 characters, ten-character words "?bcdefgh, ". Their first character
    // may lie outside the Basic Multilingual Plane or be built of several
    // code points: it still counts as one.
    for (std::string lead : {"a", "😀", "e\u0301", "👍🏽"}) {
        std::string word = lead + "bcdefgh, ";
        std::string text99, text300;
        for (int i = 0; i < 10; ++i) text99 += word;
        text99.resize(text99.size() - 1);
        for (int i = 0; i < 30; ++i) text300 += word;
        EXPECT_EQ(Accessibility::textAroundOffset(text99, 40), text99) << lead;
        // Offset 10: the first 60 characters, their last blank-separated piece
        // dropped, the trailing comma trimmed.
        std::string first5;
        for (int i = 0; i < 5; ++i) first5 += word;
        first5.resize(first5.size() - 2);
        EXPECT_EQ(Accessibility::textAroundOffset(text300, 10), first5) << lead;
    }

    std::string t300;
    for (int i = 0; i < 30; ++i) t300 += std::string(1, char('a' + i % 26)) + "bcdefgh, ";
    // In the middle the window's first and last words go, even when whole;
    // trimming removes the punctuation.
    auto middle = Accessibility::textAroundOffset(t300, 150);
    ASSERT_TRUE(middle);
    EXPECT_EQ(middle->front(), char('a' + 11));
    EXPECT_NE(middle->back(), ',');

    // A window with no blank is kept whole.
    std::string solid(300, 'z');
    EXPECT_EQ(Accessibility::textAroundOffset(solid, 150), std::string(100, 'z'));
    // An offset beyond the text forms no window.
    EXPECT_EQ(Accessibility::textAroundOffset(solid, 301), std::nullopt);
}

TEST_F(CaptureTest, PointInFocusedWindowRefusesTheTopFiftyPoints) {
    // Window top edge at 800 − 100 = 700 in global points, bottom at 300.
    struct Case {
        Point point;
        bool inside;
    };
    const Case cases[] = {
        {{200, 651}, false}, {{200, 650}, true}, {{200, 300}, true}, {{200, 299}, false},
        {{99, 500}, false},  {{700, 500}, true}, {{701, 500}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(capture.isPointInFocusedWindow(c.point), c.inside) << c.point.x << "," << c.point.y;

    // No focused window, or no frame: the check lets the point pass.
    window->fail(ax::kFrame, AXError::cannotComplete);
    EXPECT_TRUE(capture.isPointInFocusedWindow({200, 651}));
    ax.application(kEditorPid)->fail(ax::kFocusedWindow, AXError::noValue);
    EXPECT_TRUE(capture.isPointInFocusedWindow({5000, 5000}));
}

// Two monitors: a 1920×1080 one on the left and the main screen, 1280×800, on
// its right and 280 pixels lower. The accessibility bus speaks in desktop
// pixels; global points have their origin at the main screen's bottom left.
TEST_F(CaptureTest, PointsAndFramesConvertThroughTheScreensLayoutOnEveryMonitor) {
    screens.monitors = {{Rect{{1920, 280}, {1280, 800}}, Rect{{1920, 280}, {1280, 800}}, 1.0},
                        {Rect{{0, 0}, {1920, 1080}}, Rect{{0, 0}, {1920, 1080}}, 1.0}};
    // The editor's window on the left monitor: desktop y 100…500, global
    // y 580…980, x −1820…−1220.
    EXPECT_EQ(capture.focusedWindowFrame(), (Rect{{-1820, 580}, {600, 400}}));
    struct Case {
        Point point;
        bool inside;
    };
    const Case cases[] = {
        {{-1720, 931}, false}, {{-1720, 930}, true}, {{-1720, 580}, true},
        {{-1720, 579}, false}, {{-1821, 700}, false}, {{-1220, 700}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(capture.isPointInFocusedWindow(c.point), c.inside) << c.point.x << "," << c.point.y;

    // The element under a global point is looked up at its desktop pixel:
    // the text area (desktop 120…620 × 150…450), not the focused field.
    textArea->setText("Hello brave world", "brave");
    auto focused = window->addChild(ax::kRoleTextField);
    focused->setText("elsewhere", "elsewhere");
    ax.setFocusedElement(focused);
    EXPECT_EQ(capture.selectedTextAtPosition({-1720, 880}, ElementScope::anyElement), "brave");
}

TEST_F(CaptureTest, WindowTitleAndItsReadError) {
    EXPECT_EQ(capture.focusedWindowTitle(), "notes.txt - Mousepad");
    EXPECT_EQ(capture.focusedWindowFrame(), (Rect{{100, 300}, {600, 400}}));

    ScopedOutputCaptureForTesting output;
    ax.application(kEditorPid)->fail(ax::kFocusedWindow, AXError::cannotComplete);
    EXPECT_EQ(capture.focusedWindowTitle(), std::nullopt);
    EXPECT_EQ(output.printed(),
              "🐡 The function cannot complete because messaging failed in some way or because the application with "
              "which the function is communicating is busy or unresponsive.\n");
}

TEST_F(CaptureTest, PageAddressIsTheFirstWebAreaOfTheFocusedWindow) {
    EXPECT_EQ(capture.pageURL(), std::nullopt);
    auto chrome = window->addChild(ax::kRoleGroup);
    chrome->addChild(ax::kRoleButton);
    auto page = chrome->addChild(ax::kRoleGroup)->addChild(ax::kRoleWebArea);
    page->set(ax::kURL, std::string("https://example.org/a?b=c"));
    auto inner = page->addChild(ax::kRoleWebArea);
    inner->set(ax::kURL, std::string("https://frame.example.org/"));
    EXPECT_EQ(capture.pageURL(), "https://example.org/a?b=c");
}

TEST_F(CaptureTest, AccessibilityIsSwitchedOnForTheApplicationAtThePoint) {
    auto app = ax.application(kEditorPid);
    app->set(ax::kEnhancedUserInterface, false).set(ax::kManualAccessibility, true);
    app->settable = {ax::kEnhancedUserInterface, ax::kManualAccessibility};
    capture.enableAccessibilityAtPosition(kOnTextArea);
    ASSERT_EQ(app->writes.size(), 1u);
    EXPECT_EQ(app->writes[0].first, ax::kEnhancedUserInterface);
    EXPECT_EQ(std::get<bool>(app->attributes[ax::kEnhancedUserInterface]), true);
}

TEST_F(CaptureTest, CopyFallbackRestoresEveryItemAndResetsTheFlagLater) {
    PasteboardItem item;
    item.dataByType[kPasteboardTypeString] = {'o', 'l', 'd'};
    item.dataByType["text/html"] = {'<', 'b', '>'};
    item.dataByType["image/png"] = {0x89, 'P', 'N', 'G', 0};
    ASSERT_TRUE(pasteboard.writeItems({item}));
    auto before = pasteboard.items();
    // The editor copies its selection when it sees the chord.
    keys.onPress = [&](const sim::FakeKeySynthesizer::Press&) {
        EXPECT_TRUE(flags.isCopyInProgress);
        pasteboard.simulateCopyByOtherApplication("copied words");
    };

    EXPECT_EQ(capture.copySelectionWithShortcut(), "copied words");
    EXPECT_EQ(pasteboard.items(), before);
    ASSERT_EQ(keys.log.size(), 1u);
    EXPECT_EQ(keys.log[0], (sim::FakeKeySynthesizer::Press{8, kModifierControl}));
    ASSERT_EQ(sleeper.waits.size(), 1u);
    EXPECT_DOUBLE_EQ(sleeper.waits[0].count(), 0.1);

    EXPECT_TRUE(flags.isCopyInProgress);
    time.fastForwardBy(seconds(0.299));
    EXPECT_TRUE(flags.isCopyInProgress);
    time.fastForwardBy(seconds(0.001));
    EXPECT_FALSE(flags.isCopyInProgress);

    // Each copy has its own reset: a second copy 0.2 s after the first does
    // not put off the first one's.
    capture.copySelectionWithShortcut();
    time.fastForwardBy(seconds(0.2));
    capture.copySelectionWithShortcut();
    time.fastForwardBy(seconds(0.1));
    EXPECT_FALSE(flags.isCopyInProgress);
}

TEST_F(CaptureTest, CopyFallbackWithNothingArrivingLeavesAnEmptyPasteboardEmpty) {
    EXPECT_EQ(capture.copySelectionWithShortcut(), "");
    EXPECT_TRUE(pasteboard.items().empty());
    // Terminal emulators copy with Control+Shift+C, paste with Control+Shift+V.
    workspace.setFrontmost(kOtherPid);
    EXPECT_TRUE(capture.performGlobalPasteShortcut());
    EXPECT_EQ(keys.log.back(), (sim::FakeKeySynthesizer::Press{9, kModifierControl | kModifierShift}));
    keys.failPosts = true;
    EXPECT_FALSE(capture.performGlobalCopyShortcut());
}

// Text from PRIMARY or a copy says nothing of where it was selected: only
// an editable element holding the focus makes it "writing".
TEST_F(CaptureTest, FallbackRoutesAreUndecidedUnlessAnEditableElementHoldsTheFocus) {
    textArea->setText("nothing selected for the accessibility interface");
    auto label = window->addChild(ax::kRoleStaticText);
    label->setText("A read-only label");
    ScopedOutputCaptureForTesting quiet;  // the terminal's diagnostic
    struct Case {
        const char* name;
        Element focused;  // in the editor; null: the terminal without accessibility is in front
        bool copy;
        ReadingState expected;
    };
    const Case cases[] = {
        {"primary, editable focus", textArea, false, kReadingStateEditable},
        {"primary, read-only focus", label, false, kReadingStateUndecided},
        {"copy, read-only focus", label, true, kReadingStateUndecided},
        {"copy, editable focus", textArea, true, kReadingStateEditable},
        {"primary, no accessibility", nullptr, false, kReadingStateUndecided},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int pid = c.focused ? kEditorPid : kOtherPid;
        workspace.setFrontmost(pid);
        if (c.focused) ax.setFocusedElement(c.focused);
        // The element under the gesture is a read-only one in every case.
        long atPress = primaryFallback.changeCount();
        primary.simulateSelection(pid, "picked words");
        keys.onPress = [&](const auto&) { pasteboard.simulateCopyByOtherApplication("picked words"); };
        std::optional<std::string> text =
            c.copy ? std::optional(capture.copySelectionWithShortcut())
                   : capture.selectedTextAtPosition(kOnTextArea, ElementScope::anyElement, atPress);
        EXPECT_EQ(text, "picked words");
        EXPECT_EQ(capture.readingState(), c.expected);
    }
}

// A VTE terminal that has scrolled reports its selection as an empty range
// at the end of its text; the word comes from PRIMARY, and its sentence from
// the one place of the word in the terminal's text.
TEST_F(CaptureTest, PrimaryTextFindsItsSentenceInTheFocusedTerminal) {
    const std::string screen = "9\n10\nTerminal words stay here. A second line follows.\n";
    struct Case {
        const char* name;
        std::string selected;
        std::string sentence;  // empty: none
    };
    const Case cases[] = {
        {"one place", "Terminal", "Terminal words stay here."},
        {"across two sentences", "here. A", "Terminal words stay here. A second line follows."},
        {"two places: no guess", "e", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        textArea->setText(screen);
        textArea->set(ax::kSelectedTextRange, AXRange{long(screen.size()), 0});
        ax.setFocusedElement(textArea);
        long atPress = primaryFallback.changeCount();
        primary.simulateSelection(kEditorPid, c.selected);
        EXPECT_EQ(capture.selectedTextAtPosition(kOnTextArea, ElementScope::focusedOnly, atPress), c.selected);
        EXPECT_EQ(capture.lastRoute(), CaptureRoute::primary);
        capture.locateSelectionContainer(TextMarkers::notUsed);
        EXPECT_EQ(capture.sentenceAroundSelection().value_or(""), c.sentence);
    }
}

// xterm has no copy binding: a chord would interrupt its program. Its
// selection is PRIMARY as it stands, and the diagnostic names the route
// instead of blaming an unresponsive application.
TEST_F(CaptureTest, PrimaryOnlyTerminalGetsNoChordAndTheRouteIsNamed) {
    workspace.setFrontmost(kOtherPid);  // xterm, not on the accessibility bus
    PasteboardItem item;
    item.dataByType[kPasteboardTypeString] = {'k', 'e', 'p', 't'};
    ASSERT_TRUE(pasteboard.writeItems({item}));
    long clipboardBefore = pasteboard.changeCount();

    ScopedOutputCaptureForTesting output;
    EXPECT_EQ(capture.focusedWindowTitle(), std::nullopt);
    EXPECT_EQ(capture.selectedTextAtPosition(kOnTextArea, ElementScope::focusedOnly), std::nullopt);
    primary.simulateSelection(kOtherPid, "ls -la");
    EXPECT_EQ(capture.copySelectionWithShortcut(), "ls -la");
    EXPECT_EQ(capture.lastRoute(), CaptureRoute::primary);
    EXPECT_FALSE(capture.performGlobalCopyShortcut());
    EXPECT_TRUE(keys.log.empty());
    EXPECT_EQ(pasteboard.changeCount(), clipboardBefore);
    EXPECT_FALSE(flags.isCopyInProgress);
    EXPECT_EQ(output.printed(),
              "🐡 XTerm exposes no accessibility; no route found a selection.\n"
              "🐡 XTerm exposes no accessibility; the selection came from the primary route.\n");

    // Another program's PRIMARY is not the terminal's selection.
    primary.simulateSelection(kEditorPid, "not the terminal's");
    EXPECT_EQ(capture.copySelectionWithShortcut(), "");
}

TEST_F(CaptureTest, ReportGathersWhatThePipelineReads) {
    textArea->setText("Plain words here. Then the chosen phrase ends it.", "chosen phrase");
    auto report = captureReport(capture, workspace, {kOnTextArea, CopyFallback::off, std::nullopt});
    EXPECT_EQ(report["application"]["pid"], kEditorPid);
    EXPECT_EQ(report["application"]["name"], "Mousepad");
    EXPECT_EQ(report["text"], "chosen phrase");
    EXPECT_EQ(report["route"], "accessibility");
    EXPECT_EQ(report["sentence"], "Then the chosen phrase ends it.");
    EXPECT_EQ(report["readingState"], "writing");
    EXPECT_EQ(report["pageURL"], nullptr);
    EXPECT_EQ(report["window"]["title"], "notes.txt - Mousepad");
    EXPECT_EQ(report["pointInFocusedWindow"], true);

    // Nothing through accessibility: the copy fallback only when allowed.
    textArea->setText("nothing selected");
    keys.onPress = [&](const auto&) { pasteboard.simulateCopyByOtherApplication("via copy"); };
    report = captureReport(capture, workspace, {});
    EXPECT_EQ(report["text"], nullptr);
    EXPECT_TRUE(keys.log.empty());
    report = captureReport(capture, workspace, {std::nullopt, CopyFallback::allowed, std::nullopt});
    EXPECT_EQ(report["text"], "via copy");
    EXPECT_EQ(report["route"], "copy");
    EXPECT_EQ(report["sentence"], "");
}

}  // namespace
}  // namespace tralivo
