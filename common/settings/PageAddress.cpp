#include "common/settings/PageAddress.h"

#include <cctype>

namespace tralivo {
namespace {

// The class tests are ASCII-only and do not depend on the locale, unlike the <cctype> functions.
bool isAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isHex(unsigned char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(unsigned char c) {
    // Bytes of UTF-8 sequences pass: browsers report internationalised
    // addresses both encoded and as typed.
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~' || c >= 0x80;
}
bool isSubDelim(unsigned char c) {
    switch (c) {
        case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';':
        case '=':
            return true;
        default: return false;
    }
}

// Every character is unreserved, a sub-delimiter, one of `extra`, or a valid
// percent escape.
bool validComponent(std::string_view s, std::string_view extra) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = s[i];
        if (c == '%') {
            // A '%' must be followed by two hex digits inside the string, so "%4" at the end or
            // "%zz" fails. The two digits are then skipped.
            if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
            i += 2;
            continue;
        }
        if (isUnreserved(c) || isSubDelim(c) || extra.find(static_cast<char>(c)) != std::string_view::npos)
            continue;
        return false;
    }
    return true;
}

// Only ASCII capitals are changed. Bytes of UTF-8 sequences pass through untouched.
std::string lowered(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

std::optional<PageAddress> PageAddress::parse(std::string_view text) {
    if (text.empty()) return std::nullopt;
    PageAddress out;
    std::string_view rest = text;

    // A scheme is read only when ':' comes before any '/', '?' or '#'. So "a/b:c" has no scheme,
    // while "localhost:8080" reads "localhost" as one and "8080" as a path.
    auto firstDelimiter = rest.find_first_of(":/?#");
    if (firstDelimiter != std::string_view::npos && rest[firstDelimiter] == ':') {
        std::string_view scheme = rest.substr(0, firstDelimiter);
        if (scheme.empty() || !isAlpha(scheme[0])) return std::nullopt;
        for (unsigned char c : scheme)
            if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
        out.scheme = lowered(scheme);
        rest.remove_prefix(firstDelimiter + 1);
    }

    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        auto end = rest.find_first_of("/?#");
        std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);

        // The last '@' splits off the userinfo. The userinfo may hold ':', is checked, and is then
        // dropped.
        if (auto at = authority.rfind('@'); at != std::string_view::npos) {
            if (!validComponent(authority.substr(0, at), ":")) return std::nullopt;
            authority.remove_prefix(at + 1);
        }
        std::string_view host = authority;
        std::string_view port;
        // Inside the brackets only hex digits, ':' and '.' are accepted. Anything after ']' must
        // be ":" and a port. The stored host keeps its brackets.
        if (authority.starts_with("[")) {
            auto close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            host = authority.substr(0, close + 1);
            for (unsigned char c : host.substr(1, host.size() - 2))
                if (!isHex(c) && c != ':' && c != '.') return std::nullopt;
            std::string_view after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after[0] != ':') return std::nullopt;
                port = after.substr(1);
            }
        } else if (auto colon = authority.find(':'); colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
            // An unbracketed host allows one colon at most, so "a:1:2" fails.
            if (port.find(':') != std::string_view::npos) return std::nullopt;
        }
        if (!host.starts_with("[") && !validComponent(host, "")) return std::nullopt;
        if (!port.empty()) {
            // The five-digit limit keeps the int from overflowing before the range check. "65536"
            // fails and "8080" becomes 8080. An empty port, as in "host:", leaves port absent.
            if (port.size() > 5) return std::nullopt;
            int value = 0;
            for (unsigned char c : port) {
                if (!isDigit(c)) return std::nullopt;
                value = value * 10 + (c - '0');
            }
            if (value > 65535) return std::nullopt;
            out.port = value;
        }
        out.host = lowered(host);
    }

    // Path, query and fragment: at most one "#", after which "?" and "/" are plain.
    auto hash = rest.find('#');
    // ':', '@', '/' and '?' are allowed in both the path and the fragment. A second '#' is not, so
    // it fails the fragment check.
    std::string_view beforeFragment = rest.substr(0, hash);
    if (!validComponent(beforeFragment, ":@/?")) return std::nullopt;
    if (hash != std::string_view::npos && !validComponent(rest.substr(hash + 1), ":@/?")) return std::nullopt;
    return out;
}

}  // namespace tralivo
