/*
 * A small floating popup window is drawn entirely with cairo. It shows an oval with a product
 * button, an optional writer half and an optional settings circle, with a text tooltip in a second
 * popup. Impl holds the state every GTK signal handler reaches through its data pointer: the
 * visible buttons, hover and press, rendered images and the tooltip window. Pointer events are
 * mapped to buttons by fixed layout boxes. Hover changes update cursor, tooltip and redraw before
 * the delegate is told, and clicks fire on a matching press and release. The closed flag silences
 * the delegate once close() or the destructor has run, because delegate calls may destroy the
 * window.
 */
#include "platform/linux/gtk/GtkIconWindow.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "platform/linux/gtk/GtkDesktop.h"

namespace tralivo::native {

namespace {

// Our own images, drawn on a 24-unit grid.
constexpr const char* kProductSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">)"
    R"(<path d="M5 3h14a3 3 0 0 1 3 3v9a3 3 0 0 1-3 3h-7l-5 3.6V18H5a3 3 0 0 1-3-3V6a3 3 0 0 1 3-3z" fill="#2F7CF6"/>)"
    R"(<path d="M7.2 7.6h9.6M12 7.6v7" stroke="#fff" stroke-width="2.2" stroke-linecap="round" fill="none"/>)"
    R"(</svg>)";
constexpr const char* kQuillSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">)"
    R"(<path d="M20.6 3.4C14.4 3.9 9.5 7.9 7.6 14.4l-1.3 3.3 3.3-1.3C16.1 14.5 20.1 9.6 20.6 3.4z" fill="#2F7CF6"/>)"
    R"(<path d="M8.8 13.9c2.6-2.9 5.2-5.3 8.4-7.6" stroke="#fff" stroke-width="1.1" stroke-linecap="round" fill="none"/>)"
    R"(<path d="M3.6 20.4l5.6-5.6" stroke="#3B4C55" stroke-width="1.7" stroke-linecap="round"/>)"
    R"(</svg>)";
constexpr const char* kSettingsSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">)"
    R"(<circle cx="12" cy="12" r="8" fill="none" stroke="#5F6F79" stroke-width="3.4" stroke-dasharray="3.1 3.18"/>)"
    R"(<circle cx="12" cy="12" r="5.7" fill="none" stroke="#5F6F79" stroke-width="2.3"/>)"
    R"(</svg>)";

struct Rgb {
    double r, g, b;
};
// Splits 0xRRGGBB into three 0–1 components. For example, 0xFF8000 gives (1, 0.502, 0).
constexpr Rgb hex(unsigned v) { return Rgb{((v >> 16) & 255) / 255.0, ((v >> 8) & 255) / 255.0, (v & 255) / 255.0}; }

constexpr Rgb kBorder = hex(0xDEE4E7);
constexpr Rgb kHoverLight = hex(0xF6FAFE);
constexpr Rgb kHoverDark = hex(0xE8F3FC);
constexpr Rgb kTooltip = hex(0x3B4C55);

// Window layout in window pixels, top-left origin (the icon is 85 × 55).
constexpr double kOvalX = 5, kOvalY = 5, kOvalH = 30, kRadius = 16;
constexpr double kSettingsY = 25, kSettingsSize = 20;

struct Box {
    double x, y, w, h;
    // Half-open box: the right and bottom edges are outside, so boxes that touch never both claim
    // a pixel.
    bool contains(double px, double py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

void setSource(cairo_t* cr, Rgb c, double alpha = 1) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

// An image drawn for the screen's scale: size logical pixels, size × scale
// device pixels.
cairo_surface_t* renderSvg(const char* svg, int size, int scale, GdkWindow* window) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type("image/svg+xml", nullptr);
    if (!loader) return nullptr;
    // The SVG is decoded at device-pixel size, and the surface is tagged with the scale, so it
    // paints at size logical pixels.
    gdk_pixbuf_loader_set_size(loader, size * scale, size * scale);
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg), std::char_traits<char>::length(svg),
                                      nullptr);
    // Closing is attempted even after a failed write, which frees the loader's state. Both steps
    // must succeed before the pixbuf is used.
    ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    cairo_surface_t* surface = pixbuf ? gdk_cairo_surface_create_from_pixbuf(pixbuf, scale, window) : nullptr;
    // Releases the loader and the pixbuf it owns. The returned surface belongs to the caller, who
    // destroys it with cairo_surface_destroy.
    g_object_unref(loader);
    return surface;
}

}  // namespace

