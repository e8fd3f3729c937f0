/*
 * Implements the out-of-line parts of Value: type names, lenient Boolean and integer readings, a
 * diagnostic rendering, base64, and conversion to and from JSON. Plain JSON flattens dates and
 * data into strings, while typed JSON marks them with one-key objects ($date, $data, $real, $dict)
 * so that fromTypedJson rebuilds an equal Value. Reading runs fromTypedJsonText, then
 * fromTypedJson, then fromTypedJsonAt, which recurses through dictionaryFromTypedJson; each
 * container level adds one to a depth that is refused above 256. base64Encode and base64Decode
 * serve both the $data tag and plain JSON.
 */
#include "base/Value.h"

#include <cmath>
#include <sstream>

#include <nlohmann/json.hpp>

namespace tralivo {

const char* Value::typeName(Type t) {
    switch (t) {
        case Type::Boolean: return "boolean";
        case Type::Integer: return "integer";
        case Type::Real: return "real";
        case Type::String: return "string";
        case Type::Date: return "date";
        case Type::Data: return "data";
        case Type::Array: return "array";
        case Type::Dictionary: return "dictionary";
    }
    // Reached only when t holds no listed enumerator, for example an integer cast to Type.
    return "unknown";
}

// Exact types are tried in order, so a real 0.5 gives true and 0.0 gives false; a string, date,
// data or container gives nullopt.
std::optional<bool> Value::boolLike() const {
    if (auto b = asBool()) return *b;
    if (auto i = asInteger()) return *i != 0;
    if (auto r = asReal()) return *r != 0.0;
    return std::nullopt;
}

// A finite real is truncated toward zero, so 2.9 gives 2 and -2.9 gives -2; NaN and infinities
// give nullopt.
std::optional<std::int64_t> Value::integerLike() const {
    if (auto i = asInteger()) return *i;
    if (auto b = asBool()) return *b ? 1 : 0;
    if (auto r = asReal()) {
        if (std::isfinite(*r)) return static_cast<std::int64_t>(*r);
    }
    return std::nullopt;
}

namespace {

// depth is 0 only for the value describe was called on. Strings below it are written as JSON
// strings, with invalid UTF-8 replaced rather than thrown on, so an array of "a" and 1 renders as
// ("a", 1) while a top-level "a" renders as a.
void describeInto(std::ostringstream& out, const Value& v, int depth) {
    switch (v.type()) {
        case Value::Type::Boolean: out << (*v.asBool() ? "1" : "0"); break;
        case Value::Type::Integer: out << *v.asInteger(); break;
        case Value::Type::Real: out << *v.asReal(); break;
        case Value::Type::String:
            if (depth == 0)
                out << *v.asString();
            else
                out << nlohmann::json(*v.asString()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            break;
        case Value::Type::Date: out << v.asDate()->iso8601(); break;
        // Only the byte count is shown, never the bytes.
        case Value::Type::Data: out << "{length = " << v.asData()->bytes.size() << "}"; break;
        case Value::Type::Array: {
            out << "(";
            bool first = true;
            for (const auto& e : *v.asArray()) {
                out << (first ? "" : ", ");
                first = false;
                describeInto(out, e, depth + 1);
            }
            out << ")";
            break;
        }
        case Value::Type::Dictionary: {
            out << "{";
            bool first = true;
            // Keys come out in the map's sorted order, so equal dictionaries always render alike.
            for (const auto& [k, e] : *v.asDictionary()) {
                out << (first ? "" : "; ");
                first = false;
                out << k << " = ";
                describeInto(out, e, depth + 1);
            }
            out << "}";
            break;
        }
    }
}

// The 64 digits of standard base64, in value order.
const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string Value::describe() const {
    std::ostringstream out;
    describeInto(out, *this, 0);
    return out.str();
}

std::string base64Encode(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    // Four characters for every started group of three bytes: 4 bytes reserve (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Only whole groups of three are taken here; i + 2 < size keeps bytes[i + 2] in range, and 0,
    // 1 or 2 bytes are left for the padded tail below.
    for (; i + 2 < bytes.size(); i += 3) {
        std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kB64[(n >> 18) & 63];
        out += kB64[(n >> 12) & 63];
        out += kB64[(n >> 6) & 63];
        out += kB64[n & 63];
    }
    // One leftover byte gives two digits and two pads, two leftover bytes give three digits and
    // one pad; with none left nothing is added.
    if (i + 1 == bytes.size()) {
        std::uint32_t n = bytes[i] << 16;
        out += kB64[(n >> 18) & 63];
        out += kB64[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += kB64[(n >> 18) & 63];
        out += kB64[(n >> 12) & 63];
        out += kB64[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> base64Decode(const std::string& text) {
    auto index = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    // Line breaks, carriage returns and blanks are dropped so that wrapped text decodes; any other
    // foreign character is refused by index.
    std::string s;
    for (char c : text)
        if (c != '\n' && c != '\r' && c != ' ') s += c;
    // Unpadded input whose length is not a multiple of four is refused.
    if (s.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < s.size(); i += 4) {
        int a = index(s[i]), b = index(s[i + 1]);
        if (a < 0 || b < 0) return std::nullopt;
        // A pad may stand in the fourth place alone or in both the third and fourth, and only in
        // the last group; a pad in the third place alone or mid-text is refused.
        bool pad2 = s[i + 2] == '=', pad3 = s[i + 3] == '=';
        if (pad2 && !pad3) return std::nullopt;
        if ((pad2 || pad3) && i + 4 != s.size()) return std::nullopt;
        int c = pad2 ? 0 : index(s[i + 2]);
        int d = pad3 ? 0 : index(s[i + 3]);
        if (c < 0 || d < 0) return std::nullopt;
        // The four six-bit digits form 24 bits, with pads counted as zero; a group with two pads
        // yields one byte, one pad yields two.
        std::uint32_t n = (a << 18) | (b << 12) | (c << 6) | d;
        out.push_back((n >> 16) & 0xFF);
        if (!pad2) out.push_back((n >> 8) & 0xFF);
        if (!pad3) out.push_back(n & 0xFF);
    }
    return out;
}

nlohmann::json toPlainJson(const Value& v) {
    switch (v.type()) {
        case Value::Type::Boolean: return *v.asBool();
        case Value::Type::Integer: return *v.asInteger();
        case Value::Type::Real: return *v.asReal();
        case Value::Type::String: return *v.asString();
        case Value::Type::Date: return v.asDate()->iso8601();
        case Value::Type::Data: return base64Encode(v.asData()->bytes);
        case Value::Type::Array: {
            auto out = nlohmann::json::array();
            for (const auto& e : *v.asArray()) out.push_back(toPlainJson(e));
            return out;
        }
        case Value::Type::Dictionary: return toPlainJson(*v.asDictionary());
    }
    // Reached only for a type outside the enumerators.
    return nullptr;
}

// Each entry is converted recursively, so nested dates and data also become strings.
nlohmann::json toPlainJson(const Dictionary& dict) {
    auto out = nlohmann::json::object();
    for (const auto& [k, e] : dict) out[k] = toPlainJson(e);
    return out;
}

namespace {

// Tags of typed JSON, and a dictionary that would look like a tagged value.
bool isTag(const std::string& key) { return key == "$date" || key == "$data" || key == "$dict" || key == "$real"; }

// JSON has no non-finite numbers: they go as words.
nlohmann::json encodeReal(double r) {
    if (std::isfinite(r)) return r;
    return {{"$real", std::isnan(r) ? "nan" : (r > 0 ? "inf" : "-inf")}};
}

// Nesting deeper than any settings value or payload is refused rather than
// followed down the stack.
constexpr int kMaxTypedJsonDepth = 256;

// Declared ahead because it and fromTypedJsonAt call each other.
std::optional<Value> dictionaryFromTypedJson(const nlohmann::json& j, int depth);

std::optional<Value> fromTypedJsonAt(const nlohmann::json& j, int depth) {
    // Checked before anything else, so a too-deep element fails the whole read, since every caller
    // passes nullopt up.
    if (depth > kMaxTypedJsonDepth) return std::nullopt;
    switch (j.type()) {
        case nlohmann::json::value_t::boolean: return Value(j.get<bool>());
        case nlohmann::json::value_t::number_integer: return Value(j.get<std::int64_t>());
        case nlohmann::json::value_t::number_unsigned: {
            // An integer a Value cannot hold is refused, not turned into a real.
            auto u = j.get<std::uint64_t>();
            // 2^63 and above would need a real, which would change the type, so the read fails
            // instead.
            if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
            return Value(static_cast<std::int64_t>(u));
        }
        case nlohmann::json::value_t::number_float: return Value(j.get<double>());
        case nlohmann::json::value_t::string: return Value(j.get<std::string>());
        case nlohmann::json::value_t::array: {
            Array out;
            for (const auto& e : j) {
                auto v = fromTypedJsonAt(e, depth + 1);
                if (!v) return std::nullopt;
                out.push_back(std::move(*v));
            }
            return Value(std::move(out));
        }
        case nlohmann::json::value_t::object: {
            // Only an object with exactly one key that is a tag is read as tagged; a tag key
            // beside other keys leaves a plain dictionary.
            if (j.size() == 1 && isTag(j.begin().key())) {
                const std::string& tag = j.begin().key();
                const nlohmann::json& body = j.begin().value();
                if (tag == "$date") {
                    // Exact seconds since 1970 (the store's form) or ISO 8601.
                    if (body.is_number()) {
                        // Whole or fractional seconds both read as a double; a non-finite number
                        // is refused.
                        double seconds = body.get<double>();
                        if (!std::isfinite(seconds)) return std::nullopt;
                        return Value(Date{seconds});
                    }
                    // A string that does not parse as ISO 8601 falls through to nullopt.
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
                    const std::string& word = body.get_ref<const std::string&>();
                    if (word == "nan") return Value(std::nan(""));
                    if (word == "inf") return Value(INFINITY);
                    if (word == "-inf") return Value(-INFINITY);
                    return std::nullopt;
                }
                // "$dict"
                if (!body.is_object()) return std::nullopt;
                // The wrapper counts as one level, so its content is read one deeper.
                return dictionaryFromTypedJson(body, depth + 1);
            }
            // Same depth: dictionaryFromTypedJson adds one for each member it reads.
            return dictionaryFromTypedJson(j, depth);
        }
        // JSON null, binary and discarded values have no Value and are refused.
        default: return std::nullopt;
    }
}

std::optional<Value> dictionaryFromTypedJson(const nlohmann::json& j, int depth) {
    Dictionary out;
    for (const auto& [k, e] : j.items()) {
        auto v = fromTypedJsonAt(e, depth + 1);
        if (!v) return std::nullopt;
        // A JSON object already holds each key once, so emplace never drops an entry.
        out.emplace(k, std::move(*v));
    }
    return Value(std::move(out));
}

}  // namespace

nlohmann::json toTypedJson(const Value& v, TypedJsonDates dates) {
    switch (v.type()) {
        case Value::Type::Real: return encodeReal(*v.asReal());
        case Value::Type::Date: {
            // ISO 8601 has four-digit years: a date outside years 0-9999 goes
            // as seconds, which read back as well.
            double seconds = v.asDate()->secondsSince1970;
            // The bounds are the first second of year 0 and of year 10000 in seconds since 1970,
            // both UTC.
            bool readable = seconds >= -62'167'219'200.0 && seconds < 253'402'300'800.0;
            // Seconds are written exactly as the double, so fromTypedJsonAt reads back the same
            // bits.
            if (dates == TypedJsonDates::seconds || !readable) return {{"$date", seconds}};
            return {{"$date", v.asDate()->iso8601()}};
        }
        case Value::Type::Data: return {{"$data", base64Encode(v.asData()->bytes)}};
        case Value::Type::Array: {
            auto out = nlohmann::json::array();
            for (const auto& e : *v.asArray()) out.push_back(toTypedJson(e, dates));
            return out;
        }
        case Value::Type::Dictionary: {
            auto out = nlohmann::json::object();
            for (const auto& [k, e] : *v.asDictionary()) out[k] = toTypedJson(e, dates);
            // Wrapped only when the sole key is a tag: a dictionary {"$data": "x"} is written as
            // {"$dict": {"$data": "x"}}, so the reader does not take it for data.
            if (out.size() == 1 && isTag(out.begin().key())) return {{"$dict", out}};
            return out;
        }
        // Booleans, integers and strings are already JSON's own kinds and stay plain.
        default: return toPlainJson(v);
    }
}

std::optional<Value> fromTypedJson(const nlohmann::json& j) { return fromTypedJsonAt(j, 0); }

std::optional<Value> fromTypedJsonText(std::string_view text) {
    // The parser itself is told the same depth bound.
    int depth = 0;
    bool tooDeep = false;
    // The parser counts the outermost container as 1 while fromTypedJsonAt starts at 0, hence the
    // bound plus one; the two checks thus refuse the same nesting.
    auto bound = [&](int, nlohmann::json::parse_event_t event, nlohmann::json&) {
        if (event == nlohmann::json::parse_event_t::object_start || event == nlohmann::json::parse_event_t::array_start)
            tooDeep |= ++depth > kMaxTypedJsonDepth + 1;
        else if (event == nlohmann::json::parse_event_t::object_end ||
                 event == nlohmann::json::parse_event_t::array_end)
            --depth;
        // Returning false only discards the element being parsed, not the whole result, so the
        // sticky tooDeep flag is checked afterwards as well.
        return !tooDeep;
    };
    // Without exceptions, malformed text gives a discarded value, which is turned into nullopt
    // below.
    nlohmann::json j = nlohmann::json::parse(text.begin(), text.end(), bound, /*allow_exceptions=*/false);
    if (tooDeep || j.is_discarded()) return std::nullopt;
    return fromTypedJson(j);
}

}  // namespace tralivo
