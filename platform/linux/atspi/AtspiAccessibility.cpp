#include "platform/linux/atspi/AtspiAccessibility.h"

#include <atspi/atspi.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/atspi/AtspiDocument.h"
#include "platform/linux/atspi/AtspiFocus.h"
#include "platform/linux/atspi/AtspiToolkit.h"
#include "platform/linux/core/GLibPtr.h"

namespace tralivo::native {

namespace {

using Acc = GRef<AtspiAccessible>;

template <typename T>
using GPtr = GFreePtr<T>;

constexpr int kMaxDepth = 64;
constexpr int kMaxWalk = 3000;
constexpr int kMaxEmbedded = 400;
constexpr unsigned kMaxFocused = 16;
constexpr gunichar kObjectReplacement = 0xFFFC;

}  // namespace

struct AtspiAccessibility::Context {
    int ownPid = static_cast<int>(getpid());
    std::mutex mutex;
    // Bus names of applications that timed out, until when they are skipped.
    std::map<std::string, std::chrono::steady_clock::time_point> unresponsive;

    static const char* busName(AtspiAccessible* a) {
        auto* object = ATSPI_OBJECT(a);
        return (object && object->app && object->app->bus_name) ? object->app->bus_name : "";
    }
    bool isUnresponsive(AtspiAccessible* a) {
        std::lock_guard lock(mutex);
        auto it = unresponsive.find(busName(a));
        if (it == unresponsive.end()) return false;
        if (std::chrono::steady_clock::now() < it->second) return true;
        unresponsive.erase(it);
        return false;
    }
    // Turns a failed call's error into an error code, and remembers an
    // application that did not answer in time.
    AXError takeError(GError* error, AtspiAccessible* a) {
        if (!error) return AXError::noValue;
        AXError code = AXError::cannotComplete;
        const char* message = error->message ? error->message : "";
        bool timedOut = std::strstr(message, "NoReply") ||
                        std::strstr(message, "did not receive a reply") || std::strstr(message, "Did not receive") ||
                        std::strstr(message, "imed out");
        if (std::strstr(message, "UnknownObject") || std::strstr(message, "nknown object") ||
            std::strstr(message, "defunct"))
            code = AXError::invalidUIElement;
        if (std::strstr(message, "UnknownMethod") || std::strstr(message, "nknown method"))
            code = AXError::attributeUnsupported;
        g_error_free(error);
        if (timedOut && a) {
            std::lock_guard lock(mutex);
            unresponsive[busName(a)] = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        }
        return code;
    }
};

namespace {

using Context = AtspiAccessibility::Context;

// ---- small typed calls ----------------------------------------------------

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

struct States {
    GRef<AtspiStateSet> set;
    bool has(AtspiStateType s) const { return set && atspi_state_set_contains(set.get(), s); }
    // On screen, in the toolkit's own terms.
    bool shown(AtspiAccessible* a) const { return isShowing(a, set.get()); }
};

States statesOf(Context& c, AtspiAccessible* a) {
    if (c.isUnresponsive(a)) return {};
    return {GRef<AtspiStateSet>::adopt(atspi_accessible_get_state_set(a))};
}

int pidOf(Context& c, AtspiAccessible* a) {
    GError* error = nullptr;
    guint pid = atspi_accessible_get_process_id(a, &error);
    if (error) {
        c.takeError(error, nullptr);
        return -1;
    }
    return static_cast<int>(pid);
}

Acc parentOf(Context& c, AtspiAccessible* a) {
    if (c.isUnresponsive(a)) return {};
    GError* error = nullptr;
    Acc p = Acc::adopt(atspi_accessible_get_parent(a, &error));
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
    return Rect{{double(r->x + offset.x), double(r->y + offset.y)}, {double(r->width), double(r->height)}};
}

// Containers that report no place (mousepad's notebook says −1,−1) must be
// looked through, not trusted.
bool isValidExtent(const std::optional<Rect>& r) {
    return r && r->size.width > 0 && r->size.height > 0 && !(r->origin.x == -1 && r->origin.y == -1);
}

std::string nameOf(Context& c, AtspiAccessible* a) {
    if (c.isUnresponsive(a)) return {};
    GError* error = nullptr;
    GPtr<gchar> name(atspi_accessible_get_name(a, &error));
    if (error) {
        c.takeError(error, a);
        return {};
    }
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
    for (auto& ch : n) ch = static_cast<char>(g_ascii_tolower(ch));
    return n.find("gecko") != std::string::npos || n.find("chrom") != std::string::npos ||
           n.find("webkit") != std::string::npos;
}

// ---- text -----------------------------------------------------------------

struct Selection {
    int start = 0;
    int end = 0;
};

std::optional<Selection> ownSelection(Context& c, AtspiAccessible* a, AtspiText* text) {
    GError* error = nullptr;
    gint n = atspi_text_get_n_selections(text, &error);
    if (error) {
        c.takeError(error, a);
        return std::nullopt;
    }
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
    if (error) {
        c.takeError(error, a);
        return 0;
    }
    return n;
}

long utf16Units(gunichar ch) { return ch > 0xFFFF ? 2 : 1; }

// Text of an element with its embedded objects (U+FFFC, each standing for a
// child through the hypertext links) replaced by their own text: their
// selection with Part::selected, their whole text with Part::whole.
// offsets, when asked for, receives the UTF-16 offset in the result of every
// character offset of [start, end] in the element.
enum class Part { whole, selected };

class Flattener {
public:
    explicit Flattener(Context& c) : c_(c) {}