// Labels used when no Localizer is set. Other keys come back unchanged.
std::string GtkIconWindow::englishText(const std::string& key) {
    if (key == "QuickTranslate") return "Translate";
    if (key == "Check&Rephrase") return "Check & rephrase";
    return key;
}

struct GtkIconWindow::Impl {
    IconWindowDelegate& delegate;
    Localizer localized;
    GtkWidget* window = nullptr;
    GtkWidget* area = nullptr;
    GtkWidget* tooltip = nullptr;
    std::string tooltipText;
    bool writerShown = false;
    bool settingsShown = false;
    bool closed = false;
    std::optional<IconButton> hovered;
    std::optional<IconButton> pressed;
    // The scale the images were rendered for; 0 before the first render.
    int imageScale = 0;
    std::array<cairo_surface_t*, 3> images{};  // product, writer, settings
    std::unique_ptr<WorkspaceSwitchWatch> workspaceWatch;

    Impl(IconWindowDelegate& d, Localizer l) : delegate(d), localized(std::move(l)) {}
    ~Impl() { dropImages(); }

    void dropImages() {
        for (auto*& s : images) {
            if (s) cairo_surface_destroy(s);
            s = nullptr;
        }
    }

    // 30 pixels for the product half alone, 60 with the writer half.
    double ovalWidth() const { return writerShown ? 60 : 30; }
    Box productBox() const { return {kOvalX, kOvalY, 30, kOvalH}; }
    Box writerBox() const { return {kOvalX + 30, kOvalY, 30, kOvalH}; }
    // The circle starts at the oval's right edge: x 35 without the writer, 65 with it.
    Box settingsBox() const { return {kOvalX + ovalWidth(), kSettingsY, kSettingsSize, kSettingsSize}; }

    std::optional<IconButton> buttonAt(double x, double y) const {
        // The first matching box wins, and hidden buttons are never matched.
        if (settingsShown && settingsBox().contains(x, y)) return IconButton::settings;
        if (writerShown && writerBox().contains(x, y)) return IconButton::writer;
        if (productBox().contains(x, y)) return IconButton::tralivo;
        return std::nullopt;
    }

    void ensureImages() {
        int scale = gtk_widget_get_scale_factor(area);
        // Re-renders only when the widget's scale changed or nothing has been rendered yet, for
        // example after a move to a monitor with another scale.
        if (scale == imageScale && images[0]) return;
        dropImages();
        imageScale = scale;
        GdkWindow* w = gtk_widget_get_window(area);
        images[0] = renderSvg(kProductSvg, 20, scale, w);
        images[1] = renderSvg(kQuillSvg, 18, scale, w);
        images[2] = renderSvg(kSettingsSvg, 14, scale, w);
    }

    void reshape() {
        // Without transparency: the window is the oval and the settings circle.
        cutToShape(window, 85, 55, [this](void* context) {
            auto* cr = static_cast<cairo_t*>(context);
            // The mask is grown half a pixel on each side so the oval's antialiased edge stays
            // inside the window.
            roundedRectPath(cr, kOvalX - 0.5, kOvalY - 0.5, ovalWidth() + 1, kOvalH + 1, kRadius);
            cairo_fill(cr);
            if (settingsShown) {
                Box s = settingsBox();
                cairo_arc(cr, s.x + s.w / 2, s.y + s.h / 2, s.w / 2 + 0.5, 0, 2 * M_PI);
                cairo_fill(cr);
            }
        });
    }

    static void shadow(cairo_t* cr, const std::function<void()>& path, double blur) {
        // A soft shadow one pixel down and right: a few widening strokes.
        cairo_save(cr);
        cairo_translate(cr, 1, 1);
        // Example: blur 3 gives strokes 6, 4 and 2 wide, each with alpha 0.2 / 4 = 0.05, so the
        // overlap darkens toward the shape. A 0.2 fill follows.
        for (int i = static_cast<int>(blur); i >= 1; --i) {
            path();
            cairo_set_line_width(cr, i * 2.0);
            cairo_set_source_rgba(cr, 0, 0, 0, 0.2 / (blur + 1));
            cairo_stroke(cr);
        }
        path();
        cairo_set_source_rgba(cr, 0, 0, 0, 0.2);
        cairo_fill(cr);
        cairo_restore(cr);
    }

