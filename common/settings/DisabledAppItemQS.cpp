/*
 * Converts disabled-list entries to their stored dictionary and array forms, keeping list order
 * and leaving out absent times.
 */
#include "common/settings/DisabledAppItemQS.h"

namespace tralivo {

Dictionary DisabledAppItemQS::storedForm() const {
    Dictionary d{{"id", Value(id)}};
    if (time) d.emplace("time", Value(*time));
    return d;
}

Value storedForm(const DisabledAppList& list) {
    Array out;
    out.reserve(list.size());
    for (const auto& item : list) out.emplace_back(item.storedForm());
    return Value(std::move(out));
}

}  // namespace tralivo
