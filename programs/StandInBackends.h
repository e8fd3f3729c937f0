#pragma once

// Roles whose Linux backends are not there yet: no activation is reported,
// and there is no Downloads folder. Replaced by the real backends as they come.

#include <filesystem>
#include <optional>

#include "platform/api/ActivationMonitor.h"
#include "platform/api/UserFolders.h"

namespace tralivo::native {

struct StandInActivations final : ActivationMonitor {
    void observeActivations(Handler) override {}
};
struct StandInFolders final : UserFolders {
    std::optional<std::filesystem::path> downloadsFolder() override { return std::nullopt; }
};

}  // namespace tralivo::native
