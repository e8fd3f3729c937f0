// tralivo: the main application. One window showing the translator page,
// the suite's notifications turned into calls into that page, and the
// entry points of the desktop: the command line, the desktop entry's
// "Translate selection" action and the tralivo: addresses of the sign-in.
//
// One instance per session: a second `tralivo` hands its command line to the
// running one (GApplication on the session bus) and exits with its status.
//
//   tralivo                    shows the window
//   tralivo --translate [TEXT] translates TEXT, else the current selection
//                              (PRIMARY), else the clipboard's text
//   tralivo URI...             opens addresses (tralivo://auth?RefreshToken=…)
//   tralivo --hidden           starts without showing the window (login)
//   tralivo --version
#include <gdk/gdk.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Tralivo/ViewController.h"
#include "Tralivo/WindowGeometry.h"
#include "base/Log.h"
#include "common/notifications/BundleIdentifiers.h"
#include "common/support/AnyLanguageBundle.h"
#include "common/support/Resources.h"
#include "platform/linux/a11y/A11yBusPermission.h"
#include "platform/linux/autostart/AutostartLoginItems.h"
#include "platform/linux/bus/DBusNotificationCenter.h"
#include "platform/linux/core/GLibPtr.h"
#include "platform/linux/core/GLibTaskRunner.h"
#include "platform/linux/gtk/GtkMainWindow.h"
#include "platform/linux/gtk/PortalAppearance.h"
#include "platform/linux/http/SoupHttpClient.h"
#include "platform/linux/notify/LibnotifyUserNotifications.h"
#include "platform/linux/settings/SqliteSettingsDatabase.h"
#include "platform/linux/workspace/LinuxWorkspace.h"
#include "platform/linux/workspace/X11ActivationMonitor.h"
#include "platform/linux/workspace/XdgUserFolders.h"
#include "platform/linux/x11clipboard/X11Clipboard.h"
#include "platform/linux/x11input/X11Screens.h"
#include "platform/linux/x11util/X11Threads.h"

using namespace tralivo;

#ifndef TRALIVO_VERSION
#define TRALIVO_VERSION "0"
#endif
#ifndef TRALIVO_BUILD
#define TRALIVO_BUILD "0"
#endif

namespace {

constexpr const char* kUsage =
    "usage: tralivo [--hidden] [URI...]\n"
    "       tralivo --translate [TEXT...]\n"
    "       tralivo --version\n"
    "The Tralivo translator. Without arguments it shows its window; a running\n"
    "Tralivo receives the command line of a second start.\n"
    "  --translate [TEXT]  translate TEXT, else the selected text, else the clipboard's\n"
    "  URI                 open an address of the tralivo: scheme (sign-in return)\n"
    "  --hidden            start without showing the window\n"
    "  --version           print the version\n";

// Name of the environment variable that enables --debug-eval in the running
// instance. Only the integration tests and benchmarks set it.
constexpr const char* kDebugEvalVariable = "TRALIVO_DEBUG_EVAL";

// One command line, read the same way by the starting process (to refuse a
// bad one before the running instance is asked) and by the running instance.
struct MainCommandLine {
    bool showVersion = false;
    bool showHelp = false;
    bool hidden = false;
    bool translate = false;
    // The words after --translate, joined by blanks; absent without any.
    std::optional<std::string> translateText;
    std::vector<std::string> addresses;
    // Test and benchmark hook: script to evaluate in the page, whose result
    // the starting process prints.
    std::optional<std::string> debugEval;
    std::string error;
};

MainCommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    MainCommandLine parsed;
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            positional.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--version") {
            parsed.showVersion = true;
        } else if (arg == "--help" || arg == "-h") {
            parsed.showHelp = true;
        } else if (arg == "--hidden") {
            parsed.hidden = true;
        } else if (arg == "--translate") {
            parsed.translate = true;
        } else if (arg.rfind("--translate=", 0) == 0) {
            parsed.translate = true;
            positional.push_back(arg.substr(12));
        } else if (arg == "--debug-eval") {
            if (i + 1 >= arguments.size()) {
                parsed.error = "--debug-eval needs a script";
                return parsed;
            }
            parsed.debugEval = arguments[++i];
        } else {
            parsed.error = "unknown option " + arg;
            return parsed;
        }
    }
    if (parsed.translate) {
        std::string text;
        for (const auto& word : positional) text += (text.empty() ? "" : " ") + word;
        if (!positional.empty()) parsed.translateText = text;
    } else {
        parsed.addresses = std::move(positional);
    }
    return parsed;
}

std::filesystem::path ownExecutable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

