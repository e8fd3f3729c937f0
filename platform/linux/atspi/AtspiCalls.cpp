/*
 * Wraps single libatspi queries so that callers get a plain value instead of a GError. Most calls
 * first ask the shared Context whether the application is in its skip period and return an empty
 * result if it is. Any error goes to takeError, which logs it and may mark the application
 * unresponsive. Callers then see a neutral value such as ATSPI_ROLE_INVALID, an empty set, string
 * or vector, nullopt, -1 or 0. pidOf, isWebToolkit, ownSelection and characterCount do not check
 * the skip period first.
 */
#include "platform/linux/atspi/AtspiCalls.h"

namespace tralivo::native::atspi {

AtspiRole roleOf(Context& c, AtspiAccessible* a) {
    if (c.isUnresponsive(a)) return ATSPI_ROLE_INVALID;
    GError* error = nullptr;
    AtspiRole role = atspi_accessible_get_role(a, &error);
    if (error) {
        c.takeError(error, a);
        return ATSPI_ROLE_INVALID;
    }
    return role;
}

States statesOf(Context& c, AtspiAccessible* a) {
    if (c.isUnresponsive(a)) return {};
    // The state set is fetched without an error argument. A skipped application gives an empty
    // States, whose has() is always false.
    return {GRef<AtspiStateSet>::adopt(atspi_accessible_get_state_set(a))};
}

int pidOf(Context& c, AtspiAccessible* a) {
    GError* error = nullptr;
    guint pid = atspi_accessible_get_process_id(a, &error);
    if (error) {
        // The error is passed with no accessible, so a timeout here never marks the application as
        // unresponsive.
        c.takeError(error, nullptr);
        return -1;
    }
    return static_cast<int>(pid);
}

Acc parentOf(Context& c, AtspiAccessible* a) {
    if (c.isUnresponsive(a)) return {};
    GError* error = nullptr;
    Acc p = Acc::adopt(atspi_accessible_get_parent(a, &error));
    // The adopted parent is returned even after an error, and the caller tests it for null.
    if (error) c.takeError(error, a);
    return p;
}

std::vector<Acc> childrenOf(Context& c, AtspiAccessible* a) {
    std::vector<Acc> out;
    if (c.isUnresponsive(a)) return out;
    GError* error = nullptr;
    gint n = atspi_accessible_get_child_count(a, &error);
    if (error) {
        c.takeError(error, a);
        return out;
    }
    // At most kMaxWalk children are read. error is reset after each failure because a GError must
    // be null before it is passed again. If that failure marked the application unresponsive, the
    // loop stops, so a frozen application costs one timeout rather than one per child.
    for (gint i = 0; i < n && i < kMaxWalk; ++i) {
        Acc child = Acc::adopt(atspi_accessible_get_child_at_index(a, i, &error));
        if (error) {
            c.takeError(error, a);
            error = nullptr;
            if (c.isUnresponsive(a)) break;
            continue;
        }
        if (child) out.push_back(std::move(child));
    }
    return out;
}

std::optional<Rect> extentsOf(Context& c, AtspiAccessible* a) {
    if (c.isUnresponsive(a)) return std::nullopt;
    GRef<AtspiComponent> component = GRef<AtspiComponent>::adopt(atspi_accessible_get_component_iface(a));
    if (!component) return std::nullopt;
    GError* error = nullptr;
    GPtr<AtspiRect> r(atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, &error));
    if (error) {
        c.takeError(error, a);
        return std::nullopt;
    }
    if (!r) return std::nullopt;
    const ScreenOffset offset = screenOffset(a);
    // The screen offset for this accessible is added to the extents. For example, extents at (10,
    // 20) with an offset of (100, 0) give an origin of (110, 20).
    return Rect{{double(r->x + offset.x), double(r->y + offset.y)}, {double(r->width), double(r->height)}};
}

std::string nameOf(Context& c, AtspiAccessible* a) {
    if (c.isUnresponsive(a)) return {};
    GError* error = nullptr;
    GPtr<gchar> name(atspi_accessible_get_name(a, &error));
    if (error) {
        c.takeError(error, a);
        return {};
    }
    // A null name becomes an empty string.
    return name ? name.get() : "";
}

bool isWindowRole(AtspiRole r) {
    return r == ATSPI_ROLE_FRAME || r == ATSPI_ROLE_WINDOW || r == ATSPI_ROLE_DIALOG || r == ATSPI_ROLE_ALERT ||
           r == ATSPI_ROLE_FILE_CHOOSER;
}

bool isInlineRole(AtspiRole r) {
    return r == ATSPI_ROLE_LINK || r == ATSPI_ROLE_IMAGE || r == ATSPI_ROLE_STATIC || r == ATSPI_ROLE_TEXT;
}

bool isWebToolkit(Context& c, AtspiAccessible* a) {
    GError* error = nullptr;
    GPtr<gchar> name(atspi_accessible_get_toolkit_name(a, &error));
    if (error) {
        c.takeError(error, a);
        return false;
    }
    if (!name) return false;
    std::string n = name.get();
    // The toolkit name is lowercased before matching, so "Chromium" matches "chrom" and
    // "WebKitGTK" matches "webkit".
    for (auto& ch : n) ch = static_cast<char>(g_ascii_tolower(ch));
    return n.find("gecko") != std::string::npos || n.find("chrom") != std::string::npos ||
           n.find("webkit") != std::string::npos;
}

std::optional<Selection> ownSelection(Context& c, AtspiAccessible* a, AtspiText* text) {
    GError* error = nullptr;
    gint n = atspi_text_get_n_selections(text, &error);
    if (error) {
        c.takeError(error, a);
        return std::nullopt;
    }
    // Only selection 0 is read. A count of zero, or an empty or inverted range, gives nothing.
    if (n <= 0) return std::nullopt;
    GPtr<AtspiRange> range(atspi_text_get_selection(text, 0, &error));
    if (error) {
        c.takeError(error, a);
        return std::nullopt;
    }
    if (!range || range->end_offset <= range->start_offset) return std::nullopt;
    return Selection{range->start_offset, range->end_offset};
}

int characterCount(Context& c, AtspiAccessible* a, AtspiText* text) {
    GError* error = nullptr;
    gint n = atspi_text_get_character_count(text, &error);
    // A failed count reads as 0.
    if (error) {
        c.takeError(error, a);
        return 0;
    }
    return n;
}

}  // namespace tralivo::native::atspi
