#pragma once

typedef struct _XDisplay Display;

namespace tralivo::native {

// Catches the X errors of one connection's requests while it lives, so that a
// refused request (a key combination another client holds, a requestor window
// that vanished) is a value instead of the process-wide error handler's exit.
// Errors of other connections go on to the handler that was installed before.
// Traps are serialised process-wide; keep them short (requests, then sync()).
class X11ErrorTrap {
public:
    explicit X11ErrorTrap(Display* display);
    ~X11ErrorTrap();  // syncs, then restores the earlier handler
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    // Waits for the server to process every request so far and returns the
    // error code of the first one that failed since the trap began (0: none).
    int sync();

private:
    Display* display_;
    int firstError_ = 0;
    X11ErrorTrap* outer_;
    void* previousHandler_;
    friend int trapErrorHandler(Display*, void*);
};

}  // namespace tralivo::native
