/*
 * Builds the main window on GTK 3: an undecorated, fixed-size toplevel whose vertical box holds a
 * custom header (an optional icon, a title and two hand-drawn round buttons laid over it) above
 * the web view. Impl holds the widgets and the state its signal handlers share: the position asked
 * for against the position the window system reports, so only moves nobody asked for reach the
 * delegate as windowDidMove, and an appearing flag set by bringToFront so the next map event calls
 * windowDidAppear. Colours go through one CSS provider that applyColourStyle rebuilds. The frame's
 * origin is topLeft with the scaled height subtracted from y, and setFrameOrigin adds it back.
 */
#include "platform/linux/gtk/GtkMainWindow.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/linux/core/GLibPtr.h"
#include "platform/linux/gtk/GtkDesktop.h"
#include "platform/linux/gtk/GtkWebView.h"

namespace tralivo::native {

namespace {

// Each channel is clamped to 0..1, scaled to 0..255 and rounded; alpha is dropped. The default
// background 0xf0/255, 0xf2/255, 0xf5/255 comes out as "#f0f2f5".
std::string cssColour(const RGBAColour& c) {
    auto channel = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    char text[32];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", channel(c.red), channel(c.green), channel(c.blue));
    return text;
}

// The colour's own alpha is multiplied by the given one, so titleColour (alpha 1) with 0.14 paints
// at 14% opacity.
void setSource(cairo_t* cr, const RGBAColour& c, double alpha) {
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha * alpha);
}

// The header's image at the screen's scale: the "@2x" file where the screen
// doubles pixels and one exists.
GtkWidget* headerImage(const std::filesystem::path& file, int scale) {
    std::filesystem::path chosen = file;
    if (scale > 1) {
        std::filesystem::path doubled = file.parent_path() / (file.stem().string() + "@2x" + file.extension().string());
        std::error_code error;
        if (std::filesystem::is_regular_file(doubled, error)) chosen = doubled;
    }
    GError* error = nullptr;
    // Loaded at 16 device pixels per scale step (32×32 at scale 2); the surface carries the scale,
    // so the image still takes 16 logical pixels.
    int size = 16 * scale;
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_file_at_size(chosen.c_str(), size, size, &error));
    // On a load failure the header simply gets no image: buildHeader skips a null result.
    if (logGError("main window: no header image " + chosen.string(), error) || !pixbuf) return nullptr;
    cairo_surface_t* surface = gdk_cairo_surface_create_from_pixbuf(pixbuf.get(), scale, nullptr);
    GtkWidget* image = gtk_image_new_from_surface(surface);
    cairo_surface_destroy(surface);
    gtk_widget_set_size_request(image, 16, 16);
    return image;
}

// Strips the theme's minimum size, padding, border and background so a button can be as small as
// its size request and onButtonDraw alone decides its look.
constexpr const char* kButtonCss =
    ".tralivo-window-button { min-width: 0; min-height: 0; padding: 0; margin: 0; border: none;"
    " border-radius: 0; box-shadow: none; background: none; outline: none; }";

}  // namespace

// Widgets and state shared by the constructor and the static signal handlers, which receive this
// Impl as their user data.
struct GtkMainWindow::Impl {
    MainWindowDelegate* delegate = nullptr;
    GtkWidget* window = nullptr;  // owned: destroyed with this object
    GtkWidget* header = nullptr;
    GtkWidget* title = nullptr;
    GtkWidget* closeButton = nullptr;
    GtkWidget* minimiseButton = nullptr;
    GtkWebView web;
    // One provider, attached to the window, the header and the title; reloading it restyles all
    // three at once.
    GObjectPtr<GtkCssProvider> colours{gtk_css_provider_new()};
    RGBAColour background{0xf0 / 255.0, 0xf2 / 255.0, 0xf5 / 255.0, 1};
    RGBAColour titleColour{0x3b / 255.0, 0x4c / 255.0, 0x55 / 255.0, 1};
    Size size;
    // Where the window is (global top-left): the last position asked for,
    // until the window system reports where it put the window.
    Point topLeft{0, 0};
    // The window's position as last reported, and a move asked for whose
    // report is still to come (GDK coordinates).
    std::optional<GdkPosition> reported;
    // Left empty when the target equals the last report, because onConfigure ignores unchanged
    // positions and would never clear it; a stale value would make a later user move to that spot
    // look requested.
    std::optional<GdkPosition> requested;
    // windowDidMove is reported only while mapped, so configure events of a hidden window stay
    // silent.
    bool mapped = false;
    bool appearing = false;  // shown, windowDidAppear still to come
    // Minimised, as the window system last said, or not since we asked it
    // to show the window again.
    bool iconified = false;

