#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/settings/DisabledAppItemQS.h"

namespace tralivo {

// A well-known application: the short key other code looks it up by, its
// bundle identifier and display name, and the Linux identities (desktop
// entry ids, GTK application ids, WM_CLASS names, executable names) of the
// programs that play its part here.
struct KnownApplication {
    const char* key;
    ApplicationItem item;
    std::vector<std::string> linuxIdentities;
};

class KnownApplications {
public:
    // The 23 rows, in their fixed order.
    static std::span<const KnownApplication> all();
    static const KnownApplication* byKey(std::string_view key);
    // The first row whose bundle identifier is id.
    static const KnownApplication* byId(std::string_view id);

    // The bundle identifier of the first row one of these identities belongs
    // to (identities are tried most specific first), else the first identity
    // itself, else the empty text. Matching ignores case and a ".desktop"
    // suffix; a row's own bundle identifier counts as one of its identities.
    static std::string bundleIdentifier(const std::vector<std::string>& identities);
};

// Programs the agent treats specially: it cannot read their selection the
// usual way (terminals) or a double click selects a cell rather than text
// (spreadsheets).
bool isTerminalEmulator(const std::vector<std::string>& identities);
bool isSpreadsheet(const std::vector<std::string>& identities);
// Terminals with no copy binding at all (xterm and its kin): a selection
// there is PRIMARY and nothing else, and Control+C or Control+Shift+C reaches
// the running program as an interrupt.
bool isPrimaryOnlyTerminal(const std::vector<std::string>& identities);

}  // namespace tralivo
