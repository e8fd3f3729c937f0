/*
 * Keeps login items as desktop entry files in one folder, which is fixed at construction and is
 * the only state. entries lists the folder's ".desktop" files in name order, skips those switched
 * off, and resolves each remaining entry's program from its Exec key. addEntry first claims a free
 * file name by exclusive creation, then writes a minimal application entry into it. removeEntry
 * deletes a file only when its directory resolves to the same folder. Exec parsing and quoting go
 * through execProgram and quoteExecArgument, so what addEntry writes is what entries reads back.
 */
#include "platform/linux/autostart/AutostartLoginItems.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "base/Log.h"
#include "platform/linux/autostart/DesktopExec.h"

namespace tralivo::native {

namespace {

constexpr const char* kGroup = G_KEY_FILE_DESKTOP_GROUP;

// A key that is missing or not a boolean falls back to whenMissing, so an entry with neither key
// counts as on; only Hidden=true or X-GNOME-Autostart-enabled=false switches it off.
bool switchedOff(GKeyFile* file) {
    auto flag = [&](const char* key, gboolean whenMissing) {
        g_autoptr(GError) error = nullptr;
        gboolean value = g_key_file_get_boolean(file, kGroup, key, &error);
        return error ? whenMissing : value;
    };
    return flag(G_KEY_FILE_DESKTOP_KEY_HIDDEN, FALSE) || !flag("X-GNOME-Autostart-enabled", TRUE);
}

// An absolute first argument is returned as it stands, a bare name is looked up on PATH, and
// anything else, or a name not found, gives nothing. For example, "Exec=foo --x" with foo in
// /usr/bin gives "/usr/bin/foo".
std::optional<std::string> programOf(GKeyFile* file) {
    g_autofree gchar* exec = g_key_file_get_string(file, kGroup, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr);
    if (!exec) return std::nullopt;
    auto program = execProgram(exec);
    if (!program) return std::nullopt;
    if (g_path_is_absolute(program->c_str())) return program;
    if (program->find('/') != std::string::npos) return std::nullopt;  // relative to an unknown folder
    g_autofree gchar* found = g_find_program_in_path(program->c_str());
    if (!found) return std::nullopt;
    return std::string(found);
}

// File names of desktop entries: letters, digits, '-', '_' and '.'.
std::string entryStem(const std::string& executablePath) {
    // Every character outside the allowed set becomes '-', so "/opt/x/my app" gives "my-app".
    g_autofree gchar* base = g_path_get_basename(executablePath.c_str());
    std::string stem = base;
    for (char& c : stem)
        if (!g_ascii_isalnum(c) && c != '-' && c != '_' && c != '.') c = '-';
    // Strips every leading dot so the entry is not a hidden file; for example, ".tool" becomes
    // "tool". An all-dot name becomes empty here, and the next line replaces it.
    stem.erase(0, stem.find_first_not_of('.'));
    if (stem.empty() || stem == "-") stem = "program";
    return stem;
}

}  // namespace

AutostartLoginItems::AutostartLoginItems(std::string folder) : folder_(std::move(folder)) {}

std::string AutostartLoginItems::defaultFolder() {
    // Read here rather than through g_get_user_config_dir, which keeps the
    // first answer for the life of the process.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && g_path_is_absolute(config)) return std::string(config) + "/autostart";
    const char* home = std::getenv("HOME");
    // An unset or empty HOME falls back to GLib's idea of the home directory.
    std::string base = home && *home ? home : g_get_home_dir();
    return base + "/.config/autostart";
}

Result<std::vector<LoginItemEntry>> AutostartLoginItems::entries() {
    std::vector<LoginItemEntry> out;
    g_autoptr(GError) error = nullptr;
    GDir* dir = g_dir_open(folder_.c_str(), 0, &error);
    if (!dir) {
        // A folder that does not exist yet simply has no entries; any other open failure is
        // returned as an Error.
        if (g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) return out;
        return Error{std::string("cannot read ") + folder_ + ": " + error->message};
    }
    std::vector<std::string> names;
    while (const gchar* name = g_dir_read_name(dir))
        if (g_str_has_suffix(name, ".desktop")) names.emplace_back(name);
    g_dir_close(dir);
    // The names are sorted after the directory is closed, so the order does not depend on the
    // order in which the directory yields its names.
    std::sort(names.begin(), names.end());

    for (const auto& name : names) {
        std::string path = folder_ + "/" + name;
        // Directories named *.desktop are skipped; the test follows symlinks, so a link to a
        // regular file is still read.
        if (!g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR)) continue;
        g_autoptr(GKeyFile) file = g_key_file_new();
        if (!g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr)) {
            out.push_back({path, std::nullopt});  // unreadable: listed, but names no program
            continue;
        }
        if (switchedOff(file)) continue;
        out.push_back({path, programOf(file)});
    }
    return out;
}

