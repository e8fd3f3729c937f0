#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Geometry.h"

typedef struct _GtkWidget GtkWidget;

namespace tralivo::native {

// Helpers shared by the agent's GTK windows.

// Opens GTK on the X display (before any window is made); false without one.
bool initializeToolkit();

// The core's global points have their origin at the bottom left of the main
// monitor (the screens role's one conversion); GDK places windows in X pixels divided by the screen's
// scale (GDK_SCALE), from the top left, y down.
int deviceScale();
struct GdkPosition {
    int x = 0;
    int y = 0;
};
// Where GDK puts a window whose top-left corner is at this global point.
GdkPosition gdkPositionFromGlobal(Point globalTopLeft);
// The global point of a GDK position.
Point globalFromGdkPosition(GdkPosition position);

// Gives a top-level window a transparent background where the screen can show
// one (a compositing manager runs); elsewhere the window is cut to the shape
// its draw function paints opaque, so that corners outside a rounded outline
// never show as black. Call before the window is realised.
void makeTransparent(GtkWidget* window);
// Re-cuts the window's shape (only where the screen cannot show
// transparency): the rounded rectangle (x, y, w, h, radius) in window pixels.
void cutToRoundedRect(GtkWidget* window, double x, double y, double w, double h, double radius);
// The same for any shape: fillShape fills it on a cairo context (cairo_t*) of
// a width × height mask.
void cutToShape(GtkWidget* window, int width, int height, const std::function<void(void* cairo)>& fillShape);
// Paints the whole surface of a cairo context (cairo_t*) fully transparent.
void clearToTransparent(void* cairo);
// Adds a rounded rectangle path to a cairo context (a cairo_t*).
void roundedRectPath(void* cairo, double x, double y, double w, double h, double radius);

// Whether GTK's own settings ask for dark windows: the dark-theme preference,
// or a theme whose name says dark.
bool gtkThemePrefersDark();

// Asks the user for files to open in a dialog over a window (the desktop's own
// chooser where a portal offers one). completion gets the chosen files'
// addresses (file URLs), or nothing when the user cancelled; it is called at
// most once, on the main thread.
void runFileChooser(GtkWidget* parent, bool allowsMultipleSelection,
                    std::function<void(std::optional<std::vector<std::string>>)> completion);

// Calls back whenever the desktop's current workspace changes
// (_NET_CURRENT_DESKTOP on the root window). Stops when destroyed.
class WorkspaceSwitchWatch {
public:
    explicit WorkspaceSwitchWatch(std::function<void()> changed);
    ~WorkspaceSwitchWatch();
    WorkspaceSwitchWatch(const WorkspaceSwitchWatch&) = delete;
    WorkspaceSwitchWatch& operator=(const WorkspaceSwitchWatch&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tralivo::native
