// The main window on GTK 3: where it goes, what it shows, and how it hides,
// minimises and comes back, looked at from the X server.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/linux/gtk/GtkMainWindow.h"
#include "platform/linux/x11input/X11Support.h"
#include "tests/integration/ChildProcess.h"
#include "tests/integration/Waiting.h"
#include "tests/integration/mouse/SessionHelpers.h"

namespace tralivo {
namespace {

using native::GtkMainWindow;
using testing::spinUntil;

const std::filesystem::path kPage = std::filesystem::path(TRALIVO_MAINWINDOW_FIXTURE_DIR) / "page.html";
const std::filesystem::path kIcon = std::filesystem::path(TRALIVO_SHARE_DIR) / "images/tralivo-transparent-new.png";

struct RecordingDelegate : MainWindowDelegate {
    int moves = 0, willAppear = 0, didAppear = 0;
    void windowDidMove() override { ++moves; }
    void windowWillAppear() override { ++willAppear; }
    void windowDidAppear() override { ++didAppear; }
};

struct Pixel {
    int r = 0, g = 0, b = 0;
    int distance(const Pixel& o) const { return std::max({std::abs(r - o.r), std::abs(g - o.g), std::abs(b - o.b)}); }
};

Pixel pixelOf(const RGBAColour& c) {
    return {static_cast<int>(std::lround(c.red * 255)), static_cast<int>(std::lround(c.green * 255)),
            static_cast<int>(std::lround(c.blue * 255))};
}

// What the screen shows in a rectangle of root-window pixels.
std::vector<Pixel> screenPixels(int x, int y, int w, int h) {
    std::vector<Pixel> pixels;
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, w, h);
    if (!shot) return pixels;
    int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
    const guchar* data = gdk_pixbuf_read_pixels(shot);
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) {
            const guchar* p = data + row * stride + col * channels;
            pixels.push_back({p[0], p[1], p[2]});
        }
    g_object_unref(shot);
    return pixels;
}

Pixel screenPixel(int x, int y) {
    auto pixels = screenPixels(x, y, 1, 1);
    return pixels.empty() ? Pixel{-1, -1, -1} : pixels.front();
}

class MainWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

    MainWindowTest() {
        window.setDelegate(&delegate);
        window.webView().setAllowFileAccessFromFileURLs(true);
        window.webView().loadFileURL(kPage);
    }

    std::optional<Value> evaluate(const std::string& script) {
        std::optional<Result<std::optional<Value>>> result;
        window.webView().evaluateJavaScript(script, [&](Result<std::optional<Value>> r) { result = std::move(r); });
        EXPECT_TRUE(spinUntil([&] { return result.has_value(); }));
        if (!result || !result->ok()) return std::nullopt;
        return **result;
    }

    // The window's top-left corner on the X server, in root pixels.
    std::optional<std::pair<int, int>> serverOrigin() {
        Display* d = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
        Window child = 0;
        int x = 0, y = 0;
        if (!XTranslateCoordinates(d, window.xWindowForTesting(), DefaultRootWindow(d), 0, 0, &x, &y, &child))
            return std::nullopt;
        return std::make_pair(x, y);
    }

    bool originBecomes(int x, int y) {
        return spinUntil([&] { return serverOrigin() == std::make_pair(x, y); });
    }

    // Presses the first button at from, moves the pointer to to and lets go.
    // Whoever moves the window (the window manager, or GDK without one) must
    // have taken the pointer after the press: until the window has followed,
    // the pointer is nudged again.
    void dragPointer(std::pair<int, int> from, std::pair<int, int> to) {
        int presses = 0;
        guint signal = g_signal_lookup("button-press-event", GTK_TYPE_WIDGET);
        gulong hook = g_signal_add_emission_hook(
            signal, 0, [](GSignalInvocationHint*, guint, const GValue*, gpointer data) -> gboolean {
                ++*static_cast<int*>(data);
                return TRUE;
            },
            &presses, nullptr);
        auto at = [](std::pair<int, int> p) { return std::to_string(p.first) + " " + std::to_string(p.second); };
        auto origin = serverOrigin();
        ASSERT_TRUE(origin);
        std::pair<int, int> expected{origin->first + to.first - from.first, origin->second + to.second - from.second};
        ASSERT_EQ(testing::runShell("xdotool mousemove " + at(from) + " mousedown 1"), 0);
        EXPECT_TRUE(spinUntil([&] { return presses > 0; }));
        g_signal_remove_emission_hook(signal, hook);
        bool followed = false;
        for (int attempt = 0; attempt < 20 && !followed; ++attempt) {
            std::pair<int, int> near{to.first - 1, to.second};
            testing::runShell("xdotool mousemove " + at(near) + " mousemove " + at(to));
            followed = spinUntil([&] { return serverOrigin() == expected; }, 0.5);
        }
        testing::runShell("xdotool mouseup 1");
        EXPECT_TRUE(followed) << "the window never followed the pointer";
    }

    void showAndWait() {
        window.bringToFront();
        ASSERT_TRUE(spinUntil([&] { return delegate.didAppear == delegate.willAppear && !window.isHidden(); }));
        ASSERT_TRUE(spinUntil([&] { return evaluate("document.readyState") == Value("complete"); }));
    }

    RecordingDelegate delegate;
    GtkMainWindow window{kIcon, Size{480, 680}};
};

