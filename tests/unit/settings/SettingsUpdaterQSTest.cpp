/*
 * Checks SettingsUpdaterQS, which keeps a working copy of the disabled-apps list and reads or
 * writes the quick-search, double-click and icon settings of the shared-container suite. The
 * fixture runs it on a virtual clock and a fake settings database, so now() holds still until it
 * is fast-forwarded. Results are read back through committed values or through a second process's
 * updater, which sees only commits. Printed log lines are captured and compared exactly.
 */
#include <gtest/gtest.h>

#include "base/Log.h"
#include "common/settings/SettingsUpdaterQS.h"
#include "platform/sim/FakeSettingsDatabase.h"
#include "platform/sim/VirtualTime.h"

namespace tralivo {
namespace {

class SettingsUpdaterQSTest : public ::testing::Test {
protected:
    // The virtual clock changes only through fastForwardBy, so dates built from now() in a test
    // equal the ones the updater computes.
    sim::VirtualTime time;
    sim::FakeSettingsDatabase database;
    std::shared_ptr<SettingsStore> store = database.openSuite(kSharedContainerSuiteName);
    // This is what the updater's accessibility callback returns; tests flip it.
    bool trusted = false;
    // Members initialize in declaration order, so store and trusted exist before updater is built
    // from them.
    SettingsUpdaterQS updater{*store, time.clock(), [this] { return trusted; }};
    ScopedOutputCaptureForTesting output;

