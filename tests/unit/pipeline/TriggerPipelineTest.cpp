/*
 * Drives the trigger pipeline through the fixture. It pins which gesture leads to an icon, a popup
 * or nothing, what context is recorded, and how the shortcut splits work between the popup and the
 * main application. Table-driven tests reset the pipeline and every field a case may touch before
 * that case's setup, because the fixture is shared across cases and the pipeline keeps state
 * between gestures. Other tests check site patterns, application lists and exact log output.
 * Displays and replies happen only when a test advances the virtual clock.
 */
#include "tests/unit/pipeline/PipelineFixture.h"

#include "Tralivo_Quick_Search/TriggerRules.h"
#include "base/Log.h"
#include "common/settings/KnownApplications.h"

namespace tralivo {
namespace {

// Returns n characters where every sixth is a blank and the last is forced to a letter, so there
// is never a trailing blank. For n = 12 this gives five letters, a blank and six letters. n must
// be at least 1, because back() needs a character.
std::string letters(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += (i % 6 == 5) ? ' ' : 'a';
    s.back() = 'a';
    return s;
}

TEST_F(PipelineTest, GestureOffersWhatTheApplicationTheTextAndTheSettingsAllow) {
    struct Case {
        const char* name;
        std::function<void(PipelineTest&)> setUp;
        Offer expected;
    };
    using T = PipelineTest;
    const Case cases[] = {
        {"a word in the editor", [](T&) {}, Offer::icon},
        {"an application with no row", [](T& t) { t.workspace.setFrontmost(kXterm); }, Offer::nothing},
        {"a known but unsupported application", [](T& t) { t.workspace.setFrontmost(kBuilder); }, Offer::nothing},
        {"no application in front", [](T& t) { t.workspace.setFrontmost(std::nullopt); }, Offer::nothing},
        {"editor switched off for a day", [](T& t) { t.disable("com.apple.TextEdit", 1); }, Offer::nothing},
        {"editor's switch-off expired", [](T& t) { t.disable("com.apple.TextEdit", -1); }, Offer::icon},
        {"Chromium with the extension",
         [](T& t) {
             t.workspace.setFrontmost(kChromium);
             t.extensionInstalled = true;
         },
         Offer::nothing},
        {"Chromium without it", [](T& t) { t.workspace.setFrontmost(kChromium); }, Offer::icon},
        {"the extension leaves Firefox alone",
         [](T& t) {
             t.workspace.setFrontmost(kFirefox);
             t.extensionInstalled = true;
         },
         Offer::icon},
        {"not trusted", [](T& t) { t.permission.trusted = false; }, Offer::nothing},
        {"nothing selected", [](T& t) { t.capture.selection.reset(); }, Offer::nothing},
        {"an empty selection", [](T& t) { t.capture.selection = ""; }, Offer::nothing},
        {"only digits", [](T& t) { t.capture.selection = "12 345"; }, Offer::nothing},
        {"a web address", [](T& t) { t.capture.selection = "https://example.org/a"; }, Offer::nothing},
        {"one letter", [](T& t) { t.capture.selection = "a"; }, Offer::nothing},
        {"1999 characters", [](T& t) { t.capture.selection = letters(1999); }, Offer::icon},
        {"2000 characters", [](T& t) { t.capture.selection = letters(2000); }, Offer::nothing},
        {"1999 characters of two code points each",
         [](T& t) {
             std::string s;
             for (int i = 0; i < 1999; ++i) s += "e\u0301";
             t.capture.selection = s;
         },
         Offer::icon},
        {"no element holds the selection", [](T& t) { t.capture.containerFound = false; }, Offer::nothing},
        {"released on the title bar", [](T& t) { t.capture.pointInWindow = false; }, Offer::nothing},
        {"writing with the icon off for writing",
         [](T& t) { t.setDate(SharedSettingsKey::disabledQSWriting, 1); }, Offer::nothing},
        {"writing with the icon off for reading only",
         [](T& t) { t.setDate(SharedSettingsKey::disabledQSReading, 1); }, Offer::icon},
        {"reading with the icon off for reading",
         [](T& t) {
             t.capture.state = kReadingStateReadOnly;
             t.setDate(SharedSettingsKey::disabledQSReading, 1);
         },
         Offer::nothing},
        {"a mail program is always writing",
         [](T& t) {
             t.workspace.setFrontmost(kThunderbird);
             t.capture.state = kReadingStateReadOnly;
             t.setDate(SharedSettingsKey::disabledQSWriting, 1);
         },
         Offer::nothing},
        {"the icon's switch dates unreadable",
         [](T& t) { t.set(SharedSettingsKey::disabledQSWriting, Value("soon")); }, Offer::nothing},
        {"no shared settings", [](T& t) { t.noContainer = true; }, Offer::nothing},
        {"a page of the suite's own site",
         [](T& t) {
             t.workspace.setFrontmost(kFirefox);
             t.capture.page = "https://tralivo.com/help";
         },
         Offer::nothing},
        {"a site switched off",
         [](T& t) {
             t.workspace.setFrontmost(kFirefox);
             t.capture.page = "https://www.example.org/news";
             t.disable("example.org", 1);
         },
         Offer::nothing},
        {"another site",
         [](T& t) {
             t.workspace.setFrontmost(kFirefox);
             t.capture.page = "https://example.com/news";
             t.disable("example.org", 1);
         },
         Offer::icon},
        {"a site's address is not read outside browsers",
         [](T& t) {
             t.capture.page = "https://tralivo.com/help";
         },
         Offer::icon},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PipelineTest& t = *this;
        // A fresh pipeline, capture and settings state per case.
        pipeline_.reset();
        capture = StubCapture();
        workspace.setFrontmost(kMousepad);
        permission.trusted = true;
        extensionInstalled = false;
        noContainer = false;
        // Clears any switch-off a previous case stored, then turns both icon contexts back on;
        // double click stays off as the constructor set it.
        settings.saveDisabledApps({});
        setDate(SharedSettingsKey::disabledQSReading, -1);
        setDate(SharedSettingsKey::disabledQSWriting, -1);
        c.setUp(t);
        EXPECT_EQ(offerFor(), c.expected);
        // Closes the shown icon so no icon is left visible when the next case starts.
        if (auto* w = icons.shown()) w->close();
    }
}

TEST_F(PipelineTest, DoubleClickTranslationOpensThePopupAtOnceExceptForShortTextsUndecidedContextsAndSearchSites) {
    struct Case {
        const char* name;
        std::function<void(PipelineTest&)> setUp;
        EventType event;
        Offer expected;
    };
    using T = PipelineTest;
    // Returns a setup that puts the browser in front on a read-only page with the given address.
    auto firefoxOn = [](const char* page) {
        return [page](T& t) {
            t.workspace.setFrontmost(kFirefox);
            t.capture.state = kReadingStateReadOnly;
            t.capture.page = page;
        };
    };
    // Double click is on in every case. It opens the popup at once unless the word is too short,
    // the context is undecided, the writing context is switched off or not chosen, or the page
    // matches the search-site patterns. Those fall back to the icon. Nothing is offered only when
    // the icon is also off, except for the two-letter word, which gets the icon even then.
    const Case cases[] = {
        {"a word", [](T&) {}, EventType::DoubleClick, Offer::popup},
        {"a drag", [](T&) {}, EventType::SelectedText, Offer::icon},
        {"a drag with the icon off",
         [](T& t) { t.setDate(SharedSettingsKey::disabledQSWriting, 1); }, EventType::SelectedText, Offer::nothing},
        {"a two-letter word, even with the icon off",
         [](T& t) {
             t.capture.selection = "ox";
             t.setDate(SharedSettingsKey::disabledQSWriting, 1);
         },
         EventType::DoubleClick, Offer::icon},
        {"undecided context", [](T& t) { t.capture.state = kReadingStateUndecided; }, EventType::DoubleClick,
         Offer::icon},
        {"double click off for writing",
         [](T& t) { t.setDate(SharedSettingsKey::disabledDbClWriting, 1); }, EventType::DoubleClick, Offer::icon},
        {"double click only for reading",
         [](T& t) { t.set(SharedSettingsKey::doubleClickSource, Value("reading")); }, EventType::DoubleClick,
         Offer::icon},
        {"double click off and the icon off too",
         [](T& t) {
             t.setDate(SharedSettingsKey::disabledDbClWriting, 1);
             t.setDate(SharedSettingsKey::disabledQSWriting, 1);
         },
         EventType::DoubleClick, Offer::nothing},
        {"a reference site", firefoxOn("https://en.wikipedia.org/wiki/River"), EventType::DoubleClick, Offer::icon},
        {"a search page", firefoxOn("https://www.bing.com/search?q=river"), EventType::DoubleClick, Offer::icon},
        {"a news site", firefoxOn("https://example.com/news"), EventType::DoubleClick, Offer::popup},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pipeline_.reset();
        capture = StubCapture();
        workspace.setFrontmost(kMousepad);
        for (auto key : {SharedSettingsKey::disabledQSReading, SharedSettingsKey::disabledQSWriting,
                         SharedSettingsKey::disabledDbClReading, SharedSettingsKey::disabledDbClWriting})
            setDate(key, -1);
        set(SharedSettingsKey::doubleClickSource, Value("reading_and_writing"));
        doubleClickTranslates();
        c.setUp(*this);
        EXPECT_EQ(offerFor(c.event), c.expected);
        if (auto* w = icons.shown()) w->close();
        // Closing the popup as well keeps one case's openings out of the next.
        popup.close();
    }
}

TEST_F(PipelineTest, UndecidedContextIsWritingForADoubleClickAndReadingOtherwise) {
    // isReadingMode shows that a double click in an undecided context counts as writing and a drag
    // counts as reading.
    capture.state = kReadingStateUndecided;
    ASSERT_EQ(offerFor(EventType::DoubleClick), Offer::icon);
    EXPECT_FALSE(context.isReadingMode);
    ASSERT_EQ(offerFor(EventType::SelectedText), Offer::icon);
    EXPECT_TRUE(context.isReadingMode);

    // Only the reading context's switch then counts.
    setDate(SharedSettingsKey::disabledQSReading, 1);
    // The drag counts as reading and is refused; the double click counts as writing and still
    // shows the icon.
    EXPECT_EQ(offerFor(EventType::SelectedText), Offer::nothing);
    EXPECT_EQ(offerFor(EventType::DoubleClick), Offer::icon);
}

TEST_F(PipelineTest, IconAppearsTwentyMillisecondsAfterTheGestureWithTheContextRecorded) {
    workspace.setFrontmost(kFirefox);
    capture.state = kReadingStateReadOnly;
    capture.page = "https://www.example.org/rivers";
    capture.windowTitle = "Rivers — Firefox";
    // Values left from an earlier trigger; the gesture must reset iconAction to 0 and clear
    // detectedLanguage.
    context.detectedLanguage = std::make_pair(std::string("de"), 1.0);
    context.iconAction = 2;

    pipeline().handleGesture(gesture());
    // The display delay is 20 ms: at 19 ms there is no icon, and at 20 ms it appears.
    time.fastForwardBy(seconds(0.019));
    EXPECT_EQ(icons.shown(), nullptr);
    time.fastForwardBy(seconds(0.001));
    ASSERT_NE(icons.shown(), nullptr);

    EXPECT_EQ(context.text, "rivers");
    // The recorded bundle id is not either workspace identifier, while the name is the workspace's
    // display name.
    EXPECT_EQ(context.sourceBundleId, "org.mozilla.firefox");
    EXPECT_EQ(context.sourceAppName, "Firefox ESR");
    EXPECT_EQ(context.sourcePid, kFirefox);
    EXPECT_EQ(context.windowTitle, "Rivers — Firefox");
    EXPECT_EQ(context.pageURL, "https://www.example.org/rivers");
    // The domain drops the www prefix and is kept by the settings updater.
    EXPECT_EQ(settings.currentDomain(), "example.org");
    EXPECT_EQ(context.sentence, "Quiet rivers carry ancient stones.");
    EXPECT_EQ(context.mouseLocation, (Point{300, 420}));
    EXPECT_EQ(context.lastEventType, EventType::DoubleClick);
    EXPECT_EQ(context.iconAction, 0);
    EXPECT_FALSE(context.detectedLanguage);
    EXPECT_TRUE(context.isReadingMode);
    EXPECT_FALSE(context.isPopupOpenedDirectly);
    // The text is read at the press, through any element.
    ASSERT_EQ(capture.askedAt.size(), 1u);
    // Text is read at mouseDownLocation, not at the release point or mouseLocation.
    EXPECT_EQ(capture.askedAt[0].first, (Point{250, 410}));
    EXPECT_EQ(capture.askedAt[0].second, ElementScope::anyElement);
}

TEST_F(PipelineTest, ApplicationsTheirListsMakeSpecialAreAskedTheirWay) {
    // Copied from: the copy is the agent's own, and there is no sentence.
    workspace.setFrontmost(kTeams);
    // kTeams is in the copy-fallback list, so its text comes from one simulated copy and the point
    // is never queried.
    capture.copied = "Quiet rivers";
    ASSERT_EQ(offerFor(), Offer::icon);
    EXPECT_EQ(capture.copies, 1);
    EXPECT_TRUE(capture.askedAt.empty());
    EXPECT_TRUE(flags.skipNextPasteboardChange);
    EXPECT_EQ(context.text, "Quiet rivers");
    EXPECT_EQ(context.sentence, "");
    EXPECT_FALSE(context.isReadingMode);  // always writing
    // A fallback application gets no accessibility switch-on at the point.
    EXPECT_EQ(capture.accessibilityEnabledAt.size(), 0u);

    // Text markers for the mail program.
    workspace.setFrontmost(kThunderbird);
    ASSERT_EQ(offerFor(), Offer::icon);
    // The mail program locates the selection container with text markers; the editor does so
    // without them.
    EXPECT_EQ(capture.lastMarkers, TextMarkers::used);
    workspace.setFrontmost(kMousepad);
    ASSERT_EQ(offerFor(), Offer::icon);
    EXPECT_EQ(capture.lastMarkers, TextMarkers::notUsed);
}

TEST_F(PipelineTest, ListsAreBuiltFromTheKnownApplications) {
    const auto& lists = ApplicationLists::shared();
    // Counts and order of the lists are pinned, so any change to the known-applications table must
    // update these numbers.
    EXPECT_EQ(lists.supportedApplications.size(), 21u);
    EXPECT_EQ(lists.manualAccessibilityApplications.size(), 9u);
    EXPECT_EQ(lists.copyFallbackApplications,
              (std::vector<std::string>{"WhatsApp", "net.whatsapp.WhatsApp", "desktop.WhatsApp", "com.microsoft.teams2"}));
    EXPECT_EQ(lists.browserApplications,
              (std::vector<std::string>{"com.google.Chrome", "com.apple.Safari", "org.mozilla.firefox"}));
    // An identifier missing from the table is not in the supported list.
    EXPECT_FALSE(ApplicationLists::contains(lists.supportedApplications, "com.apple.dt.Xcode"));
}

TEST_F(PipelineTest, SitePatterns) {
    struct Case {
        const char* url;
        bool search;
        bool ignored;
    };
    // Patterns match inside the whole address, so a mail subdomain and other top-level domains
    // still count as search sites, while bing counts only on its search path. The ignored site is
    // a search site too. Its dot is literal, so an X in that place fails, and matching is
    // case-sensitive.
    const Case cases[] = {
        {"https://www.google.com/search?q=x", true, false},
        {"https://mail.google.com/mail/u/0", true, false},  // "google." still matches the first pattern
        {"https://de.wikipedia.org/wiki/Fluss", true, false},
        {"https://www.youtube.com/watch?v=1", true, false},
        {"https://www.bing.com/search?q=x", true, false},
        {"https://www.bing.com/maps", false, false},
        {"https://www.amazon.de/dp/1", true, false},
        {"https://news.yahoo.co.jp/", true, false},
        {"https://mail.yahoo.org/", true, false},
        {"https://tralivo.com/", true, true},
        {"https://tralivoXcom.example/", false, false},
        {"https://example.com/?ref=Google.com", false, false},  // case-sensitive
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(matchesSearchSitePatterns(c.url), c.search);
        EXPECT_EQ(matchesIgnoredSitePatterns(c.url), c.ignored);
    }
}

TEST_F(PipelineTest, RefusalsPrintOnlyTheDocumentedLines) {
    ScopedOutputCaptureForTesting output;
    workspace.setFrontmost(kBuilder);
    // An unsupported application is refused before anything is logged.
    EXPECT_EQ(offerFor(), Offer::nothing);
    EXPECT_EQ(output.printed(), "");

    workspace.setFrontmost(kMousepad);
    capture.pointInWindow = false;
    // A release outside the focused window is refused only after the text and sentence were read,
    // so their lines are printed. The exact output is pinned, including one line that appears
    // twice.
    EXPECT_EQ(offerFor(), Offer::nothing);
    EXPECT_EQ(output.printed(),
              "🚀 getStateAccessibilityQS  true\n"
              "Некорректный URL или отсутствие домена\n"
              "🏂 Let's start getting text!\n"
              "🤘 rivers\n"
              "Некорректный URL или отсутствие домена\n"
              "✍️ Sentence: Quiet rivers carry ancient stones.\n");
}

TEST_F(PipelineTest, EveryGestureClosesWhatTheLastOneShowed) {
    ASSERT_EQ(offerFor(), Offer::icon);
    auto* first = icons.shown();
    // A refused gesture still closes the icon.
    workspace.setFrontmost(kBuilder);
    // A refused gesture still closes the previous icon.
    EXPECT_EQ(offerFor(), Offer::nothing);
    EXPECT_TRUE(first->isClosed);

    workspace.setFrontmost(kMousepad);
    doubleClickTranslates();
    capture.selection = "Quiet rivers";
    ASSERT_EQ(offerFor(), Offer::popup);
    EXPECT_TRUE(popup.isOpen());
    EXPECT_TRUE(context.isPopupOpenedDirectly);
    // A direct double-click popup records popupKind 0; the shortcut records 2.
    EXPECT_EQ(context.popupKind, 0);
    // Selecting in the popup's own page is not a new trigger.
    workspace.setFrontmost(kAgent);
    // With the agent in front, the gesture is ignored and the open popup stays open.
    EXPECT_EQ(offerFor(), Offer::nothing);
    EXPECT_TRUE(popup.isOpen());
    workspace.setFrontmost(kMousepad);
    EXPECT_EQ(offerFor(EventType::SelectedText), Offer::icon);
    // A gesture in another application closes the popup while offering an icon.
    EXPECT_FALSE(popup.isOpen());

    // A display still pending is dropped with its gesture.
    pipeline().handleGesture(gesture(EventType::SelectedText));
    workspace.setFrontmost(kBuilder);
    pipeline().handleGesture(gesture(EventType::SelectedText));
    std::size_t windows = icons.windows.size();
    time.fastForwardBy(seconds(1));
    EXPECT_EQ(icons.windows.size(), windows);
}

TEST_F(PipelineTest, ShortcutOpensThePopupForShortTextsAndHandsLongerOnesToTheMainApplication) {
    struct Case {
        const char* name;
        std::size_t length;
        std::optional<bool> useQS;  // absent: no shared settings
        bool popupExpected;
    };
    // 300 characters is the popup's limit. Longer texts, or a popup that is not wanted, go to the
    // main application as translateFromCustomShortcut carrying the text. Without shared settings
    // the popup is used.
    const Case cases[] = {
        {"300 characters", 300, true, true},
        {"301 characters", 301, true, false},
        {"the popup not wanted", 20, false, false},
        {"no shared settings", 300, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pipeline_.reset();
        bus.clearPosted();
        popup.openings.clear();
        noContainer = false;
        // Shows an icon first, so the test can check that the shortcut closes it.
        ASSERT_EQ(offerFor(EventType::SelectedText), Offer::icon);  // an icon for the shortcut to close
        if (c.useQS) {
            set(SharedSettingsKey::useQSForShortcut, Value(*c.useQS));
        } else {
            pipeline_.reset();
            noContainer = true;
            ASSERT_EQ(offerFor(EventType::SelectedText), Offer::nothing);  // a gesture needs the settings
        }
        capture.copied = letters(c.length);

        pipeline().handleShortcut();
        time.runUntilIdle();
        EXPECT_FALSE(icons.shown());
        EXPECT_TRUE(icons.last()->isClosed);
        EXPECT_EQ(context.text, capture.copied);
        // The shortcut records iconAction 3 and a hotkey event whichever way the text goes.
        EXPECT_EQ(context.iconAction, 3);
        EXPECT_EQ(context.lastEventType, EventType::HotKey);
        // Reading mode follows the stub's state, which is editable by default.
        EXPECT_TRUE(context.isReadingMode == (capture.state == kReadingStateReadOnly));
        if (c.popupExpected) {
            ASSERT_EQ(popup.openings.size(), 1u);
            EXPECT_EQ(popup.openings[0].context.popupKind, 2);
            // The popup is brought to the front once, and nothing goes to the main application.
            EXPECT_EQ(popup.broughtToFront, 1);
            EXPECT_TRUE(toMainApp().empty());
        } else {
            EXPECT_TRUE(popup.openings.empty());
            auto sent = toMainApp();
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].name, "translateFromCustomShortcut");
            EXPECT_EQ(sent[0].userInfo, (Dictionary{{"text", Value(capture.copied)}}));
        }
        // Reset by hand, since the presenter is shared across cases.
        popup.broughtToFront = 0;
    }
}

TEST_F(PipelineTest, ShortcutWithoutUsableTextAsksTheMainApplicationOrDoesNothing) {
    set(SharedSettingsKey::useQSForShortcut, Value(false));
    // Nothing translatable: the main application opens empty.
    capture.copied = "";
    // An empty copy asks the main application to open, with no user info.
    pipeline().handleShortcut();
    time.runUntilIdle();
    auto sent = toMainApp();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "openAndTranslateInMainApp");
    EXPECT_FALSE(sent[0].userInfo);

