#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "platform/api/InputMonitor.h"
#include "platform/api/InputMonitorRegistry.h"
#include "platform/linux/x11input/ClickCounter.h"
#include "platform/linux/x11input/X11Support.h"

typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

namespace tralivo::native {

// Global input on X11: XInput 2 raw events selected on the root window of a
// connection of our own, read from the GLib main context so that handlers run
// on the main thread. Raw events carry neither position nor click count: the
// position is the pointer's when the event is read, the count is computed from
// the desktop's double-click settings. Only the event kinds some monitor wants
// are selected, so an idle desktop with no monitor costs nothing.
class X11InputMonitor final : public InputMonitor {
public:
    // Nothing when there is no X display. Without XInput 2.2 every monitor
    // stays absent (addGlobalMonitor gives nothing); the pointer is still read.
    static std::unique_ptr<X11InputMonitor> create(GMainContext* context = nullptr);
    ~X11InputMonitor() override;

    std::optional<InputMonitorId> addGlobalMonitor(std::uint64_t mask, Handler handler) override;
    void removeMonitor(InputMonitorId id) override;
    Point mouseLocation() override;

    ClickSettings clickSettings() const { return counter_.settings(); }

    struct SourceFuncs;

private:
    X11InputMonitor(x11::DisplayPtr display, int xiOpcode, GMainContext* context);

    void processPendingEvents();
    void handleRaw(int type, const void* rawEvent);
    bool isScrollMotion(int sourceDevice, const unsigned char* mask, int maskLength);
    void selectRawEvents();
    void readXSettings();
    void deliver(InputEventKind kind, int clickCount, std::uint32_t timeMs, Point at);

    x11::DisplayPtr display_;
    int xiOpcode_;
    GSource* source_ = nullptr;
    InputMonitorRegistry registry_;
    ClickCounter counter_;
    std::uint64_t selectedMask_ = ~0ull;
    unsigned long settingsOwner_ = 0;
    // Scroll valuator numbers per source device, asked once per device.
    std::map<int, std::set<int>> scrollValuators_;
};

}  // namespace tralivo::native
