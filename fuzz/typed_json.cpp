// Typed JSON: the store's containers (any program of the user may write the
// database), `tralivo-bus --data KEY:json=…` and what the tools print. The
// first byte picks the row type of a store row read as text; the rest is the
// text. Whatever reads must write and read back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "base/Value.h"
#include "platform/linux/settings/StoredValueCodec.h"

using namespace tralivo;

namespace {

// NaN is not equal to itself: compare the written forms.
std::string written(const Value& v) {
    return toTypedJson(v, TypedJsonDates::seconds).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void roundTrips(const Value& v) {
    auto back = fromTypedJsonText(written(v));
    if (!back || written(*back) != written(v)) std::abort();
    auto stored = native::encodeStoredValue(v);
    auto row = native::decodeStoredValue(stored.type, stored);
    if (!row || written(*row) != written(v)) std::abort();
    // The form for people reads back as a value too (dates to the microsecond).
    if (!fromTypedJsonText(toTypedJson(v).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))) std::abort();
    (void)v.describe();
    (void)toPlainJson(v).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const char* const types[] = {"array", "dictionary", "date", "real", "string", "boolean", "integer", "data"};
    std::string type = types[data[0] % 8];
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    if (auto v = fromTypedJsonText(text)) roundTrips(*v);
    if (auto v = native::decodeStoredValue(type, {type, text})) roundTrips(*v);
    return 0;
}
