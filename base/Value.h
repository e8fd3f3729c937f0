#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/Date.h"

namespace tralivo {

class Value;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value>;

struct Data {
    std::vector<std::uint8_t> bytes;
    bool operator==(const Data&) const = default;
};

// A property-list value: Boolean, integer, real, string, date, data, array or
// dictionary. It keeps its type through the settings store and the bus: an
// integer written is an integer read.
class Value {
public:
    enum class Type { Boolean, Integer, Real, String, Date, Data, Array, Dictionary };

    Value() : v_(false) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(static_cast<std::int64_t>(i)) {}
    Value(long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(long long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(double d) : v_(d) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(tralivo::Date d) : v_(d) {}
    Value(tralivo::Data d) : v_(std::move(d)) {}
    Value(tralivo::Array a) : v_(std::move(a)) {}
    Value(tralivo::Dictionary d) : v_(std::move(d)) {}

    Type type() const { return static_cast<Type>(v_.index()); }
    static const char* typeName(Type t);
    const char* typeName() const { return typeName(type()); }

    bool isBool() const { return type() == Type::Boolean; }
    bool isInteger() const { return type() == Type::Integer; }
    bool isReal() const { return type() == Type::Real; }
    bool isString() const { return type() == Type::String; }
    bool isDate() const { return type() == Type::Date; }
    bool isData() const { return type() == Type::Data; }
    bool isArray() const { return type() == Type::Array; }
    bool isDictionary() const { return type() == Type::Dictionary; }

    // Exact-type accessors: nullptr when the value holds another type.
    const bool* asBool() const { return std::get_if<bool>(&v_); }
    const std::int64_t* asInteger() const { return std::get_if<std::int64_t>(&v_); }
    const double* asReal() const { return std::get_if<double>(&v_); }
    const std::string* asString() const { return std::get_if<std::string>(&v_); }
    const tralivo::Date* asDate() const { return std::get_if<tralivo::Date>(&v_); }
    const tralivo::Data* asData() const { return std::get_if<tralivo::Data>(&v_); }
    const tralivo::Array* asArray() const { return std::get_if<tralivo::Array>(&v_); }
    const tralivo::Dictionary* asDictionary() const { return std::get_if<tralivo::Dictionary>(&v_); }

    // Property-list style coercions, for readers that accept several stored
    // forms: a Boolean or a number read as a Boolean (non-zero is true), a
    // Boolean or number read as an integer.
    std::optional<bool> boolLike() const;
    std::optional<std::int64_t> integerLike() const;

    bool operator==(const Value& other) const { return v_ == other.v_; }

    // A human-readable rendering for diagnostics, close to how property lists
    // print: strings bare at top level, quoted inside containers.
    std::string describe() const;

private:
    std::variant<bool, std::int64_t, double, std::string, tralivo::Date, tralivo::Data, tralivo::Array,
                 tralivo::Dictionary>
        v_;
};

// Plain JSON for people and scripts: dates as ISO 8601 strings, data as base64
// strings. Lossy on purpose (types are not tagged); see the typed codecs of the
// store and the bus for round trips.
nlohmann::json toPlainJson(const Value& value);
nlohmann::json toPlainJson(const Dictionary& dict);

// Typed JSON that round-trips every Value: scalars of JSON's own kinds stay
// plain (Boolean, integer, finite real, string, array, object); a date is
// {"$date": ...}, data is {"$data": "<base64>"}, a non-finite real is
// {"$real": "nan"|"inf"|"-inf"}, and an object that would itself look like one
// of those is wrapped as {"$dict": {...}}.
//
// One reading for every use (the store's containers, the bus tool, the
// defaults tool): a date is accepted as exact seconds since 1970 or as an ISO
// 8601 string; an integer above the 64-bit signed range is refused (it has no
// Value of its own, and a real in its place would change its type); nesting
// deeper than 256 is refused. Written dates are ISO 8601 for people, or exact
// seconds where they must read back bit for bit (the store).
enum class TypedJsonDates { iso8601, seconds };
nlohmann::json toTypedJson(const Value& value, TypedJsonDates dates = TypedJsonDates::iso8601);
std::optional<Value> fromTypedJson(const nlohmann::json& json);
// Parses and reads; nullopt for text that is not JSON or not typed JSON.
std::optional<Value> fromTypedJsonText(std::string_view text);

std::string base64Encode(const std::vector<std::uint8_t>& bytes);
std::optional<std::vector<std::uint8_t>> base64Decode(const std::string& text);

}  // namespace tralivo
