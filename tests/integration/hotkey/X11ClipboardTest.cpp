/*
 * Runs X11Clipboard against a live X server. It reads another program's selection under every
 * target, writes those targets back and serves them to xclip, serves written text under the text
 * targets, and notifies observers of changes. It also moves large data in pieces, spends a single
 * time-out on a frozen owner, and reads the primary selection's text and owner process. TestOwner
 * plays another client on a display connection and thread of its own, answering selection requests
 * from a fixed map; xclip and raw Xlib calls play the other programs.
 */
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "platform/linux/x11clipboard/X11Clipboard.h"
#include "tests/integration/hotkey/XTestSupport.h"

namespace tralivo {
namespace {

using testing::run;
using testing::waitFor;

// Copies the characters into bytes, the form dataByType holds, so strings can be compared with it
// directly.
std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Another program on the display owning a selection with several targets
// (or, frozen, answering nothing; or listing its targets and then freezing).
class TestOwner {
public:
    enum class Mode { answering, frozen, listsThenFreezes };
    // The owner uses a display connection of its own and an unmapped 1x1 window; XSync makes sure
    // the server has recorded the ownership before the serving thread starts and the constructor
    // returns.
    TestOwner(Atom selectionAtom, std::map<std::string, std::string> targets, Mode mode = Mode::answering)
        : targets_(std::move(targets)), mode_(mode) {
        display_ = XOpenDisplay(nullptr);
        selection_ = selectionAtom;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(display_, selection_, window_, CurrentTime);
        XSync(display_, False);
        thread_ = std::thread([this] { serve(); });
    }
    // stop_ is set and the thread joined before the display is closed, because serve uses display_
    // until it sees stop_.
    ~TestOwner() {
        stop_ = true;
        thread_.join();
        XCloseDisplay(display_);
    }
    bool lostSelection() const { return lost_; }
    int requestsSeen() const { return requests_; }

private:
    // Polls with XPending and a 2 ms sleep instead of blocking in XNextEvent, so the loop notices
    // stop_ within a few milliseconds.
    void serve() {
        Atom targetsAtom = XInternAtom(display_, "TARGETS", False);
        while (!stop_) {
            if (!XPending(display_)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            XEvent e;
            XNextEvent(display_, &e);
            // SelectionClear arrives when another client takes the selection; lostSelection
            // reports it.
            if (e.type == SelectionClear) lost_ = true;
            if (e.type != SelectionRequest) continue;
            ++requests_;
            auto& r = e.xselectionrequest;
            // Requests are counted before this point, so a frozen owner still shows how many
            // requests reached it; listsThenFreezes answers only TARGETS.
            if (mode_ == Mode::frozen || (mode_ == Mode::listsThenFreezes && r.target != targetsAtom)) continue;
            XSelectionEvent reply{};
            reply.type = SelectionNotify;
            reply.requestor = r.requestor;
            reply.selection = r.selection;
            reply.target = r.target;
            reply.time = r.time;
            // A property of None tells the requestor the conversion was refused; only the branches
            // below set a real property.
            reply.property = None;
            if (r.target == targetsAtom) {
                // TARGETS answers with TARGETS itself followed by one atom per map entry; Xlib
                // takes format-32 data as an array of long, hence vector<long>.
                std::vector<long> atoms = {static_cast<long>(targetsAtom)};
                for (auto& [name, data] : targets_) atoms.push_back(XInternAtom(display_, name.c_str(), False));
                XChangeProperty(display_, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<unsigned char*>(atoms.data()), atoms.size());
                reply.property = r.property;
            } else {
                // The atom name is copied into the map lookup's key before XFree releases Xlib's
                // string.
                char* name = XGetAtomName(display_, r.target);
                auto it = targets_.find(name);
                XFree(name);
                if (it != targets_.end()) {
                    // Data goes in a single property of format 8, typed as the requested target,
                    // with no incremental transfer.
                    XChangeProperty(display_, r.requestor, r.property, r.target, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(it->second.data()), it->second.size());
                    reply.property = r.property;
                }
            }
            // With property None when the target was unknown, this reply is a refusal.
            XSendEvent(display_, r.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
            XFlush(display_);
        }
    }

    Display* display_;
    Window window_;
    Atom selection_;
    std::map<std::string, std::string> targets_;
    Mode mode_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> lost_{false};
    std::atomic<int> requests_{0};
};

Atom clipboardAtom() {
    // One connection is opened on first use and kept; atoms are global to the server, so the atom
    // it returns also names CLIPBOARD on TestOwner's and the clipboard's connections.
    static Display* d = XOpenDisplay(nullptr);
    return XInternAtom(d, "CLIPBOARD", False);
}

// Redirecting stderr puts xclip's error messages into the returned text, where tests compare them.
std::string xclipOut(const std::string& args) { return run("xclip -o -selection clipboard " + args + " 2>&1"); }

class X11ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        clipboard = native::X11Clipboard::create();
        ASSERT_TRUE(clipboard);
    }
    std::unique_ptr<native::X11Clipboard> clipboard;
};

TEST_F(X11ClipboardTest, ReadsEveryTargetAndWritesThemBackAsTheyWere) {
    const std::map<std::string, std::string> offered = {
        {"text/html", "<b>Grüße</b>"}, {"UTF8_STRING", "Grüße"}, {"application/x-custom", std::string("a\0b", 3)}};
    long before = clipboard->changeCount();
    std::vector<PasteboardItem> items;
    {
        TestOwner owner(clipboardAtom(), offered);
        EXPECT_GT(clipboard->changeCount(), before);
        items = clipboard->items();
        ASSERT_EQ(items.size(), 1u);
        for (auto& [name, data] : offered) EXPECT_EQ(items[0].dataByType[name], bytes(data)) << name;
        // Besides the three offered targets, the item carries kPasteboardTypeString holding the
        // UTF8_STRING text, which is why there is one entry more than offered.
        EXPECT_EQ(items[0].dataByType[kPasteboardTypeString], bytes("Grüße"));
        EXPECT_EQ(items[0].dataByType.size(), offered.size() + 1);

        long beforeWrite = clipboard->changeCount();
        ASSERT_TRUE(clipboard->writeItems(items));
        EXPECT_GT(clipboard->changeCount(), beforeWrite);  // our own change counts, at once
        EXPECT_TRUE(clipboard->isOwner());
        // Writing takes the selection away from the test owner, which then receives
        // SelectionClear.
        EXPECT_TRUE(waitFor([&] { return owner.lostSelection(); }));
    }
    // Served by us, with the other program gone: the same targets, the same bytes.
    std::string targets = xclipOut("-t TARGETS");
    EXPECT_NE(targets.find("text/html"), std::string::npos) << targets;
    EXPECT_NE(targets.find("UTF8_STRING"), std::string::npos) << targets;
    EXPECT_NE(targets.find("application/x-custom"), std::string::npos) << targets;
    // "UTF8_" is 5 characters, so this requires the first "STRING\n" in the list to be the tail of
    // "UTF8_STRING\n" rather than a STRING line of its own earlier in the output.
    EXPECT_EQ(targets.find("STRING\n"), targets.find("UTF8_STRING\n") + 5) << "no STRING added: " << targets;
    for (auto& [name, data] : offered) EXPECT_EQ(xclipOut("-t " + name), data) << name;
    // Reading our own served selection back yields exactly the items that were written.
    EXPECT_EQ(clipboard->items(), items);
}

TEST_F(X11ClipboardTest, TextWrittenIsServedUnderEveryTextTargetUntilAnotherProgramCopies) {
    ASSERT_TRUE(clipboard->setString("héllo ✓"));
    EXPECT_EQ(xclipOut(""), "héllo ✓");
    EXPECT_EQ(xclipOut("-t UTF8_STRING"), "héllo ✓");
    EXPECT_EQ(xclipOut("-t text/plain\\;charset=utf-8"), "héllo ✓");
    // The STRING target is ISO Latin-1: é becomes the single byte E9, and ✓, which Latin-1 lacks,
    // becomes '?'.
    EXPECT_EQ(xclipOut("-t STRING"), "h\xE9llo ?");  // ISO Latin-1
    // With no image/png target, xclip prints its error, which reaches the result through the
    // stderr redirect.
    EXPECT_EQ(xclipOut("-t image/png"), "Error: target image/png not available\n");

    long before = clipboard->changeCount();
    run("printf 'from xclip' | xclip -i -selection clipboard >/dev/null 2>&1");
    // xclip takes the selection from a background child, so ownership passes some time after run
    // returns.
    EXPECT_TRUE(waitFor([&] { return !clipboard->isOwner(); }));
    EXPECT_GT(clipboard->changeCount(), before);
    auto items = clipboard->items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].dataByType[kPasteboardTypeString], bytes("from xclip"));