TEST_F(MainWindowTest, GoesWhereToldShowsThePageBelowTheHeaderAndReportsOnlyTheUsersMoves) {
    // Global points grow upwards from the bottom of the 800-pixel screen.
    window.setFrameOrigin({100, 50});
    showAndWait();
    EXPECT_EQ(delegate.willAppear, 1);
    EXPECT_EQ(window.frame(), (Rect{{100, 50}, {480, 680}}));
    ASSERT_TRUE(originBecomes(100, 800 - 50 - 680));
    EXPECT_EQ(evaluate("window.innerWidth + 'x' + window.innerHeight"), Value("480x645"));

    window.setFrameOrigin({300, 60});
    window.setContentSize({960, 680});
    ASSERT_TRUE(originBecomes(300, 60));
    ASSERT_TRUE(spinUntil([&] { return evaluate("window.innerWidth") == Value(960); }));
    EXPECT_EQ(window.frame(), (Rect{{300, 60}, {960, 680}}));
    EXPECT_EQ(delegate.moves, 0);

    // The user drags the header, well away from its buttons.
    dragPointer({700, 77}, {750, 117});
    ASSERT_TRUE(originBecomes(350, 100));
    // The window learns where it went once the X server's report arrives.
    ASSERT_TRUE(spinUntil([&] { return window.frame() == Rect{{350, 20}, {960, 680}}; }))
        << window.frame().origin.x << "," << window.frame().origin.y;
    EXPECT_GT(delegate.moves, 0);
    EXPECT_EQ(delegate.willAppear, 1);

    // Back to the narrow width, where it is.
    window.setContentSize({480, 680});
    ASSERT_TRUE(spinUntil([&] { return evaluate("window.innerWidth + 'x' + window.innerHeight") == Value("480x645"); }));
    EXPECT_EQ(serverOrigin(), std::make_pair(350, 100));
    EXPECT_EQ(window.frame(), (Rect{{350, 20}, {480, 680}}));
}

