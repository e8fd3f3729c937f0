/*
 * Maps the identities a Linux desktop reports for a program (desktop entry id, application id,
 * window class, executable name) onto a fixed table of well-known applications, and classifies
 * programs as terminals, xterm-like terminals or spreadsheets. Every comparison goes through the
 * same candidates() step: the identity is ASCII-lower-cased and, when it ends in ".desktop", also
 * tried without that suffix. The table is built once, on first use, and never changes afterwards.
 * Lookups are linear scans that return the first match, so row order and identity order decide
 * ties.
 */
#include "common/settings/KnownApplications.h"

#include <algorithm>
#include <cctype>

#include "base/Ascii.h"

namespace tralivo {
namespace {

// Only ASCII letters change case, so the same identity always compares equal however a desktop
// reports its capitals.
std::string normalised(std::string_view identity) {
    return asciiLowercase(identity);
}

// An identity and, for a desktop entry id, the same without ".desktop"
// (Telegram's application id itself ends in ".desktop", so both are tried).
std::vector<std::string> candidates(std::string_view identity) {
    // The full lower-cased identity is always tried first. The size check keeps a bare ".desktop"
    // from being stripped to an empty candidate. Example: "Foo.Desktop" gives "foo.desktop" and
    // then "foo".
    std::vector<std::string> out{normalised(identity)};
    constexpr std::string_view suffix = ".desktop";
    if (out[0].size() > suffix.size() && out[0].ends_with(suffix))
        out.push_back(out[0].substr(0, out[0].size() - suffix.size()));
    return out;
}

// The table names are lower-cased at each comparison, so the lists may keep their mixed case. The
// result is true as soon as any candidate of any identity equals any name.
bool matchesAny(const std::vector<std::string>& identities, std::span<const char* const> names) {
    for (const auto& identity : identities)
        for (const auto& candidate : candidates(identity))
            for (const char* name : names)
                if (candidate == normalised(name)) return true;
    return false;
}

// This is a function-local static, so the table is built once and is thread-safe to initialise.
// References and spans handed out stay valid for the whole program.
const std::vector<KnownApplication>& rows() {
    // Where two rows could claim the same Linux program, the earlier row
    // keeps it: LibreOffice Writer is listed under Word, not Pages.
    static const std::vector<KnownApplication> table = {
        {"Chrome", {"com.google.Chrome", "Google Chrome"},
         {"google-chrome", "google-chrome-stable", "google-chrome-beta", "chromium", "chromium-browser",
          "org.chromium.Chromium"}},
        {"Safari", {"com.apple.Safari", "Safari"}, {"org.gnome.Epiphany", "epiphany", "epiphany-browser"}},
        {"Notes", {"com.apple.Notes", "Notes"}, {"org.gnome.Notes", "bijiben", "org.gnome.Gnote", "gnote"}},
        {"Preview", {"com.apple.Preview", "Preview"},
         {"org.gnome.Evince", "evince", "org.gnome.Papers", "papers", "org.kde.okular", "okular", "atril"}},
        {"Mail", {"com.apple.mail", "Mail"},
         {"thunderbird", "thunderbird-esr", "org.mozilla.Thunderbird", "org.gnome.Evolution", "evolution",
          "org.gnome.Geary", "geary"}},
        {"TextEdit", {"com.apple.TextEdit", "TextEdit"},
         {"org.gnome.TextEditor", "gnome-text-editor", "org.gnome.gedit", "gedit", "org.xfce.mousepad",
          "mousepad", "org.kde.kate", "kate", "org.kde.kwrite", "kwrite", "pluma", "xed"}},
        {"Word", {"com.microsoft.Word", "Microsoft Word"},
         {"libreoffice-writer", "org.libreoffice.LibreOffice.writer"}},
        {"Outlook", {"com.microsoft.Outlook", "Microsoft Outlook"}, {"prospect-mail"}},
        {"MobileSMS", {"com.apple.MobileSMS", "iMessage"}, {"sm.puri.Chatty", "chatty"}},
        {"Xcode", {"com.apple.dt.Xcode", "Xcode"}, {"org.gnome.Builder", "gnome-builder"}},
        {"Discord", {"com.hnc.Discord", "Discord"}, {"discord", "com.discordapp.Discord"}},
        {"Slack", {"com.tinyspeck.slackmacgap", "Slack"}, {"slack", "com.slack.Slack"}},
        {"Telegram", {"org.telegram.desktop", "Telegram"},
         {"org.telegram.desktop", "telegram-desktop", "TelegramDesktop"}},
        {"Firefox", {"org.mozilla.firefox", "Mozilla Firefox"},
         {"firefox", "firefox-esr", "org.mozilla.firefox", "firefox-bin"}},
        {"Teams", {"com.microsoft.teams", "Microsoft Teams"}, {"teams", "teams-insiders"}},
        {"TeamsNew", {"com.microsoft.teams2", "Microsoft Teams New"},
         {"teams-for-linux", "com.github.IsmaelMartinez.teams_for_linux"}},
        {"WhatsApp", {"desktop.WhatsApp", "WhatsApp"},
         {"whatsapp-for-linux", "com.github.eneshecan.WhatsAppForLinux", "zapzap", "com.rtosta.zapzap"}},
        {"WhatsAppNet", {"net.whatsapp.WhatsApp", "WhatsApp"}, {}},
        {"WhatsAppFromSite", {"WhatsApp", "WhatsApp"}, {}},
        {"Pages", {"com.apple.iWork.Pages", "Pages"}, {"abiword", "com.abisource.AbiWord"}},
        {"Keynote", {"com.apple.iWork.Keynote", "Keynote"},
         {"libreoffice-impress", "org.libreoffice.LibreOffice.impress"}},
        {"Numbers", {"com.apple.iWork.Numbers", "Numbers"},
         {"libreoffice-calc", "org.libreoffice.LibreOffice.calc", "gnumeric", "org.gnome.Gnumeric"}},
        {"Podcasts", {"com.apple.podcasts", "Podcasts"}, {"org.gnome.Podcasts", "gnome-podcasts"}},
    };
    return table;
}

// A separate list from kPrimaryOnlyTerminals. Several names there do not appear here, so
// isTerminalEmulator can be false for a program that isPrimaryOnlyTerminal accepts.
constexpr const char* kTerminals[] = {
    "xterm", "uxterm", "org.gnome.Terminal", "gnome-terminal", "gnome-terminal-server", "org.gnome.Console",
    "kgx", "org.kde.konsole", "konsole", "xfce4-terminal", "org.xfce.terminal", "tilix", "com.gexperts.Tilix",
    "alacritty", "org.alacritty.Alacritty", "kitty", "terminator", "urxvt", "rxvt", "rxvt-unicode", "st",
    "st-256color", "foot", "footclient", "wezterm", "org.wezfurlong.wezterm", "lxterminal", "mate-terminal",
    "qterminal", "sakura", "terminology", "guake", "yakuake", "org.kde.yakuake", "x-terminal-emulator",
    "com.raggesilver.BlackBox", "blackbox", "ptyxis", "org.gnome.Ptyxis", "tilda", "cool-retro-term",
    "deepin-terminal", "io.elementary.terminal",
};

constexpr const char* kPrimaryOnlyTerminals[] = {
    "xterm", "uxterm", "lxterm", "koi8rxterm", "rxvt", "urxvt", "rxvt-unicode", "aterm", "eterm",
};

// Only these names decide isSpreadsheet. The table rows take no part in it.
constexpr const char* kSpreadsheets[] = {
    "libreoffice-calc", "org.libreoffice.LibreOffice.calc", "gnumeric", "org.gnome.Gnumeric",
    "calligrasheets", "org.kde.calligrasheets", "localc", "org.libreoffice.localc", "wps-office-et",
};

}  // namespace

// The span views the static table directly, so it stays valid for the life of the program.
std::span<const KnownApplication> KnownApplications::all() { return rows(); }

// Keys are compared exactly, with case counted and no normalising.
const KnownApplication* KnownApplications::byKey(std::string_view key) {
    for (const auto& row : rows())
        if (key == row.key) return &row;
    return nullptr;
}

// The comparison is exact and case-sensitive, unlike bundleIdentifier. The lookup walks the rows
// in their fixed order.
const KnownApplication* KnownApplications::byId(std::string_view id) {
    for (const auto& row : rows())
        if (id == row.item.id) return &row;
    return nullptr;
}

std::string KnownApplications::bundleIdentifier(const std::vector<std::string>& identities) {
    // The loops nest identity, then candidate, then row. A later identity is only tried once every
    // row has failed the earlier one, so the caller's order decides which row wins.
    for (const auto& identity : identities) {
        for (const auto& candidate : candidates(identity)) {
            for (const auto& row : rows()) {
                // The row's own identifier matches regardless of case, but the table's spelling is
                // what gets returned.
                if (candidate == normalised(row.item.id)) return row.item.id;
                for (const auto& alias : row.linuxIdentities)
                    if (candidate == normalised(alias)) return row.item.id;
            }
        }
    }
    // The fallback first identity is returned as given: not lower-cased and not stripped of
    // ".desktop".
    return identities.empty() ? std::string() : identities.front();
}

bool isTerminalEmulator(const std::vector<std::string>& identities) { return matchesAny(identities, kTerminals); }

bool isPrimaryOnlyTerminal(const std::vector<std::string>& identities) {
    return matchesAny(identities, kPrimaryOnlyTerminals);
}

bool isSpreadsheet(const std::vector<std::string>& identities) { return matchesAny(identities, kSpreadsheets); }

}  // namespace tralivo
