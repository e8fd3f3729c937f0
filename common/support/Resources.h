#pragma once

#include <filesystem>
#include <optional>

namespace tralivo {

// A file of the installation: share/tralivo/<relative> beside the folder
// that holds the program (bin/ when installed; the build tree has the same
// layout, its share/ pointing at the sources). Absent when there is none.
std::optional<std::filesystem::path> installedResource(const std::filesystem::path& executable,
                                                       const std::filesystem::path& relative);

}  // namespace tralivo