    // Too few letters, no mouse monitors, no shortcut at all: nothing.
    bus.clearPosted();
    // A one-letter copy is too short. A mouse handler that is off, or an empty shortcut, each
    // stops the shortcut before anything is sent.
    capture.copied = "x";
    pipeline().handleShortcut();
    capture.copied = "Quiet rivers";
    mouseHandlerRuns = false;
    pipeline().handleShortcut();
    mouseHandlerRuns = true;
    shortcut = "";
    pipeline().handleShortcut();
    time.runUntilIdle();
    EXPECT_TRUE(toMainApp().empty());
    EXPECT_TRUE(popup.openings.empty());
}

TEST_F(PipelineTest, ShortcutSendsTheKeptStorageItemsFirstAndOnce) {
    set(SharedSettingsKey::useQSForShortcut, Value(false));
    storageItems = std::map<std::string, std::string>{{"target", "es"}};
    capture.copied = "Quiet rivers";
    // With two shortcuts, the storage items go out once, before the first translation, and
    // storageItems is then cleared.
    pipeline().handleShortcut();
    pipeline().handleShortcut();
    time.runUntilIdle();
    auto sent = toMainApp();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].name, "getQsStorageItem");
    EXPECT_EQ(sent[0].userInfo, (Dictionary{{"target", Value("es")}}));
    EXPECT_EQ(sent[1].name, "translateFromCustomShortcut");
    EXPECT_EQ(sent[2].name, "translateFromCustomShortcut");
    EXPECT_FALSE(storageItems);
}

