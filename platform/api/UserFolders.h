#pragma once

#include <filesystem>
#include <optional>

namespace tralivo {

// The user's well-known folders.
class UserFolders {
public:
    virtual ~UserFolders() = default;
    // Where downloaded files go (XDG_DOWNLOAD_DIR); absent when the user has none.
    virtual std::optional<std::filesystem::path> downloadsFolder() = 0;
};

}  // namespace tralivo
