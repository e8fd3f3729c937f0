/*
 * Tests native::AutostartLoginItems through LoginServiceKit in a throwaway configuration folder:
 * each fixture creates a tralivo-autostart-XXXXXX directory, points the items at its autostart
 * subfolder and deletes the whole tree afterwards. The tests cover the XDG_CONFIG_HOME rule for
 * the default folder, round trips of paths full of awkward characters, unique file names, which
 * hand-written entries count or are left alone, failure when the folder cannot be made, and GLib's
 * desktop-entry launcher running the Exec that was written.
 */
#include <gtest/gtest.h>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "common/support/LoginServiceKit.h"
#include "platform/linux/autostart/AutostartLoginItems.h"
#include "tests/integration/Waiting.h"

namespace tralivo {
namespace {

std::string readFile(const std::string& path) {
    g_autofree gchar* content = nullptr;
    // An unreadable or absent file reads as an empty string, which the launch test uses to mean
    // the marker was not written yet.
    if (!g_file_get_contents(path.c_str(), &content, nullptr, nullptr)) return {};
    return content;
}

class AutostartLoginItemsTest : public ::testing::Test {
protected:
    // Returns an empty string if the temporary directory cannot be created.
    static std::string makeTemporaryFolder() {
        g_autofree gchar* dir = g_dir_make_tmp("tralivo-autostart-XXXXXX", nullptr);
        return dir ? dir : "";
    }
    ~AutostartLoginItemsTest() override {
        g_autoptr(GFile) root = g_file_new_for_path(configHome.c_str());
        removeTree(root);
    }
    // Depth first, children before their parent, because g_file_delete only removes empty
    // directories; NOFOLLOW_SYMLINKS makes a link get deleted instead of followed.
    static void removeTree(GFile* file) {
        g_autoptr(GFileEnumerator) children = g_file_enumerate_children(
            file, G_FILE_ATTRIBUTE_STANDARD_NAME, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr);
        // Enumerating a plain file fails, so for files only the delete below runs.
        if (children) {
            GFileInfo* info = nullptr;
            GFile* child = nullptr;
            while (g_file_enumerator_iterate(children, &info, &child, nullptr, nullptr) && info) removeTree(child);
        }
        g_file_delete(file, nullptr, nullptr);
    }
    void writeEntry(const std::string& name, const std::string& content) {
        // The folder is created here because hand-written entries can come before anything the
        // items write.
        g_mkdir_with_parents(folder.c_str(), 0700);
        std::ofstream(folder + "/" + name) << content;
    }

