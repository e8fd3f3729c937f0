#pragma once

#include "platform/api/UserFolders.h"

namespace tralivo::native {

// The user's folders as the XDG user directories name them
// ($XDG_CONFIG_HOME/user-dirs.dirs, read afresh on every call, so that a
// change the user makes while the application runs counts). Downloads go
// to XDG_DOWNLOAD_DIR, created when it does not exist yet; where it is unset
// they go to the home folder, as XDG's rule has it for an unset directory.
// Absent only when that folder cannot be made.
class XdgUserFolders final : public UserFolders {
public:
    std::optional<std::filesystem::path> downloadsFolder() override;
};

}  // namespace tralivo::native