    Date now() const { return time.now(); }
    std::optional<Value> committed(const std::string& key) const {
        return database.committedValueForTesting(kSharedContainerSuiteName, key);
    }
    // Commits straight into the database past the updater, which sees the list only after its next
    // loadDisabledApps.
    void storeList(const DisabledAppList& list) {
        database.commitValueForTesting(kSharedContainerSuiteName, kDisabledAppsKey, storedForm(list));
    }
    // The second process's updater reads only committed values, so this shows what was really
    // saved.
    DisabledAppList committedList() {
        // A second process's view of what is stored.
        auto other = database.process()->openSuite(kSharedContainerSuiteName);
        SettingsUpdaterQS reader(*other, time.clock());
        return reader.loadDisabledApps();
    }
    void set(SharedSettingsKey key, Value value) {
        database.commitValueForTesting(kSharedContainerSuiteName, rawValue(key), std::move(value));
    }
};

TEST_F(SettingsUpdaterQSTest, ExpiryKeepsItemsUntilTheirMomentInclusive) {
    // An entry is kept until its time is strictly before now. The entry at exactly now stays, and
    // an untimed entry never expires.
    storeList({{"past", now().addingSeconds(-1)},
               {"now", now()},
               {"future", now().addingSeconds(1)},
               {"untimed", std::nullopt}});
    updater.loadDisabledApps();
    DisabledAppList expected{{"now", now()}, {"future", now().addingSeconds(1)}, {"untimed", std::nullopt}};
    // Pruning returns the kept entries and commits them.
    EXPECT_EQ(updater.removeExpiredDisabledApps(), expected);
    EXPECT_EQ(committedList(), expected);
}

TEST_F(SettingsUpdaterQSTest, LoadingReadsOnlyWellShapedLists) {
    struct Case {
        const char* name;
        std::optional<Value> stored;
        DisabledAppList expected;
        bool printsArray;
    };
    const Date t = now().addingSeconds(60);
    // nullopt in stored means the key is absent.
    const Case cases[] = {
        {"missing", std::nullopt, {}, false},
        {"empty", Value(Array{}), {}, false},
        {"not an array", Value("com.apple.mail"), {}, false},
        {"an element not a dictionary", Value(Array{Value(Dictionary{{"id", Value("a")}}), Value(3)}), {}, false},
        {"entries without string id are skipped, bad times dropped",
         Value(Array{Value(Dictionary{{"id", Value(5)}, {"time", Value(t)}}),
                     Value(Dictionary{{"id", Value("a")}, {"time", Value("tomorrow")}}),
                     Value(Dictionary{{"id", Value("b")}, {"time", Value(t)}})}),
         {{"a", std::nullopt}, {"b", t}},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Writes go through the same process's store, so loadDisabledApps sees them without a
        // commit.
        store->removeValue(kDisabledAppsKey);
        if (c.stored) store->setValue(kDisabledAppsKey, *c.stored);
        output.clear();
        EXPECT_EQ(updater.loadDisabledApps(), c.expected);
        // Only the well-shaped, non-empty case prints the loaded array.
        EXPECT_EQ(output.printed().starts_with("🔫 UserDefaults.standard. ("), c.printsArray) << output.printed();
        // The stored value is left as it was until the next save.
        EXPECT_EQ(store->value(kDisabledAppsKey), c.stored);
    }
}

TEST_F(SettingsUpdaterQSTest, ItemWithoutTimeIsStoredWithoutTimeAndReadsBackSo) {
    // An untimed item is saved as a dictionary with only an id and no time key.
    updater.saveDisabledApps({{"org.telegram.desktop", std::nullopt}});
    auto stored = committed(kDisabledAppsKey);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, Value(Array{Value(Dictionary{{"id", Value("org.telegram.desktop")}})}));
    EXPECT_EQ(committedList(), (DisabledAppList{{"org.telegram.desktop", std::nullopt}}));
}

TEST_F(SettingsUpdaterQSTest, UpsertChangesTheFirstMatchOrAppendsWithoutSaving) {
    storeList({{"a", now()}, {"b", now()}});
    updater.loadDisabledApps();
    const Date later = now().addingSeconds(100);
    // Upsert sets the time of the first entry with that id and appends an id that is not yet
    // listed, changing only the working copy.
    updater.upsertDisabledApp("b", later);
    updater.upsertDisabledApp("c", std::nullopt);
    EXPECT_EQ(updater.disabledApps(), (DisabledAppList{{"a", now()}, {"b", later}, {"c", std::nullopt}}));
    // Nothing was saved, so the committed list is still the loaded one.
    EXPECT_EQ(committedList(), (DisabledAppList{{"a", now()}, {"b", now()}}));
    // A later prune stores the working copy, upserts included.
    updater.removeExpiredDisabledApps();
    EXPECT_EQ(committedList(), (DisabledAppList{{"a", now()}, {"b", later}, {"c", std::nullopt}}));
}

TEST_F(SettingsUpdaterQSTest, PopupValueChoosesThePeriod) {
    struct Case {
        std::int64_t value;
        std::optional<Date> until;  // nullopt: removed
    };
    const Date start = now();
    // Popup values 1 to 4 pick an hour, half an hour, addingCalendar(0, 0, 1) and
    // addingCalendar(99). Any other value other than 0 (5, -1, 100) falls back to half an hour,
    // and 0 removes the entry.
    const Case cases[] = {
        {1, start.addingSeconds(3600)},         {2, start.addingSeconds(1800)},
        {3, start.addingCalendar(0, 0, 1)},     {4, start.addingCalendar(99)},
        {5, start.addingSeconds(1800)},         {-1, start.addingSeconds(1800)},
        {100, start.addingSeconds(1800)},       {0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // The list is reset each round, with the app already present, so the popup replaces its
        // entry instead of appending one.
        storeList({{"other", std::nullopt}, {"com.apple.mail", start.addingSeconds(5)}});
        updater.loadDisabledApps();
        output.clear();
        auto list = updater.disableFromPopup(c.value, std::string("com.apple.mail"));
        ASSERT_TRUE(list);
        // The printed line shows the stored form of the resulting list.
        EXPECT_EQ(output.printed(), "🐭 disablesApps -> " + storedForm(*list).describe() + "\n");
        DisabledAppList expected{{"other", std::nullopt}};
        if (c.until) expected.push_back({"com.apple.mail", *c.until});
        EXPECT_EQ(*list, expected);
        EXPECT_EQ(committedList(), expected);  // also for 0: re-enabling is stored
    }
}

TEST_F(SettingsUpdaterQSTest, PopupDisablesTheDomainBeforeTheApplicationAndNeedsOne) {
    output.clear();
    // Without an application id, missing or empty, the popup returns nullopt, prints nothing and
    // stores nothing.
    EXPECT_FALSE(updater.disableFromPopup(1, std::nullopt));
    EXPECT_FALSE(updater.disableFromPopup(1, std::string()));
    EXPECT_EQ(output.printed(), "");
    EXPECT_FALSE(committed(kDisabledAppsKey));

    updater.setCurrentDomain(std::string("https://www.example.org/page"));
    // With a domain set, the host without www is disabled instead of the application.
    auto list = updater.disableFromPopup(4, std::string("org.mozilla.firefox"));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].id, "example.org");

