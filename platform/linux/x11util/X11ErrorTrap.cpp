#include "platform/linux/x11util/X11ErrorTrap.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <mutex>

namespace tralivo::native {
namespace {

using Handler = int (*)(Display*, XErrorEvent*);

std::recursive_mutex& trapMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

// The trap of this thread; errors are read by the thread that syncs.
thread_local X11ErrorTrap* currentTrap = nullptr;
// The handler installed before the outermost trap, for errors of other
// connections that arrive meanwhile on other threads.
Handler earlierHandler = nullptr;

}  // namespace

int trapErrorHandler(Display* display, void* errorEvent) {
    auto* event = static_cast<XErrorEvent*>(errorEvent);
    for (X11ErrorTrap* trap = currentTrap; trap; trap = trap->outer_) {
        if (trap->display_ == display) {
            if (!trap->firstError_) trap->firstError_ = event->error_code;
            return 0;
        }
    }
    if (earlierHandler) return earlierHandler(display, event);
    std::fprintf(stderr, "X error %d (request %d.%d) ignored\n", event->error_code, event->request_code,
                 event->minor_code);
    return 0;
}

namespace {
int handlerTrampoline(Display* display, XErrorEvent* event) { return trapErrorHandler(display, event); }
}  // namespace

X11ErrorTrap::X11ErrorTrap(Display* display) : display_(display), outer_(currentTrap) {
    trapMutex().lock();
    // Earlier requests' errors are not ours to catch.
    XSync(display_, False);
    Handler previous = XSetErrorHandler(handlerTrampoline);
    previousHandler_ = reinterpret_cast<void*>(previous);
    if (!outer_) earlierHandler = previous == handlerTrampoline ? nullptr : previous;
    currentTrap = this;
}

X11ErrorTrap::~X11ErrorTrap() {
    XSync(display_, False);
    currentTrap = outer_;
    XSetErrorHandler(reinterpret_cast<Handler>(previousHandler_));
    trapMutex().unlock();
}

int X11ErrorTrap::sync() {
    XSync(display_, False);
    return firstError_;
}

}  // namespace tralivo::native
