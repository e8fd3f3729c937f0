// A notification signal's body as any client of the session bus may send it:
// the bytes are read, untrusted, as a (ssba{sv}) value.
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/linux/bus/BusCodec.h"

using namespace tralivo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    GBytes* bytes = g_bytes_new(data, size);
    GVariant* body = g_variant_new_from_bytes(G_VARIANT_TYPE(native::kNotificationSignature), bytes, FALSE);
    g_variant_ref_sink(body);
    g_bytes_unref(bytes);
    auto decoded = native::decodeNotificationSignal(body);
    g_variant_unref(body);
    if (!decoded) return 0;

    // What was read is sent on as it was.
    auto encoded = native::encodeNotificationSignal(*decoded);
    if (!encoded) return 0;  // a name or key D-Bus cannot carry
    GVariant* again = g_variant_ref_sink(*encoded);
    auto back = native::decodeNotificationSignal(again);
    g_variant_unref(again);
    if (!back || back->name != decoded->name || back->object != decoded->object) std::abort();
    if (back->userInfo.has_value() != decoded->userInfo.has_value()) std::abort();
    if (back->userInfo && Value(*back->userInfo).describe() != Value(*decoded->userInfo).describe()) std::abort();
    return 0;
}
