#include "service/engine/ApertiumStream.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "base/Ascii.h"
#include "service/engine/CharacterReferences.h"

namespace tralivo::service {

namespace {

bool isReserved(char c) {
    return std::strchr("^$/<>{}[]\\@", c) != nullptr && c != '\0';
}

bool isLayoutBreak(char c) {
    return c == '\n' || c == '\r' || c == '\t';
}

void appendEscaped(std::string& out, char c) {
    if (isReserved(c)) out.push_back('\\');
    out.push_back(c);
}

// Content inside a superblank: escaped, with layout characters spelled out so
// that no stage sees a raw line break inside a blank.
void appendSuperblankContent(std::string& out, std::string_view content) {
    for (char c : content) {
        switch (c) {
            case '\0': break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: appendEscaped(out, c);
        }
    }
}

void appendSuperblank(std::string& out, std::string_view content) {
    out.push_back('[');
    appendSuperblankContent(out, content);
    out.push_back(']');
}

void deformatText(std::string& out, std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        if (isLayoutBreak(text[i])) {
            size_t end = i;
            while (end < text.size() && isLayoutBreak(text[end])) ++end;
            appendSuperblank(out, text.substr(i, end - i));
            i = end;
        } else {
            if (text[i] != '\0') appendEscaped(out, text[i]);
            ++i;
        }
    }
}

// Decodes the entity at the start of text ("&amp;", "&#233;", "&#xE9;").
// Returns its length, or 0 when it is not one the service understands; such
// entities travel as markup so that they come back exactly as written.
size_t decodeEntity(std::string_view text, std::string& decoded) {
    size_t semicolon = text.find(';');
    if (semicolon == std::string_view::npos || semicolon > 12) return 0;
    std::string_view name = text.substr(1, semicolon - 1);
    struct Named {
        const char* name;
        std::uint32_t cp;
    };
    static constexpr std::array<Named, 6> kNamed{
        {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", 0xA0}}};
    for (const Named& named : kNamed) {
        if (name == named.name) {
            appendUtf8(decoded, named.cp);
            return semicolon + 1;
        }
    }
    if (name.size() >= 2 && name[0] == '#') {
        auto cp = numericReference(name);
        if (!cp || *cp == 0 || (*cp >= 0xD800 && *cp <= 0xDFFF)) return 0;
        appendUtf8(decoded, *cp);
        return semicolon + 1;
    }
    return 0;
}

size_t findCaseless(std::string_view text, std::string_view needle, size_t from) {
    for (size_t i = from; i + needle.size() <= text.size(); ++i) {
        if (startsWithCaseless(text.substr(i), needle)) return i;
    }
    return std::string_view::npos;
}

// Length of the tag starting at html[0] == '<', quotes respected; the rest of
// the input when it never closes.
size_t tagLength(std::string_view html) {
    char quote = 0;
    for (size_t i = 1; i < html.size(); ++i) {
        char c = html[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i + 1;
        }
    }
    return html.size();
}

// The lowercase name of the tag at html[0] == '<' ("p" for "</P >"); empty
// for comments, declarations and the like.
std::string tagName(std::string_view tag) {
    size_t i = 1;
    if (i < tag.size() && tag[i] == '/') ++i;
    std::string name;
    while (i < tag.size() && std::isalnum(static_cast<unsigned char>(tag[i]))) {
        name.push_back(asciiLowercase(tag[i]));
        ++i;
    }
    return name;
}

// Elements that end a run of text: the words on either side belong to
// different sentences, and the engine must not move words across them.
bool isBlockBoundary(const std::string& name) {
    static const char* const kBlocks[] = {
        "address", "article", "aside", "blockquote", "body", "br", "caption", "center", "dd", "details",
        "dialog", "div", "dl", "dt", "fieldset", "figcaption", "figure", "footer", "form", "h1", "h2", "h3",
        "h4", "h5", "h6", "head", "header", "hr", "html", "legend", "li", "main", "nav", "ol", "option", "p",
        "pre", "section", "select", "summary", "table", "tbody", "td", "textarea", "tfoot", "th", "thead",
        "title", "tr", "ul"};
    for (const char* block : kBlocks) {
        if (name == block) return true;
    }
    return false;
}

void deformatHtml(std::string& out, std::string_view html) {
    std::string blank;  // markup gathered into one superblank
    bool boundary = false;  // the markup in blank ends a sentence
    char lastText = 0;  // the last character of text before blank, 0 when none since a boundary
    auto flushBlank = [&](bool textFollows) {
        // Text on both sides of a block boundary: a full stop the engine
        // sees as a sentence end, removed again by reformat.
        if (boundary && textFollows && lastText != 0 && !std::strchr(".!?", lastText)) {
            out += ".";
            out += kSentenceStop;
        }
        if (boundary) lastText = 0;
        if (!blank.empty()) appendSuperblank(out, blank);
        blank.clear();
        boundary = false;
    };
    auto noteText = [&](char c) {
        if (c != ' ' && c != '\0') lastText = c;
    };
    size_t i = 0;
    while (i < html.size()) {
        std::string_view rest = html.substr(i);
        char c = rest[0];
        if (c == '<') {
            size_t length;
            if (rest.substr(0, 4) == "<!--") {
                size_t close = rest.find("-->", 4);
                length = close == std::string_view::npos ? rest.size() : close + 3;
            } else if (startsWithCaseless(rest, "<script") || startsWithCaseless(rest, "<style")) {
                // Their content is code, never prose.
                std::string_view closing = startsWithCaseless(rest, "<script") ? "</script" : "</style";
                size_t close = findCaseless(rest, closing, 1);
                length = close == std::string_view::npos ? rest.size() : close + tagLength(rest.substr(close));
            } else {
                length = tagLength(rest);
                boundary = boundary || isBlockBoundary(tagName(rest.substr(0, length)));
            }
            blank.append(rest.substr(0, length));
            i += length;
        } else if (isLayoutBreak(c)) {
            blank.push_back(c);
            ++i;
        } else if (c == '&') {
            std::string decoded;
            size_t length = decodeEntity(rest, decoded);
            if (length == 0) {
                size_t semicolon = rest.find(';');
                bool looksLikeEntity = semicolon != std::string_view::npos && semicolon > 1 && semicolon <= 32 &&
                                       rest.substr(1, semicolon - 1).find_first_of(" \t\n<&") == std::string_view::npos;
                if (looksLikeEntity) {
                    blank.append(rest.substr(0, semicolon + 1));
                    i += semicolon + 1;
                } else {
                    flushBlank(true);
                    out.push_back('&');
                    noteText('&');
                    ++i;
                }
                continue;
            }
            flushBlank(true);
            for (char d : decoded) {
                appendEscaped(out, d);
                noteText(d);
            }
            i += length;
        } else {
            flushBlank(true);
            if (c != '\0') appendEscaped(out, c);
            noteText(c);
            ++i;
        }
    }
    flushBlank(false);
}

void appendHtmlEscaped(std::string& out, char c) {
    switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out.push_back(c);
    }
}

}  // namespace

std::string deformat(std::string_view input, TextFormat format) {
    std::string out;
    out.reserve(input.size() + input.size() / 8 + 8);
    if (format == TextFormat::Html) {
        deformatHtml(out, input);
    } else {
        deformatText(out, input);
    }
    out += "[]";
    return out;
}

std::string reformat(std::string_view stream, TextFormat format) {
    std::string out;
    out.reserve(stream.size());
    size_t i = 0;
    while (i < stream.size()) {
        char c = stream[i];
        if (c == '\\' && i + 1 < stream.size()) {
            if (format == TextFormat::Html) {
                appendHtmlEscaped(out, stream[i + 1]);
            } else {
                out.push_back(stream[i + 1]);
            }
            i += 2;
        } else if (c == '[') {
            // A superblank; a doubled bracket is a word-bound blank, which
            // carries formatting of other deformatters and is dropped.
            bool wordBound = i + 1 < stream.size() && stream[i + 1] == '[';
            size_t j = i + (wordBound ? 2 : 1);
            std::string content;
            bool closed = false;
            while (j < stream.size()) {
                char d = stream[j];
                if (d == '\\' && j + 1 < stream.size()) {
                    char e = stream[j + 1];
                    content.push_back(e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e);
                    j += 2;
                } else if (d == ']') {
                    if (wordBound && j + 1 < stream.size() && stream[j + 1] == ']') ++j;
                    ++j;
                    closed = true;
                    break;
                } else {
                    content.push_back(d);
                    ++j;
                }
            }
            if (!closed && !wordBound) {
                // Not a blank after all: keep what was there as text.
                if (format == TextFormat::Html) appendHtmlEscaped(out, '[');
                else out.push_back('[');
                ++i;
                continue;
            }
            if (!wordBound && content == kSentenceStop.substr(1, kSentenceStop.size() - 2)) {
                // The full stop deformat put before it, wherever the engine
                // left it: right before, or before trailing spaces.
                size_t stop = out.find_last_not_of(' ');
                if (stop != std::string::npos && out[stop] == '.') out.erase(stop, 1);
            } else if (!wordBound) {
                out += content;
            }
            i = j;
        } else if (c == '\0') {
            ++i;
        } else {
            if (format == TextFormat::Html) appendHtmlEscaped(out, c);
            else out.push_back(c);
            i += 1;
        }
    }
    return out;
}

bool isValidUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        size_t length;
        std::uint32_t cp;
        if (byte < 0x80) {
            ++i;
            continue;
        } else if ((byte & 0xE0) == 0xC0) {
            length = 2;
            cp = byte & 0x1F;
        } else if ((byte & 0xF0) == 0xE0) {
            length = 3;
            cp = byte & 0x0F;
        } else if ((byte & 0xF8) == 0xF0) {
            length = 4;
            cp = byte & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (next & 0x3F);
        }
        static constexpr std::uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMinimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

}  // namespace tralivo::service