    std::string text(AtspiAccessible* a, int start, int end, Part part, std::vector<long>* offsets = nullptr) {
        std::string out;
        long units = 0;
        append(a, start, end, part, out, units, offsets, 0);
        return out;
    }

private:
    void append(AtspiAccessible* a, int start, int end, Part part, std::string& out, long& units,
                std::vector<long>* offsets, int depth) {
        GRef<AtspiText> text = GRef<AtspiText>::adopt(atspi_accessible_get_text_iface(a));
        if (!text || c_.isUnresponsive(a)) return;
        if (end < 0) end = characterCount(c_, a, text.get());
        GError* error = nullptr;
        GPtr<gchar> chars(atspi_text_get_text(text.get(), start, end, &error));
        if (error) {
            c_.takeError(error, a);
            return;
        }
        if (!chars) return;
        GRef<AtspiHypertext> hypertext;
        bool askedHypertext = false;
        int offset = start;
        for (const gchar* p = chars.get(); *p; p = g_utf8_next_char(p), ++offset) {
            if (offsets) offsets->push_back(units);
            gunichar ch = g_utf8_get_char(p);
            if (ch != kObjectReplacement) {
                char buf[6];
                int len = g_unichar_to_utf8(ch, buf);
                out.append(buf, len);
                units += utf16Units(ch);
                continue;
            }
            if (!askedHypertext) {
                hypertext = GRef<AtspiHypertext>::adopt(atspi_accessible_get_hypertext_iface(a));
                askedHypertext = true;
            }
            if (!hypertext || depth >= 8 || ++embedded_ > kMaxEmbedded) continue;
            Acc child = embeddedObject(a, hypertext.get(), offset);
            if (!child) continue;
            int childStart = 0, childEnd = -1;
            if (part == Part::selected) {
                GRef<AtspiText> childText = GRef<AtspiText>::adopt(atspi_accessible_get_text_iface(child.get()));
                if (!childText) continue;
                auto sel = ownSelection(c_, child.get(), childText.get());
                if (sel) {
                    childStart = sel->start;
                    childEnd = sel->end;
                }
            }
            // Blocks (paragraphs, headings) are separated by a line break.
            bool block = !isInlineRole(roleOf(c_, child.get()));
            std::string piece;
            long pieceUnits = 0;
            append(child.get(), childStart, childEnd, part, piece, pieceUnits, nullptr, depth + 1);
            if (piece.empty()) continue;
            if (block && !out.empty() && out.back() != '\n') {
                out.push_back('\n');
                ++units;
            }
            out += piece;
            units += pieceUnits;
            if (block && p[3] != '\0') {
                out.push_back('\n');
                ++units;
            }
        }
        if (offsets) offsets->push_back(units);
    }

