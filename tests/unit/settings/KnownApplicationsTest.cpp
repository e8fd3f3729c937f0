/*
 * Checks the fixed table of known applications: row keys and their order, and lookup by key and by
 * id. It also checks how the identities reported for a running window map to a row's bundle id,
 * and the predicates that spot terminals and spreadsheets. Shared settings keys must round-trip
 * through their raw string values.
 */
#include <gtest/gtest.h>

#include <set>

#include "common/settings/KnownApplications.h"
#include "common/settings/SharedSettingsKey.h"

namespace tralivo {
namespace {

TEST(KnownApplications, RowsKeepTheirKeysAndOrder) {
    std::vector<std::string> keys;
    for (const auto& row : KnownApplications::all()) keys.push_back(row.key);
    // The whole vector is compared, so the row order is checked as well as the keys.
    EXPECT_EQ(keys, (std::vector<std::string>{"Chrome", "Safari", "Notes", "Preview", "Mail", "TextEdit", "Word",
                                              "Outlook", "MobileSMS", "Xcode", "Discord", "Slack", "Telegram",
                                              "Firefox", "Teams", "TeamsNew", "WhatsApp", "WhatsAppNet",
                                              "WhatsAppFromSite", "Pages", "Keynote", "Numbers", "Podcasts"}));
    EXPECT_EQ(KnownApplications::byKey("Chrome")->item.id, "com.google.Chrome");
    EXPECT_EQ(KnownApplications::byId("net.whatsapp.WhatsApp")->key, std::string("WhatsAppNet"));
}

// Identities are lowercased; a repeated one passes only when it equals the current row's own id
// lowercased.
TEST(KnownApplications, NoLinuxIdentityBelongsToTwoRows) {
    std::set<std::string> seen;
    for (const auto& row : KnownApplications::all())
        for (const auto& identity : row.linuxIdentities) {
            std::string lower;
            for (char c : identity) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // The lambda lowercases the current row's id for that comparison.
            EXPECT_TRUE(seen.insert(lower).second || lower == [&] {
                std::string id;
                for (char c : row.item.id) id += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                return id;
            }()) << identity;
        }
}

TEST(KnownApplications, RunningApplicationsMapToTheirRow) {
    struct Case {
        std::vector<std::string> identities;
        std::string bundleId;
    };
    // Matching ignores case and drops one .desktop suffix, so an id that itself ends in .desktop
    // still matches. Any known identity in the list picks the row. An unknown list returns its
    // first identity unchanged, and an empty list gives the empty string.
    const Case cases[] = {
        {{"firefox-esr.desktop", "Navigator", "firefox-esr"}, "org.mozilla.firefox"},
        {{"Firefox-esr"}, "org.mozilla.firefox"},
        {{"org.mozilla.firefox"}, "org.mozilla.firefox"},
        {{"google-chrome.desktop", "Google-chrome"}, "com.google.Chrome"},
        {{"chromium"}, "com.google.Chrome"},
        {{"org.telegram.desktop.desktop"}, "org.telegram.desktop"},
        {{"org.telegram.desktop"}, "org.telegram.desktop"},
        {{"mousepad", "Mousepad"}, "com.apple.TextEdit"},
        {{"org.gnome.Evince.desktop"}, "com.apple.Preview"},
        {{"thunderbird"}, "com.apple.mail"},
        {{"libreoffice-writer"}, "com.microsoft.Word"},
        {{"libreoffice-calc"}, "com.apple.iWork.Numbers"},
        {{"libreoffice-impress"}, "com.apple.iWork.Keynote"},
        // The most specific identity that is known wins over later ones.
        {{"unknown-app.desktop", "thunderbird"}, "com.apple.mail"},
        {{"com.quenbrook.TralivoContext.macosapp", "tralivo"}, "com.quenbrook.TralivoContext.macosapp"},
        {{"xterm", "XTerm"}, "xterm"},
        {{}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KnownApplications::bundleIdentifier(c.identities), c.bundleId)
            << (c.identities.empty() ? "(none)" : c.identities.front());
    }
}

TEST(KnownApplications, TerminalsAndSpreadsheetsAreRecognised) {
    // One matching identity anywhere in the list is enough; "something-else" comes first to show
    // that.
    for (const char* terminal : {"xterm", "XTerm", "org.gnome.Terminal.desktop", "gnome-terminal-server", "konsole",
                                 "xfce4-terminal", "com.gexperts.Tilix", "Alacritty", "kitty", "foot"})
        EXPECT_TRUE(isTerminalEmulator({"something-else", terminal})) << terminal;
    // Names must match whole: "xtermx" and "terminal" are not terminals.
    for (const char* other : {"firefox", "mousepad", "xtermx", "terminal"})
        EXPECT_FALSE(isTerminalEmulator({other})) << other;
    // Only terminals without any copy binding are PRIMARY-only.
    for (const char* primaryOnly : {"XTerm", "uxterm", "URxvt"}) EXPECT_TRUE(isPrimaryOnlyTerminal({primaryOnly}));
    for (const char* withCopy : {"xfce4-terminal", "org.gnome.Terminal", "konsole", "kitty", "mousepad"})
        EXPECT_FALSE(isPrimaryOnlyTerminal({withCopy})) << withCopy;
    // A spreadsheet is recognised by its identity, with or without a .desktop suffix.
    EXPECT_TRUE(isSpreadsheet({"libreoffice-calc"}));
    EXPECT_TRUE(isSpreadsheet({"org.gnome.Gnumeric.desktop"}));
    EXPECT_FALSE(isSpreadsheet({"libreoffice-writer"}));
}

TEST(SharedSettingsKey, RawValuesRoundTripInOrder) {
    // The key list must begin and end with these raw values, and every key must map back from its
    // own raw value.
    EXPECT_STREQ(rawValue(kAllSharedSettingsKeys.front()), "BackgroundColor");
    EXPECT_STREQ(rawValue(kAllSharedSettingsKeys.back()), "sharedMessageKey");
    for (auto key : kAllSharedSettingsKeys) EXPECT_EQ(sharedSettingsKeyFromRawValue(rawValue(key)), key);
    // The disabled-apps key has no shared settings key, so the raw lookup gives an empty optional.
    EXPECT_FALSE(sharedSettingsKeyFromRawValue(kDisabledAppsKey));
}

}  // namespace
}  // namespace tralivo
