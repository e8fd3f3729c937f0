/*
 * Converts settings values to and from the type word plus single column that a database row holds,
 * and to and from typed JSON text for arrays and dictionaries. encodeStoredValue picks the column
 * alternative from the value's type, and decodeStoredValue reads it back only when the column
 * alternative fits the type word. A non-finite real goes through the column as one of the words
 * "nan", "inf" or "-inf" in either direction.
 */
#include "platform/linux/settings/StoredValueCodec.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace tralivo::native {
namespace {

using nlohmann::json;

// JSON has no non-finite numbers.
json encodeReal(double r) {
    if (std::isfinite(r)) return r;
    // Example: -infinity is not finite, not NaN and not positive, so it becomes {"$real": "-inf"}.
    return {{"$real", std::isnan(r) ? "nan" : (r > 0 ? "inf" : "-inf")}};
}

// Accepts exactly the three words encodeReal writes; any other text yields nullopt.
std::optional<double> decodeNonFinite(const std::string& word) {
    if (word == "nan") return std::nan("");
    if (word == "inf") return INFINITY;
    if (word == "-inf") return -INFINITY;
    return std::nullopt;
}

}  // namespace

// JSON text must be UTF-8: a string that is not has its bad bytes replaced
// (U+FFFD) rather than failing the write of everything beside it.
std::string encodeContainerJson(const Value& value) {
    return toTypedJson(value, TypedJsonDates::seconds).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<Value> decodeContainerJson(const std::string& text) { return fromTypedJsonText(text); }

StoredValue encodeStoredValue(const Value& v) {
    const std::string type = v.typeName();
    switch (v.type()) {
        // A boolean is stored as integer 1 or 0, and decodeStoredValue accepts no other integer
        // for it.
        case Value::Type::Boolean: return {type, std::int64_t{*v.asBool() ? 1 : 0}};
        case Value::Type::Integer: return {type, *v.asInteger()};
        case Value::Type::Real:
            // SQLite turns a NaN into NULL; non-finite reals go as words.
            if (!std::isfinite(*v.asReal())) return {type, encodeReal(*v.asReal())["$real"].get<std::string>()};
            return {type, *v.asReal()};
        case Value::Type::String: return {type, *v.asString()};
        case Value::Type::Date: return {type, v.asDate()->secondsSince1970};
        case Value::Type::Data: return {type, v.asData()->bytes};
        case Value::Type::Array:
        case Value::Type::Dictionary: return {type, encodeContainerJson(v)};
    }
    // Reached only for a type value outside the listed cases.
    return {type, std::int64_t{0}};
}

std::optional<Value> decodeStoredValue(const std::string& type, const StoredValue& row) {
    const auto* integer = std::get_if<std::int64_t>(&row.column);
    const auto* real = std::get_if<double>(&row.column);
    const auto* text = std::get_if<std::string>(&row.column);
    const auto* blob = std::get_if<std::vector<std::uint8_t>>(&row.column);

    if (type == "boolean") {
        if (integer && (*integer == 0 || *integer == 1)) return Value(*integer == 1);
        return std::nullopt;
    }
    if (type == "integer") {
        if (integer) return Value(*integer);
        return std::nullopt;
    }
    if (type == "real") {
        if (real) return Value(*real);
        // An integer column under type "real" is widened to double rather than rejected.
        if (integer) return Value(static_cast<double>(*integer));
        if (text)
            if (auto r = decodeNonFinite(*text)) return Value(*r);
        return std::nullopt;
    }
    if (type == "string") {
        if (text) return Value(*text);
        return std::nullopt;
    }
    if (type == "date") {
        if (real) return Value(Date{*real});
        if (integer) return Value(Date{static_cast<double>(*integer)});
        // A date may also arrive as ISO 8601 text; text that does not parse yields nullopt.
        if (text)
            if (auto d = Date::parseIso8601(*text)) return Value(*d);
        return std::nullopt;
    }
    if (type == "data") {
        if (blob) return Value(Data{*blob});
        return std::nullopt;
    }
    if (type == "array" || type == "dictionary") {
        if (!text) return std::nullopt;
        auto v = decodeContainerJson(*text);
        // The JSON's kind must agree with the type word: text holding an object under type "array"
        // yields nullopt.
        if (!v || (type == "array") != v->isArray() || (type == "dictionary") != v->isDictionary())
            return std::nullopt;
        return v;
    }
    // An unknown type word yields nullopt.
    return std::nullopt;
}

}  // namespace tralivo::native
