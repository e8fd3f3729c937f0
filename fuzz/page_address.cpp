// Page addresses come from browsers through the accessibility bus.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/settings/PageAddress.h"

// Each run feeds raw bytes to PageAddress::parse.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto address = tralivo::PageAddress::parse(text);
    // Input that does not parse ends the run unchecked.
    if (!address) return 0;
    // Scheme and host must come out lowercased. isupper gets an unsigned char because passing a
    // negative char to it is undefined.
    for (char c : address->scheme)
        if (std::isupper(static_cast<unsigned char>(c))) std::abort();
    if (address->host)
        for (char c : *address->host)
            if (std::isupper(static_cast<unsigned char>(c))) std::abort();
    // A port, when present, must fit 0 to 65535.
    if (address->port && (*address->port < 0 || *address->port > 65535)) std::abort();
    return 0;
}