    clipboard->clearContents();  // also ends xclip's ownership
    EXPECT_TRUE(clipboard->items().empty());
    // With no owner left, xclip's output begins with its error message.
    EXPECT_EQ(xclipOut("").find("Error"), 0u);
}

TEST_F(X11ClipboardTest, ObserversAreToldOfEveryChangeUntilTheyStop) {
    std::atomic<int> told{0};
    auto id = clipboard->observeChanges([&] { ++told; });
    long before = clipboard->changeCount();
    run("printf one | xclip -i -selection clipboard >/dev/null 2>&1");
    ASSERT_TRUE(waitFor([&] { return told > 0; }));
    EXPECT_GT(clipboard->changeCount(), before);
    int toldBeforeOurs = told;
    ASSERT_TRUE(clipboard->setString("ours"));
    // Our own setString notifies observers too, though not necessarily before it returns, hence
    // the wait.
    EXPECT_TRUE(waitFor([&] { return told > toldBeforeOurs; }));  // our own change too

    clipboard->stopObservingChanges(id);
    int toldAtStop = told;
    long beforeLast = clipboard->changeCount();
    run("printf two | xclip -i -selection clipboard >/dev/null 2>&1");
    // Waiting for the count shows the change was seen, so an unchanged told means the stopped
    // observer was not called, not merely not called yet.
    ASSERT_TRUE(waitFor([&] { return clipboard->changeCount() > beforeLast; }));
    EXPECT_EQ(told, toldAtStop);
    clipboard->clearContents();
}

