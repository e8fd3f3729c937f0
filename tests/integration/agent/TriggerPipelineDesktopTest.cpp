/*
 * Drives the agent program end to end on a live X11 desktop, with mousepad as the application the
 * user works in. The first test starts the translation service on a port it announces, points the
 * agent's shared detection setting at it through the settings store, drags over a sentence, and
 * reads the agent's standard output for the icon, the captured text and the detected language. The
 * second test plays the main application itself by owning its bus name on a private session
 * connection, copies the same text twice, and waits for the agent's translation notification.
 */
#include <gtest/gtest.h>

#include <regex>

#include "common/notifications/NotificationNames.h"
#include "common/translation/TranslationServiceSettings.h"
#include "tests/integration/ChildProcess.h"
#include "tests/integration/agent/RunningAgent.h"

namespace tralivo::testing {
namespace {

// The --sync on the search waits until the process has a visible window; only the first match is
// focused, and the result is whether the shell pipeline succeeded.
bool focusWindowOf(int pid) {
    return sh("xdotool search --sync --onlyvisible --pid " + std::to_string(pid) +
              " | head -1 | xargs -r xdotool windowfocus --sync");
}

std::unique_ptr<Application> startMousepad(const std::string& text) {
    std::string file = sessionFile("pipeline-notes") + ".txt";
    // The text is written before mousepad starts, so the window opens with it already loaded.
    std::ofstream(file) << text;
    auto mousepad = std::make_unique<Application>(std::vector<std::string>{"mousepad", "--disable-server", file});
    // Returns null when no window could be focused; the Application is then destroyed with the
    // unique_ptr.
    if (!focusWindowOf(mousepad->pid())) return nullptr;
    return mousepad;
}

// The frame of mousepad's text view in X11 coordinates, once it shows text.
std::optional<Rect> textViewFrame(int pid) {
    LiveCapture live(pid, {"mousepad"});
    AXElementRef view;
    // Polls for up to 10 s until the focused element is a text area with a non-empty value, so the
    // frame read below is that of the loaded text.
    bool found = waitFor([&] {
        view = live.capture.focusedElement();
        // With no focused element, a noValue result stands in, so the check below fails instead of
        // dereferencing null.
        auto value = view ? view->copyString(ax::kValue) : AXResult<std::string>(AXError::noValue);
        return view && roleOf(*view) == ax::kRoleTextArea && value && !value->empty();
    }, 10);
    if (!found) return std::nullopt;
    auto frame = view->copyRect(ax::kFrame);
    return frame ? std::optional<Rect>(*frame) : std::nullopt;
}

TEST(TriggerPipelineDesktop, DraggingOverASentenceInMousepadShowsTheIconAndAsksForItsLanguage) {
    if (!sh("command -v mousepad >/dev/null")) GTEST_SKIP() << "mousepad is not installed";
    // Port 0 lets the service pick a free port, which announcedPort reads back from it.
    ChildProcess service({TRALIVO_SERVICE_PROGRAM, "--port", "0"});
    int port = announcedPort(service);
    ASSERT_GT(port, 0);

    RunningAgent agent;
    ASSERT_TRUE(agent.started()) << agent.output();
    auto store = agent.sharedSettings();
    ASSERT_TRUE(store);
    store->setValue(TranslationServiceSettings::detectionBaseUrlKey,
                    Value("http://127.0.0.1:" + std::to_string(port)));
    // The value is written in the agent's own store; synchronize must succeed so the running agent
    // can see the new address.
    ASSERT_TRUE(store->synchronize());

    auto mousepad = startMousepad("Quiet rivers carry ancient stones to the sea.\n");
    ASSERT_TRUE(mousepad);
    auto frame = textViewFrame(mousepad->pid());
    ASSERT_TRUE(frame);
    // The drag stays on the first line: 10 px below the view's top, from 4 px in to 260 px further
    // right. For example, an origin of (100, 200) drags from (104, 210) to (364, 210).
    int y = int(frame->origin.y) + 10;
    int x0 = int(frame->origin.x) + 4;
    drag(x0, y, x0 + 260, y);

    // Editable text of four words and more: the icon is offered and the
    // service is asked which language it is in.
    ASSERT_TRUE(agent.waitForOutput("🍖 Show button! : en", 5)) << agent.output();
    // The captured text and the whole sentence are checked separately, by prefix, in everything
    // printed so far.
    EXPECT_NE(agent.output().find("🤘 Quiet rivers carry"), std::string::npos) << agent.output();
    EXPECT_NE(agent.output().find("✍️ Sentence: Quiet rivers carry ancient stones to the sea."), std::string::npos)
        << agent.output();
}

TEST(TriggerPipelineDesktop, DoubleCopyHandsTheTextToTheMainApplication) {
    if (!sh("command -v mousepad >/dev/null && command -v xclip >/dev/null"))
        GTEST_SKIP() << "mousepad or xclip is not installed";
    RunningAgent agent;
    ASSERT_TRUE(agent.started()) << agent.output();
    // The agent has to report its double-copy hot key first, or the copies below could come before
    // it listens.
    ASSERT_TRUE(agent.waitForOutput("🔑 HotKey cmd+c+double", 5)) << agent.output();

    // This process stands in for the main application: it owns its name.
    auto mainApp = native::DBusNotificationCenter::create(
        {BundleIdentifier::mainApp, native::DBusNotificationCenter::Connection::PrivateSession});
    // The test can stand in for the main application only if this connection really owns the name.
    ASSERT_TRUE(mainApp && (*mainApp)->ownsName());
    std::vector<Notification> received;
    (*mainApp)->addObserverForAllNames(BundleIdentifier::mainApp,
                                       [&](const Notification& n) { received.push_back(n); });
    (*mainApp)->sync();

    auto mousepad = startMousepad("Copy me twice.\n");
    ASSERT_TRUE(mousepad);
    pause(0.3);  // the agent's first clipboard look takes in what is there
    sh("printf 'Quiet rivers' | xclip -i -selection clipboard >/dev/null 2>&1");
    // Two writes of the same text 0.2 s apart are the pair the agent's cmd+c+double hot key waits
    // for.
    pause(0.2);
    sh("printf 'Quiet rivers' | xclip -i -selection clipboard >/dev/null 2>&1");

    // The lookup scans again on each call because notifications keep arriving while spinUntil
    // runs.
    auto translation = [&]() -> const Notification* {
        for (const auto& n : received)
            if (n.name == NotificationName::translateFromCustomShortcut) return &n;
        return nullptr;
    };
    ASSERT_TRUE(spinUntil([&] { return translation() != nullptr; })) << agent.output();
    // The notification must carry the copied text under "text" and nothing else.
    EXPECT_EQ(translation()->userInfo, (Dictionary{{"text", Value(std::string("Quiet rivers"))}}));
}

}  // namespace
}  // namespace tralivo::testing
