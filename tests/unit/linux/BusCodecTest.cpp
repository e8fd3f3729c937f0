// The notification signal's wire form, without a bus.
#include <gtest/gtest.h>

#include <glib.h>

#include <string>

#include "platform/linux/bus/BusCodec.h"

namespace tralivo::native {
namespace {

// The signal body written in GVariant's text form.
Result<Notification> decodeText(const std::string& text, const char* type = kNotificationSignature) {
    GError* error = nullptr;
    // The text is parsed against the given type, by default the notification signature; a parse
    // failure marks the test failed and still returns an Error the caller can check.
    GVariant* body = g_variant_parse(G_VARIANT_TYPE(type), text.c_str(), nullptr, nullptr, &error);
    if (!body) {
        std::string message = error->message;
        g_error_free(error);
        ADD_FAILURE() << "unparsable test input: " << message;
        return Error{message};
    }
    // The parsed body is held while it is decoded and released afterwards.
    g_variant_ref_sink(body);
    auto decoded = decodeNotificationSignal(body);
    g_variant_unref(body);
    return decoded;
}

TEST(BusCodec, EveryValueTypeSurvivesTheWireForm) {
    // Values at the edges of their types: -9 007 199 254 740 993 lies beyond 2^53, so it comes
    // back equal only if integers travel as integers; the date keeps its .125 fraction, the data
    // holds both byte extremes, and empty containers sit inside others.
    Notification sent{"n", "com.quenbrook.TralivoContext.macosapp",
                      Dictionary{{"string", Value("Grüße")},
                                 {"integer", Value(-9'007'199'254'740'993LL)},
                                 {"real", Value(2.0)},
                                 {"bool", Value(false)},
                                 {"date", Value(Date{1'800'000'000.125})},
                                 {"data", Value(Data{{0, 255}})},
                                 {"array", Value(Array{Value(Array{}), Value(Date{0.5})})},
                                 {"dictionary", Value(Dictionary{{"empty", Value(Dictionary{})}})}}};
    // An empty dictionary and an absent one are both sent, and each must come back as sent, so the
    // two stay distinct on the wire.
    for (const auto& notification : {sent, Notification{"n", "o", Dictionary{}}, Notification{"n", "o", std::nullopt}}) {
        auto encoded = encodeNotificationSignal(notification);
        ASSERT_TRUE(encoded) << encoded.error().message;
        GVariant* body = g_variant_ref_sink(*encoded);
        auto back = decodeNotificationSignal(body);
        g_variant_unref(body);
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(back->name, notification.name);
        EXPECT_EQ(back->object, notification.object);
        EXPECT_EQ(back->userInfo, notification.userInfo);
        // Beside equality, each entry's type is compared, so a value returning as another kind of
        // Value is caught by its key.
        if (back->userInfo)
            for (const auto& [key, value] : *back->userInfo)
                EXPECT_EQ(value.type(), notification.userInfo->at(key).type()) << key;
    }
}

TEST(BusCodec, WhatOtherClientsSendIsCheckedEntryByEntry) {
    struct Case {
        std::string body;
        std::optional<Value> value;  // of entry "k"; nothing: refused
        std::string reason;          // part of the refusal
    };
    // Bodies hold two strings, the payload flag and the entries. Smaller integer types widen to
    // one integer Value; uint64 is taken up to INT64_MAX and refused one above. A struct, an array
    // holding one and an object path are refused with the entry named, and so are entries under a
    // false flag.
    const Case cases[] = {
        {"('o', 'n', true, {'k': <int32 -7>})", Value(-7), ""},
        {"('o', 'n', true, {'k': <uint32 7>})", Value(7), ""},
        {"('o', 'n', true, {'k': <byte 0x07>})", Value(7), ""},
        {"('o', 'n', true, {'k': <int16 -3>})", Value(-3), ""},
        {"('o', 'n', true, {'k': <uint64 9223372036854775807>})", Value(static_cast<long long>(INT64_MAX)), ""},
        {"('o', 'n', true, {'k': <uint64 9223372036854775808>})", std::nullopt, "\"k\""},
        {"('o', 'n', true, {'k': <(1, 2)>})", std::nullopt, "entry \"k\": unsupported type (ii)"},
        {"('o', 'n', true, {'k': <[<(1.5, 2.5)>]>})", std::nullopt, "\"k\""},
        {"('o', 'n', true, {'k': <objectpath '/a'>})", std::nullopt, "\"k\""},
        {"('o', 'n', false, {'stray': <1>})", std::nullopt, "payload entries without the payload flag"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto decoded = decodeText(c.body);
        if (!c.value) {
            ASSERT_FALSE(decoded);
            // Only part of the message is matched, so the wording around the reason may change.
            EXPECT_NE(decoded.error().message.find(c.reason), std::string::npos) << decoded.error().message;
            continue;
        }
        ASSERT_TRUE(decoded) << decoded.error().message;
        EXPECT_EQ(decoded->userInfo->at("k"), *c.value);
    }
    // A body of another signature is refused, and the message names the one found and the one
    // expected.
    auto wrongBody = decodeText("('o',)", "(s)");
    ASSERT_FALSE(wrongBody);
    EXPECT_NE(wrongBody.error().message.find("signature (s), expected (ssba{sv})"), std::string::npos);
}

TEST(BusCodec, TextDBusCannotCarryIsRefusedNotMangled) {
    // An embedded NUL and a lone 0xE9 byte, which is not valid UTF-8, cannot go into a D-Bus
    // string, whether as a value, a key or the name, so encoding fails rather than changing the
    // text.
    for (const Notification& n : {Notification{"n", "o", Dictionary{{"k", Value(std::string("a\0b", 3))}}},
                                  Notification{"n", "o", Dictionary{{"k", Value("caf\xE9")}}},
                                  Notification{"n", "o", Dictionary{{"caf\xE9", Value(1)}}},
                                  Notification{"caf\xE9", "o", std::nullopt}}) {
        EXPECT_FALSE(encodeNotificationSignal(n));
    }
}

}  // namespace
}  // namespace tralivo::native
