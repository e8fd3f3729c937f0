// tralivo-quick-search: the background agent. Watches global mouse input and
// the shortcut, reads selections through the accessibility bus, and answers
// the main application's commands. No window of its own until a trigger.
#include <glib-unix.h>
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "Tralivo_Quick_Search/AppDelegate.h"
#include "Tralivo_Quick_Search/PopupWiring.h"
#include "Tralivo_Quick_Search/QuickSearchController.h"
#include "common/notifications/BundleIdentifiers.h"
#include "common/settings/SharedSettingsKey.h"
#include "common/support/Resources.h"
#include "common/translation/PageConfiguration.h"
#include "platform/linux/a11y/A11yBusPermission.h"
#include "platform/linux/atspi/AtspiAccessibility.h"
#include "platform/linux/bus/DBusNotificationCenter.h"
#include "platform/linux/core/GLibTaskRunner.h"
#include "platform/linux/core/ThreadSleeper.h"
#include "platform/linux/gtk/GtkDesktop.h"
#include "platform/linux/gtk/GtkIconWindow.h"
#include "platform/linux/gtk/GtkPopupWindow.h"
#include "platform/linux/http/SoupHttpClient.h"
#include "platform/linux/settings/SqliteSettingsDatabase.h"
#include "platform/linux/workspace/LinuxWorkspace.h"
#include "platform/linux/x11clipboard/X11Clipboard.h"
#include "platform/linux/x11input/X11InputMonitor.h"
#include "platform/linux/x11input/X11Screens.h"
#include "platform/linux/x11keys/X11HotKeys.h"
#include "platform/linux/x11keys/X11KeySynthesizer.h"
#include "platform/linux/x11util/X11Threads.h"

using namespace tralivo;

namespace {

std::filesystem::path configRoot() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/') return xdg;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "/") / ".config";
}

int fail(const std::string& why) {
    std::fprintf(stderr, "tralivo-quick-search: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // The clipboard is served from a thread of its own and the double-copy
    // poll looks at the desktop from the background runner.
    native::enableXlibThreads();
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::printf("usage: tralivo-quick-search\n"
                        "The Tralivo agent: offers translations of what you select in any application.\n"
                        "It runs in the background until the main application or the tray menu ends it.\n");
            return 0;
        }
        return fail("unknown argument " + arg);
    }

    // The icon and the popup are GTK windows on the same display.
    if (!native::initializeToolkit()) return fail("cannot open the X display for the icon and the popup");

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    native::GLibTaskRunner mainRunner;
    native::ThreadTaskRunner backgroundRunner;
    native::SystemClock clock;

    auto center = native::DBusNotificationCenter::create({BundleIdentifier::quickSearch});
    if (!center) return fail("no session bus: " + center.error().message);
    if (!(*center)->ownsName()) return fail("another agent is already running in this session");

    auto input = native::X11InputMonitor::create();
    if (!input) return fail("cannot reach the X display");
    auto hotKeys = native::X11HotKeys::create();
    auto clipboard = native::X11Clipboard::create();
    auto keys = native::X11KeySynthesizer::create();
    if (!hotKeys || !clipboard || !keys) return fail("cannot reach the X display's keyboard and clipboard");

    native::LinuxWorkspace workspace;
    native::LinuxWorkspace backgroundWorkspace;
    native::X11Screens screens;
    native::A11yBusPermission permission;
    native::AtspiAccessibility accessibility;
    native::ThreadSleeper sleeper;

    std::shared_ptr<SettingsStore> sharedContainer;
    if (auto database = native::SqliteSettingsDatabase::openDefault())
        sharedContainer = (*database)->openSuite(kSharedContainerSuiteName);
    else
        std::fprintf(stderr, "tralivo-quick-search: settings unavailable: %s\n", database.error().message.c_str());

    // Language detection runs on the main context, where its answers are used.
    native::SoupHttpClient http;

    AgentDesktop desktop{mainRunner, backgroundRunner, clock, **center, workspace, &backgroundWorkspace, permission,
                         accessibility, *input, *hotKeys, *clipboard, *keys, screens, sleeper,
                         &clipboard->primarySelection(), sharedContainer, configRoot(),
                         [loop] { g_main_loop_quit(loop); }};
    desktop.http = &http;

    // The icon and the popup. The popup needs the agent's messenger, settings
    // and paste-back, so it is attached once the agent exists; its page is
    // loaded a moment after the first icon appears, not at start.
    native::GtkIconWindowFactory gtkIcons;
    native::GtkPopupWindowFactory popupWindows;
    PopupPresenterSlot popupSlot;
    std::unique_ptr<QuickSearchController> popup;
    PreparingIconWindowFactory icons(gtkIcons, mainRunner, [&popup] {
        if (popup) popup->prepare();
    });
    desktop.iconWindows = &icons;
    desktop.popup = &popupSlot;

    auto delegate = std::make_unique<AppDelegate>(desktop);
    AppDelegate* agent = delegate.get();
    popup = std::make_unique<QuickSearchController>(QuickSearchEnvironment{
        mainRunner, **center, workspace, *input, screens, popupWindows, agent->messenger(), agent->settings(),
        installedResource(workspace.ownExecutablePath(), "QSContent/index.html"),
        [agent](const std::string& text) { return agent->replaceText(text); },
        [agent](std::map<std::string, std::string> items) { agent->getQsStorageItemData() = std::move(items); },
        {},
        [sharedContainer] { return pageConfigurationJson(sharedContainer.get()); }});
    popupSlot.attach(popup.get());
    delegate->applicationDidFinishLaunching();

    auto quit = +[](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_CONTINUE;
    };
    guint term = g_unix_signal_add(SIGTERM, quit, loop);
    guint intr = g_unix_signal_add(SIGINT, quit, loop);
    g_main_loop_run(loop);
    g_source_remove(term);
    g_source_remove(intr);

    // Background ticks reach into the delegate: end them before it goes.
    backgroundRunner.shutdown();
    popupSlot.attach(nullptr);
    popup.reset();
    delegate.reset();
    g_main_loop_unref(loop);
    return 0;
}
