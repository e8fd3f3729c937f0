/*
 * Implements tralivo-defaults, which lists settings domains and reads, writes or deletes their
 * keys through database_. run strips --json, then dispatches on the verb. Reads print either typed
 * JSON or a property-list-like text built by write; writes turn the command-line value into a
 * typed Value with parseTyped. Every change is followed by synchronize. Argument errors return
 * kUsageError and failed operations return kFailure, each with a message on err.
 */
#include "common/settings/DefaultsCommand.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/Ascii.h"

namespace tralivo {
namespace {

constexpr const char* kUsage =
    "usage: tralivo-defaults [--json] domains | read DOMAIN [KEY] | "
    "write DOMAIN KEY -string|-int|-float|-bool|-date VALUE | delete DOMAIN [KEY]";

// Strings made only of these characters are printed without quotes.
bool isBareCharacter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '$' || c == '/' || c == '-';
}

// Escapes only the quote, backslash, newline and tab; every other character passes through
// unchanged.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out + "\"";
}

std::string stringText(const std::string& s) {
    // The empty string is always quoted, so it shows as a pair of quotes rather than nothing. "a
    // b" is quoted because of the space.
    bool bare = !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return isBareCharacter(c); });
    return bare ? s : quoted(s);
}

std::string realText(double r) {
    if (std::isnan(r)) return "nan";
    if (std::isinf(r)) return r > 0 ? "inf" : "-inf";
    char buf[64];
    // to_chars writes the shortest text that reads back as the same double, so 0.1 prints as
    // "0.1".
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, r);
    return std::string(buf, end);
}

void write(std::ostringstream& out, const Value& v, int depth) {
    // Children are indented four spaces per level beyond their parent's closing bracket. For
    // example, {a: [1]} at depth 0 prints "{", "    a = (", "        1", "    );", "}" on
    // successive lines.
    const std::string indent(static_cast<std::size_t>(depth + 1) * 4, ' ');
    const std::string closing(static_cast<std::size_t>(depth) * 4, ' ');
    switch (v.type()) {
        // Booleans print as 1 and 0, dates as quoted ISO 8601 text, and data as two hex digits per
        // byte between angle brackets.
        case Value::Type::Boolean: out << (*v.asBool() ? "1" : "0"); break;
        case Value::Type::Integer: out << *v.asInteger(); break;
        case Value::Type::Real: out << realText(*v.asReal()); break;
        case Value::Type::String: out << stringText(*v.asString()); break;
        case Value::Type::Date: out << quoted(v.asDate()->iso8601()); break;
        case Value::Type::Data: {
            out << "<";
            for (auto b : v.asData()->bytes) {
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02x", b);
                out << hex;
            }
            out << ">";
            break;
        }
        case Value::Type::Array: {
            const Array& a = *v.asArray();
            // An empty array still spans two lines, with its closing bracket at the parent's
            // indent.
            if (a.empty()) {
                out << "(\n" << closing << ")";
                break;
            }
            out << "(\n";
            for (std::size_t i = 0; i < a.size(); ++i) {
                out << indent;
                write(out, a[i], depth + 1);
                out << (i + 1 < a.size() ? ",\n" : "\n");
            }
            out << closing << ")";
            break;
        }
        case Value::Type::Dictionary: {
            out << "{\n";
            for (const auto& [key, e] : *v.asDictionary()) {
                out << indent << stringText(key) << " = ";
                write(out, e, depth + 1);
                out << ";\n";
            }
            out << closing << "}";
            break;
        }
    }
}

std::optional<Value> parseTyped(const std::string& type, const std::string& text, std::string& problem) {
    if (type == "-string") return Value(text);
    if (type == "-int") {
        std::int64_t i = 0;
        // from_chars rejects a plus sign, leading spaces and out-of-range numbers, and the end
        // check rejects trailing text such as "12x".
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), i);
        if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) return Value(i);
        problem = "not an integer: " + text;
        return std::nullopt;
    }
    if (type == "-float") {
        char* end = nullptr;
        double d = text.empty() ? 0 : std::strtod(text.c_str(), &end);
        // strtod accepts leading spaces and "inf" or "nan"; the whitespace and isfinite checks
        // reject them, so only finite numbers without leading space are stored.
        if (!text.empty() && end == text.c_str() + text.size() && std::isfinite(d) &&
            !std::isspace(static_cast<unsigned char>(text[0])))
            return Value(d);
        problem = "not a number: " + text;
        return std::nullopt;
    }
    if (type == "-bool") {
        // Matched case-insensitively, so "YES" and "True" are accepted.
        std::string w = asciiLowercase(text);
        if (w == "true" || w == "yes" || w == "1") return Value(true);
        if (w == "false" || w == "no" || w == "0") return Value(false);
        problem = "not a Boolean (true, false, yes, no, 1, 0): " + text;
        return std::nullopt;
    }
    if (type == "-date") {
        if (auto d = Date::parseIso8601(text)) return Value(*d);
        problem = "not an ISO 8601 date: " + text;
        return std::nullopt;
    }
    problem = "unknown type " + type + " (use -string, -int, -float, -bool or -date)";
    return std::nullopt;
}

}  // namespace

