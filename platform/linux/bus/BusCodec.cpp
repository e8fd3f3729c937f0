/*
 * Translates property-list values to and from GVariants for the notification signal. Encoding maps
 * each Value type to one fixed GVariant type, recursing through arrays (as av) and dictionaries
 * (as a{sv}), and fails on text the bus cannot carry. Decoding accepts those shapes plus every
 * integer width, with nested dictionaries going back through decodeBusPayload. The signal
 * functions wrap a payload together with the object, the name and a has-payload flag, and the
 * decoder checks the body signature before it unpacks anything.
 */
#include "platform/linux/bus/BusCodec.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include <glib.h>

namespace tralivo::native {

namespace {

// The encoder and decoder share these types, so a date written as "(d)" here is recognised as a
// date on receipt.
const GVariantType* kDateType = G_VARIANT_TYPE("(d)");
const GVariantType* kPayloadType = G_VARIANT_TYPE("a{sv}");

bool isCarriableString(const std::string& s) {
    // Embedded NUL bytes are rejected because c_str() would cut the string there; invalid UTF-8 is
    // rejected because GVariant strings must be valid.
    return std::memchr(s.data(), '\0', s.size()) == nullptr && g_utf8_validate(s.data(), s.size(), nullptr);
}

// Builds with GVariantBuilder; on failure the builder is cleared so nothing leaks.
Result<GVariant*> encodeDictionary(const Dictionary& dict) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, kPayloadType);
    for (const auto& [key, value] : dict) {
        if (!isCarriableString(key)) {
            g_variant_builder_clear(&builder);
            return Error{"a payload key is not valid UTF-8 text"};
        }
        auto encoded = encodeBusValue(value);
        if (!encoded) {
            g_variant_builder_clear(&builder);
            return Error{"entry \"" + key + "\": " + encoded.error().message};
        }
        // The "v" slot sinks the encoded value's floating reference, so it needs no unref here,
        // and clearing the builder on a later failure frees it.
        g_variant_builder_add(&builder, "{sv}", key.c_str(), *encoded);
    }
    return g_variant_builder_end(&builder);
}

std::string typeString(GVariant* v) { return g_variant_get_type_string(v); }

}  // namespace

Result<GVariant*> encodeBusValue(const Value& value) {
    switch (value.type()) {
        case Value::Type::Boolean: return g_variant_new_boolean(*value.asBool());
        case Value::Type::Integer: return g_variant_new_int64(*value.asInteger());
        case Value::Type::Real: return g_variant_new_double(*value.asReal());
        case Value::Type::String:
            if (!isCarriableString(*value.asString())) return Error{"a string is not valid UTF-8 text"};
            return g_variant_new_string(value.asString()->c_str());
        // Wrapping the date in a one-field structure is what lets decodeBusValue tell it apart
        // from a plain double.
        case Value::Type::Date: return g_variant_new("(d)", value.asDate()->secondsSince1970);
        case Value::Type::Data: {
            const auto& bytes = value.asData()->bytes;
            // The bytes are copied into an "ay" array with element size 1, which decodeBusValue
            // reads back as a bytestring.
            return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
        }
        case Value::Type::Array: {
            GVariantBuilder builder;
            g_variant_builder_init(&builder, G_VARIANT_TYPE("av"));
            for (const Value& element : *value.asArray()) {
                auto encoded = encodeBusValue(element);
                if (!encoded) {
                    g_variant_builder_clear(&builder);
                    // Clearing the builder releases the elements already added before the failing
                    // one.
                    return encoded.error();
                }
                g_variant_builder_add(&builder, "v", *encoded);
            }
            return g_variant_builder_end(&builder);
        }
        case Value::Type::Dictionary: return encodeDictionary(*value.asDictionary());
    }
    return Error{"unknown value type"};
}

Result<GVariant*> encodeBusPayload(const Dictionary& payload) { return encodeDictionary(payload); }

// The has-payload flag tells no payload (false, with the empty dictionary built here) apart from
// an empty payload (true, with an empty dictionary encoded from userInfo). The "@" in the format
// takes payload as it is, so the new tuple consumes its floating reference.
Result<GVariant*> encodeNotificationSignal(const Notification& n) {
    if (!isCarriableString(n.name) || !isCarriableString(n.object))
        return Error{"the name or object is not valid UTF-8 text"};
    GVariant* payload;
    if (n.userInfo) {
        auto encoded = encodeBusPayload(*n.userInfo);
        if (!encoded) return encoded.error();
        payload = *encoded;
    } else {
        payload = g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
    }
    return g_variant_new("(ssb@a{sv})", n.object.c_str(), n.name.c_str(), n.userInfo.has_value(), payload);
}

