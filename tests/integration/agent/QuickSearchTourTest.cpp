// The whole road of one selection on a real desktop: a double click on a
// word in mousepad shows the icon beside it, a click on the icon opens the
// popup whose page shows the translation from the real service, and the
// page's Replace writes it into mousepad.
#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include <regex>

#include "common/translation/TranslationServiceSettings.h"
#include "platform/linux/core/GLibPtr.h"
#include "tests/integration/ChildProcess.h"
#include "tests/integration/agent/RunningAgent.h"

namespace tralivo::testing {
namespace {

using native::GRef;

struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// Where needle is on the screen (X11 pixels), in the accessible tree of the
// process pid: the characters of the first text that holds it, or the
// element named so.
std::optional<ScreenRect> textBounds(int pid, const std::string& needle) {
    GRef<AtspiAccessible> desktop = GRef<AtspiAccessible>::adopt(atspi_get_desktop(0));
    int apps = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (int i = 0; i < apps; ++i) {
        auto app = GRef<AtspiAccessible>::adopt(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
        if (!app || int(atspi_accessible_get_process_id(app.get(), nullptr)) != pid) continue;
        std::vector<GRef<AtspiAccessible>> queue{app};
        for (size_t k = 0; k < queue.size() && k < 3000; ++k) {
            AtspiAccessible* e = queue[k].get();
            gchar* name = atspi_accessible_get_name(e, nullptr);
            bool named = name && needle == name;
            g_free(name);
            if (named) {
                auto component = GRef<AtspiComponent>::adopt(atspi_accessible_get_component_iface(e));
                AtspiRect* r = component ? atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, nullptr)
                                         : nullptr;
                std::optional<ScreenRect> bounds;
                if (r && r->width > 0) bounds = ScreenRect{r->x, r->y, r->width, r->height};
                g_free(r);
                if (bounds) return bounds;
            }
            if (auto text = GRef<AtspiText>::adopt(atspi_accessible_get_text_iface(e))) {
                gchar* all = atspi_text_get_text(text.get(), 0, -1, nullptr);
                std::string content = all ? all : "";
                g_free(all);
                auto at = content.find(needle);
                if (at != std::string::npos) {
                    // Character offsets count code points.
                    glong start = g_utf8_pointer_to_offset(content.c_str(), content.c_str() + at);
                    glong end = start + g_utf8_strlen(needle.c_str(), -1);
                    AtspiRect* first =
                        atspi_text_get_character_extents(text.get(), start, ATSPI_COORD_TYPE_SCREEN, nullptr);
                    AtspiRect* last =
                        atspi_text_get_character_extents(text.get(), end - 1, ATSPI_COORD_TYPE_SCREEN, nullptr);
                    std::optional<ScreenRect> bounds;
                    if (first && last)
                        bounds = ScreenRect{first->x, first->y, last->x + last->width - first->x, first->height};
                    g_free(first);
                    g_free(last);
                    return bounds;
                }
            }
            int n = atspi_accessible_get_child_count(e, nullptr);
            for (int c = 0; c < n; ++c)
                if (auto child = GRef<AtspiAccessible>::adopt(atspi_accessible_get_child_at_index(e, c, nullptr)))
                    queue.push_back(std::move(child));
        }
    }
    return std::nullopt;
}

// The agent's windows on screen, by their size in pixels.
std::optional<ScreenRect> agentWindow(int agentPid, int width, int height) {
    std::string ids = commandOutput("xdotool search --onlyvisible --pid " + std::to_string(agentPid) + " 2>/dev/null");
    std::istringstream lines(ids);
    for (std::string id; std::getline(lines, id);) {
        std::string geometry = commandOutput("xdotool getwindowgeometry --shell " + id);
        std::smatch m;
        std::regex shape("X=(-?[0-9]+)\\nY=(-?[0-9]+)\\nWIDTH=([0-9]+)\\nHEIGHT=([0-9]+)");
        if (!std::regex_search(geometry, m, shape)) continue;
        ScreenRect r{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
        if ((width == 0 || r.width == width) && (height == 0 || r.height == height)) return r;
    }
    return std::nullopt;
}

void click(int x, int y) {
    sh("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " sleep 0.2 click 1");
}

TEST(QuickSearchTour, DoubleClickIconPopupTranslationAndReplaceInMousepad) {
    if (!std::getenv("TRALIVO_EXPECT_WINDOW_MANAGER")) GTEST_SKIP() << "runs in a session with a window manager";
    if (!sh("command -v mousepad >/dev/null")) GTEST_SKIP() << "mousepad is not installed";

    RunningAgent agent;
    ASSERT_TRUE(agent.started()) << agent.output();
    // The service shares the agent's settings, so the key the page gets is
    // the one the service asks for.
    ChildProcess service(
        {"env", "XDG_CONFIG_HOME=" + agent.configDir(), TRALIVO_SERVICE_PROGRAM, "--port", "0"});
    int port = announcedPort(service);
    ASSERT_GT(port, 0);
    auto store = agent.sharedSettings();
    ASSERT_TRUE(store);
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    store->setValue(TranslationServiceSettings::translationBaseUrlKey, Value(base));
    store->setValue(TranslationServiceSettings::detectionBaseUrlKey, Value(base));
    ASSERT_TRUE(store->synchronize());

    std::string file = sessionFile("tour-notes") + ".txt";
    std::ofstream(file) << "Quiet rivers carry ancient stones.\n";
    Application mousepad({"mousepad", "--disable-server", file});
    ASSERT_TRUE(sh("xdotool search --sync --onlyvisible --pid " + std::to_string(mousepad.pid()) +
                   " | head -1 | xargs -r xdotool windowfocus --sync"));
    std::optional<ScreenRect> word;
    ASSERT_TRUE(waitFor([&] { return (word = textBounds(mousepad.pid(), "rivers")).has_value(); }, 10));

    // The icon comes beside the word.
    doubleClick(word->x + word->width / 2, word->y + word->height / 2);
    ASSERT_TRUE(agent.waitForOutput("🤘 rivers", 5)) << agent.output();
    std::optional<ScreenRect> icon;
    ASSERT_TRUE(waitFor([&] { return (icon = agentWindow(agent.pid(), 85, 55)).has_value(); }, 5)) << agent.output();
    EXPECT_LT(std::abs(icon->x - word->x), 120);
    EXPECT_LT(std::abs(icon->y - (word->y + word->height)), 80);

    // Its product button (the oval's left end) opens the popup, whose page
    // asks the service and offers the translation.
    click(icon->x + 20, icon->y + 20);
    ASSERT_TRUE(agent.waitForDebugLog("tralivoTranslate(`rivers`", 10)) << agent.debugLog();
    std::optional<ScreenRect> replace;
    ASSERT_TRUE(waitFor([&] {
        auto bounds = textBounds(agent.pid(), "Replace");
        if (!bounds) return false;
        // Enabled once the translation is there.
        return (replace = bounds).has_value() && textBounds(agent.pid(), "R\xC3\xADos").has_value();
    }, 20)) << agent.debugLog();

    // Replace puts the translation where the word was.
    click(replace->x + replace->width / 2, replace->y + replace->height / 2);
    EXPECT_TRUE(waitFor([&] { return textBounds(mousepad.pid(), "Quiet R\xC3\xADos carry").has_value(); }, 10))
        << agent.debugLog();
}

}  // namespace
}  // namespace tralivo::testing