TEST_F(MainWindowTest, ClosingHidesTheWindowAndBringingItBackShowsItAgain) {
    window.setFrameOrigin({0, 0});
    showAndWait();
    auto origin = serverOrigin();
    ASSERT_TRUE(origin);
    // The close button is the first of the header's buttons.
    int x = origin->first + static_cast<int>(GtkMainWindow::kCloseButtonX + GtkMainWindow::kButtonWidth / 2);
    int y = origin->second + static_cast<int>(MainWindow::kHeaderHeight / 2);
    testing::AsyncCommand click("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    ASSERT_TRUE(spinUntil([&] { return click.done() && window.isHidden(); }));

    // The page stays as it was while hidden.
    evaluate("document.body.dataset.mark = 'kept'; 0");
    showAndWait();
    EXPECT_EQ(delegate.willAppear, 2);
    EXPECT_EQ(delegate.didAppear, 2);
    EXPECT_EQ(evaluate("document.body.dataset.mark"), Value("kept"));
}

TEST_F(MainWindowTest, PaintsTheBackgroundBehindHeaderAndPageAndTheTitleInItsColour) {
    window.setFrameOrigin({200, 60});
    showAndWait();
    auto origin = serverOrigin();
    ASSERT_TRUE(origin);
    auto [left, top] = *origin;

    struct Case {
        const char* name;
        RGBAColour background, title;
    };
    for (const Case& c : {Case{"light", {0xf0 / 255.0, 0xf2 / 255.0, 0xf5 / 255.0}, {0x3b / 255.0, 0x4c / 255.0, 0x55 / 255.0}},
                          Case{"dark", {0x17 / 255.0, 0x17 / 255.0, 0x17 / 255.0}, {0xce / 255.0, 0xce / 255.0, 0xce / 255.0}}}) {
        SCOPED_TRACE(c.name);
        window.applyColours(c.background, c.title);
        evaluate(std::string("document.body.className = '") + c.name + "'; 0");
        Pixel background = pixelOf(c.background), title = pixelOf(c.title);
        // The header beside the title, and the page's margin below it.
        ASSERT_TRUE(spinUntil([&] { return screenPixel(left + 80, top + 5).distance(background) == 0; }))
            << screenPixel(left + 80, top + 5).r;
        ASSERT_TRUE(spinUntil([&] { return screenPixel(left + 4, top + 300).distance(background) == 0; }));
        // The title's strokes are drawn in the title colour: the pixel that
        // differs most from the background right of the middle of the strip
        // (the name, past the icon) is (close to) it.
        Pixel strongest = background;
        for (const Pixel& p : screenPixels(left + 234, top + 5, 60, 25))
            if (p.distance(background) > strongest.distance(background)) strongest = p;
        EXPECT_LE(strongest.distance(title), 48) << strongest.r << "," << strongest.g << "," << strongest.b;

        if (const char* dir = std::getenv("TRALIVO_SCREENSHOT_DIR")) {
            // Let the page paint what it has laid out before the picture.
            gint64 until = g_get_monotonic_time() + G_USEC_PER_SEC / 2;
            spinUntil([&] { return g_get_monotonic_time() > until; });
            std::string crop = "480x680+" + std::to_string(left) + "+" + std::to_string(top);
            testing::ChildProcess shot({"import", "-window", "root", "-crop", crop, "+repage",
                                        std::string(dir) + "/main-window-" + c.name + ".png"});
            shot.wait();
        }
    }
}

// A desktop with a window manager: minimising, and coming forward over
// another application's window that has the focus.
TEST_F(MainWindowTest, ComesToTheFrontFromBehindAndFromMinimised) {
    if (!std::getenv("TRALIVO_EXPECT_WINDOW_MANAGER")) GTEST_SKIP() << "runs in a session with a window manager";
    auto display = native::x11::openDisplay();
    ASSERT_TRUE(display);
    Display* d = display.get();
    auto active = [&] { return native::x11::windowProperty(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW"); };
    auto topmostClient = [&] {
        auto stack = native::x11::property32(d, DefaultRootWindow(d), native::x11::atom(d, "_NET_CLIENT_LIST_STACKING"),
                                             XA_WINDOW);
        return stack && !stack->empty() ? static_cast<unsigned long>(stack->back()) : 0ul;
    };

    window.setFrameOrigin({100, 60});
    showAndWait();
    unsigned long ours = window.xWindowForTesting();
    ASSERT_TRUE(spinUntil([&] { return active() == ours; }));

    testing::ChildProcess other({"xterm", "-geometry", "100x50+50+20", "-title", "other"});
    ASSERT_TRUE(spinUntil([&] {
        auto a = active();
        return a && *a != ours && topmostClient() == *a;
    })) << "the other window never became active";

    struct Case {
        const char* name;
        bool minimise;
    };
    for (const Case& c : {Case{"behind", false}, Case{"minimised", true}}) {
        SCOPED_TRACE(c.name);
        if (c.minimise) {
            auto origin = serverOrigin();
            ASSERT_TRUE(origin);
            int x = origin->first + static_cast<int>(GtkMainWindow::kMinimiseButtonX + GtkMainWindow::kButtonWidth / 2);
            int y = origin->second + static_cast<int>(MainWindow::kHeaderHeight / 2);
            testing::AsyncCommand click("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
            ASSERT_TRUE(spinUntil([&] { return click.done() && window.isHidden(); }));
        } else {
            ASSERT_EQ(testing::runShell("xdotool search --sync --name '^other$' windowactivate --sync"), 0);
            ASSERT_TRUE(spinUntil([&] { return active() != ours; }));
            EXPECT_FALSE(window.isHidden());  // behind, but on screen
        }
        window.bringToFront();
        ASSERT_TRUE(spinUntil([&] { return active() == ours && topmostClient() == ours; }));
        EXPECT_FALSE(window.isHidden());
    }
    EXPECT_EQ(delegate.willAppear, 1);  // it never left the screen for good
}

}  // namespace
}  // namespace tralivo
