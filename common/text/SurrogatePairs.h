#pragma once

#include <string>
#include <string_view>

namespace tralivo {

// Rewrites the surrogate-pair escapes of a regular expression written for a
// UTF-16 engine so that ICU, which matches whole code points, means the same.
// ICU already joins a lead escape directly followed by a trail escape
// ("\uD82C\uDC01"), but a class of lead surrogates followed by a class of trail
// surrogates ("[\uD840-\uD868][\uDC00-\uDFFF]", "\uD869[\uDC00-\uDED6]") can
// never match there: each such pair of atoms becomes one class of code points
// ("[\x{20000}-\x{2A3FF}]"). Everything else is left as written.
std::string codePointPattern(std::string_view utf16Pattern);

}  // namespace tralivo
