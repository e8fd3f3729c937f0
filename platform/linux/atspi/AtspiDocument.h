#pragma once

#include <string>

typedef struct _AtspiDocument AtspiDocument;
typedef struct _GError GError;

namespace tralivo::native {

// The address of a web document: Gecko names its document attribute
// "DocURL", Chromium "URI". Empty when the document has neither or the call
// failed (then *error holds the failure, for the caller to take).
std::string documentAddress(AtspiDocument* document, GError** error);

}  // namespace tralivo::native