    // The buttons are queued for redraw because onButtonDraw reads titleColour directly rather
    // than through CSS.
    void applyColourStyle() {
        std::string css = "window.tralivo-main, .tralivo-header { background-color: " + cssColour(background) +
                          "; }\n.tralivo-title { color: " + cssColour(titleColour) +
                          "; font-family: Roboto, sans-serif; font-size: 14px; }";
        gtk_css_provider_load_from_data(colours.get(), css.c_str(), -1, nullptr);
        web.setBackgroundColour(background);
        if (closeButton) gtk_widget_queue_draw(closeButton);
        if (minimiseButton) gtk_widget_queue_draw(minimiseButton);
    }

    void moveTo(GdkPosition at) {
        bool same = reported && reported->x == at.x && reported->y == at.y;
        requested = same ? std::nullopt : std::optional<GdkPosition>(at);
        gtk_window_move(GTK_WINDOW(window), at.x, at.y);
    }

    // A round button in the header's colours: a ring with its sign (a cross
    // or a bar), filled when the pointer is over it.
    static gboolean onButtonDraw(GtkWidget* button, cairo_t* cr, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        bool isClose = button == impl->closeButton;
        GtkStateFlags state = gtk_widget_get_state_flags(button);
        bool hover = state & (GTK_STATE_FLAG_PRELIGHT | GTK_STATE_FLAG_ACTIVE);
        double w = gtk_widget_get_allocated_width(button);
        double h = gtk_widget_get_allocated_height(button);
        double cx = w / 2, cy = h / 2, r = std::min(w, h) / 2 - 0.5;

        cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
        if (hover && isClose) {
            cairo_set_source_rgb(cr, 0xe5 / 255.0, 0x48 / 255.0, 0x4d / 255.0);
        } else {
            setSource(cr, impl->titleColour, hover ? 0.28 : 0.14);
        }
        cairo_fill(cr);

        double arm = r * 0.45;
        cairo_set_line_width(cr, 1.3);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        if (hover && isClose)
            cairo_set_source_rgb(cr, 1, 1, 1);
        else
            setSource(cr, impl->titleColour, hover ? 0.95 : 0.7);
        if (isClose) {
            cairo_move_to(cr, cx - arm, cy - arm);
            cairo_line_to(cr, cx + arm, cy + arm);
            cairo_move_to(cr, cx + arm, cy - arm);
            cairo_line_to(cr, cx - arm, cy + arm);
        } else {
            cairo_move_to(cr, cx - arm, cy);
            cairo_line_to(cr, cx + arm, cy);
        }
        cairo_stroke(cr);
        return TRUE;
    }

    // Hiding, not destroying, so bringToFront can show the same window again.
    static void onClose(GtkButton*, gpointer data) { gtk_widget_hide(static_cast<Impl*>(data)->window); }
    static void onMinimise(GtkButton*, gpointer data) { gtk_window_iconify(GTK_WINDOW(static_cast<Impl*>(data)->window)); }

    // The desktop's own close (Alt+F4, a task list) hides the window too.
    static gboolean onDelete(GtkWidget* widget, GdkEvent*, gpointer) {
        gtk_widget_hide(widget);
        return TRUE;
    }