    void paintImage(cairo_t* cr, cairo_surface_t* image, const Box& box, int size) {
        if (!image) return;
        // Centres the image in its box. For example, box width 30 and size 20 put it 5 pixels in.
        cairo_set_source_surface(cr, image, box.x + (box.w - size) / 2, box.y + (box.h - size) / 2);
        cairo_paint(cr);
    }

    static gboolean onDraw(GtkWidget*, cairo_t* cr, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        impl->ensureImages();
        clearToTransparent(cr);

        // The theme is read on every draw, so a theme change shows on the next redraw.
        Rgb hover = gtkThemePrefersDark() ? kHoverDark : kHoverLight;
        double w = impl->ovalWidth();
        auto oval = [&] { roundedRectPath(cr, kOvalX, kOvalY, w, kOvalH, kRadius); };
        shadow(cr, oval, 3);
        oval();
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_fill(cr);

        // Hover backgrounds, inside the oval.
        cairo_save(cr);
        oval();
        // Clipping to the oval keeps the square hover boxes inside its rounded ends.
        cairo_clip(cr);
        for (IconButton b : {IconButton::tralivo, IconButton::writer}) {
            if (impl->hovered != b) continue;
            Box box = b == IconButton::tralivo ? impl->productBox() : impl->writerBox();
            cairo_rectangle(cr, box.x, box.y, box.w, box.h);
            setSource(cr, hover);
            cairo_fill(cr);
        }
        cairo_restore(cr);

        // Inset half a pixel so the 1-pixel border falls on whole pixels inside the filled oval.
        roundedRectPath(cr, kOvalX + 0.5, kOvalY + 0.5, w - 1, kOvalH - 1, kRadius - 0.5);
        setSource(cr, kBorder);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);

