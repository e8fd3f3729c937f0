/*
 * Helpers for the agent's GTK windows. Positions are converted between the core's global points
 * and GDK window coordinates through the X11 screen layout and GDK's scale factor. Cairo helpers
 * draw rounded paths and clear surfaces, and where no compositor runs, windows are cut to a
 * painted mask instead of relying on transparency. The file chooser keeps its completion as object
 * data on the dialog, calls it at most once and then drops the dialog. WorkspaceSwitchWatch
 * filters property events on the root window, and the theme check reads GTK's settings.
 */
#include "platform/linux/gtk/GtkDesktop.h"

#include "base/Ascii.h"
#include "platform/linux/x11input/X11Screens.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

namespace tralivo::native {

namespace {

// The monitors as the rest of the agent sees them, read from GDK's own
// connection: the one conversion between global points and X pixels.
ScreenLayout currentLayout() {
    GdkDisplay* display = gdk_display_get_default();
    // A display that is not X11 gives an empty layout.
    if (!display || !GDK_IS_X11_DISPLAY(display)) return {};
    return screenLayoutOf(GDK_DISPLAY_XDISPLAY(display));
}

}  // namespace

bool initializeToolkit() { return gtk_init_check(nullptr, nullptr); }

int deviceScale() {
    GdkWindow* root = gdk_get_default_root_window();
    // The root window's scale, at least 1, so the divisions below never divide by zero.
    return root ? std::max(1, gdk_window_get_scale_factor(root)) : 1;
}

GdkPosition gdkPositionFromGlobal(Point p) {
    double scale = deviceScale();
    Point x11 = currentLayout().toX11(p);
    // Example: at scale 2, X pixel (1000, 401) becomes GDK (500, 201), since lround takes 200.5 to
    // 201.
    return GdkPosition{static_cast<int>(std::lround(x11.x / scale)), static_cast<int>(std::lround(x11.y / scale))};
}

Point globalFromGdkPosition(GdkPosition position) {
    double scale = deviceScale();
    // The inverse: GDK units are multiplied by the scale back into X pixels before the layout maps
    // them to a global point.
    return currentLayout().toGlobalPoint(Point{position.x * scale, position.y * scale});
}

void roundedRectPath(void* cairo, double x, double y, double w, double h, double r) {
    auto* cr = static_cast<cairo_t*>(cairo);
    // The radius is clamped to half the shorter side so the arcs meet. For example, w 60, h 30 and
    // r 16 give r 15.
    r = std::min(r, std::min(w, h) / 2);
    // A new sub-path avoids a line from any current point. The arcs run clockwise on cairo's
    // y-down axes: top-right, bottom-right, bottom-left, then top-left.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void makeTransparent(GtkWidget* window) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    // The RGBA visual is used only when the screen offers one; otherwise the window keeps its
    // default visual.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
    // With the app-paintable flag set, GTK does not paint the theme background under the draw
    // handler.
    gtk_widget_set_app_paintable(window, TRUE);
}

void clearToTransparent(void* cairo) {
    auto* cr = static_cast<cairo_t*>(cairo);
    cairo_save(cr);
    // SOURCE replaces pixels, alpha included; with the default OVER operator, painting with alpha
    // 0 would leave them unchanged. save and restore keep the operator change local.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
}

void cutToShape(GtkWidget* window, int width, int height, const std::function<void(void* cairo)>& fillShape) {
    if (gdk_screen_is_composited(gtk_widget_get_screen(window))) {
        // With a compositor, transparency hides the corners, so any shape set earlier is cleared.
        gtk_widget_shape_combine_region(window, nullptr);
        return;
    }
    // A one-bit alpha mask: every pixel that fillShape paints becomes part of the window's input
    // and output region.
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A1, width, height);
    cairo_t* cr = cairo_create(mask);
    fillShape(cr);
    cairo_destroy(cr);
    cairo_region_t* region = gdk_cairo_region_create_from_surface(mask);
    gtk_widget_shape_combine_region(window, region);
    cairo_region_destroy(region);
    cairo_surface_destroy(mask);
}