    Acc embeddedObject(AtspiAccessible* a, AtspiHypertext* hypertext, int offset) {
        GError* error = nullptr;
        gint index = atspi_hypertext_get_link_index(hypertext, offset, &error);
        if (error || index < 0) {
            if (error) c_.takeError(error, a);
            return {};
        }
        GRef<AtspiHyperlink> link = GRef<AtspiHyperlink>::adopt(atspi_hypertext_get_link(hypertext, index, &error));
        if (error || !link) {
            if (error) c_.takeError(error, a);
            return {};
        }
        Acc object = Acc::adopt(atspi_hyperlink_get_object(link.get(), 0, &error));
        if (error) c_.takeError(error, a);
        return object;
    }

    Context& c_;
    int embedded_ = 0;
};

// The web document an element belongs to (the element itself when it is one).
Acc documentOf(Context& c, const Acc& a) {
    Acc e = a;
    for (int i = 0; e && i < kMaxDepth; ++i) {
        AtspiRole r = roleOf(c, e.get());
        if (r == ATSPI_ROLE_DOCUMENT_WEB) return e;
        if (r == ATSPI_ROLE_APPLICATION || r == ATSPI_ROLE_INVALID || isWindowRole(r)) return {};
        e = parentOf(c, e.get());
    }
    return {};
}

// A document's whole selection, followed through its embedded objects.
std::string documentSelection(Context& c, AtspiAccessible* document) {
    GRef<AtspiText> text = GRef<AtspiText>::adopt(atspi_accessible_get_text_iface(document));
    if (!text) return {};
    auto sel = ownSelection(c, document, text.get());
    if (!sel) return {};
    return Flattener(c).text(document, sel->start, sel->end, Part::selected);
}

struct Marker {
    Acc document;
};

// ---- roles ----------------------------------------------------------------

const char* mapRole(Context& c, AtspiAccessible* a) {
    AtspiRole r = roleOf(c, a);
    switch (r) {
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_EDITBAR:
    case ATSPI_ROLE_DOCUMENT_TEXT: {
        States s = statesOf(c, a);
        if (!s.has(ATSPI_STATE_EDITABLE)) return ax::kRoleStaticText;
        if (s.has(ATSPI_STATE_MULTI_LINE)) return ax::kRoleTextArea;
        if (s.has(ATSPI_STATE_SINGLE_LINE)) return ax::kRoleTextField;
        return r == ATSPI_ROLE_ENTRY || r == ATSPI_ROLE_PASSWORD_TEXT ? ax::kRoleTextField : ax::kRoleTextArea;
    }
    case ATSPI_ROLE_TERMINAL: return ax::kRoleTextArea;
    case ATSPI_ROLE_DOCUMENT_WEB: return ax::kRoleWebArea;
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_HEADING:
    case ATSPI_ROLE_CAPTION:
    case ATSPI_ROLE_BLOCK_QUOTE:
    case ATSPI_ROLE_LIST_ITEM:
    case ATSPI_ROLE_TABLE_CELL: return ax::kRoleStaticText;
    case ATSPI_ROLE_LINK: return ax::kRoleLink;
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON: return ax::kRoleButton;
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_ALERT:
    case ATSPI_ROLE_FILE_CHOOSER: return ax::kRoleWindow;
    case ATSPI_ROLE_APPLICATION: return ax::kRoleApplication;
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_FILLER:
    case ATSPI_ROLE_SCROLL_PANE:
    case ATSPI_ROLE_VIEWPORT:
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_PAGE_TAB:
    case ATSPI_ROLE_PAGE_TAB_LIST:
    case ATSPI_ROLE_SPLIT_PANE:
    case ATSPI_ROLE_GROUPING:
    case ATSPI_ROLE_INTERNAL_FRAME:
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_TOOL_BAR:
    case ATSPI_ROLE_FORM:
    case ATSPI_ROLE_LANDMARK:
    case ATSPI_ROLE_ARTICLE:
    case ATSPI_ROLE_TABLE: return ax::kRoleGroup;
    default: return ax::kRoleUnknown;
    }
}

// ---- windows and focus ----------------------------------------------------

std::vector<Acc> applications(Context& c) {
    std::vector<Acc> out;
    Acc desktop = Acc::adopt(atspi_get_desktop(0));
    if (!desktop) return out;
    for (auto& app : childrenOf(c, desktop.get())) {
        if (c.isUnresponsive(app.get())) continue;
        if (pidOf(c, app.get()) == c.ownPid) continue;
        out.push_back(std::move(app));
    }
    return out;
}

std::vector<Acc> showingWindows(Context& c, AtspiAccessible* app) {
    std::vector<Acc> out;
    for (auto& w : childrenOf(c, app))
        if (statesOf(c, w.get()).shown(w.get())) out.push_back(std::move(w));
    return out;
}

Acc activeWindow(Context& c, AtspiAccessible* app) {
    for (auto& w : childrenOf(c, app))
        if (statesOf(c, w.get()).has(ATSPI_STATE_ACTIVE)) return w;
    return {};
}

Acc focusedIn(Context& c, AtspiAccessible* window) {
    GRef<AtspiCollection> collection = GRef<AtspiCollection>::adopt(atspi_accessible_get_collection_iface(window));
    if (collection && !c.isUnresponsive(window)) {
        GRef<AtspiStateSet> wanted = GRef<AtspiStateSet>::adopt(atspi_state_set_new(nullptr));
        atspi_state_set_add(wanted.get(), ATSPI_STATE_FOCUSED);
        GRef<AtspiMatchRule> rule = GRef<AtspiMatchRule>::adopt(
            atspi_match_rule_new(wanted.get(), ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL,
                                 nullptr, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, FALSE));
        // Every FOCUSED element: office documents mark a container and the
        // text element below it.
        GError* error = nullptr;
        GArray* found = atspi_collection_get_matches(collection.get(), rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL,
                                                     kMaxFocused, TRUE, &error);
        if (error) {
            c.takeError(error, window);
        } else if (found) {
            std::vector<Acc> focused;
            for (guint i = 0; i < found->len; ++i) focused.push_back(Acc::adopt(g_array_index(found, AtspiAccessible*, i)));
            g_array_free(found, TRUE);
            if (!focused.empty()) return focusedElementToRead(focused);
        }
    }
    // A walk, for toolkits without the collection interface, in document order.
    std::vector<Acc> focused;
    std::vector<Acc> stack{Acc::retain(window)};
    int visited = 0;
    while (!stack.empty() && visited++ < kMaxWalk && focused.size() < kMaxFocused) {
        Acc e = stack.back();
        stack.pop_back();
        States s = statesOf(c, e.get());
        // Past a focused element only its descendants can be focused deeper.
        if (s.has(ATSPI_STATE_FOCUSED)) {
            focused.push_back(e);
            stack.clear();
        }
        if (!s.shown(e.get()) && e.get() != window) continue;
        auto children = childrenOf(c, e.get());
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
    }
    return focusedElementToRead(focused);
}

// The window an application works in: its active one, else its only
// showing one (without a window manager nothing is active until focused).
Acc focusedWindowOf(Context& c, AtspiAccessible* app) {
    if (Acc w = activeWindow(c, app)) return w;
    auto showing = showingWindows(c, app);
    if (showing.size() == 1) return showing.front();
    return {};
}

Acc focusedElementOf(Context& c, AtspiAccessible* app) {
    if (Acc w = activeWindow(c, app)) return focusedIn(c, w.get());
    for (auto& w : showingWindows(c, app))
        if (Acc f = focusedIn(c, w.get())) return f;
    return {};
}

Acc applicationOf(Context& c, AtspiAccessible* a) {
    GError* error = nullptr;
    Acc app = Acc::adopt(atspi_accessible_get_application(a, &error));
    if (error) c.takeError(error, a);
    return app;
}

// The deepest element at (x, y) (screen coordinates) under a.
Acc deepestAt(Context& c, Acc a, int x, int y) {
    // Toolkits that place their elements in their window take the point so.
    const ScreenOffset offset = screenOffset(a.get());
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        if (c.isUnresponsive(a.get())) return a;
        Acc next;
        GRef<AtspiComponent> component = GRef<AtspiComponent>::adopt(atspi_accessible_get_component_iface(a.get()));
        if (component) {
            GError* error = nullptr;
            next = Acc::adopt(
                atspi_component_get_accessible_at_point(component.get(), x - offset.x, y - offset.y,
                                                        ATSPI_COORD_TYPE_SCREEN, &error));
            if (error) {
                c.takeError(error, a.get());
                next = {};
            }
            if (next && next.get() == a.get()) next = {};
        }
        if (!next) {
            // Some containers answer nothing: look at their showing children.
            for (auto& child : childrenOf(c, a.get())) {
                if (!statesOf(c, child.get()).shown(child.get())) continue;
                auto r = extentsOf(c, child.get());
                if (!isValidExtent(r)) {
                    Acc inner = deepestAt(c, child, x, y);
                    if (inner.get() != child.get()) {
                        auto ir = extentsOf(c, inner.get());
                        if (isValidExtent(ir) && ir->contains({double(x), double(y)})) return inner;
                    }
                    continue;
                }
                if (r->contains({double(x), double(y)})) {
                    next = child;
                    break;
                }
            }
        }
        if (!next) return a;
        a = next;
    }
    return a;
}

// ---- elements -------------------------------------------------------------

class AtspiElement final : public AXElement {
public:
    AtspiElement(std::shared_ptr<Context> context, Acc accessible)
        : c_(std::move(context)), a_(std::move(accessible)) {}

