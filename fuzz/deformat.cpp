// User text on its way into the Apertium stream and back. Plain UTF-8 text
// without NUL must come back as it went in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "service/engine/ApertiumStream.h"

using namespace tralivo::service;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (TextFormat format : {TextFormat::Text, TextFormat::Html}) {
        std::string stream = deformat(text, format);
        if (stream.find('\0') != std::string::npos) std::abort();
        std::string back = reformat(stream, format);
        if (format == TextFormat::Text && isValidUtf8(text) && text.find('\0') == std::string_view::npos &&
            back != text)
            std::abort();
        // The engine's output is outside input too.
        (void)reformat(text, format);
    }
    return 0;
}