void cutToRoundedRect(GtkWidget* window, double x, double y, double w, double h, double radius) {
    // One pixel beyond the rounded-up right and bottom edges. For example, x 0 and w 170 give a
    // mask 171 wide.
    int width = static_cast<int>(std::ceil(x + w)) + 1;
    int height = static_cast<int>(std::ceil(y + h)) + 1;
    cutToShape(window, width, height, [&](void* cr) {
        roundedRectPath(cr, x, y, w, h, radius);
        cairo_fill(static_cast<cairo_t*>(cr));
    });
}

void runFileChooser(GtkWidget* parent, bool allowsMultipleSelection,
                    std::function<void(std::optional<std::vector<std::string>>)> completion) {
    using FilesCompletion = std::function<void(std::optional<std::vector<std::string>>)>;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(nullptr, GTK_WINDOW(parent),
                                                               GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), allowsMultipleSelection);
    // The completion lives on the heap and is owned by the dialog as object data, freed through
    // the destroy notify when the dialog is finalised.
    auto* pending = new FilesCompletion(std::move(completion));
    g_object_set_data_full(G_OBJECT(dialog), "completion", pending,
                           [](gpointer p) { delete static_cast<FilesCompletion*>(p); });
    // The unary + turns the capture-less lambda into a plain function pointer for G_CALLBACK.
    auto onResponse = +[](GtkNativeDialog* dialog, gint response, gpointer data) {
        auto* completion = static_cast<FilesCompletion*>(data);
        std::optional<std::vector<std::string>> files;
        if (response == GTK_RESPONSE_ACCEPT) {
            files.emplace();
            GSList* uris = gtk_file_chooser_get_uris(GTK_FILE_CHOOSER(dialog));
            // Each URI is copied into a std::string before the list and its strings are freed.
            for (GSList* l = uris; l; l = l->next) files->push_back(static_cast<const char*>(l->data));
            g_slist_free_full(uris, g_free);
        }
        if (*completion) (*completion)(std::move(files));
        *completion = nullptr;
        // Drops the reference from gtk_file_chooser_native_new. When that is the last one, the
        // completion stored on the dialog is freed with it.
        g_object_unref(dialog);
    };
    g_signal_connect(dialog, "response", G_CALLBACK(onResponse), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

struct WorkspaceSwitchWatch::Impl {
    std::function<void()> changed;
    GdkWindow* root = nullptr;
    Atom currentDesktop = None;

    static GdkFilterReturn filter(GdkXEvent* raw, GdkEvent*, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        auto* event = static_cast<XEvent*>(raw);
        if (event->type == PropertyNotify && event->xproperty.atom == impl->currentDesktop && impl->changed)
            impl->changed();
        // Every root-window X event passes through this filter; returning CONTINUE lets GDK handle
        // each one as usual.
        return GDK_FILTER_CONTINUE;
    }
};

WorkspaceSwitchWatch::WorkspaceSwitchWatch(std::function<void()> changed) : impl_(std::make_unique<Impl>()) {
    impl_->changed = std::move(changed);
    GdkDisplay* display = gdk_display_get_default();
    // Off X11, root stays null: nothing is watched, and the destructor skips removing the filter.
    if (!display || !GDK_IS_X11_DISPLAY(display)) return;
    impl_->root = gdk_get_default_root_window();
    impl_->currentDesktop = gdk_x11_get_xatom_by_name_for_display(display, "_NET_CURRENT_DESKTOP");
    // Adds property-change events to the root window's current mask without dropping the bits
    // already set.
    gdk_window_set_events(impl_->root,
                          static_cast<GdkEventMask>(gdk_window_get_events(impl_->root) | GDK_PROPERTY_CHANGE_MASK));
    gdk_window_add_filter(impl_->root, Impl::filter, impl_.get());
}

WorkspaceSwitchWatch::~WorkspaceSwitchWatch() {
    if (impl_->root) gdk_window_remove_filter(impl_->root, Impl::filter, impl_.get());
}


bool gtkThemePrefersDark() {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return false;
    gboolean dark = FALSE;
    gchar* theme = nullptr;
    // g_object_get hands back its own copy of the theme name string, which is freed once it has
    // been lowercased.
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme, nullptr);
    std::string name = asciiLowercase(theme ? theme : "");
    g_free(theme);
    // The name test is case-insensitive, since the name was lowercased: any theme name containing
    // "dark" counts.
    return dark || name.find("dark") != std::string::npos;
}

}  // namespace tralivo::native
