// The desktop's light or dark preference: from a settings portal of our own
// on the session bus, and from GTK's settings where there is none.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <atomic>
#include <memory>

#include "platform/linux/gtk/PortalAppearance.h"
#include "tests/integration/Waiting.h"
#include "tests/integration/mainapp/FakeBusService.h"

namespace tralivo {
namespace {

using testing::spinUntil;

// Introspection data for the fake portal: both read methods take a namespace and a key and return
// one variant, and the change signal carries the namespace, key and new value.
constexpr const char* kSettingsXml = R"(<node><interface name="org.freedesktop.portal.Settings">
  <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
</interface></node>)";

// The settings portal as xdg-desktop-portal serves it, holding only the
// colour scheme; an older one knows only Read (its value wrapped once more).
class FakeSettingsPortal {
public:
    // A portal built with readOneKnown false rejects every ReadOne with UnknownMethod, so the
    // client has to fall back to Read to learn the scheme.
    FakeSettingsPortal(guint32 scheme, bool readOneKnown) : scheme_(scheme), readOneKnown_(readOneKnown) {}

    bool ready() const { return service_.ready(); }

    // The new scheme is stored before the signal goes out, so a Read made in answer to the signal
    // already returns the new value.
    void change(guint32 scheme) {
        scheme_ = scheme;
        service_.emitSignal("SettingChanged",
                            g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                          g_variant_new_uint32(scheme)));
    }

private:
    // Runs on the bus service's thread. Checks come in this order: a rejected ReadOne, then any
    // namespace or key other than the colour scheme (NotFound), and only then the value itself.
    void answer(GDBusMethodInvocation* invocation, const std::string& method, GVariant* parameters) {
        const char* ns = nullptr;
        const char* key = nullptr;
        g_variant_get(parameters, "(&s&s)", &ns, &key);
        if (method == "ReadOne" && !readOneKnown_) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                       "No such method");
            return;
        }
        if (std::string(ns) != "org.freedesktop.appearance" || std::string(key) != "color-scheme") {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                                       "Requested setting not found");
            return;
        }
        GVariant* value = g_variant_new_uint32(scheme_);
        // Read nests one more variant. For scheme 1, ReadOne replies (<uint32 1>) and Read replies
        // (<<uint32 1>>), so the client must unwrap twice for the older method.
        if (method == "Read") value = g_variant_new_variant(value);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    }

    // Atomic because change() writes it on the test's thread while answer() reads it on the
    // service's thread.
    std::atomic<guint32> scheme_;
    bool readOneKnown_;
    // Declared last, so it is built after scheme_ and readOneKnown_, which answer() may read as
    // soon as the service thread starts. It is also destroyed first, so that thread has stopped
    // before those fields go.
    testing::FakeBusService service_{"org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                     kSettingsXml, [this](GDBusMethodInvocation* i, const std::string& m,
                                                          GVariant* p) { answer(i, m, p); }};
};

class AppearanceTest : public ::testing::Test {
protected:
    // gtk_init_check fails when there is no display; a failed assertion here fails the whole suite
    // before any test runs.
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

    // Each test starts and ends with the light Adwaita theme and no dark preference, so one test's
    // GTK settings cannot carry over into the next.
    AppearanceTest() { setGtk(false, "Adwaita"); }
    ~AppearanceTest() override { setGtk(false, "Adwaita"); }

    static void setGtk(bool preferDark, const char* theme) {
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", preferDark, "gtk-theme-name",
                     theme, nullptr);
    }

    // Counts the observer's calls.
    void observe(native::PortalAppearance& appearance) { appearance.observeChanges([this] { ++changes; }); }

    int changes = 0;
};

// Runs once with ReadOne and once with Read only. The scheme values trace as follows: 1 is
// expected dark, 2 light, and 0 leaves the decision to GTK, where the Adwaita-dark theme is dark
// and Adwaita is light.
TEST_F(AppearanceTest, FollowsThePortalsColourSchemeAndItsChanges) {
    for (bool readOneKnown : {true, false}) {
        SCOPED_TRACE(readOneKnown ? "ReadOne" : "Read only");
        FakeSettingsPortal portal(1, readOneKnown);
        ASSERT_TRUE(portal.ready());
        native::PortalAppearance appearance;
        observe(appearance);
        EXPECT_TRUE(appearance.isDarkMode());

        int before = changes;
        portal.change(2);
        // spinUntil turns this thread's main loop, which is where the portal's signal reaches the
        // observer.
        ASSERT_TRUE(spinUntil([&] { return changes > before; }));
        EXPECT_FALSE(appearance.isDarkMode());

        // No preference of the portal's own: the GTK theme decides.
        setGtk(false, "Adwaita-dark");
        before = changes;
        portal.change(0);
        ASSERT_TRUE(spinUntil([&] { return changes > before; }));
        EXPECT_TRUE(appearance.isDarkMode());
        setGtk(false, "Adwaita");
        EXPECT_FALSE(appearance.isDarkMode());
    }
}

// No portal owns the name at first. The cases show that the dark preference flag wins over a light
// theme, that an Adwaita-dark theme is dark on its own, and that HighContrast counts as light.
TEST_F(AppearanceTest, WithoutAPortalFollowsGtkAndThenAPortalThatStartsLater) {
    native::PortalAppearance appearance;
    observe(appearance);
    EXPECT_FALSE(appearance.isDarkMode());

    struct Case {
        bool preferDark;
        const char* theme;
        bool dark;
    };
    for (const Case& c : {Case{true, "Adwaita", true}, Case{false, "Adwaita", false}, Case{false, "Adwaita-dark", true},
                          Case{false, "HighContrast", false}}) {
        SCOPED_TRACE(c.theme);
        int before = changes;
        setGtk(c.preferDark, c.theme);
        // Checked with no spinning: the observer must already have run by the time g_object_set
        // returns.
        EXPECT_GT(changes, before);
        EXPECT_EQ(appearance.isDarkMode(), c.dark);
    }

    // The portal appears only after PortalAppearance was built. Its first value is 2, and the
    // change to 1 must still reach the observer.
    FakeSettingsPortal portal(2, true);
    ASSERT_TRUE(portal.ready());
    int before = changes;
    portal.change(1);
    ASSERT_TRUE(spinUntil([&] { return changes > before; }));
    EXPECT_TRUE(appearance.isDarkMode());
}

}  // namespace
}  // namespace tralivo
