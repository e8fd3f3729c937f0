#pragma once

#include "platform/linux/core/GLibPtr.h"

namespace tralivo::native::x11 {

// The owner of an X connection of its own, as its main-loop source sees it.
class EventReader {
public:
    // Whether Xlib holds events it has already read from the socket: the
    // socket no longer shows those.
    virtual bool hasQueuedEvents() = 0;
    // Reads and handles the events there are.
    virtual void dispatchEvents() = 0;

protected:
    ~EventReader() = default;
};

// A source on context that calls reader.dispatchEvents() when the
// connection's socket (fd) has data or reader.hasQueuedEvents(). The source
// holds the reader by reference: its owner destroys the source first.
AttachedSource attachEventSource(int fd, EventReader& reader, GMainContext* context, const char* name);

}  // namespace tralivo::native::x11
