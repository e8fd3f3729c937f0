/*
 * Checks the callback names the page supplies and formats the JavaScript calls that deliver
 * replies to them. The reply builders put the name into the script as given, without any check of
 * their own.
 */
#include "Tralivo/PageCalls.h"

#include "common/text/JsString.h"

namespace tralivo {

namespace {

bool isIdentifierStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}

bool isIdentifierPart(char c) { return isIdentifierStart(c) || (c >= '0' && c <= '9'); }

}  // namespace

// A dot sets atStart again, so each segment needs a fresh start character. "app.onVersion" passes,
// while "", "a.", "a..b" and "1a" fail. Only ASCII letters, digits, "_" and "$" are accepted.
bool isPlainCallbackName(std::string_view name) {
    bool atStart = true;
    for (char c : name) {
        if (atStart) {
            if (!isIdentifierStart(c)) return false;
            atStart = false;
        } else if (c == '.') {
            atStart = true;
        } else if (!isIdentifierPart(c)) {
            return false;
        }
    }
    return !atStart;
}

std::string valueReply(const std::string& callback, std::string_view value) {
    return "window['" + callback + "'](" + templateLiteral(value) + ")";
}

std::string booleanReply(const std::string& callback, bool value) {
    // The boolean reaches the page as the quoted text 'true' or 'false', not as a JavaScript
    // boolean.
    return "window['" + callback + "']('" + (value ? "true" : "false") + "')";
}

std::string emptyReply(const std::string& callback) { return "window['" + callback + "']()"; }

std::string callbackCall(const std::string& callback) { return callback + "()"; }

}  // namespace tralivo
