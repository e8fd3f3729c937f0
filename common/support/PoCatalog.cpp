/*
 * Parses gettext PO text into a map from lookup key to translation, and loads that text from a
 * file after checking the declared character set. parse walks the text line by line, assembling
 * one Entry and keeping a pointer to the string that continuation lines extend. flush then decides
 * whether the finished entry is dropped as broken, read as the header, or stored. Fuzzy entries,
 * empty translations and every plural form but the first are left out, and each malformed entry
 * goes into problems instead of failing the file.
 */
#include "common/support/PoCatalog.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "base/Ascii.h"

namespace tralivo {

namespace {

// gettext joins context and id with EOT; no text of either contains it.
constexpr char kContextSeparator = '\x04';

// An entry with context is keyed as context + EOT + msgid, so the same msgid under different
// contexts stays distinct.
std::string key(std::string_view msgid, std::string_view context, bool hasContext) {
    if (!hasContext) return std::string(msgid);
    std::string k(context);
    k += kContextSeparator;
    k += msgid;
    return k;
}

bool isOctal(char c) { return c >= '0' && c <= '7'; }

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A C-style quoted string that makes up the rest of the line.
std::optional<std::string> parseQuoted(std::string_view s) {
    std::size_t i = s.find_first_not_of(" \t");
    if (i == std::string_view::npos || s[i] != '"') return std::nullopt;
    ++i;
    std::string out;
    while (i < s.size() && s[i] != '"') {
        char c = s[i++];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i >= s.size()) return std::nullopt;
        char e = s[i++];
        switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'v': out += '\v'; break;
            case '\\': case '"': case '\'': case '?': out += e; break;
            case 'x': {
                int value = 0;
                int digits = 0;
                // At most two hex digits are read: "\x414" yields the byte 0x41 followed by a
                // literal '4'.
                while (i < s.size() && hexDigit(s[i]) >= 0 && digits < 2) {
                    value = value * 16 + hexDigit(s[i++]);
                    ++digits;
                }
                if (digits == 0) return std::nullopt;
                out += static_cast<char>(value);
                break;
            }
            default: {
                if (!isOctal(e)) return std::nullopt;
                int value = e - '0';
                // Up to three octal digits are read and masked to one byte: "\777" is 511, stored
                // as 0xFF.
                for (int digits = 1; digits < 3 && i < s.size() && isOctal(s[i]); ++digits)
                    value = value * 8 + (s[i++] - '0');
                out += static_cast<char>(value & 0xFF);
            }
        }
    }
    if (i >= s.size()) return std::nullopt;  // no closing quote
    ++i;
    if (s.find_first_not_of(" \t", i) != std::string_view::npos) return std::nullopt;
    return out;
}

// Holds the state of the entry being read. hasTranslation records that a msgstr line was seen,
// even a malformed one, so the next msgctxt or msgid starts a new entry.
struct Entry {
    bool fuzzy = false;
    bool broken = false;
    bool hasContext = false;
    bool hasId = false;
    bool hasTranslation = false;
    std::string context;
    std::string id;
    std::string translation;  // msgstr, or msgstr[0] of a plural entry
    int firstLine = 0;
};

}  // namespace