        impl->paintImage(cr, impl->images[0], impl->productBox(), 20);
        if (impl->writerShown) {
            // A 1 × 16 divider on the seam between the two halves, starting 7 pixels below the
            // oval's top.
            cairo_rectangle(cr, kOvalX + 29.5, kOvalY + 7, 1, 16);
            setSource(cr, kBorder);
            cairo_fill(cr);
            impl->paintImage(cr, impl->images[1], impl->writerBox(), 18);
        }
        if (impl->settingsShown) {
            Box s = impl->settingsBox();
            auto circle = [&] { cairo_arc(cr, s.x + s.w / 2, s.y + s.h / 2, s.w / 2, 0, 2 * M_PI); };
            shadow(cr, circle, 1);
            circle();
            if (impl->hovered == IconButton::settings)
                setSource(cr, hover);
            else
                cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_fill(cr);
            // The circle's hover fill replaces white instead of being drawn over it.
            impl->paintImage(cr, impl->images[2], s, 14);
        }
        return TRUE;
    }

    // --- Tooltip -------------------------------------------------------------

    static gboolean onTooltipDraw(GtkWidget* widget, cairo_t* cr, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        double w = gtk_widget_get_allocated_width(widget);
        double h = gtk_widget_get_allocated_height(widget);
        clearToTransparent(cr);
        roundedRectPath(cr, 0, 0, w, h, 4);
        setSource(cr, kTooltip);
        cairo_fill(cr);
        // A fresh layout is made on each draw and released at the end.
        PangoLayout* layout = gtk_widget_create_pango_layout(widget, impl->tooltipText.c_str());
        PangoFontDescription* font = pango_font_description_from_string("Sans 9");
        pango_layout_set_font_description(layout, font);
        pango_font_description_free(font);
        int tw = 0, th = 0;
        pango_layout_get_pixel_size(layout, &tw, &th);
        // Centres the text's pixel extent in the tooltip.
        cairo_move_to(cr, (w - tw) / 2, (h - th) / 2);
        cairo_set_source_rgb(cr, 1, 1, 1);
        pango_cairo_show_layout(cr, layout);
        g_object_unref(layout);
        return TRUE;
    }

    void showTooltip(IconButton button) {
        std::string key = button == IconButton::tralivo ? "QuickTranslate"
                          : button == IconButton::writer ? "Check&Rephrase"
                                                         : "";
        std::string text = key.empty() ? "" : (localized ? localized(key) : englishText(key));
        // Skips any text shorter than two UTF-8 characters. That includes the settings button,
        // whose key is empty.
        if (g_utf8_strlen(text.c_str(), -1) < 2) return;
        tooltipText = text;
        // Made on first use and then reused. It is realised before its corners are cut, as the
        // icon window is.
        if (!tooltip) {
            tooltip = gtk_window_new(GTK_WINDOW_POPUP);
            gtk_window_set_type_hint(GTK_WINDOW(tooltip), GDK_WINDOW_TYPE_HINT_TOOLTIP);
            makeTransparent(tooltip);
            gtk_widget_set_size_request(tooltip, 170, 24);
            g_signal_connect(tooltip, "draw", G_CALLBACK(onTooltipDraw), this);
            gtk_widget_realize(tooltip);
            cutToRoundedRect(tooltip, 0, 0, 170, 24, 4);
        }
        int wx = 0, wy = 0;
        gtk_window_get_position(GTK_WINDOW(window), &wx, &wy);
        Box box = button == IconButton::tralivo ? productBox() : writerBox();
        // Centres the 170-wide tooltip over the button. For example, window x 100 with the product
        // centre at 5 + 15 puts the tooltip at 100 + 20 − 85 = 35, clamped at 0.
        int x = std::max(0, static_cast<int>(wx + box.x + box.w / 2 - 85));
        // The tooltip is placed 24 tall, 4 pixels above the oval's top.
        int y = std::max(0, static_cast<int>(wy + kOvalY - 24 - 4));
        gtk_window_move(GTK_WINDOW(tooltip), x, y);
        gtk_widget_queue_draw(tooltip);
        gtk_widget_show(tooltip);
    }

    void hideTooltip() {
        if (tooltip) gtk_widget_hide(tooltip);
    }

    // --- Pointer ---------------------------------------------------------------

    void setHandCursor(bool hand) {
        GdkWindow* w = gtk_widget_get_window(area);
        if (!w) return;
        // A null cursor resets the window's cursor to its default.
        GdkCursor* cursor = hand ? gdk_cursor_new_from_name(gdk_window_get_display(w), "pointer") : nullptr;
        gdk_window_set_cursor(w, cursor);
        if (cursor) g_object_unref(cursor);
    }

    // Moves the hover to button (or none), telling the delegate last: it may
    // close the window.
    void hoverTo(std::optional<IconButton> button) {
        // No-op on an unchanged button, so motion within one button does nothing.
        if (button == hovered || closed) return;
        std::optional<IconButton> left = hovered;
        hovered = button;
        hideTooltip();
        setHandCursor(button.has_value());
        if (button) showTooltip(*button);
        gtk_widget_queue_draw(area);
        if (left) delegate.mouseExited(*left);
        // mouseExited may have closed the window, so closed is checked again before mouseEntered.
        if (closed) return;
        if (button) delegate.mouseEntered(*button);
    }

    static gboolean onMotion(GtkWidget*, GdkEventMotion* event, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        impl->hoverTo(impl->buttonAt(event->x, event->y));
        return TRUE;
    }
    // Also when the window grows under a resting pointer.
    static gboolean onEnter(GtkWidget*, GdkEventCrossing* event, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        impl->hoverTo(impl->buttonAt(event->x, event->y));
        return TRUE;
    }
    static gboolean onLeave(GtkWidget*, GdkEventCrossing*, gpointer data) {
        static_cast<Impl*>(data)->hoverTo(std::nullopt);
        return TRUE;
    }
    static gboolean onPress(GtkWidget*, GdkEventButton* event, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        impl->hideTooltip();
        if (event->button == GDK_BUTTON_PRIMARY && event->type == GDK_BUTTON_PRESS)
            impl->pressed = impl->buttonAt(event->x, event->y);
        return TRUE;
    }
    static gboolean onRelease(GtkWidget*, GdkEventButton* event, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        if (event->button != GDK_BUTTON_PRIMARY) return TRUE;
        auto pressed = impl->pressed;
        impl->pressed.reset();
        auto released = impl->buttonAt(event->x, event->y);
        // A click needs the press and release on the same button. A drag from one button to
        // another does nothing.
        if (!pressed || pressed != released || impl->closed) return TRUE;
        impl->delegate.buttonClicked(*pressed);  // last: may destroy this window
        return TRUE;
    }
};

