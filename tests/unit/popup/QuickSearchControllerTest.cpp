/*
 * Drives QuickSearchController against the sim platform types under virtual time, then checks what
 * reaches the popup page, the notification bus, the workspace and the shared settings. The fixture
 * builds one environment whose callbacks record replaced text and stored items and build a sign-in
 * address. Tests open the popup, post messages through the "tralivoContext" handler and run
 * timers, then inspect evaluated scripts, posted notifications, the window frame and visibility.
 * Two parameterized tables pin down the exact translate call and the observable effect of each
 * page command.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tralivo_Quick_Search/QuickSearchController.h"
#include "base/Log.h"
#include "common/notifications/BundleIdentifiers.h"
#include "common/notifications/MainAppMessenger.h"
#include "common/notifications/NotificationNames.h"
#include "common/settings/SettingsUpdaterQS.h"
#include "common/settings/SharedSettingsKey.h"
#include "platform/sim/FakeDesktopIO.h"
#include "platform/sim/FakeInputMonitor.h"
#include "platform/sim/FakeNotificationBus.h"
#include "platform/sim/FakePopupWindow.h"
#include "platform/sim/FakeSettingsDatabase.h"
#include "platform/sim/FakeWorkspace.h"
#include "platform/sim/VirtualTime.h"

namespace tralivo {

// Lets gtest print a Value in failure messages through its describe text.
void PrintTo(const Value& v, std::ostream* os) { *os << v.describe(); }

namespace {

class QuickSearchControllerTest : public ::testing::Test {
protected:
    // The main application is marked running so that messages meant for it get posted, which
    // SettingsUpdateGoesOnlyToARunningMainApplication reverses. The context supplies the text, a
    // pointer location and a selection top, and the placement tests trace these values.
    QuickSearchControllerTest() {
        workspace.setSuiteApplicationRunning(BundleIdentifier::mainApp, true);
        context.sourceBundleId = "com.google.Chrome";
        context.text = "Quiet rivers";
        context.popUpLocation = Point{100, 600};
        context.mouseTopLocation = Point{100, 620};
    }

    QuickSearchEnvironment environment() {
        // The replace callback records each text and returns replaceSucceeds, so a test can force
        // a failed paste. The storage callback keeps the last map it got. The address callback
        // returns nullopt for type "none" and otherwise joins type and place: "google" with 4
        // gives ".../google?state=4".
        return QuickSearchEnvironment{time.mainRunner(), center, workspace, input, screens, windows, messenger,
                                      &settings, std::filesystem::path("/opt/tralivo/share/tralivo/QSContent/index.html"),
                                      [this](const std::string& text) {
                                          replaced.push_back(text);
                                          return replaceSucceeds;
                                      },
                                      [this](std::map<std::string, std::string> items) { storage = items; },
                                      [](const std::string& type, std::int64_t place) -> std::optional<std::string> {
                                          if (type == "none") return std::nullopt;
                                          return "https://account.example/" + type + "?state=" + std::to_string(place);
                                      }};
    }

    // Only the first window the factory made; tests that build a second controller read
    // windows.created.back() instead.
    sim::FakePopupWindow& window() { return *windows.created.at(0); }
    sim::FakeWebView& page() { return window().page; }
    std::vector<std::string>& scripts() { return page().evaluatedScripts; }

    // Opens the popup with its page loaded and the first calls made.
    void openLoaded(PopupScreen screen = PopupScreen::translation) {
        // documentReady is what the page posts once it has loaded; running until idle lets the
        // calls queued behind it go out.
        controller.openPopup(context, screen);
        page().postMessage("tralivoContext", Value(Dictionary{{"message", Value("documentReady")}}));
        time.runUntilIdle();
    }

    // runUntilIdle only runs work that is already due; delayed work such as the 0.1 s close still
    // needs fastForwardBy.
    void post(const Value& body) {
        page().postMessage("tralivoContext", body);
        time.runUntilIdle();
    }

    // Members are built in declaration order, so time comes first because the bus uses it, and
    // controller comes last because environment() reads every other member.
    sim::VirtualTime time;
    sim::FakeNotificationBus bus{time};
    NotificationCenter& center = bus.connect("agent", time.mainRunner(), BundleIdentifier::quickSearch);
    sim::FakeWorkspace workspace;
    sim::FakeInputMonitor input;
    sim::FakeScreens screens;
    sim::FakePopupWindowFactory windows;
    sim::FakeSettingsDatabase database;
    std::shared_ptr<SettingsStore> container = database.openSuite(kSharedContainerSuiteName);
    // Writes through the shared container, which tests read back directly with container->value.
    SettingsUpdaterQS settings{*container, time.clock()};
    MainAppMessenger messenger{center, workspace, time.mainRunner()};
    std::vector<std::string> replaced;
    bool replaceSucceeds = true;
    std::optional<std::map<std::string, std::string>> storage;
    PopupContext context;
    // Captures log output so WithoutAPageNothingLoads can search it for the missing-file line.
    ScopedOutputCaptureForTesting output;
    QuickSearchController controller{environment()};
};

TEST_F(QuickSearchControllerTest, PreparesThePageOnceAheadOfTheFirstTrigger) {
    // The second prepare finds the window already made and creates nothing more.
    controller.prepare();
    controller.prepare();
    ASSERT_EQ(windows.created.size(), 1u);
    EXPECT_TRUE(page().allowsFileAccessFromFileURLs);
    ASSERT_EQ(page().userScripts.size(), 1u);
    EXPECT_EQ(page().userScripts[0].size(), 136u);
    EXPECT_EQ(page().messageHandlers, std::vector<std::string>{"tralivoContext"});
    EXPECT_EQ(page().loadedFiles.size(), 1u);
    // Preparing loads the page but keeps the window hidden until an open.
    EXPECT_FALSE(window().isVisible());

    // Ready before any trigger: nothing to say yet. The first open then
    // sends the translation at once.
    post(Value(Dictionary{{"message", Value("documentReady")}}));
    EXPECT_TRUE(scripts().empty());
    // The page is already ready, so this open sends the translate call at once, with no further
    // documentReady.
    controller.openPopup(context);
    time.runUntilIdle();
    ASSERT_EQ(scripts().size(), 1u);
    EXPECT_TRUE(scripts()[0].starts_with("tralivoTranslate(`Quiet rivers`"));
    EXPECT_TRUE(window().isVisible());
}

TEST_F(QuickSearchControllerTest, WithoutAPageNothingLoads) {
    QuickSearchEnvironment env = environment();
    // Without a page path, prepare still makes a window but loads no file and logs the miss
    // instead.
    env.pagePath.reset();
    QuickSearchController bare(env);
    bare.prepare();
    EXPECT_TRUE(windows.created.back()->page.loadedFiles.empty());
    EXPECT_NE(output.logged().find("File not found: index.html"), std::string::npos);
}

// The page learns the service's address and key from its host before its
// first call, and again at every open (a changed setting reaches it); a
// hostile value stays a string.
TEST_F(QuickSearchControllerTest, HandsThePageItsConfigurationBeforeEachCall) {
    // A backtick and a ${ inside the value test the escaping used for template-literal arguments.
    std::string configuration = R"({"serviceKey":"k`${x}"})";
    QuickSearchEnvironment env = environment();
    env.pageConfiguration = [&] { return configuration; };
    QuickSearchController configured(env);
    configured.openPopup(context);
    auto& view = windows.created.back()->page;
    view.postMessage("tralivoContext", Value(Dictionary{{"message", Value("documentReady")}}));
    time.runUntilIdle();
    ASSERT_EQ(view.evaluatedScripts.size(), 2u);
    // The backtick becomes \` and ${ becomes \${, so the value stays a string. The configure call
    // comes before the translate call.
    EXPECT_EQ(view.evaluatedScripts[0], R"(tralivoConfigure(`{"serviceKey":"k\`\${x}"}`))");
    EXPECT_TRUE(view.evaluatedScripts[1].starts_with("tralivoTranslate("));

    // Once the configuration is empty, later opens send no tralivoConfigure(``) at all.
    configuration.clear();
    configured.close();
    configured.openPopup(context);
    time.runUntilIdle();
    for (const auto& script : view.evaluatedScripts) EXPECT_EQ(script.find("tralivoConfigure(``)"), std::string::npos);
}

TEST_F(QuickSearchControllerTest, ThePagesQuickSearchSwitchesReachTheSharedSettings) {
    openLoaded(PopupScreen::settings);
    const std::string iconKey = rawValue(SharedSettingsKey::isTralivoIcon);
    // data that is not a dictionary is ignored, so the icon key stays unset.
    post(Value(Dictionary{{"message", Value("settingsUpdated")}, {"data", Value("not a dictionary")}}));
    EXPECT_FALSE(container->value(iconKey).has_value());
    // isQuickSearchEnabled 1 comes back as integer 1 under the isTralivoIcon key; only that key is
    // checked here.
    post(Value(Dictionary{{"message", Value("settingsUpdated")},
                          {"data", Value(Dictionary{{"isQuickSearchEnabled", Value(std::int64_t{1})},
                                                    {"quickSearch", Value("reading")}})}}));
    auto stored = container->value(iconKey);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->describe(), Value(std::int64_t{1}).describe());
}

// shape edits the context and settings before the open; script is the whole expected last call.
struct TranslateCase {
    const char* name;
    void (*shape)(PopupContext&, SettingsUpdaterQS&);
    const char* script;
};

void PrintTo(const TranslateCase& c, std::ostream* os) { *os << c.name; }

class TranslateArguments : public QuickSearchControllerTest, public ::testing::WithParamInterface<TranslateCase> {};

TEST_P(TranslateArguments, TwelveArgumentsInOrder) {
    // Shaping runs before openLoaded, so the translate call sent after documentReady carries the
    // changed context.
    GetParam().shape(context, settings);
    openLoaded();
    ASSERT_FALSE(scripts().empty());
    EXPECT_EQ(scripts().back(), GetParam().script);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TranslateArguments,
    ::testing::Values(
        TranslateCase{"plain_application",
                      [](PopupContext& c, SettingsUpdaterQS&) {
                          // A known bundle id makes the application's display name appear in the
                          // third, ninth and tenth arguments. With no URL the seventh argument is
                          // empty, and the last argument is popupKind 0.
                          c.sourceBundleId = "com.google.Chrome";
                          c.windowTitle = "Notes";
                          c.sentence = "Quiet rivers carry stones.";
                      },
                      "tralivoTranslate(`Quiet rivers`, `true`, `Google Chrome`, `false`, `Quiet rivers`, "
                      "`Quiet rivers carry stones.`, ``, `Notes`, `Google Chrome`, `Google Chrome`, ``, `0`)"},
        TranslateCase{"page_with_domain_quotes_and_writer",
                      [](PopupContext& c, SettingsUpdaterQS& s) {
                          c.text = "\xE2\x80\x9Cit\xE2\x80\x99s\xE2\x80\x9D `x` ${y}";
                          c.pageURL = "https://www.example.org/a";
                          // Setting the current domain adds the domain to the name arguments and
                          // to the ninth argument. isReadingMode false and isPopupOpenedDirectly
                          // true show as the second and fourth arguments, and the detected
                          // language goes in the eleventh.
                          s.setCurrentDomain(c.pageURL);
                          c.isReadingMode = false;
                          c.isPopupOpenedDirectly = true;
                          c.iconAction = 1;
                          c.popupKind = 1;
                          c.detectedLanguage = std::make_pair(std::string("fr"), 0.99);
                      },
                      "tralivoTranslate(`\"it's\" \\`x\\` \\${y}`, `false`, `Google Chrome \xE2\x80\x93 example.org`, "
                      "`true`, `\xE2\x80\x9Cit\xE2\x80\x99s\xE2\x80\x9D \\`x\\` \\${y}`, ``, "
                      "`https://www.example.org/a`, ``, `example.org`, `Google Chrome \xE2\x80\x93 example.org`, "
                      "`fr`, `1`)"},
        TranslateCase{"translation_button_sends_no_language",
                      [](PopupContext& c, SettingsUpdaterQS&) {
                          // An empty bundle id empties every name argument. With popupKind 2 the
                          // detected language is left out even though one was set.
                          c.sourceBundleId = "";
                          c.iconAction = 0;
                          c.popupKind = 2;
                          c.detectedLanguage = std::make_pair(std::string("fr"), 0.99);
                      },
                      "tralivoTranslate(`Quiet rivers`, `true`, ``, `false`, `Quiet rivers`, ``, ``, ``, ``, ``, "
                      "``, `2`)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QuickSearchControllerTest, ShowingAgainCleansThePageAndSendsTheRequestedScreen) {
    openLoaded();
    // Closing hides the window and sends tralivoClean to the page.
    controller.close();
    time.runUntilIdle();
    EXPECT_FALSE(window().isVisible());
    EXPECT_EQ(scripts().back(), "tralivoClean()");

    scripts().clear();
    // Each open cleans the page first and then sends the call for the requested screen; the
    // settings screen passes the names and two flags.
    controller.openPopup(context, PopupScreen::settings);
    time.runUntilIdle();
    EXPECT_EQ(scripts(), (std::vector<std::string>{
                             "tralivoClean()", "tralivoSettings(`Google Chrome`, `Google Chrome`, `true`, `false`)"}));

    // An empty text sends nothing.
    scripts().clear();
    // With empty text, only the clean call goes out.
    context.text = "";
    controller.openPopup(context);
    time.runUntilIdle();
    EXPECT_EQ(scripts(), std::vector<std::string>{"tralivoClean()"});
}

TEST_F(QuickSearchControllerTest, FirstOpenComesToTheFrontHalfASecondLater) {
    // The first open activates the window after half a second: nothing at 0.499 s, once at 0.5 s.
    // The pointer entering activates it again.
    controller.openPopup(context);
    time.fastForwardBy(seconds(0.499));
    EXPECT_EQ(window().activateCount, 0);
    time.fastForwardBy(seconds(0.001));
    EXPECT_EQ(window().activateCount, 1);
    window().movePointerIn();
    time.runUntilIdle();
    EXPECT_EQ(window().activateCount, 2);

    controller.close();
    // After close, bringToFront neither activates nor shows the window.
    controller.bringToFront();
    time.runUntilIdle();
    EXPECT_EQ(window().activateCount, 2);
    EXPECT_FALSE(window().isVisible());
}

// --- The command table ---------------------------------------------------------

// What a command did, in a few words: what went to the main application or
// the helper, what was opened, replaced, kept, evaluated, resized, and
// whether the popup closed 0.1 s later.
struct CommandCase {
    const char* name;
    Value body;
    // The pieces are joined with "; " in a fixed order, so the expected strings must follow the
    // same order.
    std::string effect;
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class CommandTable : public QuickSearchControllerTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandTable, Effect) {
    // A running helper with pid 77 lets quitTralivo both notify the helper and activate that
    // process.
    workspace.addApplication(RunningApplication{77, {BundleIdentifier::helper}, "Tralivo Helper", ""});
    context.text = "texte";
    openLoaded();
    scripts().clear();
    // Clearing the scripts and posts leaves only what the command itself caused.
    bus.clearPosted();
    Size sizeBefore = window().frame().size;
    bool openBefore = controller.isOpen();

    post(GetParam().body);
    // Waiting 0.1 s lets a delayed close take effect before the effect is read.
    time.fastForwardBy(seconds(0.1));

    std::vector<std::string> parts;
    for (const auto& p : bus.posted()) {
        // bringToFront posts are left out of the effect.
        if (p.notification.name == NotificationName::bringToFront) continue;
        // A post addressed to the helper counts as helper; any other counts as main.
        std::string who = p.notification.object == BundleIdentifier::helper ? "helper:" : "main:";
        parts.push_back(who + p.notification.name +
                        (p.notification.userInfo ? " " + Value(*p.notification.userInfo).describe() : ""));
    }
    for (const auto& url : workspace.openedURLs) parts.push_back("url:" + url);
    for (const auto& text : replaced) parts.push_back("replace:" + text);
    for (int pid : workspace.activatedPids) parts.push_back("activate:" + std::to_string(pid));
    if (storage)
        for (const auto& [k, v] : *storage) parts.push_back("storage:" + k + "=" + v);
    for (const auto& item : settings.disabledApps()) parts.push_back("disabled:" + item.id);
    for (const auto& s : scripts())
        if (s != "tralivoClean()") parts.push_back("script:" + s);
    Size size = window().frame().size;
    if (!(size == sizeBefore))
        parts.push_back("size:" + std::to_string(int(size.width)) + "x" + std::to_string(int(size.height)));
    // Counts as closed only if the popup was open before the command.
    if (openBefore && !controller.isOpen()) parts.push_back("closed");
    std::string effect;
    for (const auto& p : parts) effect += (effect.empty() ? "" : "; ") + p;
    EXPECT_EQ(effect, GetParam().effect);
}

// In the table, commands with a missing field or a field of the wrong type have no effect.
// setHeight is capped at 400, so 1000.5 gives 450x400. register without data uses an empty type
// and place 0. openUrl percent-encodes the address, and an unparsable one only closes the popup.
Value msg(const char* command) { return Value(Dictionary{{"message", Value(command)}}); }
Value msg(const char* command, Value data) { return Value(Dictionary{{"message", Value(command)}, {"data", data}}); }
// Builds a dictionary Value from braced key and value pairs, for command data.
Value dict(std::initializer_list<std::pair<const std::string, Value>> entries) { return Value(Dictionary(entries)); }

INSTANTIATE_TEST_SUITE_P(
    Commands, CommandTable,
    ::testing::Values(
        CommandCase{"alert", msg("alert"), ""},
        CommandCase{"documentReady", msg("documentReady"), "script:tralivoTranslate(`texte`, `true`, `Google Chrome`, "
                                                           "`false`, `texte`, ``, ``, ``, `Google Chrome`, "
                                                           "`Google Chrome`, ``, `0`)"},
        CommandCase{"replaceText_success",
                    Value(Dictionary{{"message", Value("replaceText")},
                                     {"data", dict({{"text", Value("ríos")}})},
                                     {"success", Value("onReplaced")},
                                     {"error", Value("onFailed")}}),
                    "replace:ríos; script:onReplaced(); closed"},
        CommandCase{"replaceText_without_callbacks", msg("replaceText", dict({{"text", Value("ríos")}})),
                    "replace:ríos; closed"},
        CommandCase{"replaceText_text_not_string", msg("replaceText", dict({{"text", Value(3)}})), ""},
        CommandCase{"replaceText_data_not_dictionary", msg("replaceText", Value("ríos")), ""},
        CommandCase{"openApp", msg("openApp", dict({{"text", Value("texte")}, {"tab", Value("1")}})),
                    "main:openAndTranslateInMainApp {isFromIcon = \"true\"; replace = \"true\"; tab = \"1\"; "
                    "text = \"texte\"}; closed"},
        CommandCase{"openApp_data_not_dictionary", msg("openApp", Value(Array{})), ""},
        CommandCase{"disableQuickSearch", msg("disableQuickSearch", dict({{"mode", Value(1)}})),
                    "disabled:com.google.Chrome; closed"},
        CommandCase{"disableQuickSearch_mode_not_integer", msg("disableQuickSearch", dict({{"mode", Value("1")}})),
                    ""},
        CommandCase{"openFeedback", msg("openFeedback"), "main:openFeedback; closed"},
        CommandCase{"openSettings", msg("openSettings"), "main:goToParameters; closed"},
        CommandCase{"setHeight", msg("setHeight", dict({{"height", Value(300)}})), "size:450x300"},
        CommandCase{"setHeight_lowered_to_maximum", msg("setHeight", dict({{"height", Value(1000.5)}})),
                    "size:450x400"},
        CommandCase{"setWidth", msg("setWidth", dict({{"width", Value(500)}})), "size:500x216"},
        CommandCase{"setWidth_not_number", msg("setWidth", dict({{"width", Value("500")}})), ""},
        CommandCase{"notifySettingsUpdated", msg("notifySettingsUpdated"), "main:notifySettingsUpdated"},
        CommandCase{"register", msg("register", dict({{"loginType", Value("google")}, {"eventLocation", Value(4)}})),
                    "url:https://account.example/google?state=4; closed"},
        CommandCase{"register_defaults", msg("register"), "url:https://account.example/?state=0; closed"},
        CommandCase{"register_no_address", msg("register", dict({{"loginType", Value("none")}})), ""},
        CommandCase{"register_place_not_integer", msg("register", dict({{"eventLocation", Value("4")}})), ""},
        CommandCase{"openUrl_encoded", msg("openUrl", Value("https://example.org/a b?q=\xC3\xA9")),
                    "url:https://example.org/a%20b?q=%C3%A9; closed"},
        CommandCase{"openUrl_not_an_address", msg("openUrl", Value("::")), "closed"},
        CommandCase{"openUrl_not_string", msg("openUrl", dict({})), ""},
        CommandCase{"closeWindow", msg("closeWindow"), "closed"},
        CommandCase{"quitTralivo", msg("quitTralivo"), "helper:confirmationQuit; activate:77; closed"},
        CommandCase{"getQsStorageItem", msg("getQsStorageItem", dict({{"lang", Value("es")}})), "storage:lang=es"},
        CommandCase{"getQsStorageItem_value_not_string",
                    msg("getQsStorageItem", dict({{"lang", Value("es")}, {"n", Value(1)}})), ""},
        CommandCase{"unknown_command", msg("selfDestruct"), ""},
        CommandCase{"message_not_string", Value(Dictionary{{"message", Value(1)}}), ""},
        CommandCase{"body_not_dictionary", Value("closeWindow"), ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QuickSearchControllerTest, ReplaceFailureCallsTheErrorFunction) {
    // Makes the replace callback report failure.
    replaceSucceeds = false;
    openLoaded();
    scripts().clear();
    post(Value(Dictionary{{"message", Value("replaceText")},
                          {"data", Value(Dictionary{{"text", Value("x")}})},
                          {"success", Value("ok")},
                          {"error", Value("failed")}}));
    // Gone at once, before the source application is brought back: a popup
    // still holding the focus would take the paste.
    EXPECT_FALSE(controller.isOpen());
    // The clean call from the immediate close comes before the error callback.
    EXPECT_EQ(scripts(), (std::vector<std::string>{"tralivoClean()", "failed()"}));
}

TEST_F(QuickSearchControllerTest, OpenAppFromADirectPopupIsNotFromTheIcon) {
    // A popup opened directly, not from the icon, sends isFromIcon "false".
    context.isPopupOpenedDirectly = true;
    openLoaded();
    bus.clearPosted();
    post(msg("openApp", dict({})));
    ASSERT_FALSE(bus.posted().empty());
    // With empty data, only isFromIcon and replace are sent: no text or tab keys.
    EXPECT_EQ(bus.posted()[0].notification.userInfo,
              (Dictionary{{"isFromIcon", Value("false")}, {"replace", Value("true")}}));
}

TEST_F(QuickSearchControllerTest, SettingsUpdateGoesOnlyToARunningMainApplication) {
    // With the main application not running, the update is neither posted nor used to launch it.
    workspace.setSuiteApplicationRunning(BundleIdentifier::mainApp, false);
    openLoaded();
    post(msg("notifySettingsUpdated"));
    EXPECT_TRUE(bus.posted().empty());
    EXPECT_TRUE(workspace.launchedPaths.empty() && workspace.launchedNames.empty());
}

// --- Size and place --------------------------------------------------------------

TEST_F(QuickSearchControllerTest, SizeKeepsTheOtherDimensionAndIsIgnoredWhileClosed) {
    openLoaded();
    post(msg("setHeight", dict({{"height", Value(300)}})));
    // Height 100 is raised to the 216 minimum, and the width stays 450.
    post(msg("setHeight", dict({{"height", Value(100)}})));
    EXPECT_EQ(window().frame().size, (Size{450, 216}));
    post(msg("setHeight", dict({{"height", Value(1000)}})));
    // Height 1000 is capped at 400 and width 600 at 540; each call leaves the other dimension
    // unchanged.
    post(msg("setWidth", dict({{"width", Value(600)}})));
    EXPECT_EQ(window().frame().size, (Size{540, 400}));
    controller.close();
    // While closed, size commands are ignored.
    post(msg("setHeight", dict({{"height", Value(300)}})));
    EXPECT_EQ(window().frame().size, (Size{540, 400}));
}

TEST_F(QuickSearchControllerTest, PlacementKeepsThePopupOnTheScreen) {
    // The visible frame is 0..1280 × 0..776.
    struct Case {
        Point location;
        std::optional<Point> top;
        Point expectedTopLeft;
    };
    // The popup is 450x216 and its top-left is checked. At x 1200 it moves left to 1280 − 450 =
    // 830. At y 200 its bottom would fall below 0, so the bottom sits 10 above the point: 200 + 10
    // + 216 = 426. With a selection top of 230 it sits above that instead: 230 + 10 + 216 = 456.
    const Case cases[] = {
        {{100, 600}, std::nullopt, {100, 600}},     // room below: top-left at the point
        {{100, 900}, std::nullopt, {100, 776}},     // above the screen: lowered to its top
        {{1200, 600}, std::nullopt, {830, 600}},    // right edge: pulled in by the width
        {{-50, 600}, std::nullopt, {0, 600}},       // left of the screen
        {{100, 200}, std::nullopt, {100, 426}},     // near the bottom: above the point
        {{100, 200}, Point{100, 230}, {100, 456}},  // … or above the selection's top
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.location.x << "," << c.location.y);
        context.popUpLocation = c.location;
        context.mouseTopLocation = c.top;
        controller.openPopup(context);
        Rect f = window().frame();
        EXPECT_EQ((Point{f.minX(), f.maxY()}), c.expectedTopLeft);
        // Closing between cases makes each open place the window afresh.
        controller.close();
    }
}

TEST_F(QuickSearchControllerTest, ResizingWithoutALocationKeepsTheTopLeftCorner) {
    // Without a location the window stays wherever it was moved to.
    context.popUpLocation.reset();
    openLoaded();
    window().setFrameTopLeftPoint({300, 700});
    post(msg("setHeight", dict({{"height", Value(350)}})));
    post(msg("setHeight", dict({{"height", Value(300)}})));
    Rect f = window().frame();
    // maxY is the top edge here, so after both resizes the top-left stays at 300,700.
    EXPECT_EQ((Point{f.minX(), f.maxY()}), (Point{300, 700}));
}

// --- Dismissal and keys --------------------------------------------------------------

TEST_F(QuickSearchControllerTest, ClickElsewhereClosesUnlessThePointerIsOverThePopup) {
    openLoaded();
    // On the popup before the window heard the pointer come in.
    Rect f = window().frame();
    // A press inside the frame keeps the popup open even before any pointer-enter event.
    input.pressLeft({f.minX() + 10, f.maxY() - 10});
    time.runUntilIdle();
    EXPECT_TRUE(controller.isOpen());
    window().movePointerIn();
    // Once the window reports the pointer inside, a press elsewhere does not close the popup.
    input.pressLeft({5, 5});
    time.runUntilIdle();
    EXPECT_TRUE(controller.isOpen());
    window().movePointerOut();
    // With the pointer out, even a scroll closes and hides the popup.
    input.scroll();
    time.runUntilIdle();
    EXPECT_FALSE(controller.isOpen());
    EXPECT_FALSE(window().isVisible());
}

TEST_F(QuickSearchControllerTest, AWorkspaceSwitchClosesAnOpenPopupOnly) {
    openLoaded();
    window().switchWorkspace();
    // A workspace switch closes the open popup, and a later open still works.
    EXPECT_FALSE(controller.isOpen());
    controller.openPopup(context);
    EXPECT_TRUE(controller.isOpen());
}

TEST_F(QuickSearchControllerTest, CloseSoonWaitsATenthOfASecondAndANewOpenCancelsIt) {
    openLoaded();
    post(msg("closeWindow"));
    // closeWindow closes after 0.1 s: still open at 0.099 s and closed at 0.1 s.
    time.fastForwardBy(seconds(0.099));
    EXPECT_TRUE(controller.isOpen());
    time.fastForwardBy(seconds(0.001));
    EXPECT_FALSE(controller.isOpen());

    controller.openPopup(context);
    post(msg("closeWindow"));
    // A new open cancels the pending close, so the popup is still open a second later.
    controller.openPopup(context);
    time.fastForwardBy(seconds(1));
    EXPECT_TRUE(controller.isOpen());
}

TEST_F(QuickSearchControllerTest, OnlyEscapeReachesThePage) {
    openLoaded();
    EXPECT_TRUE(page().pressKey("Escape"));
    // Only Escape is handled for the page; every other key press returns false.
    for (const char* key : {"a", "Return", "BackSpace", "Tab", "space"}) EXPECT_FALSE(page().pressKey(key)) << key;
}

// --- Storage, files, the page's process ----------------------------------------------------

TEST_F(QuickSearchControllerTest, StorageChangesReachThePageEscaped) {
    openLoaded();
    scripts().clear();
    // A second connection, as the main application on its own runner, posts to this controller.
    NotificationCenter& mainCenter = bus.connect("main", time.createRunner("main"), BundleIdentifier::mainApp);
    mainCenter.post(Notification{NotificationName::triggerStorageChange, BundleIdentifier::quickSearch,
                                 Dictionary{{"storage", Value("{\"a\":\"`${x}\\\\\"}")}}});
    // Storage that is not a string is dropped.
    mainCenter.post(Notification{NotificationName::triggerStorageChange, BundleIdentifier::quickSearch,
                                 Dictionary{{"storage", Value(3)}}});
    time.runUntilIdle();
    EXPECT_EQ(scripts(), std::vector<std::string>{"updateStorage(`{\"a\":\"\\`\\${x}\\\\\\\\\"}`)"});
}

TEST_F(QuickSearchControllerTest, FileRequestsGoToTheWindowsChooserAndKeepThePopupOpen) {
    openLoaded();
    std::optional<std::vector<std::string>> chosen{std::vector<std::string>{"unset"}};
    page().requestFiles(false, [&](auto files) { chosen = files; });
    ASSERT_EQ(window().fileRequests.size(), 1u);
    // The page asked for a single file, and that flag reaches the window's chooser.
    EXPECT_FALSE(window().fileRequests[0].allowsMultiple);
    // Clicks in the chooser do not close the popup behind it.
    input.pressLeft({5, 5});
    time.runUntilIdle();
    EXPECT_TRUE(controller.isOpen());
    window().fileRequests[0].completion(std::vector<std::string>{"file:///home/ada/notes.txt"});
    EXPECT_EQ(chosen, (std::vector<std::string>{"file:///home/ada/notes.txt"}));
    // Once the chooser completes, a press elsewhere closes the popup again.
    input.pressLeft({5, 5});
    time.runUntilIdle();
    EXPECT_FALSE(controller.isOpen());
}

TEST_F(QuickSearchControllerTest, ACrashedPageIsLoadedAgainAndAskedAgain) {
    openLoaded();
    scripts().clear();
    // When the page's process ends, the page is marked not ready and loaded again, which gives a
    // second load.
    page().terminateWebProcess();
    EXPECT_FALSE(controller.isPageReadyForTesting());
    EXPECT_EQ(page().loadedFiles.size(), 2u);
    // The reloaded page's documentReady sends the translate call again.
    post(msg("documentReady"));
    ASSERT_EQ(scripts().size(), 1u);
    EXPECT_TRUE(scripts()[0].starts_with("tralivoTranslate("));
}

}  // namespace
}  // namespace tralivo
