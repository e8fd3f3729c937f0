/*
 * Turns tralivo-bus arguments into a post, watch or help command, and renders a notification as
 * one JSON line. parseBusCommandLine walks the arguments once, collecting the receiver, the name
 * and a payload that addDataArgument fills by turning each KEY[:TYPE]=VALUE text into a Value
 * through parseTyped. The verb is checked only after the walk, so options may come before or after
 * the name.
 */
#include "common/notifications/BusCommandLine.h"

#include <cerrno>
#include <cstdlib>

#include <nlohmann/json.hpp>

namespace tralivo {

const char* const kBusUsage =
    "usage: tralivo-bus post NAME --object RECEIVER [--data KEY[:TYPE]=VALUE]... [--empty-payload]\n"
    "       tralivo-bus watch [--object RECEIVER]\n"
    "TYPE: str (default), int, real, bool, date (ISO 8601), data (base64), json (typed JSON)";

namespace {

// Returns nothing when the text does not fit the type. For int and real the whole text must be
// consumed, so "12abc" fails; int also fails on a range error, as for "99999999999999999999". bool
// takes only the lowercase words.
std::optional<Value> parseTyped(const std::string& type, const std::string& text) {
    if (type == "str") return Value(text);
    if (type == "int") {
        if (text.empty()) return std::nullopt;
        errno = 0;
        char* end = nullptr;
        long long n = std::strtoll(text.c_str(), &end, 10);
        if (errno != 0 || *end != '\0') return std::nullopt;
        return Value(n);
    }
    if (type == "real") {
        if (text.empty()) return std::nullopt;
        char* end = nullptr;
        double d = std::strtod(text.c_str(), &end);
        if (*end != '\0') return std::nullopt;
        return Value(d);
    }
    if (type == "bool") {
        if (text == "true") return Value(true);
        if (text == "false") return Value(false);
        return std::nullopt;
    }
    if (type == "date") {
        auto date = Date::parseIso8601(text);
        if (!date) return std::nullopt;
        return Value(*date);
    }
    if (type == "data") {
        auto bytes = base64Decode(text);
        if (!bytes) return std::nullopt;
        return Value(Data{std::move(*bytes)});
    }
    if (type == "json") {
        return fromTypedJsonText(text);
    }
    return std::nullopt;
}

bool isKnownType(const std::string& type) {
    for (const char* t : {"str", "int", "real", "bool", "date", "data", "json"})
        if (type == t) return true;
    return false;
}

}  // namespace

Result<void> addDataArgument(const std::string& argument, Dictionary& payload) {
    // Splitting at the first equals sign lets the value hold more of them: "k=a=b" stores "a=b"
    // under "k".
    auto equals = argument.find('=');
    if (equals == std::string::npos) return Error{"--data needs KEY=VALUE, got \"" + argument + "\""};
    std::string key = argument.substr(0, equals);
    std::string text = argument.substr(equals + 1);
    std::string type = "str";
    // The colon is searched only in the key part, at its last occurrence. "a:b:int=3" gives key
    // "a:b" with type int, while "a:b=3" reads the type "b" and fails as unknown.
    if (auto colon = key.rfind(':'); colon != std::string::npos) {
        type = key.substr(colon + 1);
        key = key.substr(0, colon);
        if (!isKnownType(type)) return Error{"--data: unknown type \"" + type + "\" in \"" + argument + "\""};
    }
    if (key.empty()) return Error{"--data: empty key in \"" + argument + "\""};
    auto value = parseTyped(type, text);
    if (!value) return Error{"--data: \"" + text + "\" is not a valid " + type + " value"};
    payload.insert_or_assign(key, std::move(*value));
    return {};
}

Result<BusCommand> parseBusCommandLine(const std::vector<std::string>& args) {
    if (args.empty()) return Error{"no command given"};
    const std::string& command = args[0];
    if (command == "--help" || command == "-h" || command == "help") return BusCommand{BusHelpCommand{}};

    std::optional<std::string> object;
    std::optional<std::string> name;
    std::optional<Dictionary> payload;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Takes the following argument whatever it looks like, so "--object --data" makes "--data"
        // the receiver.
        auto nextValue = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        if (arg == "--object") {
            object = nextValue();
            if (!object) return Error{"--object needs a receiver identifier"};
        } else if (arg == "--data" && command == "post") {
            auto value = nextValue();
            if (!value) return Error{"--data needs KEY=VALUE"};
            if (!payload) payload = Dictionary{};
            auto added = addDataArgument(*value, *payload);
            if (!added) return added.error();
        } else if (arg == "--empty-payload" && command == "post") {
            // Makes the payload present but empty, which differs from no payload: the notification
            // then carries an empty dictionary instead of none.
            if (!payload) payload = Dictionary{};
        } else if (command == "post" && !name && !arg.starts_with("--")) {
            name = arg;
        } else {
            // This is reached before the verb is checked, so "foo x" reports "x" as unexpected
            // rather than naming the unknown command.
            return Error{"unexpected argument \"" + arg + "\""};
        }
    }

    if (command == "watch") return BusCommand{BusWatchCommand{object}};
    if (command == "post") {
        if (!name || name->empty()) return Error{"post needs a notification name"};
        if (!object) return Error{"post needs --object RECEIVER"};
        return BusCommand{BusPostCommand{Notification{*name, *object, std::move(payload)}}};
    }
    return Error{"unknown command \"" + command + "\""};
}

std::string notificationJsonLine(const Notification& n) {
    nlohmann::json line = {
        {"name", n.name},
        {"object", n.object},
        {"payload", n.userInfo ? toTypedJson(Value(*n.userInfo)) : nlohmann::json(nullptr)},
    };
    // Indent -1 keeps the object on one line. The replace handler substitutes invalid UTF-8
    // instead of throwing.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tralivo
