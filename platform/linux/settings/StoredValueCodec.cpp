#include "platform/linux/settings/StoredValueCodec.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace tralivo::native {
namespace {

using nlohmann::json;

// JSON has no non-finite numbers.
json encodeReal(double r) {
    if (std::isfinite(r)) return r;
    return {{"$real", std::isnan(r) ? "nan" : (r > 0 ? "inf" : "-inf")}};
}

std::optional<double> decodeNonFinite(const std::string& word) {
    if (word == "nan") return std::nan("");
    if (word == "inf") return INFINITY;
    if (word == "-inf") return -INFINITY;
    return std::nullopt;
}

bool isTag(const std::string& key) { return key == "$date" || key == "$data" || key == "$dict" || key == "$real"; }

json toJson(const Value& v) {
    switch (v.type()) {
        case Value::Type::Boolean: return *v.asBool();
        case Value::Type::Integer: return *v.asInteger();
        case Value::Type::Real: return encodeReal(*v.asReal());
        case Value::Type::String: return *v.asString();
        case Value::Type::Date: return {{"$date", v.asDate()->secondsSince1970}};
        case Value::Type::Data: return {{"$data", base64Encode(v.asData()->bytes)}};
        case Value::Type::Array: {
            json out = json::array();
            for (const auto& e : *v.asArray()) out.push_back(toJson(e));
            return out;
        }
        case Value::Type::Dictionary: {
            json out = json::object();
            for (const auto& [k, e] : *v.asDictionary()) out[k] = toJson(e);
            if (out.size() == 1 && isTag(out.begin().key())) return {{"$dict", out}};
            return out;
        }
    }
    return nullptr;
}

std::optional<Value> fromJson(const json& j);

std::optional<Value> dictionaryFromJson(const json& j) {
    Dictionary out;
    for (const auto& [k, e] : j.items()) {
        auto v = fromJson(e);
        if (!v) return std::nullopt;
        out.emplace(k, std::move(*v));
    }
    return Value(std::move(out));
}

std::optional<Value> fromJson(const json& j) {
    switch (j.type()) {
        case json::value_t::boolean: return Value(j.get<bool>());
        case json::value_t::number_integer: return Value(j.get<std::int64_t>());
        case json::value_t::number_unsigned: {
            auto u = j.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
            return Value(static_cast<std::int64_t>(u));
        }
        case json::value_t::number_float: return Value(j.get<double>());
        case json::value_t::string: return Value(j.get<std::string>());
        case json::value_t::array: {
            Array out;
            for (const auto& e : j) {
                auto v = fromJson(e);
                if (!v) return std::nullopt;
                out.push_back(std::move(*v));
            }
            return Value(std::move(out));
        }
        case json::value_t::object: {
            if (j.size() == 1) {
                const std::string& tag = j.begin().key();
                const json& body = j.begin().value();
                if (tag == "$date") {
                    if (body.is_number()) return Value(Date{body.get<double>()});
                    if (body.is_string())
                        if (auto d = Date::parseIso8601(body.get<std::string>())) return Value(*d);
                    return std::nullopt;
                }
                if (tag == "$data") {
                    if (!body.is_string()) return std::nullopt;
                    auto bytes = base64Decode(body.get<std::string>());
                    if (!bytes) return std::nullopt;
                    return Value(Data{std::move(*bytes)});
                }
                if (tag == "$real") {
                    if (!body.is_string()) return std::nullopt;
                    auto r = decodeNonFinite(body.get<std::string>());
                    if (!r) return std::nullopt;
                    return Value(*r);
                }
                if (tag == "$dict") {
                    if (!body.is_object()) return std::nullopt;
                    return dictionaryFromJson(body);
                }
            }
            return dictionaryFromJson(j);
        }
        default: return std::nullopt;
    }
}

}  // namespace

std::string encodeContainerJson(const Value& value) { return toJson(value).dump(); }

std::optional<Value> decodeContainerJson(const std::string& text) {
    json j = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded()) return std::nullopt;
    return fromJson(j);
}

StoredValue encodeStoredValue(const Value& v) {
    const std::string type = v.typeName();
    switch (v.type()) {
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
        if (!v || (type == "array") != v->isArray() || (type == "dictionary") != v->isDictionary())
            return std::nullopt;
        return v;
    }
    return std::nullopt;
}

}  // namespace tralivo::native
