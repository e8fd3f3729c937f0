#include "platform/linux/x11input/X11InputMonitor.h"

#include "platform/linux/x11input/X11Screens.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <glib.h>

#include <cstdio>
#include <string>

namespace tralivo::native {

namespace {

// The opcode of a server without XInput 2.2 (real opcodes are 128 and up).
constexpr int kNoXInput = -1;

constexpr std::uint64_t kSupportedKinds = kInputEventMaskLeftMouseDown | kInputEventMaskLeftMouseUp |
                                          kInputEventMaskRightMouseDown | kInputEventMaskKeyDown |
                                          kInputEventMaskScrollWheel;

struct XSource {
    GSource base;
    X11InputMonitor* owner;
    Display* display;
    gpointer fdTag;
    void (*process)(X11InputMonitor*);
};

// Xlib may already have read events into its queue while answering another
// request (XQueryPointer from a handler, say); those never make the socket
// readable again, so the queue is checked as well as the descriptor.
gboolean sourcePrepare(GSource* source, gint* timeout) {
    *timeout = -1;
    return XEventsQueued(reinterpret_cast<XSource*>(source)->display, QueuedAlready) > 0;
}

gboolean sourceCheck(GSource* source) {
    auto* s = reinterpret_cast<XSource*>(source);
    return (g_source_query_unix_fd(source, s->fdTag) & G_IO_IN) || XEventsQueued(s->display, QueuedAlready) > 0;
}

gboolean sourceDispatch(GSource* source, GSourceFunc, gpointer) {
    auto* s = reinterpret_cast<XSource*>(source);
    s->process(s->owner);
    return G_SOURCE_CONTINUE;
}

GSourceFuncs xSourceFuncs = {sourcePrepare, sourceCheck, sourceDispatch, nullptr, nullptr, nullptr};

std::string settingsSelectionName(Display* d) { return "_XSETTINGS_S" + std::to_string(DefaultScreen(d)); }

}  // namespace

struct X11InputMonitor::SourceFuncs {
    static void process(X11InputMonitor* self) { self->processPendingEvents(); }
};

std::unique_ptr<X11InputMonitor> X11InputMonitor::create(GMainContext* context) {
    x11::DisplayPtr display = x11::openDisplay();
    if (!display) return nullptr;
    int opcode = 0, firstEvent = 0, firstError = 0;
    int major = 2, minor = 2;
    bool hasRawEvents = XQueryExtension(display.get(), "XInputExtension", &opcode, &firstEvent, &firstError) &&
                        XIQueryVersion(display.get(), &major, &minor) == Success &&
                        (major > 2 || (major == 2 && minor >= 2));
    if (!hasRawEvents) {
        // Without raw events no monitor can be installed: every one stays
        // absent, while the pointer position is still there to be read.
        std::fprintf(stderr, "tralivo: the X server lacks XInput 2.2: global mouse and key monitors are off\n");
        opcode = kNoXInput;
    }
    return std::unique_ptr<X11InputMonitor>(new X11InputMonitor(std::move(display), opcode, context));
}

X11InputMonitor::X11InputMonitor(x11::DisplayPtr display, int xiOpcode, GMainContext* context)
    : display_(std::move(display)), xiOpcode_(xiOpcode) {
    Display* d = display_.get();
    // A new XSETTINGS manager announcing itself.
    XSelectInput(d, DefaultRootWindow(d), StructureNotifyMask);
    readXSettings();
    selectRawEvents();

    GSource* source = g_source_new(&xSourceFuncs, sizeof(XSource));
    auto* s = reinterpret_cast<XSource*>(source);
    s->owner = this;
    s->display = d;
    s->process = &SourceFuncs::process;
    s->fdTag = g_source_add_unix_fd(source, ConnectionNumber(d), G_IO_IN);
    g_source_set_name(source, "tralivo X11 input");
    g_source_attach(source, context);
    source_ = source;
}

X11InputMonitor::~X11InputMonitor() {
    if (source_) {
        g_source_destroy(source_);
        g_source_unref(source_);
    }
}

std::optional<InputMonitorId> X11InputMonitor::addGlobalMonitor(std::uint64_t mask, Handler handler) {
    if (xiOpcode_ == kNoXInput || !(mask & kSupportedKinds)) return std::nullopt;
    InputMonitorId id = registry_.add(mask & kSupportedKinds, std::move(handler));
    selectRawEvents();
    return id;
}

void X11InputMonitor::removeMonitor(InputMonitorId id) {
    if (registry_.remove(id)) selectRawEvents();
}

Point X11InputMonitor::mouseLocation() {
    Display* d = display_.get();
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int buttons = 0;
    XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rootX, &rootY, &winX, &winY, &buttons);
    return screenLayoutOf(d).toGlobalPoint({static_cast<double>(rootX), static_cast<double>(rootY)});
}

