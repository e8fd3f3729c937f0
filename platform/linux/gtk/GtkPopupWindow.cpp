/*
 * Builds the popup as an undecorated top-level window that does not take the focus when shown,
 * holding a GtkWebView, and turns GTK's signals into PopupWindowDelegate calls. The Impl owns the
 * window and the web view, and keeps the last size and top-left that were set; frame() is computed
 * from these rather than read back from GTK. Drawing clips the page to a rounded outline and
 * strokes a border over it. Pointer crossings and workspace switches go to the delegate, and the
 * destructor detaches every callback before it destroys the window.
 */
#include "platform/linux/gtk/GtkPopupWindow.h"

#include <gtk/gtk.h>

#include <cmath>

#include "platform/linux/gtk/GtkDesktop.h"
#include "platform/linux/gtk/GtkWebView.h"

namespace tralivo::native {

struct GtkPopupWindow::Impl {
    PopupWindowDelegate& delegate;
    GtkWidget* window = nullptr;  // owned: destroyed with this object
    GtkWebView web;
    // Content size in window points, as last set; frame() scales it to global points.
    Size size;
    // Where the window was last put (global top-left): GTK reports a moved
    // window's position only once the window system has applied it.
    Point topLeft{0, 0};
    std::unique_ptr<WorkspaceSwitchWatch> workspaceWatch;

    explicit Impl(PopupWindowDelegate& d) : delegate(d) {}

    // Recut after every size change, because the outline is given in the size's own numbers.
    void reshape() { cutToRoundedRect(window, 0, 0, size.width, size.height, kCornerRadius); }

    // Transparent around the rounded page, the page clipped to it, and a
    // hairline border on top.
    static gboolean onDraw(GtkWidget* widget, cairo_t* cr, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        double w = gtk_widget_get_allocated_width(widget);
        double h = gtk_widget_get_allocated_height(widget);
        // Cleared first, so the corners outside the outline stay transparent.
        clearToTransparent(cr);

        cairo_save(cr);
        roundedRectPath(cr, 0, 0, w, h, kCornerRadius);
        cairo_clip(cr);
        // The clip set just before removes the page's own square corners.
        gtk_container_propagate_draw(GTK_CONTAINER(widget), impl->web.widget(), cr);
        cairo_restore(cr);

        // Inset by half a point so a one-point line falls on pixel centres: for w = 320 it runs
        // from 0.5 to 319.5, inside the window.
        roundedRectPath(cr, 0.5, 0.5, w - 1, h - 1, kCornerRadius);
        cairo_set_source_rgba(cr, 0.3348, 0.3607, 0.3969, 0.1985);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        // TRUE stops GTK's default drawing, which would paint over the rounded corners.
        return TRUE;
    }

    static gboolean onEnter(GtkWidget*, GdkEventCrossing* event, gpointer data) {
        // Crossings into or out of a child window inside the view are not the pointer leaving the
        // view, so they are ignored; FALSE lets the web view handle the event too.
        if (event->detail != GDK_NOTIFY_INFERIOR) static_cast<Impl*>(data)->delegate.pointerEntered();
        return FALSE;
    }
    static gboolean onLeave(GtkWidget*, GdkEventCrossing* event, gpointer data) {
        if (event->detail != GDK_NOTIFY_INFERIOR) static_cast<Impl*>(data)->delegate.pointerExited();
        return FALSE;
    }
    // The window manager may offer to close it (Alt+F4): hide instead, the
    // page stays loaded.
    static gboolean onDelete(GtkWidget* widget, GdkEvent*, gpointer) {
        gtk_widget_hide(widget);
        return TRUE;
    }
};

GtkPopupWindow::GtkPopupWindow(PopupWindowDelegate& delegate, Size contentSize)
    : impl_(std::make_unique<Impl>(delegate)) {
    impl_->size = contentSize;
    // Gives frame() a global position before setFrameTopLeftPoint is first called.
    impl_->topLeft = globalFromGdkPosition({0, 0});
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    impl_->window = window;
    gtk_window_set_title(GTK_WINDOW(window), "Tralivo Quick Search");
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_UTILITY);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window), TRUE);
    gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    gtk_window_stick(GTK_WINDOW(window));
    gtk_window_set_focus_on_map(GTK_WINDOW(window), FALSE);
    makeTransparent(window);
    // The size request keeps the window from being made smaller than the content; the default size
    // sets its first size.
    gtk_widget_set_size_request(window, static_cast<int>(contentSize.width), static_cast<int>(contentSize.height));
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(contentSize.width),
                                static_cast<int>(contentSize.height));

    impl_->web.setTransparentBackground();
    GtkWidget* view = impl_->web.widget();
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_add_events(view, GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
    g_signal_connect(view, "enter-notify-event", G_CALLBACK(Impl::onEnter), impl_.get());
    g_signal_connect(view, "leave-notify-event", G_CALLBACK(Impl::onLeave), impl_.get());
    g_signal_connect(window, "draw", G_CALLBACK(Impl::onDraw), impl_.get());
    // No data is needed: the handler only hides the widget it is given.
    g_signal_connect(window, "delete-event", G_CALLBACK(Impl::onDelete), nullptr);
    gtk_widget_show(view);
    // Realized now, so the window has its GdkWindow before reshape() runs and before it is first
    // shown.
    gtk_widget_realize(window);
    impl_->reshape();

    Impl* impl = impl_.get();
    // Captures the raw Impl; the destructor resets this watch first, so the callback cannot run on
    // a freed Impl. Switches while the popup is hidden are not reported.
    impl_->workspaceWatch = std::make_unique<WorkspaceSwitchWatch>([impl] {
        if (gtk_widget_get_visible(impl->window)) impl->delegate.activeSpaceDidChange();
    });
}

