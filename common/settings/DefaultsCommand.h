#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "base/Value.h"
#include "platform/api/SettingsStore.h"

namespace tralivo {

// The settings command line: reads and changes any suite of the settings
// database.
//
//   domains
//   read DOMAIN [KEY]
//   write DOMAIN KEY -string|-int|-float|-bool|-date VALUE
//   delete DOMAIN [KEY]
//
// with --json anywhere for typed JSON output instead of property-list text.
// Errors are one line on err and a non-zero result.
class DefaultsCommand {
public:
    explicit DefaultsCommand(SettingsDatabase& database) : database_(database) {}

    // args without the program name; returns the exit status.
    int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

    // Old-style property-list text: strings quoted where needed, Booleans as
    // 1 and 0, dates in ISO 8601, data in angle brackets. A string on its
    // own is given unquoted.
    static std::string propertyListText(const Value& value);

    static constexpr int kUsageError = 2;
    static constexpr int kFailure = 1;

private:
    SettingsDatabase& database_;
};

}  // namespace tralivo
