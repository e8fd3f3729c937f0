/*
 * Converts between a single argument and its form in a desktop entry's Exec value.
 * quoteExecArgument wraps the argument in double quotes only when it holds a reserved character,
 * backslash-escapes the four characters that are special inside quotes, and doubles every '%'.
 * execProgram reads back only the first argument, undoing the quotes, the escapes and the doubled
 * percents in that order.
 */
#include "platform/linux/autostart/DesktopExec.h"

namespace tralivo::native {

namespace {

bool isReserved(char c) {
    switch (c) {
        case ' ': case '\t': case '\n': case '"': case '\'': case '\\': case '>': case '<': case '~':
        case '|': case '&': case ';': case '$': case '*': case '?': case '#': case '(': case ')': case '`':
            return true;
        default:
            return false;
    }
}

// Scans left to right, so "%%%" becomes "%%": the first pair collapses and the last '%' is kept.
std::string undoubledPercents(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
    }
    return out;
}

}  // namespace

std::string quoteExecArgument(std::string_view argument) {
    // An empty argument is quoted so that it stays as "" and does not vanish from the command
    // line.
    bool needsQuotes = argument.empty();
    for (char c : argument) needsQuotes = needsQuotes || isReserved(c);
    std::string out;
    if (needsQuotes) out += '"';
    for (char c : argument) {
        if (c == '%') {
            out += "%%";
            continue;
        }
        // All four of these characters are reserved, so they only ever appear inside quotes, where
        // they need the backslash.
        if (needsQuotes && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        out += c;
    }
    if (needsQuotes) out += '"';
    return out;
}

std::optional<std::string> execProgram(std::string_view exec) {
    std::size_t i = exec.find_first_not_of(" \t");
    if (i == std::string_view::npos) return std::nullopt;
    std::string program;
    // Inside quotes, a backslash is dropped only before '"', '`', '$' or '\'; any other backslash
    // is kept. For example, "/a b/\$x" in quotes gives /a b/$x.
    if (exec[i] == '"') {
        ++i;
        bool closed = false;
        while (i < exec.size()) {
            char c = exec[i++];
            if (c == '"') {
                closed = true;
                break;
            }
            if (c == '\\' && i < exec.size() &&
                (exec[i] == '"' || exec[i] == '`' || exec[i] == '$' || exec[i] == '\\')) {
                c = exec[i++];
            }
            program += c;
        }
        // The closing quote must end the argument.
        if (!closed || (i < exec.size() && exec[i] != ' ' && exec[i] != '\t')) return std::nullopt;
    } else {
        // An unquoted program runs to the next space or tab, with no escape handling.
        std::size_t end = exec.find_first_of(" \t", i);
        program = std::string(exec.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
    }
    // Percents are undoubled last in both forms, mirroring quoteExecArgument, which doubles them
    // before adding quotes.
    program = undoubledPercents(program);
    if (program.empty()) return std::nullopt;
    return program;
}

}  // namespace tralivo::native
