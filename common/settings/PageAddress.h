#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tralivo {

// The parts of a page address the suite needs. A strict reading of the
// generic URI syntax: scheme ":" ["//" authority] path ["?" query] ["#" fragment],
// or a relative reference. Anything with blanks, control characters, a bad
// percent escape, a malformed scheme, bracketed host or port does not parse.
struct PageAddress {
    std::string scheme;               // lower-cased; empty for a relative reference
    std::optional<std::string> host;  // absent without an authority; lower-cased
    std::optional<int> port;

    static std::optional<PageAddress> parse(std::string_view text);
};

}  // namespace tralivo