GtkPopupWindow::~GtkPopupWindow() {
    // The watch and then every handler whose data is this Impl are detached before teardown, so no
    // callback runs while the window is destroyed.
    impl_->workspaceWatch.reset();
    g_signal_handlers_disconnect_by_data(impl_->web.widget(), impl_.get());
    g_signal_handlers_disconnect_by_data(impl_->window, impl_.get());
    // The web view (kept alive by its owner) leaves first, so that destroying
    // the window does not tear down the widget under its owner's feet.
    gtk_container_remove(GTK_CONTAINER(impl_->window), impl_->web.widget());
    gtk_widget_destroy(impl_->window);
}

WebView& GtkPopupWindow::webView() { return impl_->web; }

Rect GtkPopupWindow::frame() {
    // In global points (X pixels): the content size times the screen's scale.
    double scale = deviceScale();
    // Example: a 320 × 200 content at scale 2 is 640 × 400 global points.
    Size size{impl_->size.width * scale, impl_->size.height * scale};
    // The origin is topLeft.y less the height, the bottom edge under a y axis that grows upward: a
    // top-left at y 900 with height 400 gives an origin at y 500.
    return Rect{{impl_->topLeft.x, impl_->topLeft.y - size.height}, size};
}

void GtkPopupWindow::setContentSize(Size size) {
    impl_->size = size;
    // Rounded to whole pixels: 320.5 becomes 321.
    int w = static_cast<int>(std::lround(size.width));
    int h = static_cast<int>(std::lround(size.height));
    gtk_widget_set_size_request(impl_->window, w, h);
    // The request alone only sets a minimum; the resize is what changes the size of a window
    // already shown, smaller as well as larger.
    gtk_window_resize(GTK_WINDOW(impl_->window), w, h);
    impl_->reshape();
}

void GtkPopupWindow::setFrameTopLeftPoint(Point topLeft) {
    // Stored before the move, so frame() reports the new place at once.
    impl_->topLeft = topLeft;
    GdkPosition at = gdkPositionFromGlobal(topLeft);
    gtk_window_move(GTK_WINDOW(impl_->window), at.x, at.y);
}

void GtkPopupWindow::orderFront() {
    GtkWindow* window = GTK_WINDOW(impl_->window);
    // Set again so that showing never takes the focus; activate() is the call that gives it.
    gtk_window_set_focus_on_map(window, FALSE);
    gtk_widget_show(impl_->window);
    // A window manager forgets these while the window is unmapped.
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_stick(window);
    // Raised only once realized, because an unrealized widget has no GdkWindow.
    if (GdkWindow* w = gtk_widget_get_window(impl_->window)) gdk_window_raise(w);
}

void GtkPopupWindow::orderOut() { gtk_widget_hide(impl_->window); }

bool GtkPopupWindow::isVisible() { return gtk_widget_get_visible(impl_->window); }

void GtkPopupWindow::activate() {
    gtk_widget_show(impl_->window);
    // Presents the window, then focuses its GdkWindow, then puts the keyboard focus on the page,
    // so typing goes straight to the web view.
    gtk_window_present_with_time(GTK_WINDOW(impl_->window), GDK_CURRENT_TIME);
    if (GdkWindow* w = gtk_widget_get_window(impl_->window)) gdk_window_focus(w, GDK_CURRENT_TIME);
    gtk_widget_grab_focus(impl_->web.widget());
}

void GtkPopupWindow::chooseFiles(bool allowsMultipleSelection, FilesCompletion completion) {
    runFileChooser(impl_->window, allowsMultipleSelection, std::move(completion));
}

}  // namespace tralivo::native
