#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/Date.h"
#include "base/Value.h"

namespace tralivo {

// One entry of the disabled-application list: an application's bundle
// identifier (or Linux identity when no known row matches) or a web site's
// host, off until `time`. Without a time the entry stays until removed.
struct DisabledAppItemQS {
    std::string id;
    std::optional<Date> time;

    bool operator==(const DisabledAppItemQS&) const = default;

    // {"id": id, "time": time}; "time" is left out when there is none.
    Dictionary storedForm() const;
};

using DisabledAppList = std::vector<DisabledAppItemQS>;

// The stored array form of a list, in order.
Value storedForm(const DisabledAppList& list);

// An application known to the suite: its bundle identifier and display name.
struct ApplicationItem {
    std::string id;
    Value name;  // a string in every known row; anything else is not shown
};

}  // namespace tralivo