// Everything that lives while this process is the running instance.
struct MainApplication {
    GtkApplication* gtkApplication = nullptr;
    native::GLibTaskRunner mainRunner;
    native::SystemClock clock;
    std::unique_ptr<native::DBusNotificationCenter> center;
    native::LinuxWorkspace workspace;
    native::X11Screens screens;
    native::A11yBusPermission permission;
    native::SoupHttpClient http;
    native::AutostartLoginItems loginItems;
    std::unique_ptr<native::X11Clipboard> clipboard;
    std::shared_ptr<SettingsDatabase> settings;
    std::unique_ptr<AnyLanguageBundle> languageBundle;
    // The window and the desktop's appearance, notifications, activations and folders.
    std::unique_ptr<native::GtkMainWindow> window;
    std::unique_ptr<native::PortalAppearance> appearance;
    std::unique_ptr<native::LibnotifyUserNotifications> userNotifications;
    std::unique_ptr<native::X11ActivationMonitor> activations;
    native::XdgUserFolders userFolders;
    std::unique_ptr<ViewController> controller;
    bool debugEvalEnabled = false;
};

MainApplication* g_main = nullptr;

void logLine(const std::string& line) { Log::writeWithDate("`Tralivo` " + line); }

// The current selection (PRIMARY), else the clipboard's text; "" when
// neither holds text. Read through GTK, asynchronously, so that a selection
// this process owns itself is served while we wait.
void readSelectionText(std::function<void(std::string)> done) {
    struct Request {
        std::function<void(std::string)> done;
    };
    auto request = std::make_unique<Request>(Request{std::move(done)});
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_PRIMARY),
        [](GtkClipboard*, const gchar* primary, gpointer data) {
            std::unique_ptr<Request> request(static_cast<Request*>(data));
            if (primary && *primary) {
                request->done(primary);
                return;
            }
            gtk_clipboard_request_text(
                gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
                [](GtkClipboard*, const gchar* clipboard, gpointer data) {
                    std::unique_ptr<Request> request(static_cast<Request*>(data));
                    request->done(clipboard ? clipboard : "");
                },
                request.release());
        },
        request.release());
}

// Translates the selection (or the clipboard's text) once the page is there.
void translateSelection() {
    readSelectionText([](std::string text) {
        if (!g_main || !g_main->controller) return;
        g_main->controller->translateFromService(text);
    });
}

void showWindow(MainApplication& app) {
    if (app.controller) app.controller->tralivoActivate();
}

// The result of a script evaluated for --debug-eval, printed by the process
// that asked, as JSON (null for none).
void debugEvaluate(MainApplication& app, GApplicationCommandLine* commandLine, const std::string& script) {
    if (!app.debugEvalEnabled) {
        g_application_command_line_printerr(commandLine,
                                            "tralivo: --debug-eval needs the running Tralivo started with %s=1\n",
                                            kDebugEvalVariable);
        g_application_command_line_set_exit_status(commandLine, 2);
        return;
    }
    // The starting process waits until the command line object goes: it is
    // kept until the page answered.
    auto kept = native::GRef<GApplicationCommandLine>::retain(commandLine);
    app.window->webView().evaluateJavaScript(script, [kept](const Result<std::optional<Value>>& result) {
        if (result) {
            std::string json = *result ? toPlainJson(**result).dump() : "null";
            g_application_command_line_print(kept.get(), "%s\n", json.c_str());
        } else {
            g_application_command_line_printerr(kept.get(), "tralivo: %s\n", result.error().message.c_str());
            g_application_command_line_set_exit_status(kept.get(), 1);
        }
    });
}

int handleCommandLine(GApplication*, GApplicationCommandLine* commandLine, gpointer) {
    MainApplication& app = *g_main;
    gchar** argv = g_application_command_line_get_arguments(commandLine, nullptr);
    std::vector<std::string> arguments;
    for (gchar** a = argv && *argv ? argv + 1 : argv; a && *a; ++a) arguments.emplace_back(*a);
    g_strfreev(argv);

    MainCommandLine parsed = parseCommandLine(arguments);
    if (!parsed.error.empty()) {
        g_application_command_line_printerr(commandLine, "tralivo: %s\n%s", parsed.error.c_str(), kUsage);
        return 2;
    }
    bool first = g_application_command_line_get_is_remote(commandLine) == FALSE;
    if (!parsed.debugEval) {
        std::string line = std::string("command line") + (first ? "" : " from a second start") + ":";
        for (const auto& a : arguments) line += " " + a;
        logLine(line);
    }
    if (!app.controller) return 1;

    if (parsed.debugEval) {
        if (first) {
            // It was not running after all: nothing to evaluate in.
            g_application_command_line_printerr(commandLine, "tralivo: --debug-eval needs a running Tralivo\n");
            g_application_quit(G_APPLICATION(app.gtkApplication));
            return 2;
        }
        debugEvaluate(app, commandLine, *parsed.debugEval);
        return 0;
    }
    if (parsed.translate) {
        if (parsed.translateText) {
            app.controller->translateFromService(*parsed.translateText);
        } else {
            translateSelection();
        }
        return 0;
    }
    if (!parsed.addresses.empty()) {
        app.controller->openURLs(parsed.addresses);
        return 0;
    }
    // A plain start shows the window; so does every later plain start (the
    // desktop's launcher clicked again). --hidden only matters for the first.
    if (!(first && parsed.hidden)) showWindow(app);
    return 0;
}