TEST_F(X11ClipboardTest, LargeDataTravelsInPiecesBothWays) {
    // Just over 3 MiB, cycling through a to z, so a piece lost, repeated or misplaced changes the
    // bytes compared.
    std::string big(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    // The file goes to TRALIVO_SESSION_DIR when that is set, otherwise to /tmp.
    std::string path = std::string(std::getenv("TRALIVO_SESSION_DIR") ? std::getenv("TRALIVO_SESSION_DIR") : "/tmp") +
                       "/big.txt";
    std::ofstream(path, std::ios::binary) << big;

    long before = clipboard->changeCount();
    run("xclip -i -selection clipboard -t UTF8_STRING " + path + " >/dev/null 2>&1");
    // xclip takes the selection from a background child once it has read the file.
    ASSERT_TRUE(waitFor([&] { return clipboard->changeCount() > before && !clipboard->isOwner(); }));
    auto items = clipboard->items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].dataByType["UTF8_STRING"].size(), big.size());
    // Compared with == inside EXPECT_TRUE, so a mismatch does not print megabytes of data.
    EXPECT_TRUE(items[0].dataByType["UTF8_STRING"] == bytes(big));

    // The extra "!" makes this differ from what xclip served, so a match below can only come from
    // our own copy.
    ASSERT_TRUE(clipboard->setString(big + "!"));
    EXPECT_TRUE(xclipOut("-t UTF8_STRING") == big + "!");
    // Our own reading side takes it in pieces from our own serving side.
    auto ours = clipboard->items();
    ASSERT_EQ(ours.size(), 1u);
    EXPECT_TRUE(ours[0].dataByType[kPasteboardTypeString] == bytes(big + "!"));
    unlink(path.c_str());
}

TEST_F(X11ClipboardTest, FrozenOwnerCostsOneTimeout) {
    const auto timeout = std::chrono::milliseconds(400);
    // Replaces the fixture's clipboard with one using a 0.4 s time-out; the old one is destroyed
    // on assignment.
    clipboard = native::X11Clipboard::create({seconds(0.4)});
    for (auto mode : {TestOwner::Mode::frozen, TestOwner::Mode::listsThenFreezes}) {
        // Three targets: asking each in turn would cost three time-outs.
        TestOwner frozen(clipboardAtom(), {{"UTF8_STRING", "x"}, {"text/html", "y"}, {"text/rtf", "z"}}, mode);
        auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(clipboard->items().empty());
        auto spent = std::chrono::steady_clock::now() - start;
        // The list of targets when it answers nothing; the list and the first
        // target when it stops after the list.
        EXPECT_EQ(frozen.requestsSeen(), mode == TestOwner::Mode::frozen ? 1 : 2);
        // Under two time-outs, 800 ms, while asking each of the three targets in turn would take
        // 1200 ms.
        EXPECT_LT(spent, 2 * timeout);
    }
    // And a later owner is read normally.
    ASSERT_TRUE(clipboard->setString("after"));
    EXPECT_EQ(clipboard->items().at(0).dataByType[kPasteboardTypeString], bytes("after"));
}

TEST_F(X11ClipboardTest, PrimaryTextCountAndOwnerProcess) {
    PrimarySelection& primary = clipboard->primarySelection();
    long before = primary.changeCount();
    run("printf 'selected words' | xclip -i -selection primary >/dev/null 2>&1");
    // xclip takes the selection from a background child, maybe after it returned.
    EXPECT_TRUE(waitFor([&] { return primary.changeCount() > before; }));
    EXPECT_TRUE(waitFor([&] { return primary.text() == "selected words"; }));
    EXPECT_EQ(primary.ownerPid(), std::nullopt);  // xclip names no process

    // A client whose top-level window carries its pid and whose hidden window
    // owns the selection.
    Display* app = XOpenDisplay(nullptr);
    Window top = XCreateSimpleWindow(app, DefaultRootWindow(app), 0, 0, 50, 50, 0, 0, 0);
    // 4242 is an arbitrary value; it is stored only on the top-level window, while a different
    // window of the same client owns the selection.
    long pid = 4242;
    // Format-32 properties are passed as long values, hence a long pid and a count of 1.
    XChangeProperty(app, top, XInternAtom(app, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    XMapWindow(app, top);
    Window hidden = XCreateSimpleWindow(app, DefaultRootWindow(app), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(app, XA_PRIMARY, hidden, CurrentTime);
    XSync(app, False);
    EXPECT_EQ(primary.ownerPid(), 4242);
    // Giving up ownership leaves PRIMARY with no owner, so both the pid and the text become empty.
    XSetSelectionOwner(app, XA_PRIMARY, None, CurrentTime);
    XSync(app, False);
    EXPECT_EQ(primary.ownerPid(), std::nullopt);
    EXPECT_EQ(primary.text(), std::nullopt);
    XCloseDisplay(app);
}

}  // namespace
}  // namespace tralivo
