#pragma once

// The AT-SPI backend's small typed calls: each asks one thing of another
// application, turns a failure into a value, and remembers an application
// that did not answer in time so that it is skipped for a while.

#include <atspi/atspi.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/Geometry.h"
#include "platform/linux/atspi/AtspiAccessibility.h"
#include "platform/linux/atspi/AtspiToolkit.h"
#include "platform/linux/core/GLibPtr.h"

namespace tralivo::native {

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
        logGError(std::string("accessibility: ") + (a ? busName(a) : "a call"), error);
        if (timedOut && a) {
            std::lock_guard lock(mutex);
            unresponsive[busName(a)] = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        }
        return code;
    }
};

namespace atspi {

using Acc = GRef<AtspiAccessible>;
template <typename T>
using GPtr = GFreePtr<T>;
using Context = AtspiAccessibility::Context;

// How far a walk up or through a tree goes: providers' trees may be cyclic.
inline constexpr int kMaxDepth = 64;
inline constexpr int kMaxWalk = 3000;

AtspiRole roleOf(Context& c, AtspiAccessible* a);

struct States {
    GRef<AtspiStateSet> set;
    bool has(AtspiStateType s) const { return set && atspi_state_set_contains(set.get(), s); }
    // On screen, in the toolkit's own terms.
    bool shown(AtspiAccessible* a) const { return isShowing(a, set.get()); }
};
States statesOf(Context& c, AtspiAccessible* a);

int pidOf(Context& c, AtspiAccessible* a);
Acc parentOf(Context& c, AtspiAccessible* a);
// At most kMaxWalk of them.
std::vector<Acc> childrenOf(Context& c, AtspiAccessible* a);
// In screen coordinates.
std::optional<Rect> extentsOf(Context& c, AtspiAccessible* a);
std::string nameOf(Context& c, AtspiAccessible* a);
bool isWindowRole(AtspiRole r);
bool isInlineRole(AtspiRole r);
bool isWebToolkit(Context& c, AtspiAccessible* a);

// A Text selection, in character offsets.
struct Selection {
    int start = 0;
    int end = 0;
};
// The element's first selection; nothing when it has none or it is empty.
std::optional<Selection> ownSelection(Context& c, AtspiAccessible* a, AtspiText* text);
int characterCount(Context& c, AtspiAccessible* a, AtspiText* text);

}  // namespace atspi
}  // namespace tralivo::native