void openFiles(GApplication*, GFile** files, gint count, const gchar*, gpointer) {
    if (!g_main || !g_main->controller) return;
    std::vector<std::string> addresses;
    for (gint i = 0; i < count; ++i) {
        gchar* uri = g_file_get_uri(files[i]);
        if (uri) addresses.emplace_back(uri);
        g_free(uri);
    }
    g_main->controller->openURLs(addresses);
}

void activate(GApplication*, gpointer) {
    if (g_main) showWindow(*g_main);
}

void addActions(MainApplication& app) {
    GtkApplication* gtkApp = app.gtkApplication;
    // The menu's mode items: 1 translate, 2 write, 3 documents, 4 settings, 5 account.
    for (int mode = 1; mode <= 5; ++mode) {
        std::string name = "mode" + std::to_string(mode);
        GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
        g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                             if (g_main && g_main->controller)
                                 g_main->controller->switchMode(GPOINTER_TO_INT(data));
                         }),
                         GINT_TO_POINTER(mode));
        g_action_map_add_action(G_ACTION_MAP(gtkApp), G_ACTION(action));
        g_object_unref(action);
        std::string detailed = "app." + name;
        std::string accel = "<Control>" + std::to_string(mode);
        const char* accels[] = {accel.c_str(), nullptr};
        gtk_application_set_accels_for_action(gtkApp, detailed.c_str(), accels);
    }
    struct Simple {
        const char* name;
        const char* accel;
        void (*run)(ViewController&);
    };
    static const Simple simple[] = {
        {"preferences", "<Control>comma", [](ViewController& c) { c.goToParameters(); }},
        {"quit", "<Control>q", [](ViewController& c) { c.quitWithHelper(); }},
        {"translate-selection", nullptr, [](ViewController&) { translateSelection(); }},
    };
    for (const auto& item : simple) {
        GSimpleAction* action = g_simple_action_new(item.name, nullptr);
        g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                             auto* item = static_cast<const Simple*>(data);
                             if (g_main && g_main->controller) item->run(*g_main->controller);
                         }),
                         const_cast<Simple*>(&item));
        g_action_map_add_action(G_ACTION_MAP(gtkApp), G_ACTION(action));
        g_object_unref(action);
        if (item.accel) {
            std::string detailed = std::string("app.") + item.name;
            const char* accels[] = {item.accel, nullptr};
            gtk_application_set_accels_for_action(gtkApp, detailed.c_str(), accels);
        }
    }
}

// The window joins the application, so that the application's shortcuts work
// in it and the desktop knows it by the application's id.
void joinApplication(MainApplication& app) {
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l; l = l->next) {
        GtkWindow* window = GTK_WINDOW(l->data);
        if (gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL && !gtk_window_get_application(window))
            gtk_window_set_application(window, app.gtkApplication);
    }
    g_list_free(toplevels);
}