    AtspiAccessible* accessible() const { return a_.get(); }

    AXResult<std::vector<std::string>> copyAttributeNames() override {
        std::vector<std::string> names{ax::kRole, ax::kTitle, ax::kParent, ax::kChildren, ax::kFocusedUIElement};
        AtspiRole role = roleOf(*c_, a_.get());
        if (role == ATSPI_ROLE_APPLICATION) names.push_back(ax::kFocusedWindow);
        if (GRef<AtspiComponent>::adopt(atspi_accessible_get_component_iface(a_.get()))) names.push_back(ax::kFrame);
        if (GRef<AtspiText>::adopt(atspi_accessible_get_text_iface(a_.get()))) {
            for (const char* n : {ax::kValue, ax::kSelectedText, ax::kSelectedTextRange}) names.push_back(n);
        }
        if (role == ATSPI_ROLE_DOCUMENT_WEB) names.push_back(ax::kURL);
        return names;
    }

    AXResult<AXValue> copyAttributeValue(const std::string& name) override {
        if (c_->isUnresponsive(a_.get())) return AXError::cannotComplete;
        AtspiAccessible* a = a_.get();
        if (name == ax::kRole) return AXValue(std::string(mapRole(*c_, a)));
        if (name == ax::kTitle) return AXValue(nameOf(*c_, a));
        if (name == ax::kParent) {
            Acc p = parentOf(*c_, a);
            if (!p || roleOf(*c_, p.get()) == ATSPI_ROLE_DESKTOP_FRAME) return AXError::noValue;
            return element(p);
        }
        if (name == ax::kChildren) {
            std::vector<AXElementRef> list;
            for (auto& child : childrenOf(*c_, a))
                if (statesOf(*c_, child.get()).shown(child.get())) list.push_back(wrap(child));
            return AXValue(list);
        }
        if (name == ax::kFrame) {
            auto r = extentsOf(*c_, a);
            if (!r) return AXError::noValue;
            return AXValue(*r);
        }
        if (name == ax::kValue) return value();
        if (name == ax::kSelectedText) return selectedText();
        if (name == ax::kSelectedTextRange) return selectedRange();
        if (name == ax::kSelectedTextMarkerRange) {
            Acc document = documentOf(*c_, a_);
            if (!document) return AXError::attributeUnsupported;
            return AXValue(AXTextMarkerRange{std::make_shared<Marker>(Marker{document})});
        }
        if (name == ax::kURL) {
            if (roleOf(*c_, a) != ATSPI_ROLE_DOCUMENT_WEB) return AXError::noValue;
            GRef<AtspiDocument> document = GRef<AtspiDocument>::adopt(atspi_accessible_get_document_iface(a));
            if (!document) return AXError::noValue;
            GError* error = nullptr;
            std::string url = documentAddress(document.get(), &error);
            if (error) return c_->takeError(error, a);
            if (url.empty()) return AXError::noValue;
            return AXValue(url);
        }
        if (name == ax::kFocusedUIElement) {
            Acc app = roleOf(*c_, a) == ATSPI_ROLE_APPLICATION ? a_ : applicationOf(*c_, a);
            if (!app) return AXError::noValue;
            return element(focusedElementOf(*c_, app.get()));
        }
        if (name == ax::kFocusedWindow) {
            if (roleOf(*c_, a) != ATSPI_ROLE_APPLICATION) return AXError::attributeUnsupported;
            return element(focusedWindowOf(*c_, a));
        }
        if (name == ax::kTopLevelUIElement) {
            Acc e = a_;
            for (int i = 0; e && i < kMaxDepth; ++i) {
                Acc p = parentOf(*c_, e.get());
                if (!p) return AXError::noValue;
                if (roleOf(*c_, p.get()) == ATSPI_ROLE_APPLICATION) return element(e);
                e = p;
            }
            return AXError::noValue;
        }
        if (name == ax::kEditableAncestor) {
            // GTK and Gecko mark every element of an editable region EDITABLE,
            // so the element's own state answers; the capture climbs the
            // ancestors itself.
            if (statesOf(*c_, a).has(ATSPI_STATE_EDITABLE)) return element(a_);
            return AXError::noValue;
        }
        return AXError::attributeUnsupported;
    }

