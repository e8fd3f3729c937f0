#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tralivo {

// Text carried into a page inside a JavaScript template literal (`…`).
//
// The calls the hosts make put their arguments between backquotes. Written
// raw, a backquote would end the literal, "${" would start a substitution and
// a backslash would start an escape, so any of them in a user's selection
// would change or break the call. templateLiteralBody escapes exactly what a
// template literal would otherwise read differently: backslash, backquote,
// "${", and carriage returns (a literal turns a raw CR or CR LF into LF).
// NUL becomes \u0000. Every other character, U+2028 and U+2029 included, is
// written as it stands: the page receives the same string.
std::string templateLiteralBody(std::string_view text);

// `text`, quoted and escaped.
std::string templateLiteral(std::string_view text);

// function(`a`, `b`, …): each argument a template literal, separated by a
// comma and a blank.
std::string templateLiteralCall(std::string_view function, const std::vector<std::string>& arguments);

}  // namespace tralivo
