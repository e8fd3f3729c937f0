#pragma once

#include <optional>
#include <string>

#include "platform/api/LoginItems.h"

namespace tralivo {

// The programs started at login, by program path. Two entries are the same
// when their paths are equal once made absolute and normal ("a/./b/../c" is
// "a/c"); symbolic links are not followed. Every failure of the list is
// silent: the operations answer nothing or false.
class LoginServiceKit {
public:
    explicit LoginServiceKit(LoginItems& items) : items_(items) {}

    // The first entry for this path; an empty path is nothing and reads no list.
    std::optional<LoginItemEntry> loginItem(const std::string& path);
    bool containsLoginItem(const std::string& path) { return loginItem(path).has_value(); }
    // False, changing nothing, when the path is empty or already listed, or
    // when the list cannot be read.
    bool addLoginItem(const std::string& path);
    // Removes every entry for this path; true when there was one and all went.
    bool removeLoginItem(const std::string& path);

private:
    LoginItems& items_;
};

}  // namespace tralivo