// Runs once, in the process that became the running instance (it owns the
// application's bus name by now).
void startup(GApplication* gApp, gpointer) {
    MainApplication& app = *g_main;
    // Without a window the application stays: the window hides instead of
    // closing, and --hidden starts with none shown.
    g_application_hold(gApp);

    // The suite's notification center owns the same bus name as the
    // application, on the same connection: the name is already ours.
    auto center = native::DBusNotificationCenter::create({BundleIdentifier::mainApp});
    if (!center) {
        std::fprintf(stderr, "tralivo: no session bus: %s\n", center.error().message.c_str());
        g_application_quit(gApp);
        return;
    }
    if (!(*center)->ownsName()) std::fprintf(stderr, "tralivo: the bus name %s is taken\n", BundleIdentifier::mainApp);
    app.center = std::move(*center);

    if (auto database = native::SqliteSettingsDatabase::openDefault()) {
        app.settings = *database;
    } else {
        std::fprintf(stderr, "tralivo: settings unavailable: %s\n", database.error().message.c_str());
        g_application_quit(gApp);
        return;
    }
    app.clipboard = native::X11Clipboard::create();
    if (!app.clipboard) {
        std::fprintf(stderr, "tralivo: cannot reach the X display's clipboard\n");
        g_application_quit(gApp);
        return;
    }

    std::filesystem::path executable = ownExecutable();
    auto page = installedResource(executable, "www/index.html");
    std::filesystem::path resourceRoot = page ? page->parent_path().parent_path()
                                              : executable.parent_path().parent_path() / "share" / "tralivo";
    app.languageBundle = std::make_unique<AnyLanguageBundle>(resourceRoot);
    app.window = std::make_unique<native::GtkMainWindow>(
        installedResource(executable, "images/tralivo-transparent-new.png"),
        Size{WindowGeometry::minWidth, WindowGeometry::minHeight});
    joinApplication(app);
    app.appearance = std::make_unique<native::PortalAppearance>();
    app.userNotifications =
        std::make_unique<native::LibnotifyUserNotifications>(ApplicationName::mainApp, kMainAppExecutableName);
    app.activations = std::make_unique<native::X11ActivationMonitor>();

    app.controller = std::make_unique<ViewController>(MainAppEnvironment{
        app.mainRunner, app.clock, *app.center, app.workspace, *app.activations, app.permission, *app.clipboard,
        app.http, app.screens, *app.appearance, *app.userNotifications, app.userFolders, app.loginItems, *app.window,
        *app.settings,
        BundleIdentifier::mainApp, page, TRALIVO_VERSION, TRALIVO_BUILD,
        [gApp] { g_application_quit(gApp); }, app.languageBundle.get()});
    addActions(app);
    app.controller->viewDidLoad();
}

void shutdown(GApplication*, gpointer) {
    MainApplication& app = *g_main;
    // The controller goes before the window and the roles it refers to.
    app.controller.reset();
    app.window.reset();
    app.appearance.reset();
    app.userNotifications.reset();
    app.activations.reset();
    app.center.reset();
}

}  // namespace

int main(int argc, char** argv) {
    // The clipboard serves its contents from a thread of its own.
    native::enableXlibThreads();

    std::vector<std::string> arguments(argv + 1, argv + argc);
    MainCommandLine parsed = parseCommandLine(arguments);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "tralivo: %s\n%s", parsed.error.c_str(), kUsage);
        return 2;
    }
    if (parsed.showHelp) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (parsed.showVersion) {
        std::printf("tralivo %s\n", TRALIVO_VERSION);
        return 0;
    }

    // Only a running instance has a page to evaluate in.
    if (parsed.debugEval && !native::isSuiteApplicationRunningOnBus(BundleIdentifier::mainApp)) {
        std::fprintf(stderr, "tralivo: --debug-eval needs a running Tralivo\n");
        return 2;
    }

    // Window positions and the selections need the X11 backend, also in a
    // Wayland session (XWayland).
    gdk_set_allowed_backends("x11");
    g_set_prgname("tralivo");
    g_set_application_name(ApplicationName::mainApp);

    MainApplication app;
    app.debugEvalEnabled = std::getenv(kDebugEvalVariable) && std::string(std::getenv(kDebugEvalVariable)) == "1";
    g_main = &app;
    app.gtkApplication = gtk_application_new(
        BundleIdentifier::mainApp,
        static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_HANDLES_OPEN));
    GApplication* gApp = G_APPLICATION(app.gtkApplication);
    g_signal_connect(gApp, "startup", G_CALLBACK(startup), nullptr);
    g_signal_connect(gApp, "shutdown", G_CALLBACK(shutdown), nullptr);
    g_signal_connect(gApp, "command-line", G_CALLBACK(handleCommandLine), nullptr);
    g_signal_connect(gApp, "open", G_CALLBACK(openFiles), nullptr);
    g_signal_connect(gApp, "activate", G_CALLBACK(activate), nullptr);

    auto quit = +[](gpointer data) -> gboolean {
        g_application_quit(G_APPLICATION(data));
        return G_SOURCE_CONTINUE;
    };
    guint term = g_unix_signal_add(SIGTERM, quit, gApp);
    guint intr = g_unix_signal_add(SIGINT, quit, gApp);
    int status = g_application_run(gApp, argc, argv);
    g_source_remove(term);
    g_source_remove(intr);
    g_object_unref(app.gtkApplication);
    g_main = nullptr;
    return status;
}