    // A page without a host counts as a set domain: the empty text.
    updater.setCurrentDomain(std::string("about:blank"));
    // The empty domain is appended as a second entry.
    list = updater.disableFromPopup(1, std::string("org.mozilla.firefox"));
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[1].id, "");
}

TEST_F(SettingsUpdaterQSTest, DisablingPrunesExpiredItems) {
    storeList({{"old", now().addingSeconds(-10)}});
    updater.loadDisabledApps();
    // disableApp prunes the expired entry before adding the new one for an hour.
    EXPECT_EQ(updater.disableApp("new", DisablePeriod::oneHour),
              (DisabledAppList{{"new", now().addingSeconds(3600)}}));
}

TEST_F(SettingsUpdaterQSTest, ListChangesOfTwoProcessesAtOnceAreBothKept) {
    // A second process's updater on the same suite, loading the same committed list.
    auto otherStore = database.process()->openSuite(kSharedContainerSuiteName);
    SettingsUpdaterQS mainApp(*otherStore, time.clock());
    storeList({{"shared", std::nullopt}, {"gone", now().addingSeconds(60)}});
    updater.loadDisabledApps();
    mainApp.loadDisabledApps();

    // Each works on the list it loaded; neither change hides the other.
    updater.disableApp("com.apple.mail", DisablePeriod::oneHour);
    mainApp.disableApp("gone", DisablePeriod::enable);
    mainApp.disableApp("org.telegram.desktop", DisablePeriod::oneDay);

    // The committed list holds the change from the first process and both changes from the second
    // one, including the removal of "gone".
    EXPECT_EQ(committedList(), (DisabledAppList{{"shared", std::nullopt},
                                                {"com.apple.mail", now().addingSeconds(3600)},
                                                {"org.telegram.desktop", now().addingCalendar(0, 0, 1)}}));
    // The second updater's working copy ends equal to what is committed.
    EXPECT_EQ(mainApp.disabledApps(), committedList());
}

TEST_F(SettingsUpdaterQSTest, RefusedCommitStaysPendingAndIsCarriedByTheNextOne) {
    database.setRefusesCommitsForTesting(true);
    // The change made while commits are refused stays pending in the store.
    updater.disableApp("com.apple.mail", DisablePeriod::oneHour);
    EXPECT_FALSE(committed(kDisabledAppsKey));
    database.setRefusesCommitsForTesting(false);
    // A plain synchronize afterwards commits it with no further call on the updater.
    store->synchronize();
    EXPECT_EQ(committedList(), (DisabledAppList{{"com.apple.mail", now().addingSeconds(3600)}}));
}

TEST_F(SettingsUpdaterQSTest, DisabledListRefusesTheFrontmostApplicationOrDomain) {
    storeList({{"com.apple.mail", now().addingSeconds(60)},
               {"example.org", std::nullopt},
               {"org.telegram.desktop", now().addingSeconds(-1)}});
    // A listed app with a future time is refused; an unlisted one and an expired one are not.
    EXPECT_TRUE(updater.isRefusedByDisabledList("com.apple.mail"));
    EXPECT_FALSE(updater.isRefusedByDisabledList("org.mozilla.firefox"));
    EXPECT_FALSE(updater.isRefusedByDisabledList("org.telegram.desktop"));  // expired
    updater.setCurrentDomain(std::string("https://example.org/a"));
    // Once a listed domain is current, even an unlisted app is refused.
    EXPECT_TRUE(updater.isRefusedByDisabledList("org.mozilla.firefox"));
    // The expired item was pruned from the store on the way.
    EXPECT_EQ(committedList().size(), 2u);
}

