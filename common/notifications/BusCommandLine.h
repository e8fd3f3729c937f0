#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/Result.h"
#include "base/Value.h"
#include "platform/api/NotificationCenter.h"

namespace tralivo {

// The command line of tralivo-bus, the tool that posts and watches the
// suite's notifications:
//   tralivo-bus post NAME --object RECEIVER [--data KEY[:TYPE]=VALUE]... [--empty-payload]
//   tralivo-bus watch [--object RECEIVER]
struct BusPostCommand {
    Notification notification;
};
struct BusWatchCommand {
    std::optional<std::string> object;  // absent: every receiver
};
struct BusHelpCommand {};
using BusCommand = std::variant<BusPostCommand, BusWatchCommand, BusHelpCommand>;

Result<BusCommand> parseBusCommandLine(const std::vector<std::string>& arguments);

// Adds one --data argument to the payload: KEY=VALUE is a string; KEY:TYPE=VALUE with TYPE one of
// str, int, real, bool (true/false), date (ISO 8601), data (base64) or json
// (typed JSON, for arrays and dictionaries). The type is split off at the
// last colon before the first equals sign, so a key holding a colon needs an
// explicit type ("a:b:str=c").
Result<void> addDataArgument(const std::string& argument, Dictionary& payload);

// One JSON object on one line: {"name", "object", "payload"}, the payload in
// typed JSON (dates {"$date"}, data {"$data"}) or null when absent.
std::string notificationJsonLine(const Notification& notification);

extern const char* const kBusUsage;

}  // namespace tralivo
