/*
 * Drives the main window's page bridge through the MainAppTest fixture and checks what each page
 * message or bus notification produces: the scripts the page receives, the stored settings, the
 * opened addresses, and the notifications sent to the other bundles. Replies reach the page as
 * calls on window[name], with the result in backticks or single quotes, and the configuration goes
 * out as a tralivoConfigure call. Most tests call start first. Work that is posted for later only
 * shows up after time.runUntilIdle or fastForwardBy advances the fixture's virtual clock.
 */
#include "tests/unit/mainapp/MainAppFixture.h"

#include "common/notifications/NotificationNames.h"

namespace tralivo::testing {
namespace {

// Builds a page message body that holds only the command name. with() returns a changed copy, so
// calls can nest to add several keys, as the clipboard case with both callbacks does.
Dictionary message(const char* name) { return Dictionary{{"message", Value(name)}}; }
Dictionary with(Dictionary body, const char* key, Value value) {
    body[key] = std::move(value);
    return body;
}

TEST_F(MainAppTest, PageIsSetUpWithTheBridgeAndLoaded) {
    controller = std::make_unique<ViewController>(environment());
    controller->viewDidLoad();
    // Exactly one user script is installed, and its text is compared byte for byte, so any change
    // to the bridge script, spacing included, must be mirrored here.
    ASSERT_EQ(page().userScripts.size(), 1u);
    EXPECT_EQ(page().userScripts[0],
              "    window.postMessage = function(props) { window.webkit.messageHandlers.tralivoContext.postMessage(props) };\n"
              "    window.HostReady = true;window.isVentura=true;");
    EXPECT_EQ(page().messageHandlers, std::vector<std::string>{"tralivoContext"});
    EXPECT_TRUE(page().allowsFileAccessFromFileURLs);
    EXPECT_EQ(page().loadedFiles, std::vector<std::filesystem::path>{*pageDir});
    // Other handlers' messages never reach the commands.
    EXPECT_FALSE(page().postMessage("other", Value(message("getVersion"))));
}

TEST_F(MainAppTest, MissingPageLeavesTheViewEmptyWithADiagnostic) {
    pageDir.reset();
    // The capture is created before viewDidLoad so that the diagnostic logged while loading is
    // recorded.
    ScopedOutputCaptureForTesting output;
    controller = std::make_unique<ViewController>(environment());
    controller->viewDidLoad();
    EXPECT_TRUE(page().loadedFiles.empty());
    EXPECT_TRUE(page().userScripts.empty());
    EXPECT_NE(output.logged().find("File not found: index.html"), std::string::npos);
}

TEST_F(MainAppTest, EveryFinishedLoadConfiguresThePageThenAnnouncesTheLaunch) {
    // The translation address is stored with a trailing slash, which the configuration sent to the
    // page drops. No detection address is stored, so the page receives the fallback value checked
    // below.
    container->setValue("TranslationServiceBaseURL", Value("http://127.0.0.1:6000/"));
    container->setValue(rawValue(SharedSettingsKey::AppleLanguages), Value("fr"));
    container->setValue(rawValue(SharedSettingsKey::hotkey), Value("⌘⇧T"));
    container->setValue(rawValue(SharedSettingsKey::isTralivoIcon), Value(1));
    container->setValue(rawValue(SharedSettingsKey::tralivoIconSource), Value("reading"));
    controller = std::make_unique<ViewController>(environment());
    controller->viewDidLoad();
    // Each finished load posts one launch notification to each of the two bundles, so after load n
    // both counts equal n. The second pass shows the announcement repeats on every load rather
    // than happening once.
    for (int load = 1; load <= 2; ++load) {
        page().finishLoad();
        // Pending tasks are drained before counting, so posts deferred to the run loop are
        // included.
        time.runUntilIdle();
        EXPECT_EQ(bus.postedNames(BundleIdentifier::quickSearch).size(), static_cast<std::size_t>(load));
        EXPECT_EQ(bus.postedNames(BundleIdentifier::helper).size(), static_cast<std::size_t>(load));
    }
    EXPECT_EQ(bus.postedNames(BundleIdentifier::quickSearch)[0], NotificationName::mainApplicationHasBeenLaunched);
    // A page whose process ended is loaded again.
    page().terminateWebProcess();
    // Two loads in all: the one from viewDidLoad and the reload after the process ended.
    EXPECT_EQ(page().loadedFiles.size(), 2u);
    EXPECT_EQ(bus.postedNames(BundleIdentifier::helper)[0], NotificationName::mainApplicationHasBeenLaunched);

    // One tralivoConfigure script per finished load; the first one is parsed.
    ASSERT_EQ(scripts().size(), 2u);
    const std::string& call = scripts()[0];
    ASSERT_TRUE(call.starts_with("tralivoConfigure(`") && call.ends_with("`)")) << call;
    // The prefix tralivoConfigure( plus a backtick is 18 characters and the closing backtick and
    // parenthesis are 2, so substr(18, size - 20) leaves only the JSON text.
    auto json = nlohmann::json::parse(call.substr(18, call.size() - 20));
    EXPECT_EQ(json["translationServiceBaseURL"], "http://127.0.0.1:6000");
    EXPECT_EQ(json["detectionServiceBaseURL"], "http://127.0.0.1:5755");
    EXPECT_TRUE(json.contains("serviceKey"));
    EXPECT_EQ(json["language"], "fr");
    EXPECT_EQ(json["hotkey"], "⌘⇧T");
    EXPECT_EQ(json["version"], "3.1 (42)");
    // The stored icon flag 1 and the icon source reach the page under quickSearchSettings.
    EXPECT_EQ(json["quickSearchSettings"]["isQuickSearchEnabled"], 1);
    EXPECT_EQ(json["quickSearchSettings"]["quickSearch"], "reading");
}

// One table for the commands whose whole effect is what the page receives.
TEST_F(MainAppTest, CommandReplies) {
    struct Case {
        const char* what;
        Dictionary body;
        std::vector<std::string> expected;
    };
    // Each case gives the body posted and the scripts the page must receive; an empty list means
    // the command is dropped without a reply. Callback names must be text and may contain dots,
    // but not blanks, quotes, brackets, semicolons or a trailing dot. Version and theme replies
    // use backticks; yes/no replies use single quotes. An empty clipboard calls the error callback
    // with no argument, and sends nothing when there is no error callback.
    const std::vector<Case> cases = {
        {"version", with(message("getVersion"), "success", Value("cb")), {"window['cb'](`3.1 (42)`)"}},
        {"dotted callback", with(message("getVersion"), "success", Value("app.onVersion")),
         {"window['app.onVersion'](`3.1 (42)`)"}},
        {"callback that is script", with(message("getVersion"), "success", Value("cb']);alert(1);//")), {}},
        {"callback with a blank", with(message("getVersion"), "success", Value("c b")), {}},
        {"callback ending in a dot", with(message("getVersion"), "success", Value("app.")), {}},
        {"callback not text", with(message("getVersion"), "success", Value(3)), {}},
        {"no callback", message("getVersion"), {}},
        {"theme", with(message("getTheme"), "success", Value("t")), {"window['t'](`light`)"}},
        {"trusted", with(message("getStateAccessibility"), "success", Value("a")), {"window['a']('true')"}},
        {"auto-start never chosen", with(message("checkAutoLoading"), "success", Value("c")), {"window['c']('true')"}},
        {"exclusions, none", with(message("getQuickSearchExclusions"), "success", Value("x")), {"window['x'](`[]`)"}},
        {"clipboard empty, error given",
         with(with(message("getClipboardData"), "success", Value("s")), "error", Value("e")),
         {"window['e']()"}},
        {"clipboard empty, no error", with(message("getClipboardData"), "success", Value("s")), {}},
        {"command names are exact", with(message("GetVersion"), "success", Value("cb")), {}},
        {"no message", Dictionary{{"data", Value("x")}}, {}},
        {"message not text", Dictionary{{"message", Value(7)}}, {}},
        {"toggle without state", with(message("toggleWindowSize"), "data", Value(Dictionary{})), {}},
        {"open address of the wrong type", with(message("openUrl"), "data", Value(5)), {}},
    };
    start();
    for (const auto& c : cases) {
        // Cleared for each case so that each expectation sees only the replies to its own body.
        scripts().clear();
        post(c.body);
        EXPECT_EQ(scripts(), c.expected) << c.what;
    }
    // The openUrl case whose data is a number must not reach the workspace.
    EXPECT_TRUE(workspace.openedURLs.empty());
}

TEST_F(MainAppTest, RepliesCarryTextExactly) {
    start();
    // Backticks, the ${ opener and backslashes are each escaped with a backslash for the
    // template-literal reply, while a $ not followed by { stays as it is. So a`b ${c} \d $e
    // arrives as a\`b \${c} \\d $e.
    pasteboard.simulateCopyByOtherApplication("a`b ${c} \\d $e");
    command("getClipboardData", std::nullopt, "s");
    EXPECT_EQ(scripts(), std::vector<std::string>{"window['s'](`a\\`b \\${c} \\\\d $e`)"});
}

TEST_F(MainAppTest, RepliesToDeferredCommandsArriveAfterTheMessage) {
    start();
    // With accessibility not granted, no reply is written while the message is handled. It comes
    // only once pending tasks run, and it carries 'false'.
    permission.trusted = false;
    page().postMessage("tralivoContext",
                       Value(with(message("getStateAccessibility"), "success", Value("a"))));
    EXPECT_TRUE(scripts().empty());
    time.runUntilIdle();
    EXPECT_EQ(scripts(), std::vector<std::string>{"window['a']('false')"});
}

TEST_F(MainAppTest, OpenUrlEncodesAndDropsWhatIsNoAddress) {
    start();
    // The non-ASCII bytes become percent escapes of the same bytes and the space becomes %20. The
    // empty address opens nothing, so exactly one URL is recorded.
    command("openUrl", Value("https://example.org/search?q=caf\xC3\xA9 noir"));
    command("openUrl", Value(""));
    EXPECT_EQ(workspace.openedURLs, std::vector<std::string>{"https://example.org/search?q=caf%C3%A9%20noir"});
}

TEST_F(MainAppTest, SettingsUpdateStoresWhatThePageChose) {
    start();
    // The page sends the uiLanguage and hotkey together, a numeric flag for double click, one
    // valid service address and one invalid one.
    command("settingsUpdated",
            Value(Dictionary{{"uiLanguage", Value("de")},
                             {"hotkey", Value("Ctrl+Alt+T")},
                             {"useQSForShortcut", Value(1)},
                             {"isDoubleClickEnabled", Value(1)},
                             {"doubleClick", Value("reading")},
                             {"translationServiceBaseURL", Value("https://mt.example.org/")},
                             {"detectionServiceBaseURL", Value("not an address")}}));
    EXPECT_EQ(shared(SharedSettingsKey::hotkey), Value("Ctrl+Alt+T"));
    EXPECT_EQ(shared(SharedSettingsKey::AppleLanguages), Value("de"));
    // The program's own suite also holds the language, as a one-element array rather than the
    // plain string kept in the shared settings.
    EXPECT_EQ(database.openSuite("com.quenbrook.TralivoContext.macosapp")->value("AppleLanguages"),
              Value(Array{Value("de")}));
    EXPECT_EQ(shared(SharedSettingsKey::useQSForShortcut), Value(1));
    EXPECT_EQ(shared(SharedSettingsKey::doubleClickSource), Value("reading"));
    // The numeric 1 sent for isDoubleClickEnabled is stored as the boolean true.
    EXPECT_EQ(shared(SharedSettingsKey::isDoubleClick), Value(true));
    // The accepted address loses its trailing slash, and the invalid detection address is not
    // stored at all.
    EXPECT_EQ(container->value("TranslationServiceBaseURL"), Value("https://mt.example.org"));
    EXPECT_FALSE(container->value("LanguageDetectionServiceBaseURL").has_value());
    EXPECT_EQ(controller->uiLanguageForTesting(), "de");
    // The page hears of the new configuration at once.
    ASSERT_EQ(scripts().size(), 1u);
    EXPECT_NE(scripts()[0].find("\"language\":\"de\""), std::string::npos);
    EXPECT_NE(scripts()[0].find("https://mt.example.org"), std::string::npos);

    // The language and the shortcut travel together: one alone changes neither.
    command("settingsUpdated", Value(Dictionary{{"uiLanguage", Value("it")}}));
    // Still the language from the first update.
    EXPECT_EQ(shared(SharedSettingsKey::AppleLanguages), Value("de"));
}

TEST_F(MainAppTest, AutoStartCommands) {
    start();
    command("turnOffAutoLoading");
    // Turning auto-start off stores the text false, not a boolean.
    EXPECT_EQ(shared(SharedSettingsKey::AutoLoading), Value("false"));
    command("checkAutoLoading", std::nullopt, "c");
    command("turnOnAutoLoading");
    command("checkAutoLoading", std::nullopt, "c");
    // An empty stored value reads as off. A value that was never set reads as on, as the command
    // table shows.
    container->setValue(rawValue(SharedSettingsKey::AutoLoading), Value(""));
    command("checkAutoLoading", std::nullopt, "c");
    EXPECT_EQ(scripts(), (std::vector<std::string>{"window['c']('false')", "window['c']('true')", "window['c']('false')"}));
}

TEST_F(MainAppTest, CheckingAutoStartRemovesAnEntryThatStartsTheProgramItself) {
    workspace.setOwnExecutablePath("/opt/tralivo/bin/tralivo");
    // Two login entries: one whose executable is the program's own path, and one for a different
    // launcher binary.
    loginItems.list = {{"old.desktop", "/opt/tralivo/bin/tralivo"}, {"launcher.desktop", "/opt/tralivo/bin/tralivo-autolauncher"}};
    start();
    command("checkAutoLoading", std::nullopt, "c");
    // The check removes only the entry that runs the program itself; the other entry survives.
    ASSERT_EQ(loginItems.list.size(), 1u);
    EXPECT_EQ(loginItems.list[0].file, "launcher.desktop");
}

TEST_F(MainAppTest, ClipboardTextGoesToTheCallback) {
    start();
    pasteboard.simulateCopyByOtherApplication("Quiet rivers");
    command("getClipboardData", std::nullopt, "s", "e");
    EXPECT_EQ(scripts(), std::vector<std::string>{"window['s'](`Quiet rivers`)"});
}

TEST_F(MainAppTest, ExclusionsAreListedByNameAndRemovedByName) {
    SettingsUpdaterQS updater(*container, time.clock());
    Date later = time.now().addingSeconds(3600);
    // Three saved exclusions, two of them under the same identifier: one with an end date and one
    // without.
    updater.saveDisabledApps({{"org.mozilla.firefox", later}, {"news.example.org", later},
                              {"org.mozilla.firefox", std::nullopt}});
    start();
    command("getQuickSearchExclusions", std::nullopt, "x");
    ASSERT_EQ(scripts().size(), 1u);
    // The domain-like entry is listed by its own text.
    EXPECT_NE(scripts()[0].find("news.example.org"), std::string::npos);

    // An identifier is deleted by the display name applicationName gives it.
    std::string firefoxName = SettingsUpdaterQS::applicationName("org.mozilla.firefox");
    command("deleteQuickSearchExclusion", Value(firefoxName));
    command("deleteQuickSearchExclusion", Value("news.example.org"));
    // Two deletions empty a list of three entries, so the one deletion by name removed both
    // entries that share that identifier.
    EXPECT_TRUE(updater.loadDisabledApps().empty());
}

TEST_F(MainAppTest, StorageItemsReachThePageAsAnObjectLiteral) {
    start();
    fromAgent(NotificationName::getQsStorageItem,
              Dictionary{{"targetLanguage", Value("fr")}, {"note", Value("it's `odd` ${x}\"\\")}});
    ASSERT_EQ(scripts().size(), 1u);
    // The payload arrives as a JSON object literal, not a template string. Keys are in sorted
    // order, the double quote and backslash are JSON-escaped, and backticks and ${ stay unescaped.
    EXPECT_EQ(scripts()[0], R"(getQsStorageItem({"note":"it's `odd` ${x}\"\\","targetLanguage":"fr"}))");
    // A notification without a payload produces no page call.
    fromAgent(NotificationName::getQsStorageItem);
    EXPECT_EQ(scripts().size(), 1u);
}

TEST_F(MainAppTest, StorageChangesAreForwardedToTheAgent) {
    start();
    command("triggerStorageChange", Value(Dictionary{{"storage", Value("{\"a\":1}")}}));
    // A storage value that is not text is not forwarded.
    command("triggerStorageChange", Value(Dictionary{{"storage", Value(1)}}));
    ASSERT_EQ(bus.postedNames(BundleIdentifier::quickSearch).size(), 2u);  // the launch, then the one change
    EXPECT_EQ(bus.posted().back().notification.userInfo, (Dictionary{{"storage", Value("{\"a\":1}")}}));
}

TEST_F(MainAppTest, MailNeedsAnAddress) {
    start();
    // An empty address opens no mail link.
    command("sendMail", Value(Dictionary{{"address", Value("")}, {"subject", Value("Hi")}}));
    EXPECT_TRUE(workspace.openedURLs.empty());
    command("sendMail", Value(Dictionary{{"address", Value("team@tralivo.app")}, {"subject", Value("Hi there")}}));
    ASSERT_EQ(workspace.openedURLs.size(), 1u);
    // The space in the subject is percent-encoded in the mailto link.
    EXPECT_TRUE(workspace.openedURLs[0].starts_with("mailto:team@tralivo.app?subject=Hi%20there"));
}

TEST_F(MainAppTest, ClearAllDataErasesEverythingThenQuitsWithTheHelper) {
    auto own = database.openSuite("com.quenbrook.TralivoContext.macosapp");
    own->setValue("AppleLanguages", Value(Array{Value("de")}));
    own->synchronize();
    // Values are written to both suites before start, and start also creates an AppId. The erasure
    // must remove all of them.
    container->setValue(rawValue(SharedSettingsKey::GASAuth), Value(Dictionary{}));
    container->setValue("TranslationServiceBaseURL", Value("https://mt.example.org"));
    container->synchronize();
    start();
    command("clearAllData");
    // After erasure, the shared suite is checked for the stored address and the AppId, and the
    // program's own suite for its language.
    EXPECT_FALSE(database.committedValueForTesting(kSharedContainerSuiteName, "TranslationServiceBaseURL"));
    EXPECT_FALSE(database.committedValueForTesting(kSharedContainerSuiteName, rawValue(SharedSettingsKey::AppId)));
    EXPECT_FALSE(database.committedValueForTesting("com.quenbrook.TralivoContext.macosapp", "AppleLanguages"));

    // Termination and the terminateApp notice to the helper both come exactly 0.5 s after the
    // command: neither at 0.499 s, both at 0.500 s.
    time.fastForwardBy(seconds(0.499));
    EXPECT_EQ(terminations, 0);
    EXPECT_TRUE(bus.postedNames(BundleIdentifier::helper).back() != NotificationName::terminateApp);
    time.fastForwardBy(seconds(0.001));
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(bus.postedNames(BundleIdentifier::helper).back(), NotificationName::terminateApp);
}

TEST_F(MainAppTest, BusNotificationsBecomePageCalls) {
    start();
    fromAgent(NotificationName::tralivoQuit);
    // notifySettingsUpdated yields two scripts: the notice itself, then a fresh tralivoConfigure.
    fromAgent(NotificationName::notifySettingsUpdated);
    fromAgent(NotificationName::openFeedback);
    fromAgent(NotificationName::goToParameters);
    // The same notification posted on the controller's local centre also becomes
    // tralivoParameters().
    controller->localNotifications().post({NotificationName::goToParameters, std::nullopt, std::nullopt});
    time.runUntilIdle();
    ASSERT_EQ(scripts().size(), 6u);
    EXPECT_EQ(scripts()[0], "tralivoQuit()");
    EXPECT_EQ(scripts()[1], "notifySettingsUpdated()");
    EXPECT_TRUE(scripts()[2].starts_with("tralivoConfigure("));
    EXPECT_EQ(scripts()[3], "openFeedback()");
    EXPECT_EQ(scripts()[4], "tralivoParameters()");
    EXPECT_EQ(scripts()[5], "tralivoParameters()");
    // Across these notifications the window is raised three times.
    EXPECT_EQ(window.broughtToFront, 3);

    fromAgent(NotificationName::terminateApp);
    // terminateApp from the agent quits without the clock being advanced, unlike the delayed quit
    // after clearAllData.
    EXPECT_EQ(terminations, 1);
}

}  // namespace
}  // namespace tralivo::testing

namespace tralivo::testing {
namespace {

TEST_F(MainAppTest, PageAsksForOneFile) {
    start();
    std::optional<std::vector<std::string>> chosen;
    bool answered = false;
    // The window records one dialog request, and the list the user picks reaches the page's
    // callback unchanged.
    page().requestFiles(true, [&](std::optional<std::vector<std::string>> files) {
        answered = true;
        chosen = std::move(files);
    });
    EXPECT_EQ(window.fileDialogs, std::vector<bool>{false});
    window.answerFiles(std::vector<std::string>{"file:///home/user/report.odt"});
    EXPECT_TRUE(answered);
    EXPECT_EQ(chosen, (std::vector<std::string>{"file:///home/user/report.odt"}));
}

TEST_F(MainAppTest, SecretsStayOutOfTheDebugLog) {
    start();
    ScopedOutputCaptureForTesting output;
    // Three inputs carry secrets: an access token, a download token, and a refresh token in an
    // opened link's query. The word secret must not appear anywhere in the log.
    command("GASAuth", Value(Dictionary{{"accessToken", Value("secret-access")}}));
    command("downloadDocument", Value(Dictionary{{"url", Value("http://127.0.0.1:5755/download_file/x")},
                                                 {"token", Value("secret-key")}}));
    controller->openURLs({"tralivo://auth?RefreshToken=secret-refresh&state=1"});
    // Runs pending tasks so that any deferred logging from these handlers is captured too.
    time.runUntilIdle();
    EXPECT_EQ(output.logged().find("secret"), std::string::npos) << output.logged();
}

}  // namespace
}  // namespace tralivo::testing

namespace tralivo::testing {
namespace {

TEST_F(MainAppTest, StartReadsTheLanguageAndKeepsOneAppId) {
    // The language is stored as an array, and its first entry becomes the interface language.
    container->setValue(rawValue(SharedSettingsKey::AppleLanguages), Value(Array{Value("pt")}));
    start();
    EXPECT_EQ(controller->uiLanguageForTesting(), "pt");
    auto appId = database.committedValueForTesting(kSharedContainerSuiteName, "AppId");
    ASSERT_TRUE(appId && appId->isString());
    // A 36-character string is created on the first start, and the second start keeps that same
    // value instead of making a new one.
    EXPECT_EQ(appId->asString()->size(), 36u);
    start();
    EXPECT_EQ(database.committedValueForTesting(kSharedContainerSuiteName, "AppId"), appId);
}

}  // namespace
}  // namespace tralivo::testing