    // Members are initialised in declaration order, so configHome exists before folder is derived
    // from it and folder exists before items and kit are built on it.
    std::string configHome = makeTemporaryFolder();
    std::string folder = configHome + "/autostart";
    native::AutostartLoginItems items{folder};
    LoginServiceKit kit{items};
};

TEST_F(AutostartLoginItemsTest, DefaultFolderFollowsXdgConfigHome) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    std::string restore = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
    EXPECT_EQ(native::AutostartLoginItems::defaultFolder(), folder);
    ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    EXPECT_EQ(native::AutostartLoginItems::defaultFolder(), std::string(g_getenv("HOME")) + "/.config/autostart");
    // The variable is put back, or removed if it was unset, so later tests see the environment
    // unchanged.
    if (saved) ::setenv("XDG_CONFIG_HOME", restore.c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
}

// Each path must start absent, be added once (a second add returns false), come back byte for byte
// from its entry, and have that entry directly inside the folder.
TEST_F(AutostartLoginItemsTest, EntriesRoundTripAwkwardPathsThroughTheFolder) {
    const std::string paths[] = {
        "/opt/tralivo/bin/auto-launcher-tralivo",
        "/opt/Tralivo Suite/bin/auto launcher",
        "/home/o'brien/$HOME/\"quoted\"/back\\slash/`tick`/100%/a;b&c|d",
        "/opt/tab\there/new\nline",
    };
    for (const auto& path : paths) {
        EXPECT_FALSE(kit.containsLoginItem(path)) << path;
        EXPECT_TRUE(kit.addLoginItem(path)) << path;
        EXPECT_FALSE(kit.addLoginItem(path)) << path;
        auto item = kit.loginItem(path);
        ASSERT_TRUE(item) << path;
        EXPECT_EQ(item->executablePath, path);
        g_autofree gchar* dir = g_path_get_dirname(item->file.c_str());
        EXPECT_EQ(dir, folder);
    }
    auto listed = items.entries();
    ASSERT_TRUE(listed);
    // Four distinct paths give exactly four entries.
    EXPECT_EQ(listed->size(), 4u);
    for (const auto& path : paths) {
        EXPECT_TRUE(kit.removeLoginItem(path)) << path;
        EXPECT_FALSE(kit.containsLoginItem(path)) << path;
    }
    EXPECT_TRUE(items.entries()->empty());
}

TEST_F(AutostartLoginItemsTest, NamesAreUniqueAndSwitchedOffOrForeignEntriesAreLeftAlone) {
    // This Hidden=true entry takes the name tralivo.desktop, so new entries for the same program
    // must be numbered.
    writeEntry("tralivo.desktop", "[Desktop Entry]\nType=Application\nName=Old\nExec=/opt/a/tralivo\nHidden=true\n");
    writeEntry("gnome-off.desktop",
               "[Desktop Entry]\nType=Application\nName=Off\nExec=/opt/a/tralivo\nX-GNOME-Autostart-enabled=false\n");
    writeEntry("garbage.desktop", "this is not a key file\n");
    writeEntry("shell.desktop", "[Desktop Entry]\nType=Application\nName=Sh\nExec=sh -c true\n");
    writeEntry("notes.txt", "[Desktop Entry]\nExec=/opt/a/tralivo\n");

    // Hidden, GNOME-disabled, unparsable and non-.desktop files all leave the program counted as
    // absent.
    EXPECT_FALSE(kit.containsLoginItem("/opt/a/tralivo"));
    EXPECT_TRUE(kit.addLoginItem("/opt/a/tralivo"));
    // tralivo.desktop is taken, so the first add writes tralivo-2.desktop and the second
    // tralivo-3.desktop, even though the two executables differ.
    EXPECT_TRUE(kit.addLoginItem("/opt/b/tralivo"));
    EXPECT_TRUE(g_file_test((folder + "/tralivo-2.desktop").c_str(), G_FILE_TEST_EXISTS));
    EXPECT_TRUE(g_file_test((folder + "/tralivo-3.desktop").c_str(), G_FILE_TEST_EXISTS));
    ASSERT_TRUE(kit.loginItem("/opt/a/tralivo"));
    EXPECT_EQ(kit.loginItem("/opt/a/tralivo")->file, folder + "/tralivo-2.desktop");

    // A bare command is looked up on PATH, as the session would.
    g_autofree gchar* sh = g_find_program_in_path("sh");
    ASSERT_TRUE(sh);
    // shell.desktop says only "sh"; it is matched once sh has been resolved to its full path on
    // PATH.
    ASSERT_TRUE(kit.loginItem(sh));
    EXPECT_EQ(kit.loginItem(sh)->file, folder + "/shell.desktop");

    // Duplicates written by hand go in one call; switched-off entries stay.
    writeEntry("copy.desktop", "[Desktop Entry]\nType=Application\nName=Copy\nExec=/opt/a/tralivo --hidden\n");
    // One call removes both tralivo-2.desktop and the hand-written copy whose Exec adds an
    // argument, and keeps the Hidden and GNOME-disabled entries.
    EXPECT_TRUE(kit.removeLoginItem("/opt/a/tralivo"));
    EXPECT_FALSE(g_file_test((folder + "/copy.desktop").c_str(), G_FILE_TEST_EXISTS));
    EXPECT_FALSE(g_file_test((folder + "/tralivo-2.desktop").c_str(), G_FILE_TEST_EXISTS));
    EXPECT_TRUE(g_file_test((folder + "/tralivo.desktop").c_str(), G_FILE_TEST_EXISTS));
    EXPECT_TRUE(g_file_test((folder + "/gnome-off.desktop").c_str(), G_FILE_TEST_EXISTS));
    EXPECT_TRUE(kit.containsLoginItem("/opt/b/tralivo"));
    // Nothing outside the folder is ever removed.
    EXPECT_FALSE(items.removeEntry(configHome + "/elsewhere.desktop"));
    EXPECT_FALSE(items.removeEntry(folder + "/../autostart/notes.txt"));
}

TEST_F(AutostartLoginItemsTest, AnUnwritableFolderIsASilentFailure) {
    // One path component will be a regular file, so the autostart folder can never be created.
    native::AutostartLoginItems blocked(configHome + "/file-in-the-way/autostart");
    std::ofstream(configHome + "/file-in-the-way") << "x";
    LoginServiceKit blockedKit(blocked);
    EXPECT_FALSE(blockedKit.addLoginItem("/opt/a/tralivo"));
    EXPECT_FALSE(blockedKit.containsLoginItem("/opt/a/tralivo"));
    EXPECT_FALSE(blockedKit.removeLoginItem("/opt/a/tralivo"));
}

// What the session does at login: GLib's desktop-entry reader parses the Exec
// we wrote and starts the program, even from a path full of awkward characters.
// (Not with a '%' in it: GLib checks that the program exists before it undoes
// the "%%" the Exec key requires, and refuses the entry.)
TEST_F(AutostartLoginItemsTest, TheDesktopStartsTheProgramWeWrote) {
    // A directory name with spaces, a dollar sign, backticks, double quotes and an apostrophe, all
    // of which Exec quoting has to survive.
    std::string dir = configHome + "/Program Files $HOME `x` \"q\" it's";
    g_mkdir_with_parents(dir.c_str(), 0700);
    std::string program = dir + "/start me.sh";
    std::string marker = configHome + "/started";
    // The script writes its own $0 into the marker, so the marker shows exactly which path the
    // launcher ran.
    std::ofstream(program) << "#!/bin/sh\necho \"$0\" > '" << marker << "'\n";
    // Without the executable bit the launcher could not start the script.
    g_chmod(program.c_str(), 0755);
    ASSERT_TRUE(kit.addLoginItem(program));
    auto item = kit.loginItem(program);
    ASSERT_TRUE(item);

    // GLib parses the entry we wrote; a null result means it rejected the file, whose text is then
    // printed.
    g_autoptr(GDesktopAppInfo) info = g_desktop_app_info_new_from_filename(item->file.c_str());
    ASSERT_TRUE(info) << readFile(item->file);
    g_autoptr(GError) error = nullptr;
    ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error)) << error->message;
    // Bounded wait for the child; the product defines no delay here.
    testing::waitFor([&] { return !readFile(marker).empty(); }, 10);
    // echo adds one newline, so the marker must equal the program path followed by "\n".
    EXPECT_EQ(readFile(marker), program + "\n") << readFile(item->file);
}

}  // namespace
}  // namespace tralivo