    AXResult<AXValue> copyParameterizedAttributeValue(const std::string& name, const AXValue& parameter) override {
        if (name != ax::kAttributedStringForTextMarkerRange) return AXError::parameterizedAttributeUnsupported;
        auto* range = std::get_if<AXTextMarkerRange>(&parameter);
        if (!range || !range->handle) return AXError::illegalArgument;
        // Only markers made here are read; another backend's handle is not a Marker.
        const auto* marker = static_cast<const Marker*>(range->handle.get());
        if (!marker->document) return AXError::illegalArgument;
        if (c_->isUnresponsive(marker->document.get())) return AXError::cannotComplete;
        std::string text = documentSelection(*c_, marker->document.get());
        if (text.empty()) return AXError::noValue;
        return AXValue(text);
    }

    AXError setAttributeValue(const std::string&, const AXValue&) override { return AXError::attributeUnsupported; }

    AXResult<AXElementRef> copyElementAtPosition(double x, double y) override {
        if (c_->isUnresponsive(a_.get())) return AXError::cannotComplete;
        Acc hit = deepestAt(*c_, a_, static_cast<int>(x), static_cast<int>(y));
        if (!hit || hit.get() == a_.get()) return AXError::noValue;
        return wrap(hit);
    }

    AXResult<AXElementRef> copyFirstDescendantWithRole(const std::string& role, int limit) override {
        if (role != ax::kRoleWebArea) return AXElement::copyFirstDescendantWithRole(role, limit);
        if (c_->isUnresponsive(a_.get())) return AXError::cannotComplete;
        // One collection query instead of a walk; a document of a hidden tab
        // is not SHOWING.
        GRef<AtspiCollection> collection = GRef<AtspiCollection>::adopt(atspi_accessible_get_collection_iface(a_.get()));
        if (!collection) {
            // GTK 4 has no Collection and no web documents: a walk over its
            // whole window would find nothing, slowly.
            if (isGtk4(a_.get())) return AXError::noValue;
            return AXElement::copyFirstDescendantWithRole(role, limit);
        }
        GRef<AtspiStateSet> states = GRef<AtspiStateSet>::adopt(atspi_state_set_new(nullptr));
        atspi_state_set_add(states.get(), ATSPI_STATE_SHOWING);
        GArray* roles = g_array_new(FALSE, FALSE, sizeof(AtspiRole));
        AtspiRole web = ATSPI_ROLE_DOCUMENT_WEB;
        g_array_append_val(roles, web);
        GRef<AtspiMatchRule> rule = GRef<AtspiMatchRule>::adopt(
            atspi_match_rule_new(states.get(), ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, roles,
                                 ATSPI_Collection_MATCH_ANY, nullptr, ATSPI_Collection_MATCH_ALL, FALSE));
        g_array_free(roles, TRUE);
        GError* error = nullptr;
        GArray* found = atspi_collection_get_matches(collection.get(), rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL,
                                                     1, TRUE, &error);
        if (error) return c_->takeError(error, a_.get());
        Acc result;
        if (found) {
            if (found->len > 0) result = Acc::adopt(g_array_index(found, AtspiAccessible*, 0));
            for (guint i = 1; i < found->len; ++i) g_object_unref(g_array_index(found, AtspiAccessible*, i));
            g_array_free(found, TRUE);
        }
        if (!result) return AXError::noValue;
        return wrap(result);
    }

