/*
 * Checks that the X11 key synthesizer delivers key chords to a window with input focus, in the
 * order the X server reports them. KeyWindow opens its own display connection, maps a small
 * window, waits until the server reports it mapped, focuses it, and then turns its key presses and
 * releases into short strings until a chosen key is released. The test posts a copy chord, a
 * terminal paste chord and a raw key with two modifiers. It then compares the recorded sequences,
 * including the Control and Shift masks seen on each event.
 */
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <string>
#include <vector>

#include "common/hotkey/KeyChords.h"
#include "platform/linux/x11keys/X11KeySynthesizer.h"
#include "tests/integration/hotkey/XTestSupport.h"

namespace tralivo {
namespace {

// A focused window of our own that records the key events it gets.
class KeyWindow {
public:
    KeyWindow() {
        display = XOpenDisplay(nullptr);
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 100, 100, 0, 0, 0);
        XSelectInput(display, window, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
        XMapWindow(display, window);
        XEvent e;
        // Focus can only be given to a viewable window, so events are read and dropped until
        // MapNotify confirms the map.
        do XNextEvent(display, &e);
        while (e.type != MapNotify);
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
    }
    ~KeyWindow() { XCloseDisplay(display); }

    // "+Control_L", "-c/Control" (release of c while Control is held)…
    std::vector<std::string> eventsUntilReleaseOf(KeySym last) {
        std::vector<std::string> out;
        testing::waitFor([&] {
            while (XPending(display)) {
                XEvent e;
                XNextEvent(display, &e);
                if (e.type != KeyPress && e.type != KeyRelease) continue;
                // Index 0 takes the unshifted keysym, so a v pressed with Shift held is still
                // reported as "v" and Shift shows only as /S.
                KeySym sym = XLookupKeysym(&e.xkey, 0);
                std::string text = (e.type == KeyPress ? "+" : "-") + std::string(XKeysymToString(sym));
                // The state holds the modifiers in force before this event, which is why the
                // Control_L press has no /C but its release does.
                if (e.xkey.state & ControlMask) text += "/C";
                if (e.xkey.state & ShiftMask) text += "/S";
                out.push_back(text);
                if (e.type == KeyRelease && sym == last) return true;
            }
            return false;
        });
        return out;
    }

    Display* display;
    Window window;
};

TEST(X11KeySynthesizer, ChordsReachTheFocusedWindowModifiersFirstAndLast) {
    KeyWindow target;
    auto keys = native::X11KeySynthesizer::create();
    ASSERT_TRUE(keys);

    ASSERT_TRUE(postChord(*keys, copyChord(TargetApplicationKind::ordinary)));
    EXPECT_EQ(target.eventsUntilReleaseOf(XK_Control_L),
              (std::vector<std::string>{"+Control_L", "+c/C", "-c/C", "-Control_L/C"}));

    ASSERT_TRUE(postChord(*keys, pasteChord(TargetApplicationKind::terminalEmulator)));
    EXPECT_EQ(target.eventsUntilReleaseOf(XK_Control_L),
              (std::vector<std::string>{"+Control_L", "+Shift_L/C", "+v/C/S", "-v/C/S", "-Shift_L/C/S",
                                        "-Control_L/C"}));

    // The expected events show both modifiers pressed before the key and released after it, in
    // reverse order.
    ASSERT_TRUE(keys->postKeyPress(17, kModifierCommand | kModifierOption));
    EXPECT_EQ(target.eventsUntilReleaseOf(XK_Super_L),
              (std::vector<std::string>{"+Super_L", "+Alt_L", "+t", "-t", "-Alt_L", "-Super_L"}));

    EXPECT_FALSE(keys->postKeyPress(63, 0));  // fn has no X key
}

}  // namespace
}  // namespace tralivo