    // Dragging the header moves the window (the window manager does it where
    // one runs, GDK otherwise).
    static gboolean onHeaderPress(GtkWidget*, GdkEventButton* event, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        // Only a single primary press starts a drag; double and triple presses arrive with other
        // event types and fall through.
        if (event->button != GDK_BUTTON_PRIMARY || event->type != GDK_BUTTON_PRESS) return FALSE;
        // begin_move_drag needs root coordinates, not the header-relative ones.
        gtk_window_begin_move_drag(GTK_WINDOW(impl->window), static_cast<gint>(event->button),
                                   static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
        return TRUE;
    }

    // A position the window system reports that nobody here asked for is a
    // move by the user (or by the window manager on the user's behalf).
    static gboolean onConfigure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        GdkPosition at{event->x, event->y};
        bool changed = !impl->reported || impl->reported->x != at.x || impl->reported->y != at.y;
        impl->reported = at;
        if (!changed) return FALSE;
        impl->topLeft = globalFromGdkPosition(at);
        if (impl->requested && impl->requested->x == at.x && impl->requested->y == at.y) {
            impl->requested.reset();  // the move asked for
            return FALSE;
        }
        if (impl->mapped && impl->delegate) impl->delegate->windowDidMove();
        return FALSE;
    }

    // appearing is set only by bringToFront for a hidden window, so windowDidAppear comes once per
    // show and only after the window is mapped.
    static gboolean onMap(GtkWidget*, GdkEvent*, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        impl->mapped = true;
        if (impl->appearing) {
            impl->appearing = false;
            if (impl->delegate) impl->delegate->windowDidAppear();
        }
        return FALSE;
    }

    // The flag changes only when this event flips the iconified bit; other state changes leave it
    // alone.
    static gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
        if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED)
            static_cast<Impl*>(data)->iconified = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
        return FALSE;
    }

    static gboolean onUnmap(GtkWidget*, GdkEvent*, gpointer data) {
        static_cast<Impl*>(data)->mapped = false;
        return FALSE;
    }

    // The button can't take focus, by keyboard or click. Its height is the header height less
    // kButtonY above and below, with a top margin of kButtonY, so it sits centred in the header;
    // START alignment lets the caller place it with a start margin.
    GtkWidget* makeButton(const char* name) {
        GtkWidget* button = gtk_button_new();
        gtk_widget_set_name(button, name);
        gtk_widget_set_can_focus(button, FALSE);
        gtk_widget_set_focus_on_click(button, FALSE);
        gtk_style_context_add_class(gtk_widget_get_style_context(button), "tralivo-window-button");
        gtk_widget_set_size_request(button, static_cast<int>(kButtonWidth),
                                    static_cast<int>(kHeaderHeight - 2 * kButtonY));
        gtk_widget_set_halign(button, GTK_ALIGN_START);
        gtk_widget_set_valign(button, GTK_ALIGN_START);
        gtk_widget_set_margin_top(button, static_cast<int>(kButtonY));
        AtkObject* accessible = gtk_widget_get_accessible(button);
        // Screen readers get the same name as the widget, "Close" or "Minimise".
        if (accessible) atk_object_set_name(accessible, name);
        g_signal_connect(button, "draw", G_CALLBACK(onButtonDraw), this);
        return button;
    }

    // The buttons float in an overlay at fixed x offsets, so the icon-and-title row stays centred
    // over the full width. Requires window to hold its column box already: both the colour
    // provider and the final pack_start use it.
    void buildHeader(const std::optional<std::filesystem::path>& icon) {
        GtkWidget* overlay = gtk_overlay_new();
        gtk_widget_set_size_request(overlay, -1, static_cast<int>(kHeaderHeight));

        header = gtk_event_box_new();
        gtk_style_context_add_class(gtk_widget_get_style_context(header), "tralivo-header");
        gtk_widget_add_events(header, GDK_BUTTON_PRESS_MASK);
        g_signal_connect(header, "button-press-event", G_CALLBACK(onHeaderPress), this);

        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
        gtk_widget_set_halign(row, GTK_ALIGN_CENTER);
        gtk_widget_set_valign(row, GTK_ALIGN_CENTER);
        if (icon)
            if (GtkWidget* image = headerImage(*icon, deviceScale())) {
                gtk_widget_set_valign(image, GTK_ALIGN_CENTER);
                gtk_box_pack_start(GTK_BOX(row), image, FALSE, FALSE, 0);
            }
        title = gtk_label_new("Tralivo");
        gtk_style_context_add_class(gtk_widget_get_style_context(title), "tralivo-title");
        gtk_box_pack_start(GTK_BOX(row), title, FALSE, FALSE, 0);
        gtk_container_add(GTK_CONTAINER(header), row);
        gtk_container_add(GTK_CONTAINER(overlay), header);

        closeButton = makeButton("Close");
        gtk_widget_set_margin_start(closeButton, static_cast<int>(kCloseButtonX));
        g_signal_connect(closeButton, "clicked", G_CALLBACK(onClose), this);
        minimiseButton = makeButton("Minimise");
        gtk_widget_set_margin_start(minimiseButton, static_cast<int>(kMinimiseButtonX));
        g_signal_connect(minimiseButton, "clicked", G_CALLBACK(onMinimise), this);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), closeButton);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), minimiseButton);

        GObjectPtr<GtkCssProvider> buttons(gtk_css_provider_new());
        gtk_css_provider_load_from_data(buttons.get(), kButtonCss, -1, nullptr);
        for (GtkWidget* b : {closeButton, minimiseButton})
            gtk_style_context_add_provider(gtk_widget_get_style_context(b), GTK_STYLE_PROVIDER(buttons.get()),
                                           GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        for (GtkWidget* w : {window, header, title})
            gtk_style_context_add_provider(gtk_widget_get_style_context(w), GTK_STYLE_PROVIDER(colours.get()),
                                           GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

        // The constructor adds this box to the window just before calling buildHeader; without it
        // the cast fails.
        GtkWidget* column = gtk_bin_get_child(GTK_BIN(window));
        gtk_box_pack_start(GTK_BOX(column), overlay, FALSE, FALSE, 0);
    }
};