PoCatalog PoCatalog::parse(std::string_view text) {
    PoCatalog catalog;
    Entry entry;
    // Where continuation lines go: the string of the last keyword, or nowhere.
    std::string* continued = nullptr;
    int lineNumber = 0;

    auto flush = [&] {
        if (entry.broken) {
            // firstLine is the first non-comment line of the dropped entry.
            catalog.problems_.push_back("line " + std::to_string(entry.firstLine) + ": malformed entry dropped");
        } else if (entry.hasId && entry.id.empty() && !entry.hasContext) {
            // The header: only its character set matters here.
            std::string header = asciiLowercase(entry.translation);
            auto at = header.find("charset=");
            if (at != std::string::npos) {
                auto end = header.find_first_of(" ;\n", at + 8);
                catalog.charset_ = header.substr(at + 8, end == std::string::npos ? end : end - at - 8);
            }
        } else if (entry.hasId && !entry.fuzzy && !entry.translation.empty()) {
            // emplace keeps the first translation when the same key appears twice.
            catalog.messages_.emplace(key(entry.id, entry.context, entry.hasContext), entry.translation);
        }
        entry = Entry{};
        continued = nullptr;
    };

    std::size_t start = 0;
    // The <= makes the text after the last newline get read too; a trailing newline just yields
    // one final empty line.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::size_t first = line.find_first_not_of(" \t");
        line = first == std::string_view::npos ? std::string_view{} : line.substr(first);

        if (line.empty()) {
            // A blank line ends an entry only once it has a msgid or is broken; a blank line after
            // a lone msgctxt keeps the entry open.
            if (entry.hasId || entry.broken) flush();
            continue;
        }
        if (line[0] == '#') {
            // A comment after a translation belongs to the next entry.
            if (entry.hasTranslation) flush();
            // The fuzzy mark lands on the entry the comment precedes, because a comment following
            // a translation has already flushed that entry.
            if (line.rfind("#,", 0) == 0 && line.find("fuzzy") != std::string_view::npos) entry.fuzzy = true;
            continued = nullptr;
            continue;
        }
        if (entry.firstLine == 0) entry.firstLine = lineNumber;
        if (line[0] == '"') {
            auto part = parseQuoted(line);
            // A string line with no keyword string to extend, such as one before any keyword,
            // breaks the entry.
            if (!part || !continued) {
                entry.broken = true;
                continued = nullptr;
            } else {
                *continued += *part;
            }
            continue;
        }
        std::size_t space = line.find_first_of(" \t");
        std::string_view keyword = line.substr(0, space);
        std::optional<std::string> value =
            space == std::string_view::npos ? std::nullopt : parseQuoted(line.substr(space));
        if (!value) {
            // A broken translation still ends its entry: the next msgid starts a new one.
            if (keyword.rfind("msgstr", 0) == 0) entry.hasTranslation = true;
            entry.broken = true;
            continued = nullptr;
            continue;
        }
        if ((keyword == "msgctxt" || keyword == "msgid") && entry.hasTranslation) {
            flush();
            // flush cleared firstLine, so it is set again for the entry this keyword opens.
            entry.firstLine = lineNumber;
        }
        if (keyword == "msgctxt" && !entry.hasContext && !entry.hasId) {
            entry.hasContext = true;
            entry.context = *value;
            continued = &entry.context;
        } else if (keyword == "msgid" && !entry.hasId) {
            entry.hasId = true;
            entry.id = *value;
            continued = &entry.id;
        } else if (keyword == "msgid_plural" && entry.hasId && !entry.hasTranslation) {
            continued = nullptr;  // the plural form's id plays no part in lookups
        } else if ((keyword == "msgstr" || keyword == "msgstr[0]") && entry.hasId && !entry.hasTranslation) {
            entry.hasTranslation = true;
            entry.translation = *value;
            continued = &entry.translation;
        } else if (keyword.rfind("msgstr[", 0) == 0 && keyword.back() == ']' && entry.hasTranslation) {
            continued = nullptr;  // further plural forms
        } else {
            // Anything else breaks the entry, such as a second msgid, a msgstr before its msgid,
            // or an unknown keyword.
            entry.broken = true;
            continued = nullptr;
        }
    }
    // Flushes the last entry when the text does not end with a blank line.
    flush();
    return catalog;
}

Result<PoCatalog> PoCatalog::load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return Error{"cannot read " + file.string()};
    std::ostringstream content;
    content << in.rdbuf();
    // bad() reports a failure that happened while the stream was being read.
    if (in.bad()) return Error{"cannot read " + file.string()};
    PoCatalog catalog = parse(content.str());
    const std::string& charset = catalog.charset_;
    // A file whose header names no charset is accepted; "charset" is the lowercased placeholder a
    // gettext template header carries.
    if (!charset.empty() && charset != "utf-8" && charset != "utf8" && charset != "charset" && charset != "ascii" &&
        charset != "us-ascii")
        return Error{file.string() + " is in " + charset + ", not UTF-8"};
    return catalog;
}

std::optional<std::string> PoCatalog::lookup(std::string_view msgid, std::string_view context) const {
    // An empty context means the lookup is made without context.
    auto it = messages_.find(key(msgid, context, !context.empty()));
    if (it == messages_.end()) return std::nullopt;
    return it->second;
}

}  // namespace tralivo