// Basic types are classified first. Every integer width widens to long long, and a uint64 above
// INT64_MAX, such as 2^63, is rejected rather than wrapped to a negative number. Dates,
// bytestrings, arrays and dictionaries are matched afterwards by exact type, so any other
// structure or container ends as an "unsupported type" error.
Result<Value> decodeBusValue(GVariant* v) {
    switch (g_variant_classify(v)) {
        case G_VARIANT_CLASS_BOOLEAN: return Value(static_cast<bool>(g_variant_get_boolean(v)));
        case G_VARIANT_CLASS_BYTE: return Value(static_cast<long long>(g_variant_get_byte(v)));
        case G_VARIANT_CLASS_INT16: return Value(static_cast<long long>(g_variant_get_int16(v)));
        case G_VARIANT_CLASS_UINT16: return Value(static_cast<long long>(g_variant_get_uint16(v)));
        case G_VARIANT_CLASS_INT32: return Value(static_cast<long long>(g_variant_get_int32(v)));
        case G_VARIANT_CLASS_UINT32: return Value(static_cast<long long>(g_variant_get_uint32(v)));
        case G_VARIANT_CLASS_INT64: return Value(static_cast<long long>(g_variant_get_int64(v)));
        case G_VARIANT_CLASS_UINT64: {
            guint64 u = g_variant_get_uint64(v);
            if (u > static_cast<guint64>(std::numeric_limits<std::int64_t>::max()))
                return Error{"an unsigned integer is too large"};
            return Value(static_cast<long long>(u));
        }
        case G_VARIANT_CLASS_DOUBLE: return Value(g_variant_get_double(v));
        case G_VARIANT_CLASS_STRING: return Value(std::string(g_variant_get_string(v, nullptr)));
        default: break;
    }
    // Only the exact "(d)" structure counts as a date; "(dd)" or "(i)" falls through to the error.
    if (g_variant_is_of_type(v, kDateType)) {
        double seconds;
        g_variant_get(v, "(d)", &seconds);
        return Value(Date{seconds});
    }
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_BYTESTRING)) {
        gsize n = 0;
        // The pointer refers into v's data, so the bytes are copied into the Value before
        // returning.
        auto* bytes = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(v, &n, 1));
        return Value(Data{std::vector<std::uint8_t>(bytes, bytes + n)});
    }
    if (g_variant_is_of_type(v, G_VARIANT_TYPE("av"))) {
        Array array;
        gsize n = g_variant_n_children(v);
        array.reserve(n);
        for (gsize i = 0; i < n; ++i) {
            // The child and the value boxed inside it are both new references. Both are released
            // before the error check, so an early return leaks neither.
            GVariant* boxed = g_variant_get_child_value(v, i);
            GVariant* inner = g_variant_get_variant(boxed);
            auto decoded = decodeBusValue(inner);
            g_variant_unref(inner);
            g_variant_unref(boxed);
            if (!decoded) return Error{"element " + std::to_string(i) + ": " + decoded.error().message};
            array.push_back(std::move(*decoded));
        }
        return Value(std::move(array));
    }
    if (g_variant_is_of_type(v, kPayloadType)) {
        auto dict = decodeBusPayload(v);
        if (!dict) return dict.error();
        return Value(std::move(*dict));
    }
    return Error{"unsupported type " + typeString(v)};
}

Result<Dictionary> decodeBusPayload(GVariant* payload) {
    if (!g_variant_is_of_type(payload, kPayloadType)) return Error{"the payload is " + typeString(payload)};
    Dictionary dict;
    GVariantIter iter;
    g_variant_iter_init(&iter, payload);
    const char* key;
    GVariant* inner;
    // "&s" borrows the key from payload; inner is a new reference released right after decoding.
    // With insert_or_assign, a repeated key keeps its last value.
    while (g_variant_iter_next(&iter, "{&sv}", &key, &inner)) {
        auto decoded = decodeBusValue(inner);
        g_variant_unref(inner);
        if (!decoded) return Error{std::string("entry \"") + key + "\": " + decoded.error().message};
        dict.insert_or_assign(key, std::move(*decoded));
    }
    return dict;
}

Result<Notification> decodeNotificationSignal(GVariant* parameters) {
    // A null body is reported as having signature "()".
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(kNotificationSignature)))
        return Error{"signature " + (parameters ? typeString(parameters) : std::string("()")) + ", expected " +
                     kNotificationSignature};
    const char* object;
    const char* name;
    gboolean hasPayload;
    GVariant* payload;
    g_variant_get(parameters, "(&s&sb@a{sv})", &object, &name, &hasPayload, &payload);
    // The borrowed "&s" strings are copied into n here; payload is a new reference, released on
    // both branches below.
    Notification n{name, object, std::nullopt};
    if (hasPayload) {
        auto dict = decodeBusPayload(payload);
        g_variant_unref(payload);
        if (!dict) return Error{"notification \"" + n.name + "\": " + dict.error().message};
        n.userInfo = std::move(*dict);
    } else {
        // A false flag must come with an empty dictionary; entries found there are reported as an
        // error rather than dropped silently.
        bool stray = g_variant_n_children(payload) != 0;
        g_variant_unref(payload);
        if (stray) return Error{"notification \"" + n.name + "\": payload entries without the payload flag"};
    }
    return n;
}

}  // namespace tralivo::native
