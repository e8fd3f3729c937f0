/*
 * Finds an installed data file from the program's own path: two folders up from the executable,
 * then share/tralivo/<relative>, kept only when it is an existing regular file.
 */
#include "common/support/Resources.h"

#include <system_error>

namespace tralivo {

std::optional<std::filesystem::path> installedResource(const std::filesystem::path& executable,
                                                       const std::filesystem::path& relative) {
    if (executable.empty()) return std::nullopt;
    // For /opt/x/bin/tralivo and "a.po" the candidate is /opt/x/share/tralivo/a.po.
    std::filesystem::path candidate = executable.parent_path().parent_path() / "share" / "tralivo" / relative;
    std::error_code error;
    if (!std::filesystem::is_regular_file(candidate, error)) return std::nullopt;
    return std::filesystem::weakly_canonical(candidate, error);
}

}  // namespace tralivo
