#include "platform/linux/workspace/XdgUserFolders.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <fstream>
#include <string>

#include "base/Log.h"

namespace tralivo::native {

namespace {

// One directory of user-dirs.dirs: a line KEY="$HOME/…" or KEY="/…", with
// backslash escapes inside the quotes (the file is written for the shell).
// The last such line counts; nothing when none names a folder. (GLib's own
// reading keeps a directory that has since been removed from the file.)
std::optional<std::string> userDirectory(const std::filesystem::path& file, const std::string& key,
                                         const std::string& home) {
    std::ifstream in(file);
    std::optional<std::string> found;
    std::string line;
    while (std::getline(in, line)) {
        size_t at = line.find_first_not_of(" \t");
        if (at == std::string::npos || line.compare(at, key.size() + 2, key + "=\"") != 0) continue;
        std::string value;
        bool closed = false;
        for (size_t i = at + key.size() + 2; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                value += line[++i];
            } else if (line[i] == '"') {
                closed = true;
                break;
            } else {
                value += line[i];
            }
        }
        if (!closed) continue;
        if (value == "$HOME" || value.rfind("$HOME/", 0) == 0)
            value = home + value.substr(5);
        else if (value.empty() || value[0] != '/')
            continue;
        while (value.size() > 1 && value.back() == '/') value.pop_back();
        found = value;
    }
    return found;
}

}  // namespace

std::optional<std::filesystem::path> XdgUserFolders::downloadsFolder() {
    std::string home = g_get_home_dir();
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    std::filesystem::path file = std::filesystem::path(g_get_user_config_dir()) / "user-dirs.dirs";
    std::filesystem::path folder = userDirectory(file, "XDG_DOWNLOAD_DIR", home).value_or(home);
    if (folder.empty()) return std::nullopt;
    if (g_mkdir_with_parents(folder.c_str(), 0755) != 0 || !g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR)) {
        Log::write("user folders: no downloads folder at " + folder.string());
        return std::nullopt;
    }
    return folder;
}

}  // namespace tralivo::native
