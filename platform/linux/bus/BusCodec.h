#pragma once

#include <string>

#include "base/Result.h"
#include "base/Value.h"
#include "platform/api/NotificationCenter.h"

typedef struct _GVariant GVariant;

namespace tralivo::native {

// The wire form of a notification on the session bus: one broadcast signal
//   path      /com/quenbrook/TralivoContext/Notifications
//   interface com.quenbrook.TralivoContext.Notifications
//   member    Notification
//   body      (ssba{sv}): receiver object, name, has-payload, payload
// The object comes first so that a receiver's match rule can name it (arg0).
// has-payload false with an empty dictionary is "no payload"; true with an
// empty dictionary is an empty payload.
inline constexpr const char* kNotificationObjectPath = "/com/quenbrook/TralivoContext/Notifications";
inline constexpr const char* kNotificationInterface = "com.quenbrook.TralivoContext.Notifications";
inline constexpr const char* kNotificationSignal = "Notification";
inline constexpr const char* kNotificationSignature = "(ssba{sv})";

// Property-list values inside the payload's variants:
//   Boolean b, integer x, real d, string s, data ay, array av,
//   dictionary a{sv}, date (d) (a one-field structure: seconds since 1970 UTC,
//   so that a date stays a date and not a real).
// On receipt integers of every D-Bus width are accepted (t only when it fits
// in 64-bit signed); anything else is an error naming the offending entry.
//
// Encoding fails for strings or keys that are not valid UTF-8 or contain NUL,
// which D-Bus cannot carry. Returns a new floating reference.
Result<GVariant*> encodeBusValue(const Value& value);
Result<GVariant*> encodeBusPayload(const Dictionary& payload);
Result<GVariant*> encodeNotificationSignal(const Notification& notification);

Result<Value> decodeBusValue(GVariant* variant);
Result<Dictionary> decodeBusPayload(GVariant* payload);
// Checks the body's signature and every payload entry.
Result<Notification> decodeNotificationSignal(GVariant* parameters);

}  // namespace tralivo::native
