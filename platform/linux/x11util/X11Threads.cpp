/*
 * Calls XInitThreads once per process through a function-local static initializer.
 */
#include "platform/linux/x11util/X11Threads.h"

#include <X11/Xlib.h>

namespace tralivo::native {

void enableXlibThreads() {
    static const bool once = XInitThreads() != 0;
    (void)once;
}

}  // namespace tralivo::native