TEST_F(PipelineTest, DoubleCopyReadsTheClipboardOnTheMainThread) {
    set(SharedSettingsKey::useQSForShortcut, Value(true));
    doubleCopy = true;
    capture.pasteboard = "Quiet rivers";
    capture.copied = "never copied";
    // The double copy fires on the background runner.
    time.backgroundRunner().postTask([this] { pipeline().handleShortcut(); });
    time.runUntilIdle();
    EXPECT_EQ(capture.copies, 0);
    ASSERT_EQ(popup.openings.size(), 1u);
    EXPECT_EQ(popup.openings[0].context.text, "Quiet rivers");
    // The focused element is asked for the page and sentence, not the point.
    ASSERT_EQ(capture.askedAt.size(), 1u);
    EXPECT_EQ(capture.askedAt[0].second, ElementScope::focusedOnly);
}

TEST_F(PipelineTest, ShortcutTakesTheSentenceAndContextOnlyFromASelectionItFoundNow) {
    set(SharedSettingsKey::useQSForShortcut, Value(true));
    capture.copied = "Quiet rivers";
    capture.state = kReadingStateEditable;
    pipeline().handleShortcut();
    time.runUntilIdle();
    EXPECT_EQ(context.sentence, "Quiet rivers carry ancient stones.");
    EXPECT_FALSE(context.isReadingMode);

    // The focused element shows no selection: what the capture still knows
    // is from an earlier trigger.
    capture.selection.reset();
    // No selection is found now, so the sentence is empty and reading mode is on even though the
    // stub says editable. The copied text is still used, and a second popup opens.
    pipeline().handleShortcut();
    time.runUntilIdle();
    EXPECT_EQ(context.sentence, "");
    EXPECT_TRUE(context.isReadingMode);
    EXPECT_EQ(context.text, "Quiet rivers");
    EXPECT_EQ(popup.openings.size(), 2u);
}

}  // namespace
}  // namespace tralivo
