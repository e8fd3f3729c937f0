#pragma once

// Text through embedded objects: an element's text with each U+FFFC replaced
// by the text of the object it stands for (hypertext link → object), and a
// web document's selection followed the same way.

#include <string>
#include <vector>

#include "platform/linux/atspi/AtspiCalls.h"

namespace tralivo::native::atspi {

enum class Part { whole, selected };

// The text of a between character offsets start and end (−1: its end), each
// embedded object replaced by its selection (Part::selected) or its whole
// text (Part::whole). offsets, when asked for, receives the UTF-16 offset in
// the result of every character offset of [start, end] in the element.
std::string flattenedText(Context& c, AtspiAccessible* a, int start, int end, Part part,
                          std::vector<long>* offsets = nullptr);

// The web document an element belongs to (the element itself when it is one).
Acc documentOf(Context& c, const Acc& a);

// A document's whole selection, followed through its embedded objects.
std::string documentSelection(Context& c, AtspiAccessible* document);

}  // namespace tralivo::native::atspi