    AXResult<int> pid() override {
        int p = pidOf(*c_, a_.get());
        if (p < 0) return AXError::cannotComplete;
        return p;
    }

    bool isSameElement(const AXElement& other) const override {
        auto* o = dynamic_cast<const AtspiElement*>(&other);
        if (!o) return false;
        if (o->a_.get() == a_.get()) return true;
        auto* x = ATSPI_OBJECT(a_.get());
        auto* y = ATSPI_OBJECT(o->a_.get());
        return x->app == y->app && g_strcmp0(x->path, y->path) == 0;
    }

private:
    AXElementRef wrap(const Acc& a) { return std::make_shared<AtspiElement>(c_, a); }
    AXResult<AXValue> element(const Acc& a) {
        if (!a) return AXError::noValue;
        return AXValue(wrap(a));
    }

    AXResult<AXValue> value() {
        GRef<AtspiText> text = GRef<AtspiText>::adopt(atspi_accessible_get_text_iface(a_.get()));
        if (!text) return AXError::noValue;
        return AXValue(Flattener(*c_).text(a_.get(), 0, -1, Part::whole));
    }

    AXResult<AXValue> selectedText() {
        AtspiAccessible* a = a_.get();
        GRef<AtspiText> text = GRef<AtspiText>::adopt(atspi_accessible_get_text_iface(a));
        if (!text) return AXError::attributeUnsupported;
        // A web document's own selection is the text-marker route's.
        if (roleOf(*c_, a) == ATSPI_ROLE_DOCUMENT_WEB) return AXError::noValue;
        auto sel = ownSelection(*c_, a, text.get());
        if (!sel) return AXValue(std::string());
        std::string selected = Flattener(*c_).text(a, sel->start, sel->end, Part::selected);
        // In a browser a selection that reaches this element's edge may go on
        // into its neighbours: then the document's selection is the whole,
        // and the text-marker route reads it.
        if ((sel->start == 0 || sel->end >= characterCount(*c_, a, text.get())) && isWebToolkit(*c_, a)) {
            if (Acc document = documentOf(*c_, a_)) {
                std::string whole = documentSelection(*c_, document.get());
                if (whole.size() > selected.size() + 1) return AXError::noValue;
            }
        }
        return AXValue(selected);
    }