TEST_F(SettingsUpdaterQSTest, DoubleClickNeedsFlagSourceContextAndPastDate) {
    struct Case {
        const char* name;
        std::optional<Value> flag, source, readingDate;
        const char* context;
        bool allowed;
    };
    const Value past(now().addingSeconds(-1)), present(now()), future(now().addingSeconds(1));
    const Value on(true);
    // Allowed needs the flag true or a non-zero integer and a source naming the context
    // (reading_and_writing covers both). The context date must be a Date strictly in the past. A
    // source that is not a string behaves as reading here, and an unknown context is refused.
    const Case cases[] = {
        {"all set", on, Value("reading_and_writing"), past, "reading", true},
        {"source names only the other context", on, Value("writing"), past, "reading", false},
        {"flag off", Value(false), Value("reading"), past, "reading", false},
        {"flag absent", std::nullopt, Value("reading"), past, "reading", false},
        {"flag stored as integer", Value(1), Value("reading"), past, "reading", true},
        {"date not yet passed", on, Value("reading"), present, "reading", false},
        {"date in the future", on, Value("reading"), future, "reading", false},
        {"date absent", on, Value("reading"), std::nullopt, "reading", false},
        {"date of another type", on, Value("reading"), Value("2020-01-01"), "reading", false},
        {"source unreadable reads as reading", on, Value(7), past, "reading", true},
        {"unknown context", on, Value("reading_and_writing"), past, "editing", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the three keys so a value from the previous case cannot leak into this one.
        store->removeValue("isDoubleClick");
        store->removeValue("doubleClickSource");
        store->removeValue("disabledDbClReading");
        if (c.flag) store->setValue("isDoubleClick", *c.flag);
        if (c.source) store->setValue("doubleClickSource", *c.source);
        if (c.readingDate) store->setValue("disabledDbClReading", *c.readingDate);
        EXPECT_EQ(updater.isDoubleClickAllowed(c.context), c.allowed);
    }
    // The writing context reads its own date.
    store->setValue("doubleClickSource", Value("writing"));
    // The writing context checks disabledDbClWriting, not the reading date.
    store->setValue("disabledDbClWriting", past);
    EXPECT_TRUE(updater.isDoubleClickAllowed("writing"));
    store->setValue("disabledDbClWriting", future);
    EXPECT_FALSE(updater.isDoubleClickAllowed("writing"));
}

TEST_F(SettingsUpdaterQSTest, QuickSearchFollowsTheDateOfItsContext) {
    set(SharedSettingsKey::disabledQSReading, Value(now().addingSeconds(-1)));
    set(SharedSettingsKey::disabledQSWriting, Value(now().addingCalendar(5)));
    // Allowed only when the context's date is already past; an unknown context is refused.
    EXPECT_TRUE(updater.isQuickSearchAllowed("reading"));
    EXPECT_FALSE(updater.isQuickSearchAllowed("writing"));
    EXPECT_FALSE(updater.isQuickSearchAllowed("other"));
    set(SharedSettingsKey::disabledQSReading, Value(0));  // not a date: refused
    // A stored value that is not a Date refuses the context.
    EXPECT_FALSE(updater.isQuickSearchAllowed("reading"));
}

TEST_F(SettingsUpdaterQSTest, ShortcutSettingReadsAnyNonZeroAsTrue) {
    // An absent setting reads as false.
    EXPECT_FALSE(updater.useQSForShortcut());
    // A non-zero integer or true reads as true; the string "1" does not.
    for (auto [value, expected] : {std::pair{Value(1), true}, {Value(2), true}, {Value(0), false},
                                   {Value(true), true}, {Value("1"), false}}) {
        set(SharedSettingsKey::useQSForShortcut, value);
        EXPECT_EQ(updater.useQSForShortcut(), expected) << value.describe();
    }
}

TEST_F(SettingsUpdaterQSTest, DefaultsFillOnlyAbsentKeysAndAreCommitted) {
    set(SharedSettingsKey::isDoubleClick, Value("garbage"));
    set(SharedSettingsKey::disabledQSWriting, Value(now().addingCalendar(5)));
    // Registration writes only absent keys, keeping even the mistyped "garbage", and commits them;
    // the default dates are now.
    updater.registerDefaultSettings();
    EXPECT_EQ(committed("disabledQSReading"), Value(now()));
    EXPECT_EQ(committed("disabledQSWriting"), Value(now().addingCalendar(5)));
    EXPECT_EQ(committed("disabledDbClReading"), Value(now()));
    EXPECT_EQ(committed("disabledDbClWriting"), Value(now()));
    EXPECT_EQ(committed("isDoubleClick"), Value("garbage"));
    EXPECT_EQ(committed("doubleClickSource"), Value("reading_and_writing"));
    EXPECT_EQ(committed("isTralivoIcon"), Value(false));
    EXPECT_EQ(committed("tralivoIconSource"), Value("reading_and_writing"));
    // Right after the defaults nothing is allowed yet: the dates are not in the past.
    EXPECT_FALSE(updater.isQuickSearchAllowed("reading"));
    // One millisecond is enough, because a date counts only once it lies strictly before now.
    time.fastForwardBy(seconds(0.001));
    EXPECT_TRUE(updater.isQuickSearchAllowed("reading"));
}

TEST_F(SettingsUpdaterQSTest, AccessibilityStateIsPrintedAndStored) {
    for (bool state : {true, false}) {
        trusted = state;
        output.clear();
        // The callback's state is printed and committed on each call.
        updater.storeAccessibilityState();
        EXPECT_EQ(output.printed(), std::string("🚀 getStateAccessibilityQS  ") + (state ? "true" : "false") + "\n");
        EXPECT_EQ(committed("stateAccessibilityQS"), Value(state));
    }
}

TEST_F(SettingsUpdaterQSTest, DisabledDatesConvertThePageChoice) {
    const Date off = now().addingCalendar(5), on = now().addingCalendar(-5);
    struct Case {
        const char* source;
        std::int64_t enabled;
        Date reading, writing;
    };
    // Enabled 0 turns both contexts off whatever the source. Enabled 1 turns on only the context
    // named by "reading" or "writing", and both for any other source. Any other non-zero value
    // turns both on.
    const Case cases[] = {
        {"reading_and_writing", 0, off, off}, {"reading", 0, off, off},      {"reading_and_writing", 1, on, on},
        {"reading", 1, on, off},              {"writing", 1, off, on},       {"something", 1, on, on},
        {"writing", 2, on, on},               {"reading", -1, on, on},
    };
    for (const auto& c : cases) {
        auto dates = updater.disabledDates(c.source, c.enabled);
        EXPECT_EQ(dates.reading, c.reading) << c.source << " " << c.enabled;
        EXPECT_EQ(dates.writing, c.writing) << c.source << " " << c.enabled;
    }
}

TEST_F(SettingsUpdaterQSTest, SettingsUpdateRecomputesOnlyWhatChanged) {
    updater.registerDefaultSettings();
    const Date initial = now();
    // The clock is moved on so recomputed dates differ from the registered defaults.
    time.fastForwardBy(seconds(10));
    const Date off = now().addingCalendar(5), on = now().addingCalendar(-5);

    // Quick search on for writing only; double click repeats the stored state.
    updater.updateQuickSearchSettings(Dictionary{{"quickSearch", Value("writing")},
                                                 {"isQuickSearchEnabled", Value(1)},
                                                 {"doubleClick", Value("reading_and_writing")},
                                                 {"isDoubleClickEnabled", Value(0)}});
    EXPECT_EQ(committed("disabledQSReading"), Value(off));
    EXPECT_EQ(committed("disabledQSWriting"), Value(on));
    // The icon flag and source are stored as given, taken from the quick-search fields.
    EXPECT_EQ(committed("isTralivoIcon"), Value(1));
    EXPECT_EQ(committed("tralivoIconSource"), Value("writing"));
    EXPECT_EQ(committed("disabledDbClReading"), Value(initial));  // untouched
    EXPECT_EQ(committed("disabledDbClWriting"), Value(initial));

    // Double click on; the quick-search fields are missing or mistyped and
    // keep their stored meaning, so its dates are not recomputed.
    time.fastForwardBy(seconds(10));
    // Only the double-click flag changes. The quick-search values have the wrong types and are
    // ignored, and the dates are recomputed from the stored double-click source, which turns both
    // contexts on.
    updater.updateQuickSearchSettings(Dictionary{{"isDoubleClickEnabled", Value(1)},
                                                 {"isQuickSearchEnabled", Value(true)},
                                                 {"quickSearch", Value(3)}});
    EXPECT_EQ(committed("disabledQSReading"), Value(off));
    EXPECT_EQ(committed("isDoubleClick"), Value(true));
    EXPECT_EQ(committed("disabledDbClReading"), Value(now().addingCalendar(-5)));

    // Switching double click off again is seen as a change although the
    // stored flag is a Boolean.
    updater.updateQuickSearchSettings(std::nullopt, std::nullopt, std::nullopt, 0);
    EXPECT_EQ(committed("isDoubleClick"), Value(false));
    EXPECT_EQ(committed("disabledDbClReading"), Value(now().addingCalendar(5)));
    EXPECT_EQ(committed("disabledDbClWriting"), Value(now().addingCalendar(5)));
}

TEST_F(SettingsUpdaterQSTest, SettingsUpdateCommitsPendingWritesEvenWithoutChange) {
    updater.registerDefaultSettings();
    store->setValue("hotkey", Value("ctrl+alt+t"));
    // Even with every field absent, the update synchronizes, committing a pending write it did not
    // make.
    updater.updateQuickSearchSettings(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(committed("hotkey"), Value("ctrl+alt+t"));
    EXPECT_EQ(committed("disabledQSReading"), Value(now()));
}

TEST_F(SettingsUpdaterQSTest, LongTermNamesKeepWhatStaysOffForHalfAnHourMore) {
    storeList({{"com.apple.mail", now().addingSeconds(1799)},
               {"WhatsApp", now().addingSeconds(1800)},
               {"org.mozilla.firefox", std::nullopt},
               {"example.org", now().addingCalendar(99)},
               {"com.apple.Notes", now().addingSeconds(-5)}});
    // Only names still disabled 1800 seconds from now are listed (1799 is left out, 1800 kept),
    // and untimed entries too. Known ids show their application name, while other ids appear as
    // they are.
    EXPECT_EQ(updater.longTermDisabledAppNames(),
              (std::vector<std::string>{"WhatsApp", "Mozilla Firefox", "example.org"}));
    // Listing pruned the expired entry and committed the result.
    EXPECT_EQ(committedList().size(), 4u);  // the expired entry was pruned
}

TEST_F(SettingsUpdaterQSTest, CurrentDomainComesFromTheHostWithoutWww) {
    struct Case {
        std::optional<std::string> url;
        std::optional<std::string> domain;
    };
    const Case cases[] = {
        {"https://www.example.com/path?q=1#top", "example.com"},
        {"https://WWW.Example.COM:8443/", "example.com"},
        {"http://wwwexample.com/", "wwwexample.com"},
        {"https://www.", ""},
        {"https://user:pw@docs.example.org/x", "docs.example.org"},
        {"http://[::1]:8080/", "[::1]"},
        {"file:///home/user/page.html", ""},
        {"about:blank", ""},
        {"relative/path", ""},
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"https://exa mple.com/", std::nullopt},
        {"https://example.com/a b", std::nullopt},
        {"https://example.com:99999/", std::nullopt},
        {"https://example.com:8o/", std::nullopt},
        {"1http://example.com/", std::nullopt},
        {"https://example.com/%zz", std::nullopt},
        {"https://[::1/", std::nullopt},
        {"https://example.com/#a#b", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.value_or("(missing)"));
        output.clear();
        updater.setCurrentDomain(c.url);
        EXPECT_EQ(updater.currentDomain(), c.domain);
        // One line is printed for each call; it holds the domain when there is one, and a fixed
        // message otherwise.
        EXPECT_EQ(output.printed(), c.domain ? "Домен: " + *c.domain + "\n"
                                             : std::string("Некорректный URL или отсутствие домена\n"));
    }
}

TEST(SettingsUpdaterQS, ApplicationNameComesFromTheKnownApplications) {
    for (auto [id, name] : {std::pair{"com.apple.mail", "Mail"},
                            {"WhatsApp", "WhatsApp"},
                            {"com.microsoft.teams2", "Microsoft Teams New"},
                            {"org.gnome.Terminal", "org.gnome.Terminal"},
                            {"COM.APPLE.MAIL", "COM.APPLE.MAIL"}}) {
        // Lookup is by exact id, so an id in different case is not found. Ids that are not found
        // come back unchanged.
        EXPECT_EQ(SettingsUpdaterQS::applicationName(id), name);
    }
}

}  // namespace
}  // namespace tralivo