// The window isn't resizable; the content size is set both as size request (minimum) and default
// size.
GtkMainWindow::GtkMainWindow(std::optional<std::filesystem::path> headerIcon, Size contentSize)
    : impl_(std::make_unique<Impl>()) {
    impl_->size = contentSize;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    impl_->window = window;
    gtk_window_set_title(GTK_WINDOW(window), "Tralivo");
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_style_context_add_class(gtk_widget_get_style_context(window), "tralivo-main");
    int w = static_cast<int>(std::lround(contentSize.width));
    int h = static_cast<int>(std::lround(contentSize.height));
    gtk_widget_set_size_request(window, w, h);
    gtk_window_set_default_size(GTK_WINDOW(window), w, h);

    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), column);
    impl_->buildHeader(headerIcon);
    impl_->web.renderWithoutAcceleration();
    GtkWidget* view = impl_->web.widget();
    gtk_box_pack_start(GTK_BOX(column), view, TRUE, TRUE, 0);
    // Only the column is shown; the window itself stays hidden until bringToFront.
    gtk_widget_show_all(column);
    // Runs after buildHeader so the buttons exist to be repainted and the title to be styled.
    impl_->applyColourStyle();

    Impl* impl = impl_.get();
    g_signal_connect(window, "delete-event", G_CALLBACK(Impl::onDelete), nullptr);
    g_signal_connect(window, "configure-event", G_CALLBACK(Impl::onConfigure), impl);
    g_signal_connect(window, "map-event", G_CALLBACK(Impl::onMap), impl);
    g_signal_connect(window, "unmap-event", G_CALLBACK(Impl::onUnmap), impl);
    g_signal_connect(window, "window-state-event", G_CALLBACK(Impl::onWindowState), impl);
    // GDK_STRUCTURE_MASK delivers the configure, map and unmap events the handlers above rely on.
    gtk_widget_add_events(window, GDK_STRUCTURE_MASK);

    // In the middle of the main monitor's work area until told otherwise.
    GdkDisplay* display = gtk_widget_get_display(window);
    // Falls back to the first monitor where none is marked primary.
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) {
        GdkRectangle area{};
        gdk_monitor_get_workarea(monitor, &area);
        // Work area (0,0,1920,1040) and a 400×600 window give (760,220); max(0, …) keeps the
        // top-left inside the area when the window is larger than it.
        GdkPosition centre{area.x + std::max(0, (area.width - w) / 2), area.y + std::max(0, (area.height - h) / 2)};
        impl_->moveTo(centre);
        // Set here as well because the configure report for this move only comes once the window
        // is mapped.
        impl_->topLeft = globalFromGdkPosition(centre);
    }
    // Creates the GdkWindow now without showing it, so the X window and server time are available
    // before the first show.
    gtk_widget_realize(window);
}

