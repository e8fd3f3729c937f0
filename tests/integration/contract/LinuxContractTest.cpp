// The behaviours every backend shares, run over the Linux backends: the
// SQLite store, the session bus, the X11 clipboard. The same tables run over
// the simulated desktop in the unit tests.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "platform/linux/bus/BusCodec.h"
#include "platform/linux/bus/DBusNotificationCenter.h"
#include "platform/linux/settings/SqliteSettingsDatabase.h"
#include "platform/linux/x11clipboard/X11Clipboard.h"
#include "tests/contract/NotificationCenterContract.h"
#include "tests/contract/PasteboardContract.h"
#include "tests/contract/SettingsStoreContract.h"
#include "tests/integration/ChildProcess.h"
#include "tests/integration/Waiting.h"

namespace tralivo::contract {
namespace {

namespace fs = std::filesystem;

// Each instance gets a folder of its own from mkdtemp, and the destructor removes the whole
// folder, including any sidecar files the store left next to the database.
struct LinuxSettings {
    LinuxSettings() {
        std::string pattern = (fs::temp_directory_path() / "tralivo-contract-XXXXXX").string();
        // mkdtemp replaces the trailing X's inside the buffer, so pattern holds the real folder
        // name afterwards; on failure the test is marked failed but construction goes on with the
        // unreplaced template.
        if (!mkdtemp(pattern.data())) ADD_FAILURE() << "no temporary folder";
        folder = pattern;
        path = folder + "/settings.sqlite3";
    }
    ~LinuxSettings() { fs::remove_all(folder); }

    // Each connection of its own stands for a process.
    std::shared_ptr<SettingsDatabase> process() {
        // Every call opens a new connection to the same file, so two calls behave like two
        // processes sharing one store.
        auto opened = native::SqliteSettingsDatabase::open(path);
        EXPECT_TRUE(opened) << (opened ? "" : opened.error().message);
        // A failed open has already reported its message above and yields a null pointer to the
        // contract test.
        return opened ? std::shared_ptr<SettingsDatabase>(*opened) : nullptr;
    }
    std::shared_ptr<SettingsDatabase> damageAndReopen() {
        // The database goes together with its write-ahead log and shared-memory files, so nothing
        // is left from which the old contents could be recovered.
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path + suffix);
        // 10000 'x' bytes are not an SQLite database, so the reopen meets a damaged file at the
        // same path.
        std::ofstream(path) << std::string(10000, 'x');
        ::testing::internal::CaptureStderr();  // the diagnostic about the damaged file
        auto reopened = process();
        ::testing::internal::GetCapturedStderr();
        return reopened;
    }

    std::string folder, path;
};
// Runs every test of the shared SettingsStoreContract suite against the SQLite store, under the
// prefix Linux.
INSTANTIATE_TYPED_TEST_SUITE_P(Linux, SettingsStoreContract, LinuxSettings);

// Centers are kept as unique_ptr, so the references that connect hands out stay valid when the
// vector grows, until the fixture itself is destroyed.
struct LinuxNotifications {
    std::vector<std::unique_ptr<native::DBusNotificationCenter>> centers;

    NotificationCenter& connect(std::optional<std::string> bundleIdentifier) {
        auto center = native::DBusNotificationCenter::create(
            {std::move(bundleIdentifier), native::DBusNotificationCenter::Connection::PrivateSession});
        // Throwing fails the test that asked for the connection instead of handing back a
        // reference to nothing.
        if (!center) throw std::runtime_error(center.error().message);
        centers.push_back(std::move(*center));
        return *centers.back();
    }
    bool deliverUntil(const std::function<bool()>& done) { return testing::spinUntil(done); }
    // The cast holds because every NotificationCenter this fixture hands out comes from connect,
    // which creates only DBusNotificationCenter objects.
    void subscribed(NotificationCenter& center) { static_cast<native::DBusNotificationCenter&>(center).sync(); }
    // Emits three signals on the session bus through the gdbus tool, each argument given in
    // GVariant text form: one with only the object, one whose fourth argument holds a tuple, and
    // one with a stray key.
    bool emitMalformed(const std::string& object, const std::string& name) {
        const std::string signal = std::string(native::kNotificationInterface) + "." + native::kNotificationSignal;
        for (std::vector<std::string> body : {std::vector<std::string>{"'" + object + "'"},
                                              {"'" + object + "'", "'" + name + "'", "true", "{'k': <(1, 2)>}"},
                                              {"'" + object + "'", "'" + name + "'", "false", "{'stray': <1>}"}}) {
            std::vector<std::string> argv = {"gdbus", "emit", "--session", "--object-path",
                                             native::kNotificationObjectPath, "--signal", signal};
            argv.insert(argv.end(), body.begin(), body.end());
            testing::ChildProcess gdbus(argv);
            // The lambda given to wait iterates the default main context once without blocking, so
            // this process keeps handling its bus traffic while gdbus runs; any result other than
            // 0 stops at that emit and returns false.
            if (gdbus.wait(std::chrono::milliseconds(10000), [] { g_main_context_iteration(nullptr, FALSE); }) != 0)
                return false;
        }
        return true;
    }
};
INSTANTIATE_TYPED_TEST_SUITE_P(Linux, NotificationCenterContract, LinuxNotifications);

// create finds no X display in some runs; pasteboard then throws, failing only the tests that need
// it.
struct LinuxPasteboard {
    std::unique_ptr<native::X11Clipboard> clipboard = native::X11Clipboard::create();
    Pasteboard& pasteboard() {
        if (!clipboard) throw std::runtime_error("no X display");
        return *clipboard;
    }
    void otherApplicationCopies(const std::string& text) {
        // The wait below passes only once this clipboard has seen a newer change and no longer
        // owns the selection, which means xclip has taken it over.
        long before = clipboard->changeCount();
        // xclip stays behind to serve the selection: keep it off our output.
        testing::runShell("printf '%s' '" + text + "' | xclip -i -selection clipboard >/dev/null 2>&1");
        EXPECT_TRUE(testing::waitFor([&] { return clipboard->changeCount() > before && !clipboard->isOwner(); }));
    }
    bool eventually(const std::function<bool()>& done) { return testing::waitFor(done); }
    // Clearing keeps this test's content from being seen by the next one; the null check covers a
    // failed create.
    ~LinuxPasteboard() {
        if (clipboard) clipboard->clearContents();
    }
};
INSTANTIATE_TYPED_TEST_SUITE_P(Linux, PasteboardContract, LinuxPasteboard);

}  // namespace
}  // namespace tralivo::contract
