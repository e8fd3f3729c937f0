// Interface translations are PO files users may edit or bring.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/support/PoCatalog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto catalog = tralivo::PoCatalog::parse(text);
    (void)catalog.lookup("Translate");
    (void)catalog.lookup(text.substr(0, 16));
    (void)catalog.lookup("Translate", "menu");
    return 0;
}