void X11InputMonitor::selectRawEvents() {
    if (xiOpcode_ == kNoXInput) return;
    std::uint64_t wanted = registry_.combinedMask();
    if (wanted == selectedMask_) return;
    selectedMask_ = wanted;

    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    // Counting clicks needs every press, and drags need the releases.
    if (wanted & (kInputEventMaskLeftMouseDown | kInputEventMaskLeftMouseUp | kInputEventMaskRightMouseDown |
                  kInputEventMaskScrollWheel))
        XISetMask(bits, XI_RawButtonPress);
    if (wanted & kInputEventMaskLeftMouseUp) XISetMask(bits, XI_RawButtonRelease);
    if (wanted & kInputEventMaskKeyDown) XISetMask(bits, XI_RawKeyPress);
    // Smooth-scrolling devices report the wheel as scroll valuators.
    if (wanted & kInputEventMaskScrollWheel) XISetMask(bits, XI_RawMotion);

    XIEventMask mask;
    mask.deviceid = XIAllMasterDevices;
    mask.mask_len = sizeof(bits);
    mask.mask = bits;
    XISelectEvents(display_.get(), DefaultRootWindow(display_.get()), &mask, 1);
    XFlush(display_.get());
}

void X11InputMonitor::readXSettings() {
    Display* d = display_.get();
    Atom selection = x11::atom(d, settingsSelectionName(d).c_str());
    Window owner = XGetSelectionOwner(d, selection);
    ClickSettings settings;
    if (owner) {
        x11::ErrorTrap trap(d);
        if (owner != settingsOwner_) XSelectInput(d, owner, PropertyChangeMask | StructureNotifyMask);
        if (trap.failed()) owner = 0;
    }
    settingsOwner_ = owner;
    if (owner) {
        Atom property = x11::atom(d, "_XSETTINGS_SETTINGS");
        if (auto blob = x11::property8(d, owner, property, property)) settings = parseXSettings(*blob);
    }
    counter_.setSettings(settings);
}

void X11InputMonitor::processPendingEvents() {
    Display* d = display_.get();
    while (XPending(d)) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type == GenericEvent && event.xcookie.extension == xiOpcode_) {
            if (XGetEventData(d, &event.xcookie)) {
                handleRaw(event.xcookie.evtype, event.xcookie.data);
                XFreeEventData(d, &event.xcookie);
            }
        } else if (event.type == ClientMessage && event.xclient.message_type == x11::atom(d, "MANAGER") &&
                   static_cast<Atom>(event.xclient.data.l[1]) ==
                       x11::atom(d, settingsSelectionName(d).c_str())) {
            readXSettings();
        } else if (event.type == PropertyNotify && event.xproperty.window == settingsOwner_ &&
                   event.xproperty.atom == x11::atom(d, "_XSETTINGS_SETTINGS")) {
            readXSettings();
        } else if (event.type == DestroyNotify && event.xdestroywindow.window == settingsOwner_) {
            settingsOwner_ = 0;
            readXSettings();
        }
    }
}

void X11InputMonitor::handleRaw(int type, const void* data) {
    const auto* raw = static_cast<const XIRawEvent*>(data);
    std::uint32_t time = static_cast<std::uint32_t>(raw->time);
    switch (type) {
    case XI_RawButtonPress: {
        int button = raw->detail;
        if (button >= 4 && button <= 7) {
            // Emulated wheel buttons double the valuator motion handled below.
            if (!(raw->flags & XIPointerEmulated)) deliver(InputEventKind::ScrollWheel, 0, time, mouseLocation());
            return;
        }
        Point at = mouseLocation();
        int count = counter_.press(button, time, at);
        if (button == 1) deliver(InputEventKind::LeftMouseDown, count, time, at);
        if (button == 3) deliver(InputEventKind::RightMouseDown, count, time, at);
        return;
    }
    case XI_RawButtonRelease: {
        int button = raw->detail;
        if (button >= 4 && button <= 7) return;
        Point at = mouseLocation();
        int count = counter_.release(button, at);
        if (button == 1) deliver(InputEventKind::LeftMouseUp, count, time, at);
        return;
    }
    case XI_RawKeyPress:
        deliver(InputEventKind::KeyDown, 0, time, mouseLocation());
        return;
    case XI_RawMotion:
        if (isScrollMotion(raw->sourceid, raw->valuators.mask, raw->valuators.mask_len))
            deliver(InputEventKind::ScrollWheel, 0, time, mouseLocation());
        return;
    default:
        return;
    }
}

bool X11InputMonitor::isScrollMotion(int sourceDevice, const unsigned char* mask, int maskLength) {
    auto it = scrollValuators_.find(sourceDevice);
    if (it == scrollValuators_.end()) {
        std::set<int> numbers;
        x11::ErrorTrap trap(display_.get());
        int count = 0;
        XIDeviceInfo* info = XIQueryDevice(display_.get(), sourceDevice, &count);
        for (int i = 0; info && i < count; ++i)
            for (int c = 0; c < info[i].num_classes; ++c)
                if (info[i].classes[c]->type == XIScrollClass)
                    numbers.insert(reinterpret_cast<XIScrollClassInfo*>(info[i].classes[c])->number);
        if (info) XIFreeDeviceInfo(info);
        it = scrollValuators_.emplace(sourceDevice, std::move(numbers)).first;
    }
    for (int number : it->second)
        if (number / 8 < maskLength && XIMaskIsSet(mask, number)) return true;
    return false;
}

void X11InputMonitor::deliver(InputEventKind kind, int clickCount, std::uint32_t timeMs, Point at) {
    if (!(registry_.combinedMask() & maskFor(kind))) return;
    registry_.dispatch(kind, InputEvent{kind, at, clickCount, timeMs / 1000.0});
}

}  // namespace tralivo::native
