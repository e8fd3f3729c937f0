/*
 * Escapes text so that it can sit inside a JavaScript template literal, wraps it in backquotes,
 * and joins such literals into a call expression.
 */
#include "common/text/JsString.h"

namespace tralivo {

std::string templateLiteralBody(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '`': out += "\\`"; break;
        case '\r': out += "\\r"; break;
        case '\0': out += "\\u0000"; break;
        case '$':
            // A lone "$" stays as written and only one followed by "{" is escaped, so "a$b" passes
            // unchanged and "${x}" becomes "\${x}".
            out += (i + 1 < text.size() && text[i + 1] == '{') ? "\\$" : "$";
            break;
        default: out += c;
        }
    }
    return out;
}

std::string templateLiteral(std::string_view text) {
    return "`" + templateLiteralBody(text) + "`";
}

std::string templateLiteralCall(std::string_view function, const std::vector<std::string>& arguments) {
    std::string out(function);
    out += '(';
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        // A separator goes before every argument but the first; no arguments give "f()".
        if (i) out += ", ";
        out += templateLiteral(arguments[i]);
    }
    out += ')';
    return out;
}

}  // namespace tralivo
