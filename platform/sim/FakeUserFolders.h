#pragma once

#include <filesystem>
#include <optional>

#include "platform/api/UserFolders.h"

namespace tralivo::sim {

// The user's folders, wherever the test puts them.
class FakeUserFolders final : public UserFolders {
public:
    std::optional<std::filesystem::path> downloadsFolder() override { return downloads; }
    std::optional<std::filesystem::path> downloads;
};

}  // namespace tralivo::sim