std::string DefaultsCommand::propertyListText(const Value& value) {
    // A string read on its own is shown as it is, for scripts.
    if (value.isString()) return *value.asString();
    std::ostringstream out;
    write(out, value, 0);
    return out.str();
}

int DefaultsCommand::run(const std::vector<std::string>& rawArgs, std::ostream& out, std::ostream& err) {
    bool json = false;
    std::vector<std::string> args;
    // --json may appear anywhere and is removed before positions are counted.
    for (const auto& a : rawArgs) {
        if (a == "--json")
            json = true;
        else
            args.push_back(a);
    }
    auto usage = [&] {
        err << kUsage << "\n";
        return kUsageError;
    };
    auto fail = [&](const std::string& line) {
        err << "tralivo-defaults: " << line << "\n";
        return kFailure;
    };
    if (args.empty()) return usage();
    const std::string& verb = args[0];

    if (verb == "domains") {
        if (args.size() != 1) return usage();
        auto names = database_.suiteNames();
        if (json) {
            out << nlohmann::json(names).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
        } else {
            for (std::size_t i = 0; i < names.size(); ++i) out << (i ? ", " : "") << names[i];
            out << "\n";
        }
        return 0;
    }

    if (verb == "read") {
        if (args.size() != 2 && args.size() != 3) return usage();
        auto store = database_.openSuite(args[1]);
        if (!store) return fail("cannot open the settings database");
        Dictionary dict = store->dictionaryRepresentation();
        // A domain with no keys cannot be told from a missing one, so it is reported as
        // nonexistent.
        if (dict.empty()) return fail("domain " + args[1] + " does not exist");
        Value shown = Value(dict);
        if (args.size() == 3) {
            auto it = dict.find(args[2]);
            if (it == dict.end()) return fail("the key " + args[2] + " does not exist in domain " + args[1]);
            shown = it->second;
        }
        if (json)
            out << toTypedJson(shown).dump(args.size() == 3 ? -1 : 4, ' ', false, nlohmann::json::error_handler_t::replace)
                << "\n";
        else
            out << propertyListText(shown) << "\n";
        return 0;
    }

    if (verb == "write") {
        if (args.size() < 4) return fail("write needs DOMAIN KEY -TYPE VALUE");
        if (args.size() == 4) {
            std::string problem;
            // Probing with an empty value tells an unknown type from a missing value: "write d k
            // -foo" reports the type, "write d k -int" the missing value.
            if (!parseTyped(args[3], "", problem) && problem.starts_with("unknown type")) return fail(problem);
            return fail("missing value for " + args[2]);
        }
        if (args.size() != 5) return usage();
        std::string problem;
        auto value = parseTyped(args[3], args[4], problem);
        if (!value) return fail(problem);
        // Unlike read and delete, write makes no existence check on the domain.
        auto store = database_.openSuite(args[1]);
        if (!store) return fail("cannot open the settings database");
        store->setValue(args[2], std::move(*value));
        if (!store->synchronize()) return fail("the settings database refused the write");
        return 0;
    }

    if (verb == "delete") {
        if (args.size() != 2 && args.size() != 3) return usage();
        auto store = database_.openSuite(args[1]);
        if (!store) return fail("cannot open the settings database");
        Dictionary dict = store->dictionaryRepresentation();
        if (dict.empty()) return fail("domain " + args[1] + " does not exist");
        if (args.size() == 3) {
            if (!dict.contains(args[2])) return fail("the key " + args[2] + " does not exist in domain " + args[1]);
            store->removeValue(args[2]);
        } else {
            // Removes each key of the snapshot taken above, one at a time.
            for (const auto& [key, value] : dict) store->removeValue(key);
        }
        if (!store->synchronize()) return fail("the settings database refused the change");
        return 0;
    }

    return usage();
}

}  // namespace tralivo
