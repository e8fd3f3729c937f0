#include "platform/linux/atspi/AtspiToolkit.h"

#include <atspi/atspi.h>

#include "platform/linux/core/GLibPtr.h"

namespace tralivo::native {

bool isGtk4(AtspiAccessible* a) {
    if (!a) return false;
    // libatspi keeps the toolkit's name and version with the application
    // after the first call: no round trip per element.
    GError* raw = nullptr;
    GCharPtr name(atspi_accessible_get_toolkit_name(a, &raw));
    GErrorPtr error(raw);
    if (error || !name || g_ascii_strcasecmp(name.get(), "GTK") != 0) return false;
    raw = nullptr;
    GCharPtr version(atspi_accessible_get_toolkit_version(a, &raw));
    error.reset(raw);
    return !error && version && g_str_has_prefix(version.get(), "4.");
}

bool isShowing(AtspiAccessible* a, AtspiStateSet* states) {
    if (!states) return false;
    if (atspi_state_set_contains(states, ATSPI_STATE_SHOWING)) return true;
    return atspi_state_set_contains(states, ATSPI_STATE_VISIBLE) && isGtk4(a);
}

}  // namespace tralivo::native
