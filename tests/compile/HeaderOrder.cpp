// Built with everything else, never run: the build fails if a header of a
// Linux backend leaks a platform macro into the names of the code included
// after it (Xlib's None once turned MessageToMainApp::None into 0L, and the
// programs compiled only because they happened to include it first).
// Every backend header comes first, then every header of the platform-free
// folders; both lists are generated from the tree.
#include "backend_headers.inc"
#include "platform_free_headers.inc"

static_assert(static_cast<int>(tralivo::helper::MessageToMainApp::None) == 0);
