#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tralivo::native {

// The Exec key of a desktop entry, at the level of its arguments (the
// key file's own string escapes are GKeyFile's business).

// One argument as the Exec key wants it: quoted when it holds a reserved
// character, with '"', '`', '$' and '\' escaped inside the quotes, and every
// '%' doubled so that it is not read as a field code.
std::string quoteExecArgument(std::string_view argument);

// The program an Exec value starts (its first argument, quotes and "%%"
// undone); nothing when the value is empty or its quoting is broken.
std::optional<std::string> execProgram(std::string_view exec);

}  // namespace tralivo::native