bool AutostartLoginItems::addEntry(const std::string& executablePath) {
    // Only absolute paths are written, since entries() cannot resolve a program given relative to
    // a folder.
    if (!g_path_is_absolute(executablePath.c_str())) return false;
    if (g_mkdir_with_parents(folder_.c_str(), 0700) != 0) {
        Log::write("autostart: cannot create " + folder_);
        return false;
    }
    // Claim a free name first, so that two writers never share a file.
    const std::string stem = entryStem(executablePath);
    std::string path;
    // Tries stem.desktop, then stem-2.desktop, up to stem-999.desktop. O_EXCL makes a taken name
    // fail with EEXIST, so the next number is tried, while any other error ends the search. For
    // example, if "app.desktop" exists, "app-2.desktop" is claimed.
    for (int n = 1; n < 1000 && path.empty(); ++n) {
        std::string candidate = folder_ + "/" + stem + (n == 1 ? "" : "-" + std::to_string(n)) + ".desktop";
        int fd = g_open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            g_close(fd, nullptr);
            path = candidate;
        } else if (errno != EEXIST) {
            break;
        }
    }
    if (path.empty()) {
        Log::write("autostart: no free entry name in " + folder_ + " for " + stem);
        return false;
    }

    g_autofree gchar* base = g_path_get_basename(executablePath.c_str());
    g_autoptr(GKeyFile) file = g_key_file_new();
    g_key_file_set_string(file, kGroup, G_KEY_FILE_DESKTOP_KEY_TYPE, G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
    g_key_file_set_string(file, kGroup, G_KEY_FILE_DESKTOP_KEY_NAME, base);
    // Exec gets the full path quoted for the Exec key, so spaces or '%' in it are read back
    // intact; Name keeps the unsanitized base name.
    g_key_file_set_string(file, kGroup, G_KEY_FILE_DESKTOP_KEY_EXEC, quoteExecArgument(executablePath).c_str());
    g_key_file_set_boolean(file, kGroup, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
    g_key_file_set_boolean(file, kGroup, "X-GNOME-Autostart-enabled", TRUE);
    g_autoptr(GError) error = nullptr;
    if (!g_key_file_save_to_file(file, path.c_str(), &error)) {
        Log::write("autostart: cannot write " + path + ": " + error->message);
        // Removes the claimed empty file, so a failed write leaves no blank entry behind.
        g_unlink(path.c_str());
        return false;
    }
    return true;
}

bool AutostartLoginItems::removeEntry(const std::string& file) {
    g_autofree gchar* dir = g_path_get_dirname(file.c_str());
    g_autofree gchar* base = g_path_get_basename(file.c_str());
    g_autofree gchar* canonicalDir = g_canonicalize_filename(dir, nullptr);
    g_autofree gchar* canonicalFolder = g_canonicalize_filename(folder_.c_str(), nullptr);
    // Both sides are canonicalized, so "folder/./x.desktop" or a trailing slash in folder_ still
    // matches; only names ending in ".desktop" are removed.
    if (g_strcmp0(canonicalDir, canonicalFolder) != 0 || !g_str_has_suffix(base, ".desktop")) return false;
    return g_unlink(file.c_str()) == 0;
}

}  // namespace tralivo::native