// The delegate is cleared and every handler bound to Impl is disconnected first, so nothing calls
// back into a half-destroyed object while the widgets go; onDelete is bound without data and needs
// no disconnecting.
GtkMainWindow::~GtkMainWindow() {
    impl_->delegate = nullptr;
    for (GtkWidget* w : {impl_->window, impl_->header, impl_->closeButton, impl_->minimiseButton})
        g_signal_handlers_disconnect_by_data(w, impl_.get());
    // The web view (kept alive by its owner) leaves first, so that destroying
    // the window does not tear down the widget under its owner's feet.
    GtkWidget* view = impl_->web.widget();
    gtk_container_remove(GTK_CONTAINER(gtk_widget_get_parent(view)), view);
    gtk_widget_destroy(impl_->window);
}

void GtkMainWindow::setDelegate(MainWindowDelegate* delegate) { impl_->delegate = delegate; }

WebView& GtkMainWindow::webView() { return impl_->web; }

// Example: content 400×600 at scale 2 is 800×1200; topLeft (100,1500) gives origin (100,300).
Rect GtkMainWindow::frame() {
    // In global points (X pixels): the content size times the screen's scale.
    double scale = deviceScale();
    Size size{impl_->size.width * scale, impl_->size.height * scale};
    return Rect{{impl_->topLeft.x, impl_->topLeft.y - size.height}, size};
}

// gtk_window_resize alone would be held back by the old size request, so both are updated.
void GtkMainWindow::setContentSize(Size size) {
    // The top-left corner stays where it is: the window grows to the right
    // and downwards, as its origin is kept in the top-left position.
    impl_->size = size;
    int w = static_cast<int>(std::lround(size.width));
    int h = static_cast<int>(std::lround(size.height));
    gtk_widget_set_size_request(impl_->window, w, h);
    gtk_window_resize(GTK_WINDOW(impl_->window), w, h);
}

// Inverse of frame(): origin (100,300) with height 600 at scale 2 puts topLeft at (100,1500).
void GtkMainWindow::setFrameOrigin(Point origin) {
    double height = impl_->size.height * deviceScale();
    impl_->topLeft = Point{origin.x, origin.y + height};
    impl_->moveTo(gdkPositionFromGlobal(impl_->topLeft));
}

void GtkMainWindow::applyColours(const RGBAColour& background, const RGBAColour& title) {
    impl_->background = background;
    impl_->titleColour = title;
    impl_->applyColourStyle();
}

void GtkMainWindow::setTitle(const std::string& title) { gtk_window_set_title(GTK_WINDOW(impl_->window), title.c_str()); }

// windowWillAppear and the later windowDidAppear come only when the window was hidden; a minimised
// but visible window is just restored. iconified is cleared at once so isHidden is false before
// the window system confirms.
void GtkMainWindow::bringToFront() {
    GtkWindow* window = GTK_WINDOW(impl_->window);
    if (!gtk_widget_get_visible(impl_->window)) {
        if (impl_->delegate) impl_->delegate->windowWillAppear();
        impl_->appearing = true;
    }
    gtk_window_deiconify(window);
    impl_->iconified = false;
    gtk_widget_show(impl_->window);
    // The window manager raises a window only for a request newer than the
    // user's last action elsewhere: ask with the server's time of now.
    guint32 now = GDK_CURRENT_TIME;
    if (GdkWindow* w = gtk_widget_get_window(impl_->window); w && GDK_IS_X11_WINDOW(w))
        now = gdk_x11_get_server_time(w);
    gtk_window_present_with_time(window, now);
    // Keyboard input goes to the page, not the header buttons.
    gtk_widget_grab_focus(impl_->web.widget());
}

// A minimised window counts as hidden even though GTK still reports it visible.
bool GtkMainWindow::isHidden() {
    return !gtk_widget_get_visible(impl_->window) || impl_->iconified;
}

void GtkMainWindow::chooseFiles(bool allowsMultipleSelection, FilesCompletion completion) {
    runFileChooser(impl_->window, allowsMultipleSelection, std::move(completion));
}

// 0 when the window has no GdkWindow or isn't an X11 window.
unsigned long GtkMainWindow::xWindowForTesting() {
    GdkWindow* w = gtk_widget_get_window(impl_->window);
    return w && GDK_IS_X11_WINDOW(w) ? GDK_WINDOW_XID(w) : 0;
}

}  // namespace tralivo::native
