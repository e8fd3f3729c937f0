// The downloads folder from the user's XDG directories file.
#include <gtest/gtest.h>

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/linux/workspace/XdgUserFolders.h"

namespace tralivo {
namespace {

// Checks that XdgUserFolders::downloadsFolder takes XDG_DOWNLOAD_DIR from user-dirs.dirs in the
// user's config directory. It should give that folder, made if missing, or the home folder when
// the key is absent or names home, or nothing when no folder can be made there. One folders object
// is asked again after each rewrite of the file.
TEST(XdgUserFolders, DownloadsGoWhereTheUserDirectoriesSayOrHome) {
    const std::filesystem::path home = g_get_home_dir();
    const std::filesystem::path file = std::filesystem::path(g_get_user_config_dir()) / "user-dirs.dirs";
    std::filesystem::create_directories(file.parent_path());
    // A folder outside home, made beforehand, for the case with an absolute path.
    const std::filesystem::path elsewhere = std::filesystem::temp_directory_path() / "tralivo-downloads-elsewhere";
    std::filesystem::create_directories(elsewhere);

    struct Case {
        const char* name;
        std::string lines;
        std::optional<std::filesystem::path> expected;
    };
    // In the fifth case a second, indented line overrides the first, and its backslash-escaped
    // quotes come back as plain quotes.
    const Case cases[] = {
        {"in the home folder, made when missing", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched files\"\n", home / "Fetched files"},
        {"anywhere", "XDG_DOWNLOAD_DIR=\"" + elsewhere.string() + "\"\n", elsewhere},
        {"unset", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", home},
        {"switched off (the home folder)", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", home},
        {"quoted for the shell, the last line winning",
         "XDG_DOWNLOAD_DIR=\"$HOME/old\"\n  XDG_DOWNLOAD_DIR=\"$HOME/say \\\"cheese\\\"\"\n", home / "say \"cheese\""},
        {"where no folder can be made", "XDG_DOWNLOAD_DIR=\"/proc/tralivo-downloads\"\n", std::nullopt},
    };
    native::XdgUserFolders folders;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is truncated for each case and starts with a comment line that must be skipped.
        std::ofstream(file) << "# written by the test\n" << c.lines;
        auto folder = folders.downloadsFolder();
        EXPECT_EQ(folder, c.expected);
        // A returned folder must exist as a directory, which proves the first case's folder was
        // made.
        if (folder) {
            EXPECT_TRUE(std::filesystem::is_directory(*folder));
        }
    }
    // Removes the written file and the outside folder; the folder made under home in the first
    // case is left in place.
    std::filesystem::remove(file);
    std::filesystem::remove_all(elsewhere);
}

}  // namespace
}  // namespace tralivo