GtkIconWindow::GtkIconWindow(IconWindowDelegate& delegate, Localizer localized)
    : impl_(std::make_unique<Impl>(delegate, std::move(localized))) {
    // An unfocusable popup kept above others and hidden from taskbar and pager. Its size comes
    // from kSize.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
    impl_->window = window;
    gtk_window_set_title(GTK_WINDOW(window), "Tralivo");
    gtk_window_set_accept_focus(GTK_WINDOW(window), FALSE);
    gtk_window_set_focus_on_map(GTK_WINDOW(window), FALSE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window), TRUE);
    gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    makeTransparent(window);
    gtk_widget_set_size_request(window, static_cast<int>(kSize.width), static_cast<int>(kSize.height));

    GtkWidget* area = gtk_drawing_area_new();
    impl_->area = area;
    gtk_widget_add_events(area, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                    GDK_LEAVE_NOTIFY_MASK | GDK_ENTER_NOTIFY_MASK);
    gtk_container_add(GTK_CONTAINER(window), area);
    g_signal_connect(area, "draw", G_CALLBACK(Impl::onDraw), impl_.get());
    g_signal_connect(area, "motion-notify-event", G_CALLBACK(Impl::onMotion), impl_.get());
    g_signal_connect(area, "enter-notify-event", G_CALLBACK(Impl::onEnter), impl_.get());
    g_signal_connect(area, "leave-notify-event", G_CALLBACK(Impl::onLeave), impl_.get());
    g_signal_connect(area, "button-press-event", G_CALLBACK(Impl::onPress), impl_.get());
    g_signal_connect(area, "button-release-event", G_CALLBACK(Impl::onRelease), impl_.get());
    gtk_widget_show(area);
    // The window is realised so a GdkWindow exists when reshape cuts the first shape.
    gtk_widget_realize(window);
    impl_->reshape();

    Impl* impl = impl_.get();
    // Captures the raw Impl. The watch is reset first in the destructor, so this callback never
    // outlives it.
    impl_->workspaceWatch = std::make_unique<WorkspaceSwitchWatch>([impl] {
        if (!impl->closed && gtk_widget_get_visible(impl->window)) impl->delegate.activeSpaceDidChange();
    });
}

GtkIconWindow::~GtkIconWindow() {
    // The order matters: closed is set first, then the watch and all handlers carrying this Impl
    // are removed before the widgets are destroyed, so no callback reaches a dying Impl.
    impl_->closed = true;
    impl_->workspaceWatch.reset();
    g_signal_handlers_disconnect_by_data(impl_->area, impl_.get());
    if (impl_->tooltip) {
        g_signal_handlers_disconnect_by_data(impl_->tooltip, impl_.get());
        gtk_widget_destroy(impl_->tooltip);
    }
    gtk_widget_destroy(impl_->window);
}

void GtkIconWindow::showAt(Point origin) {
    if (impl_->closed) return;
    // The window's height in X pixels is its size in points times the scale.
    GdkPosition at = gdkPositionFromGlobal({origin.x, origin.y + kSize.height * deviceScale()});
    gtk_window_move(GTK_WINDOW(impl_->window), at.x, at.y);
    gtk_widget_show(impl_->window);
    // Raised on every show, once the window has a GdkWindow.
    if (GdkWindow* w = gtk_widget_get_window(impl_->window)) gdk_window_raise(w);
}

void GtkIconWindow::hide() {
    impl_->hideTooltip();
    gtk_widget_hide(impl_->window);
}

void GtkIconWindow::setWriterButtonShown(bool shown) {
    if (impl_->writerShown == shown) return;
    impl_->writerShown = shown;
    // The mask depends on the oval's width and the circle, so it is cut again.
    impl_->reshape();
    gtk_widget_queue_draw(impl_->area);
}

void GtkIconWindow::setSettingsButtonShown(bool shown) {
    if (impl_->settingsShown == shown) return;
    impl_->settingsShown = shown;
    impl_->reshape();
    gtk_widget_queue_draw(impl_->area);
}

void GtkIconWindow::close() {
    // After close, showAt and every delegate call are skipped; the widgets remain until
    // destruction.
    impl_->closed = true;
    hide();
}

bool GtkIconWindow::isTooltipShownForTesting() const {
    return impl_->tooltip && gtk_widget_get_visible(impl_->tooltip);
}

}  // namespace tralivo::native
