// The main application as users start it: its window and page, its command
// line handed from a second start to the running one, the suite's bus
// notifications, the desktop's notification server and its keyboard shortcuts.
#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "tests/integration/mainapp/FakeNotificationServer.h"
#include "tests/integration/mainapp/RunningMainApp.h"

namespace tralivo::testing {
namespace {

// The build may pass a path to the tool; otherwise the name is looked up on PATH.
std::string busTool() {
#ifdef TRALIVO_BUS_TOOL
    return TRALIVO_BUS_TOOL;
#else
    return "tralivo-bus";
#endif
}

// Same scheme as busTool: a path from the build, or else the bare program name.
std::string agentProgram() {
#ifdef TRALIVO_AGENT_PROGRAM
    return TRALIVO_AGENT_PROGRAM;
#else
    return "tralivo-quick-search";
#endif
}

// Every text the process pid shows through the accessibility bus.
std::string accessibleText(int pid) {
    // Reads from desktop 0. For each application whose process id matches pid, it walks the
    // accessible tree breadth-first and appends the full text of every node that has a text
    // interface, each followed by a newline.
    std::string all;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    int apps = atspi_accessible_get_child_count(desktop, nullptr);
    for (int i = 0; i < apps; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (!app) continue;
        if (int(atspi_accessible_get_process_id(app, nullptr)) == pid) {
            std::vector<AtspiAccessible*> queue{app};
            // Every entry in queue holds one reference that the loop at the end drops. The extra
            // ref on app balances that drop against the unref of app further down.
            g_object_ref(app);
            // At most 3000 nodes are read. Children queued beyond that are not read, but they are
            // still unreffed.
            for (std::size_t k = 0; k < queue.size() && k < 3000; ++k) {
                if (AtspiText* text = atspi_accessible_get_text_iface(queue[k])) {
                    // An end offset of -1 asks for the text up to its end.
                    gchar* content = atspi_text_get_text(text, 0, -1, nullptr);
                    if (content) all += std::string(content) + "\n";
                    g_free(content);
                    g_object_unref(text);
                }
                int n = atspi_accessible_get_child_count(queue[k], nullptr);
                for (int c = 0; c < n; ++c)
                    if (AtspiAccessible* child = atspi_accessible_get_child_at_index(queue[k], c, nullptr))
                        queue.push_back(child);
            }
            for (auto* e : queue) g_object_unref(e);
        }
        g_object_unref(app);
    }
    g_object_unref(desktop);
    return all;
}

// Without a version from the build this is empty, so the checks below compare against a prefix
// with no version in it.
std::string expectedVersion() {
#ifdef TRALIVO_EXPECTED_VERSION
    return TRALIVO_EXPECTED_VERSION;
#else
    return "";
#endif
}

// Each case starts the program with only its own arguments. Output is checked as a prefix, and an
// empty prefix always matches, so the refused cases check only exit status 2. At the end no
// process may own the application's bus name.
TEST(MainAppCommandLine, VersionHelpAndRefusedArgumentsNeedNoRunningInstance) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string output;
    };
    const Case cases[] = {
        {{"--version"}, 0, "tralivo " + expectedVersion() + "\n"},
        {{"--help"}, 0, "usage: tralivo"},
        {{"--no-such-option"}, 2, ""},
        {{"--debug-eval"}, 2, ""},
        // Nothing runs to evaluate in: refused, and no instance is left behind.
        {{"--debug-eval", "1"}, 2, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{mainProgram()};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        ChildProcess child(argv);
        std::string output = child.readAllOutput();
        EXPECT_EQ(child.wait(), c.status) << c.arguments[0];
        // rfind(prefix, 0) == 0 holds exactly when output starts with prefix.
        EXPECT_EQ(output.rfind(c.output, 0), 0u) << c.arguments[0] << ": " << output;
    }
    EXPECT_FALSE(RunningMainApp::ownsBusName());
}

TEST(MainApp, WindowShowsThePageAndItsCommandsGetTheirReplies) {
    MainAppFolder folder;
    RunningMainApp app(folder);
    ASSERT_TRUE(app.started()) << folder.debugLog();
    EXPECT_TRUE(waitFor([&] { return app.visibleWindow().has_value(); }, 10));

    // A command posted by the page reaches the host, whose reply calls the
    // named function in the page.
    ASSERT_EQ(app.evaluate("window.gotVersion = v => { window.__version = v; }; "
                           "window.postMessage({message: 'getVersion', success: 'gotVersion'}); true"),
              "true");
    // Polls the page until the reply has called gotVersion.
    ASSERT_TRUE(app.waitForScript("typeof window.__version === 'string'")) << folder.debugLog();
    // The reply must start with the expected version followed by a space and an opening
    // parenthesis.
    EXPECT_EQ(app.evaluateJson("window.__version").get<std::string>().rfind(expectedVersion() + " (", 0), 0u);
}

TEST(MainApp, TokensThePageReportsAreStoredInASettingsFileOnlyItsOwnerReads) {
    MainAppFolder folder;
    RunningMainApp app(folder);
    ASSERT_TRUE(app.started()) << folder.debugLog();

    // The access token holds a backtick and ${1}, which a template string or a shell would treat
    // specially; the stored value must match it character for character.
    ASSERT_EQ(app.evaluate("window.postMessage({message: 'GASAuth', data: {accessToken: 'a`${1}', "
                           "refreshToken: 'r-1', deviceId: 7}}); true"),
              "true");
    std::optional<Value> stored;
    ASSERT_TRUE(waitFor(
        [&] {
            auto shared = folder.sharedSettings();
            stored = shared ? shared->value("GASAuth") : std::nullopt;
            return stored.has_value();
        },
        10))
        << folder.debugLog();
    // The expected record: the keys are renamed, and a deviceId given as the number 7 is stored as
    // an empty string.
    EXPECT_EQ(*stored, Value(Dictionary{{"TralivoAccessToken", Value("a`${1}")},
                                        {"TralivoRefreshToken", Value("r-1")},
                                        {"DeviceId", Value("")}}));
    const auto file = std::filesystem::path(folder.config()) / "tralivo" / "settings.sqlite3";
    // Only the owner's bits may be set: every group and other permission bit must be clear.
    EXPECT_EQ(std::filesystem::status(file).permissions() &
                  (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
    // The tokens stay out of the debug log.
    EXPECT_EQ(folder.debugLog().find("a`${1}"), std::string::npos);
}

TEST(MainApp, HiddenStartShowsNoWindowUntilStartedAgain) {
    MainAppFolder folder;
    RunningMainApp app(folder, {"--hidden"});
    ASSERT_TRUE(app.started()) << folder.debugLog();
    EXPECT_FALSE(app.visibleWindow().has_value());

    // The second start hands over and ends; the first one shows its window.
    auto second = app.secondStart({});
    // The second start exits with 0 after handing over, and the first start stays running and
    // shows its window.
    EXPECT_EQ(second.status, 0);
    EXPECT_TRUE(waitFor([&] { return app.visibleWindow().has_value(); }, 10)) << folder.debugLog();
    EXPECT_TRUE(app.running());
}

TEST(MainApp, TranslateFromTheCommandLineShowsTheTranslation) {
    MainAppFolder folder;
    // The translation needs the service running on the same folder.
    RunningService service(folder);
    ASSERT_TRUE(service.ready());
    RunningMainApp app(folder, {"--hidden"});
    ASSERT_TRUE(app.started()) << folder.debugLog();

    EXPECT_EQ(app.secondStart({"--translate", "The house is small."}).status, 0);
    EXPECT_TRUE(app.waitForPageText("casa", 20)) << app.pageText() << "\n" << folder.debugLog();
    EXPECT_TRUE(waitFor([&] { return app.visibleWindow().has_value(); }, 10));
}

TEST(MainApp, TranslateGivenToTheFirstStartWaitsForThePage) {
    MainAppFolder folder;
    RunningService service(folder);
    ASSERT_TRUE(service.ready());
    // The text given at the first start must be kept until the page has loaded, and then
    // translated.
    RunningMainApp app(folder, {"--translate", "The house is small."});
    ASSERT_TRUE(app.started()) << folder.debugLog();
    EXPECT_TRUE(app.waitForPageText("casa", 20)) << app.pageText() << "\n" << folder.debugLog();
}

// "Translate selection" without a text, from the command line (the desktop
// entry's action runs it) and as the application's action on the bus.
TEST(MainApp, TranslateSelectionTakesTheSelectedText) {
    // The two triggers run in turn against one running instance.
    MainAppFolder folder;
    RunningMainApp app(folder, {"--hidden"});
    ASSERT_TRUE(app.started()) << folder.debugLog();
    // Records the calls the page makes to tralivoTranslate so that the test can read their
    // arguments.
    ASSERT_TRUE(app.spyOn("tralivoTranslate"));

    struct Trigger {
        std::string selection;
        std::function<bool()> run;
    };
    const Trigger triggers[] = {
        {"Selected words", [&] { return app.secondStart({"--translate"}).status == 0; }},
        {"Words chosen later", [] {
             return shell("gdbus call --session --dest com.quenbrook.TralivoContext.macosapp"
                          " --object-path /com/quenbrook/TralivoContext/macosapp"
                          " --method org.gtk.Actions.Activate translate-selection '[]' '{}' >/dev/null");
         }},
    };
    // The running total of expected calls. Each trigger must add exactly one call, and the last
    // call's first argument must be the selection set just before it.
    std::size_t calls = 0;
    for (const auto& trigger : triggers) {
        // xclip stays to serve the selection: it must not hold the test's output open.
        ASSERT_TRUE(shell("printf '" + trigger.selection + "' | xclip -selection primary >/dev/null 2>&1"));
        ASSERT_TRUE(trigger.run()) << trigger.selection;
        ++calls;
        ASSERT_TRUE(waitFor([&] { return app.calls("tralivoTranslate").size() == calls; }, 10)) << folder.debugLog();
        EXPECT_EQ(app.calls("tralivoTranslate").back()[0], trigger.selection);
    }
}

TEST(MainApp, OpenAndTranslateInMainAppFromTheBusShowsItsText) {
    MainAppFolder folder;
    RunningMainApp app(folder, {"--hidden"});
    ASSERT_TRUE(app.started()) << folder.debugLog();

    // Each --data gives a key=value pair of the posted message.
    ASSERT_TRUE(shell(busTool() + " post openAndTranslateInMainApp --object com.quenbrook.TralivoContext.macosapp"
                                  " --data 'text=Bright lanterns glow' --data tab=1 --data lang=en"));
    EXPECT_TRUE(app.waitForPageText("Bright lanterns glow")) << app.pageText() << "\n" << folder.debugLog();
    EXPECT_TRUE(waitFor([&] { return app.visibleWindow().has_value(); }, 10));
}

// The browser ends the sign-in at a tralivo: address; the desktop runs the
// registered entry's Exec, a second start that hands the address over.
TEST(MainApp, SignInReturnAddressOpenedByTheDesktopReachesThePage) {
    if (!shell("command -v gio >/dev/null && command -v xdg-mime >/dev/null")) GTEST_SKIP() << "no gio or xdg-mime";
    MainAppFolder folder;
    RunningMainApp app(folder, {"--hidden"});
    ASSERT_TRUE(app.started()) << folder.debugLog();
    ASSERT_TRUE(app.spyOn("tralivoAuth"));

    // Run with the program's path, this registers the desktop entry that gio open resolves for the
    // address's scheme.
    ASSERT_TRUE(shell(std::string(TRALIVO_REGISTER_DESKTOP_ENTRY) + " '" + mainProgram() + "'"));
    ASSERT_TRUE(shell("gio open 'tralivo://auth?RefreshToken=tok-123&state=3'"));
    ASSERT_TRUE(app.waitForCall("tralivoAuth")) << folder.debugLog();
    // The page receives the refresh token and the state from the address, both as strings.
    EXPECT_EQ(app.calls("tralivoAuth"), nlohmann::json::parse(R"([["tok-123", "3"]])"));
}

TEST(MainApp, WordOfTheWeekGoesToTheNotificationServerAndItsClickTranslatesTheWord) {
    FakeNotificationServer server;
    ASSERT_TRUE(server.ready());
    MainAppFolder folder;
    RunningMainApp app(folder, {"--hidden"});
    ASSERT_TRUE(app.started()) << folder.debugLog();
    ASSERT_TRUE(app.spyOn("tralivoTranslate"));

    ASSERT_EQ(app.evaluate("window.postMessage({message: 'wowNotification', data: {title: 'Word of the week', "
                           "word: 'casa', message: 'house', lang: 'es', langName: 'Spanish'}}); true"),
              "true");
    ASSERT_TRUE(waitFor([&] { return !server.shown().empty(); }, 10)) << folder.debugLog();
    auto shown = server.shown().back();
    EXPECT_EQ(shown.summary, "casa");
    EXPECT_NE(shown.body.find("Word of the week (Spanish)"), std::string::npos) << shown.body;

    // The "default" key stands for a click on the notification itself. The page must then
    // translate the word (argument 0) from its language (argument 3).
    server.invokeAction(shown.id, "default");
    ASSERT_TRUE(app.waitForCall("tralivoTranslate")) << folder.debugLog();
    auto call = app.calls("tralivoTranslate")[0];
    EXPECT_EQ(call[0], "casa");
    EXPECT_EQ(call[3], "es");
}

TEST(MainApp, DocumentTranslatedByTheServiceLandsInTheDownloadsFolder) {
    MainAppFolder folder;
    RunningService service(folder);
    ASSERT_TRUE(service.ready());
    RunningMainApp app(folder, {"--hidden"});
    ASSERT_TRUE(app.started()) << folder.debugLog();

    // The page's documents screen with a file chosen, as the file chooser
    // would give it, sent to the service; the host fetches the result.
    ASSERT_EQ(app.evaluate(R"(switchMode('3');
        const files = new DataTransfer();
        files.items.add(new File(['The house is small.\n'], 'notes.txt', {type: 'text/plain'}));
        const input = document.getElementById('documentFile');
        input.files = files.files;
        input.dispatchEvent(new Event('change', {bubbles: true}));
        document.getElementById('documentSource').value = 'en';
        const target = document.getElementById('documentTarget');
        target.value = 'es';
        target.dispatchEvent(new Event('change', {bubbles: true}));
        document.getElementById('documentButton').click();
        true)"),
              "true");
    // The saved name puts the target language before the extension: notes.txt becomes
    // notes.es.txt.
    std::string saved = folder.downloads() + "/notes.es.txt";
    // The wait ends only once a newline has been written, so the check does not read a file that
    // is still empty.
    ASSERT_TRUE(waitFor([&] { return readFile(saved).find('\n') != std::string::npos; }, 20))
        << app.pageText() << "\n" << folder.debugLog();
    EXPECT_EQ(readFile(saved), "La casa es peque\xC3\xB1" "a.\n");
}

TEST(MainApp, ControlDigitsSwitchThePageMode) {
    MainAppFolder folder;
    RunningMainApp app(folder);
    ASSERT_TRUE(app.started()) << folder.debugLog();
    ASSERT_TRUE(app.spyOn("switchMode"));
    std::optional<std::string> window;
    ASSERT_TRUE(waitFor([&] { return (window = app.visibleWindow()).has_value(); }, 10));

    // Focuses the window, then presses ctrl+3 and ctrl+5 in that order. The page must see exactly
    // two switchMode calls, with "3" and then "5".
    ASSERT_TRUE(shell("xdotool windowfocus --sync " + *window + " key ctrl+3 key ctrl+5"));
    ASSERT_TRUE(waitFor([&] { return app.calls("switchMode").size() == 2; }, 10)) << folder.debugLog();
    EXPECT_EQ(app.calls("switchMode"), nlohmann::json::parse(R"([["3"], ["5"]])"));
}

// The road of a replacement: the editor was the last application in front
// when the text came to the main window; the page's replacement goes to the
// agent, which brings the editor back and pastes over its selection.
TEST(MainAppReplace, ReplacementFromThePageGoesThroughTheAgentIntoTheEditor) {
    if (!std::getenv("TRALIVO_EXPECT_WINDOW_MANAGER")) GTEST_SKIP() << "runs in a session with a window manager";
    if (!shell("command -v mousepad >/dev/null")) GTEST_SKIP() << "mousepad is not installed";

    MainAppFolder folder;
    RunningMainApp app(folder);
    ASSERT_TRUE(app.started()) << folder.debugLog();
    // The agent gets the folder's environment plus a log file of its own, which is added to the
    // failure message below.
    std::vector<std::string> agentEnvironment = folder.environment();
    agentEnvironment.push_back("TRALIVO_LOG=" + folder.path() + "/agent.log");
    pid_t agent = spawnProcess({agentProgram()}, {folder.path() + "/agent.out", false, true, agentEnvironment});
    ASSERT_GT(agent, 0);
    struct Reap {
        pid_t pid;
        ~Reap() {
            // Signals the process group whose id is the agent's pid, then reaps the agent. The
            // destructor also runs when an assertion returns early.
            kill(-pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    } reapAgent{agent};
    // An empty answer from isBusNameOwned counts as not yet owned.
    ASSERT_TRUE(waitFor([] {
        auto owned = native::isBusNameOwned(BundleIdentifier::quickSearch);
        return owned && *owned;
    }, 10));

    std::string file = sessionPath("replace-notes") + ".txt";
    std::ofstream(file) << "Quiet rivers carry ancient stones.\n";
    pid_t editor = spawnProcess({"mousepad", "--disable-server", file}, {"", true, true, std::nullopt});
    struct ReapEditor {
        pid_t pid;
        ~ReapEditor() {
            kill(-pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    } reapEditor{editor};
    // The editor comes to the front with "rivers" selected.
    ASSERT_TRUE(shell("xdotool search --sync --onlyvisible --pid " + std::to_string(editor) +
                      " | head -1 | xargs -r xdotool windowactivate --sync"));
    // Waits until the editor shows the file's text before any keys are sent.
    ASSERT_TRUE(waitFor([&] { return accessibleText(editor).find("Quiet rivers") != std::string::npos; }, 10));
    // ctrl+Home goes to the start, two ctrl+Right steps and one ctrl+Left land at the start of the
    // second word, and ctrl+shift+Right selects that word, "rivers".
    ASSERT_TRUE(shell("xdotool key --delay 50 ctrl+Home ctrl+Right ctrl+Right ctrl+Left ctrl+shift+Right"));

    // The text reaches the main window, which now knows where it came from.
    ASSERT_TRUE(shell(busTool() + " post openAndTranslateInMainApp --object com.quenbrook.TralivoContext.macosapp"
                                  " --data text=rivers --data tab=1 --data replace=true"));
    ASSERT_TRUE(app.waitForPageText("rivers")) << folder.debugLog();

    ASSERT_EQ(app.evaluate("window.postMessage({message: 'replaceText', data: 'R\u00edos'}); true"), "true");
    // The wait succeeds once the editor's text shows the replacement between "Quiet" and "carry".
    EXPECT_TRUE(waitFor([&] {
        return accessibleText(editor).find("Quiet R\xC3\xADos carry") != std::string::npos;
    }, 15)) << accessibleText(editor) << "\n" << folder.debugLog() << readFile(folder.path() + "/agent.log");
}

}  // namespace
}  // namespace tralivo::testing
