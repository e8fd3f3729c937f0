#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/Result.h"

namespace tralivo {

// One entry of the session's list of programs started at login.
struct LoginItemEntry {
    // Identifies the entry for removal (on Linux, the desktop entry's file).
    std::string file;
    // The program the entry starts, as an absolute path; nothing when the
    // entry does not name one that can be read back (it then matches no path).
    std::optional<std::string> executablePath;
};

// The session's login items. Entries the user switched off are not listed.
class LoginItems {
public:
    virtual ~LoginItems() = default;
    // An error when the list cannot be read; no list yet is an empty list.
    virtual Result<std::vector<LoginItemEntry>> entries() = 0;
    // Adds an entry that starts the program at this absolute path.
    virtual bool addEntry(const std::string& executablePath) = 0;
    // Removes the entry with this `file`.
    virtual bool removeEntry(const std::string& file) = 0;
};

}  // namespace tralivo