    AXResult<AXValue> selectedRange() {
        AtspiAccessible* a = a_.get();
        GRef<AtspiText> text = GRef<AtspiText>::adopt(atspi_accessible_get_text_iface(a));
        if (!text) return AXError::attributeUnsupported;
        auto sel = ownSelection(*c_, a, text.get());
        if (!sel) {
            GError* error = nullptr;
            gint caret = atspi_text_get_caret_offset(text.get(), &error);
            if (error) return c_->takeError(error, a);
            sel = Selection{caret, caret};
        }
        // The core counts in UTF-16 units of the text "AXValue" gives.
        std::vector<long> offsets;
        Flattener(*c_).text(a, 0, -1, Part::whole, &offsets);
        if (offsets.empty()) return AXValue(AXRange{0, 0});
        auto at = [&](int i) { return offsets[std::min<std::size_t>(std::max(i, 0), offsets.size() - 1)]; };
        long start = at(sel->start);
        return AXValue(AXRange{start, at(sel->end) - start});
    }

    std::shared_ptr<Context> c_;
    Acc a_;
};

// The system-wide element: focus and hit testing across applications.
class SystemWideElement final : public AXElement {
public:
    explicit SystemWideElement(std::shared_ptr<Context> context) : c_(std::move(context)) {}

    AXResult<std::vector<std::string>> copyAttributeNames() override {
        return std::vector<std::string>{ax::kFocusedUIElement, ax::kFocusedApplication};
    }

