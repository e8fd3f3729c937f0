#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/Value.h"

namespace tralivo::native {

// How one settings value sits in a row of the database: a type word and a
// column value. Scalars use SQLite's own storage classes (a date is its
// seconds since 1970 as an 8-byte real, so it reads back bit for bit);
// arrays and dictionaries are JSON text in which dates keep the same exact
// seconds ({"$date": 1781234567.123456789}).
struct StoredValue {
    std::string type;
    std::variant<std::int64_t, double, std::string, std::vector<std::uint8_t>> column;
};

StoredValue encodeStoredValue(const Value& value);
// nullopt when the row cannot be read as the type it claims.
std::optional<Value> decodeStoredValue(const std::string& type, const StoredValue& row);

std::string encodeContainerJson(const Value& value);
std::optional<Value> decodeContainerJson(const std::string& text);

}  // namespace tralivo::native
