#pragma once

#include <vector>

#include "platform/linux/core/GLibPtr.h"

typedef struct _AtspiAccessible AtspiAccessible;

namespace tralivo::native {

// The element to read among those a window marks FOCUSED. Office suites and
// document viewers mark a chain of them, a container first and the text
// element below it; the container has no text.
//
// focused: the FOCUSED elements in document order (an ancestor before its
// descendants). Returns the deepest of them with a Text interface; when none
// has one, the first showing descendant of the deepest that holds a text
// selection (a viewer's page); else the deepest itself. Null when focused is
// empty.
GRef<AtspiAccessible> focusedElementToRead(const std::vector<GRef<AtspiAccessible>>& focused);

// Whether a holds a Text interface.
bool hasTextInterface(AtspiAccessible* a);

}  // namespace tralivo::native
