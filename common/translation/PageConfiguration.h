#pragma once

#include <string>

#include "platform/api/SettingsStore.h"

namespace tralivo {

// What the suite's pages are told by their host besides the calls' arguments:
// where the translation service is and, for the suite's own service on this
// machine, the key it asks browser pages for. A JSON object with
// "translationServiceBaseURL" and, where one is known, "serviceKey". The key
// is handed over only when the address is on loopback: a server somewhere
// else the user configured never learns it.
std::string pageConfigurationJson(SettingsStore* sharedContainer);

}  // namespace tralivo
