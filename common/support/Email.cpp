/*
 * Builds mailto: addresses and hands them to the workspace to open. The recipient, subject and
 * body are percent-encoded byte by byte, and the body's line breaks are first turned into CR LF.
 */
#include "common/support/Email.h"

namespace tralivo {

namespace {

// This is the RFC 3986 unreserved set. Everything else is encoded, including every byte of a
// multi-byte UTF-8 character.
bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

std::string percentEncoded(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (isUnreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high nibble comes first, then the low one: a space (0x20) becomes "%20".
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

std::string withCrLf(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A lone CR, a lone LF and a CR LF pair each become one CR LF, so "a\r\nb\nc" gives
        // "a\r\nb\r\nc" and no break is doubled.
        if (text[i] == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (text[i] == '\n') {
            out += "\r\n";
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

std::string Email::mailtoURL(const std::string& recipient, const std::string& subject, const std::string& body) {
    std::string url = "mailto:";
    // The "@" between local part and domain must stay as it is; an "@" inside
    // a quoted local part is data and is encoded.
    auto at = recipient.rfind('@');
    if (at == std::string::npos) {
        url += percentEncoded(recipient);
    } else {
        url += percentEncoded(recipient.substr(0, at)) + "@" + percentEncoded(recipient.substr(at + 1));
    }
    // The first field present gets "?" and any later one gets "&", so an empty subject with a body
    // gives "mailto:x?body=...".
    char separator = '?';
    if (!subject.empty()) {
        url += separator + std::string("subject=") + percentEncoded(subject);
        separator = '&';
    }
    if (!body.empty()) url += separator + std::string("body=") + percentEncoded(withCrLf(body));
    return url;
}

bool Email::send(const std::string& recipient, const std::string& subject, const std::string& body) {
    return workspace_.openURL(mailtoURL(recipient, subject, body));
}

}  // namespace tralivo
