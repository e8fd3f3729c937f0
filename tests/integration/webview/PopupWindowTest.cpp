// The popup as the agent shows it: the controller with the GTK window and
// the real web view, on a page of our own.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "Tralivo_Quick_Search/QuickSearchController.h"
#include "common/notifications/BundleIdentifiers.h"
#include "common/notifications/MainAppMessenger.h"
#include "common/settings/SettingsUpdaterQS.h"
#include "common/settings/SharedSettingsKey.h"
#include "platform/linux/core/GLibTaskRunner.h"
#include "platform/linux/gtk/GtkPopupWindow.h"
#include "platform/linux/x11input/X11Screens.h"
#include "platform/sim/FakeInputMonitor.h"
#include "platform/sim/FakeNotificationBus.h"
#include "platform/sim/FakeSettingsDatabase.h"
#include "platform/sim/FakeWorkspace.h"
#include "platform/sim/VirtualTime.h"
#include "tests/integration/ChildProcess.h"
#include "tests/integration/Waiting.h"

namespace tralivo {
namespace {

using testing::spinUntil;

int run(const std::vector<std::string>& argv) {
    testing::ChildProcess child(argv);
    return child.wait();
}

class PopupWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

    PopupWindowTest() {
        context.sourceBundleId = "mousepad";
        context.popUpLocation = Point{200, 600};
    }

    // Evaluates script in the popup's page and waits for its result.
    std::optional<Value> evaluate(const std::string& script) {
        std::optional<Result<std::optional<Value>>> result;
        controller.windowForTesting()->webView().evaluateJavaScript(
            script, [&](Result<std::optional<Value>> r) { result = std::move(r); });
        EXPECT_TRUE(spinUntil([&] { return result.has_value(); }));
        if (!result || !result->ok()) return std::nullopt;
        return **result;
    }

    // Opens the popup and waits until the page has shown the text.
    void openAndWait() {
        controller.openPopup(context);
        ASSERT_TRUE(spinUntil([&] {
            auto state = evaluate("document.getElementById('state').textContent");
            return state && state->asString() && *state->asString() == "translated";
        })) << "the page never received the translation";
    }

    sim::VirtualTime idleTime;  // the bus and the messenger are not used here
    sim::FakeNotificationBus bus{idleTime};
    NotificationCenter& center = bus.connect("agent", idleTime.mainRunner(), BundleIdentifier::quickSearch);
    native::GLibTaskRunner mainRunner;
    sim::FakeWorkspace workspace;
    sim::FakeInputMonitor input;
    native::X11Screens screens;
    native::GtkPopupWindowFactory windows;
    sim::FakeSettingsDatabase database;
    std::shared_ptr<SettingsStore> container = database.openSuite(kSharedContainerSuiteName);
    SettingsUpdaterQS settings{*container, idleTime.clock()};
    MainAppMessenger messenger{center, workspace, idleTime.mainRunner()};
    PopupContext context;
    QuickSearchController controller{QuickSearchEnvironment{
        mainRunner, center, workspace, input, screens, windows, messenger, &settings,
        std::filesystem::path(TRALIVO_WEBVIEW_FIXTURE_DIR) / "page.html", {}, {}, {}}};
};

TEST_F(PopupWindowTest, AHostileSelectionReachesThePageUnchanged) {
    const std::string hostile = "`${document.title}` \\ \\` \r\n \xE2\x80\xA8 </script>";
    context.text = hostile;
    openAndWait();
    auto args = evaluate("JSON.parse(lastCall()).args");
    ASSERT_TRUE(args && args->asArray());
    ASSERT_EQ(args->asArray()->size(), 12u);
    EXPECT_EQ(args->asArray()->at(0), Value(hostile));
    EXPECT_EQ(args->asArray()->at(4), Value(hostile));
}

TEST_F(PopupWindowTest, OpensWhereAskedAboveTheOthersAndOnlyEscapeReachesThePage) {
    context.text = "Quiet rivers carry ancient stones.";
    openAndWait();
    Rect frame = controller.windowForTesting()->frame();
    EXPECT_EQ((Point{frame.minX(), frame.maxY()}), (Point{200, 600}));
    EXPECT_TRUE(controller.isOpen());

    // It takes the focus half a second after it first appears; then typing
    // reaches it, and only Escape gets through to the page.
    ASSERT_TRUE(spinUntil([] {
        GList* top = gtk_window_list_toplevels();
        bool focused = false;
        for (GList* l = top; l; l = l->next)
            if (gtk_window_has_toplevel_focus(GTK_WINDOW(l->data))) focused = true;
        g_list_free(top);
        return focused;
    }));
    run({"xdotool", "key", "--delay", "20", "a", "b", "Return", "Escape"});
    ASSERT_TRUE(spinUntil([&] { return evaluate("keys.join(',')") == Value("Escape"); }))
        << evaluate("keys.join(',')").value_or(Value("")).describe();

    if (const char* dir = std::getenv("TRALIVO_SCREENSHOT_DIR")) {
        // Let the page paint what it has laid out before the picture.
        gint64 until = g_get_monotonic_time() + G_USEC_PER_SEC;
        spinUntil([&] { return g_get_monotonic_time() > until; });
        std::string path = std::string(dir) + "/popup.png";
        run({"import", "-window", "root", "-crop", "520x300+170+180", path});
    }

    controller.close();
    ASSERT_TRUE(spinUntil([&] { return !controller.windowForTesting()->isVisible(); }));
}

TEST_F(PopupWindowTest, ThePageSizesAndClosesThePopupAndWrongMessagesChangeNothing) {
    context.text = "rivers";
    openAndWait();
    ASSERT_EQ(evaluate("window.innerWidth + 'x' + window.innerHeight"), Value("450x216"));

    // Messages arrive in order: once the good one has acted, the wrong ones
    // before it have been handled too.
    evaluate("window.postMessage({message: 'setHeight', data: {height: '380'}});"
             "window.postMessage({message: 'setHeight', data: 380});"
             "window.postMessage('closeWindow'); window.postMessage({message: ['closeWindow']});"
             "window.postMessage({message: 'setWidth', data: {width: 500}}); 0");
    ASSERT_TRUE(spinUntil([&] { return evaluate("window.innerWidth") == Value(500); }));
    EXPECT_EQ(evaluate("window.innerHeight"), Value(216));
    EXPECT_TRUE(controller.isOpen());

    evaluate("window.postMessage({message: 'closeWindow'}); 0");
    ASSERT_TRUE(spinUntil([&] { return !controller.windowForTesting()->isVisible(); }));
    EXPECT_FALSE(controller.isOpen());
}

}  // namespace
}  // namespace tralivo
