#pragma once

#include <string>
#include <string_view>

namespace tralivo {

// The page names the functions that receive replies ("success", "error").
// A name is used only when it is a plain JavaScript identifier, or several
// joined by dots ("app.onVersion"): anything else would be script, not a name.
bool isPlainCallbackName(std::string_view name);

// The reply forms. value goes into a template literal, escaped, so the page
// receives exactly the text.
std::string valueReply(const std::string& callback, std::string_view value);  // window['cb'](`value`)
std::string booleanReply(const std::string& callback, bool value);            // window['cb']('true')
std::string emptyReply(const std::string& callback);                          // window['cb']()
std::string callbackCall(const std::string& callback);                        // cb()

}  // namespace tralivo
