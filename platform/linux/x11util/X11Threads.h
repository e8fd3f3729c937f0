#pragma once

namespace tralivo::native {

// Lets several threads use Xlib (each with its own connection, and the
// process-wide error handler). Call first thing in main, before any other
// Xlib call; later calls do nothing.
void enableXlibThreads();

}  // namespace tralivo::native
