/*
 * Checks BrowserExtension against profile folders written under a per-process temporary root; each
 * Case lists files and the expected answer of isBrowserExtensionInstalled. Together the cases pin
 * the lookup: profile.last_used in Local State picks the profile, with Default when the key is
 * absent or not a string; Secure Preferences decides when it holds the entry, Preferences
 * otherwise; only an integer state of 1 counts; the profile name may not leave the browser folder;
 * and the chromium folder is tried when google-chrome does not say yes. A second test pins how
 * defaultConfigRoot reads XDG_CONFIG_HOME and HOME.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "Tralivo_Quick_Search/BrowserExtension.h"

namespace tralivo {
namespace {

namespace fs = std::filesystem;

// Another extension's enabled entry sits beside the checked id, so only a match by id counts. The
// state is spliced in raw, so "1", a quoted "1", "1.0" and "true" give an integer, a string, a
// real and a Boolean.
std::string withState(const std::string& state) {
    return R"({"extensions":{"settings":{"other":{"state":1},"kembcdlbgbcnnchcnbdhbmbhbejnedjf":{"state":)" + state +
           "}}}}";
}
const std::string kEnabled = withState("1");
const std::string kLastUsedProfile1 = R"({"profile":{"last_used":"Profile 1"}})";

// Each case is a configuration folder: files (relative path, content) and the answer.
struct Case {
    // Named in failure messages.
    const char* name;
    // Paths relative to the config folder, each written with the given content; parent folders are
    // created.
    std::vector<std::pair<std::string, std::string>> files;
    bool installed;
};

const std::vector<Case>& cases() {
    // A Local State that exists but lacks the profile key falls back to Default, while a missing,
    // empty or malformed one gives false. The escape cases place an enabled file where a name such
    // as "..", "." or "../chromium/Default" would lead, so a true there would mean the lookup left
    // the browser's own folder.
    static const std::vector<Case> all = {
        {"last used profile", {{"google-chrome/Local State", kLastUsedProfile1},
                               {"google-chrome/Profile 1/Secure Preferences", kEnabled},
                               {"google-chrome/Default/Secure Preferences", withState("0")}}, true},
        {"no profile key: Default", {{"google-chrome/Local State", "{}"},
                                     {"google-chrome/Default/Secure Preferences", kEnabled}}, true},
        {"last_used not a string: Default", {{"google-chrome/Local State", R"({"profile":{"last_used":7}})"},
                                             {"google-chrome/Default/Secure Preferences", kEnabled}}, true},
        {"disabled", {{"google-chrome/Local State", "{}"},
                      {"google-chrome/Default/Secure Preferences", withState("0")}}, false},
        {"state as text", {{"google-chrome/Local State", "{}"},
                           {"google-chrome/Default/Secure Preferences", withState(R"("1")")}}, false},
        {"state as real", {{"google-chrome/Local State", "{}"},
                           {"google-chrome/Default/Secure Preferences", withState("1.0")}}, false},
        {"state as Boolean", {{"google-chrome/Local State", "{}"},
                              {"google-chrome/Default/Secure Preferences", withState("true")}}, false},
        {"settings not an object", {{"google-chrome/Local State", "{}"},
                                    {"google-chrome/Default/Secure Preferences",
                                     R"({"extensions":{"settings":["kembcdlbgbcnnchcnbdhbmbhbejnedjf"]}})"}}, false},
        {"no Local State", {{"google-chrome/Default/Secure Preferences", kEnabled}}, false},
        {"malformed Local State", {{"google-chrome/Local State", "{\"profile\": "},
                                   {"google-chrome/Default/Secure Preferences", kEnabled}}, false},
        {"empty Local State", {{"google-chrome/Local State", ""},
                               {"google-chrome/Default/Secure Preferences", kEnabled}}, false},
        {"last used profile missing", {{"google-chrome/Local State", kLastUsedProfile1},
                                       {"google-chrome/Default/Secure Preferences", kEnabled}}, false},
        {"Preferences when Secure Preferences lacks the entry",
         {{"google-chrome/Local State", "{}"},
          {"google-chrome/Default/Secure Preferences", R"({"extensions":{"settings":{}}})"},
          {"google-chrome/Default/Preferences", kEnabled}}, true},
        {"Preferences when Secure Preferences is malformed",
         {{"google-chrome/Local State", "{}"},
          {"google-chrome/Default/Secure Preferences", "not json"},
          {"google-chrome/Default/Preferences", kEnabled}}, true},
        {"Secure Preferences decides when it has the entry",
         {{"google-chrome/Local State", "{}"},
          {"google-chrome/Default/Secure Preferences", withState("0")},
          {"google-chrome/Default/Preferences", kEnabled}}, false},
        {"profile escaping with ..", {{"google-chrome/Local State", R"({"profile":{"last_used":".."}})"},
                                      {"Secure Preferences", kEnabled}}, false},
        {"profile naming the browser folder", {{"google-chrome/Local State", R"({"profile":{"last_used":"."}})"},
                                               {"google-chrome/Secure Preferences", kEnabled}}, false},
        {"profile escaping with /", {{"google-chrome/Local State", R"({"profile":{"last_used":"../chromium/Default"}})"},
                                     {"chromium/Default/Secure Preferences", kEnabled}}, false},
        {"Chromium when Chrome is absent", {{"chromium/Local State", kLastUsedProfile1},
                                            {"chromium/Profile 1/Preferences", kEnabled}}, true},
        {"Chromium when Chrome has it disabled", {{"google-chrome/Local State", "{}"},
                                                  {"google-chrome/Default/Secure Preferences", withState("0")},
                                                  {"chromium/Local State", "{}"},
                                                  {"chromium/Default/Secure Preferences", kEnabled}}, true},
        {"no browser at all", {}, false},
    };
    // A function-local static is built once, on first use.
    return all;
}

class BrowserExtensionTest : public ::testing::Test {
protected:
    // Cleared at construction too, so leftovers of a killed run cannot sway the first case.
    BrowserExtensionTest() { fs::remove_all(root); }
    ~BrowserExtensionTest() override { fs::remove_all(root); }

    // The process id keeps concurrent test processes out of each other's folder.
    const fs::path root = fs::temp_directory_path() / ("tralivo-browsers-" + std::to_string(::getpid()));
};

TEST_F(BrowserExtensionTest, ReadsTheExtensionStateFromTheBrowsersProfiles) {
    for (const auto& c : cases()) {
        // Cleared per case, so files from the previous case cannot change the answer.
        fs::remove_all(root);
        const fs::path config = root / "config";
        fs::create_directories(config);
        for (const auto& [relative, content] : c.files) {
            fs::create_directories((config / relative).parent_path());
            std::ofstream(config / relative) << content;
        }
        EXPECT_EQ(BrowserExtension(config).isBrowserExtensionInstalled(), c.installed) << c.name;
    }
}

// getenv's pointers may be overwritten by later setenv calls, so both values are copied into
// strings before the environment is touched.
TEST_F(BrowserExtensionTest, ConfigRootFollowsXdgConfigHomeAndDefaultsToDotConfig) {
    const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
    const char* savedHome = std::getenv("HOME");
    std::string config = savedConfig ? savedConfig : "", home = savedHome ? savedHome : "";
    ::setenv("HOME", "/home/someone", 1);
    ::setenv("XDG_CONFIG_HOME", "/elsewhere/config", 1);
    EXPECT_EQ(BrowserExtension::defaultConfigRoot(), fs::path("/elsewhere/config"));
    ::setenv("XDG_CONFIG_HOME", "relative", 1);  // not a valid value: ignored
    // The relative value is skipped, so HOME gives the folder.
    EXPECT_EQ(BrowserExtension::defaultConfigRoot(), fs::path("/home/someone/.config"));
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(BrowserExtension::defaultConfigRoot(), fs::path("/home/someone/.config"));
    // HOME is restored or unset as it was; XDG_CONFIG_HOME is already unset and is set again only
    // if it had a value.
    savedHome ? ::setenv("HOME", home.c_str(), 1) : ::unsetenv("HOME");
    if (savedConfig) ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
}

}  // namespace
}  // namespace tralivo
