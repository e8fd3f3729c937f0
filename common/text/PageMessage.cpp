/*
 * Each function looks the key up once and passes on the value's typed accessor, whose null pointer
 * marks a value of another type.
 */
#include "common/text/PageMessage.h"

namespace tralivo {

const std::string* stringIn(const Dictionary& dict, const char* key) {
    auto it = dict.find(key);
    return it == dict.end() ? nullptr : it->second.asString();
}

std::optional<std::int64_t> integerIn(const Dictionary& dict, const char* key) {
    auto it = dict.find(key);
    if (it == dict.end()) return std::nullopt;
    if (const std::int64_t* i = it->second.asInteger()) return *i;
    return std::nullopt;
}

}  // namespace tralivo