    AXResult<AXValue> copyAttributeValue(const std::string& name) override {
        if (name != ax::kFocusedUIElement && name != ax::kFocusedApplication) return AXError::attributeUnsupported;
        for (auto& app : applications(*c_)) {
            if (!activeWindow(*c_, app.get())) continue;
            if (name == ax::kFocusedApplication) return AXValue(AXElementRef(std::make_shared<AtspiElement>(c_, app)));
            Acc focused = focusedElementOf(*c_, app.get());
            if (!focused) return AXError::noValue;
            return AXValue(AXElementRef(std::make_shared<AtspiElement>(c_, focused)));
        }
        return AXError::noValue;
    }

    AXResult<AXValue> copyParameterizedAttributeValue(const std::string&, const AXValue&) override {
        return AXError::parameterizedAttributeUnsupported;
    }
    AXError setAttributeValue(const std::string&, const AXValue&) override { return AXError::attributeUnsupported; }

    AXResult<AXElementRef> copyElementAtPosition(double x, double y) override {
        Point p{x, y};
        // The active window first: AT-SPI does not tell how windows of
        // different applications are stacked.
        std::vector<Acc> candidates;
        for (auto& app : applications(*c_)) {
            for (auto& w : showingWindows(*c_, app.get())) {
                auto r = extentsOf(*c_, w.get());
                if (!isValidExtent(r) || !r->contains(p)) continue;
                if (statesOf(*c_, w.get()).has(ATSPI_STATE_ACTIVE))
                    candidates.insert(candidates.begin(), w);
                else
                    candidates.push_back(w);
            }
        }
        if (candidates.empty()) return AXError::noValue;
        Acc hit = deepestAt(*c_, candidates.front(), static_cast<int>(x), static_cast<int>(y));
        return AXElementRef(std::make_shared<AtspiElement>(c_, hit));
    }

    AXResult<int> pid() override { return AXError::illegalArgument; }
    bool isSameElement(const AXElement& other) const override { return this == &other; }

private:
    std::shared_ptr<Context> c_;
};

// A process with no accessible application (or this process itself): it
// answers "not implemented" to everything, as a process without
// accessibility support does.
class AbsentApplication final : public AXElement {
public:
    explicit AbsentApplication(int pid) : pid_(pid) {}
    AXResult<std::vector<std::string>> copyAttributeNames() override { return AXError::notImplemented; }
    AXResult<AXValue> copyAttributeValue(const std::string&) override { return AXError::notImplemented; }
    AXResult<AXValue> copyParameterizedAttributeValue(const std::string&, const AXValue&) override {
        return AXError::notImplemented;
    }
    AXError setAttributeValue(const std::string&, const AXValue&) override { return AXError::notImplemented; }
    AXResult<AXElementRef> copyElementAtPosition(double, double) override { return AXError::notImplemented; }
    AXResult<int> pid() override { return pid_; }
    bool isSameElement(const AXElement& other) const override { return this == &other; }

private:
    int pid_;
};

}  // namespace

AtspiAccessibility::AtspiAccessibility(int timeoutMs) : context_(std::make_shared<Context>()) {
    atspi_init();
    atspi_set_timeout(timeoutMs, std::max(timeoutMs, 1500));
}

AtspiAccessibility::~AtspiAccessibility() = default;

bool AtspiAccessibility::isConnected() const {
    Acc desktop = Acc::adopt(atspi_get_desktop(0));
    return static_cast<bool>(desktop);
}

std::optional<AtspiAccessibility::ActiveApplication> AtspiAccessibility::activeApplication() {
    for (auto& app : applications(*context_)) {
        if (!activeWindow(*context_, app.get())) continue;
        int pid = pidOf(*context_, app.get());
        if (pid > 0) return ActiveApplication{pid, nameOf(*context_, app.get())};
    }
    return std::nullopt;
}

AXElementRef AtspiAccessibility::createSystemWide() { return std::make_shared<SystemWideElement>(context_); }

AXElementRef AtspiAccessibility::createApplication(int pid) {
    if (pid != context_->ownPid)
        for (auto& app : applications(*context_))
            if (pidOf(*context_, app.get()) == pid) return std::make_shared<AtspiElement>(context_, app);
    return std::make_shared<AbsentApplication>(pid);
}

}  // namespace tralivo::native
