/*
 * Splits a multipart/form-data request body into named parts by scanning string_views over the
 * body. multipartParts checks the media type and takes the boundary from the Content-Type
 * parameters through headerParameters and parameter. It then walks from delimiter to delimiter.
 * For each part it reads the header lines, takes name and filename from Content-Disposition and
 * the Content-Type as sent, and copies the bytes up to the next CRLF-prefixed delimiter. Any
 * structural problem ends parsing with an Error, and parts already collected are dropped.
 */
#include "service/engine/Multipart.h"

#include <algorithm>
#include <cctype>

#include "base/Ascii.h"

namespace tralivo::service {

namespace {

// Strips only spaces and tabs from both ends; CR, LF and other whitespace are kept.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The parameters of a header value ("form-data; name=\"file\"; filename=a.txt"),
// names lower-cased; quoted values have their backslash escapes removed.
// Returns false when a quoted value is not closed.
bool headerParameters(std::string_view value, std::vector<std::pair<std::string, std::string>>& parameters) {
    // Parameters begin after the first ';', so the leading token (a media type or disposition) is
    // skipped. A value without ';' yields no parameters and true.
    size_t i = value.find(';');
    while (i != std::string_view::npos && i < value.size()) {
        ++i;  // past ';'
        size_t equals = value.find('=', i);
        size_t nextSemicolon = value.find(';', i);
        // A segment with no '=' before the next ';' is skipped. When no '=' is left, nextSemicolon
        // may be npos, which ends the loop.
        if (equals == std::string_view::npos || (nextSemicolon != std::string_view::npos && nextSemicolon < equals)) {
            i = nextSemicolon;  // a parameter without a value
            continue;
        }
        std::string name = asciiLowercase(trimmed(value.substr(i, equals - i)));
        size_t j = equals + 1;
        while (j < value.size() && (value[j] == ' ' || value[j] == '\t')) ++j;
        std::string parsed;
        if (j < value.size() && value[j] == '"') {
            ++j;
            bool closed = false;
            while (j < value.size()) {
                char c = value[j++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                // A backslash takes the next character literally, so the quoted "a\"b.txt" becomes
                // a"b.txt.
                if (c == '\\' && j < value.size()) c = value[j++];
                parsed.push_back(c);
            }
            if (!closed) return false;
            // Anything after the closing quote up to the next ';' is ignored.
            i = value.find(';', j);
        } else {
            size_t end = value.find(';', j);
            // An unquoted value runs to the next ';' or to the end, trimmed of spaces and tabs.
            parsed = std::string(trimmed(value.substr(j, end == std::string_view::npos ? std::string_view::npos : end - j)));
            i = end;
        }
        parameters.emplace_back(std::move(name), std::move(parsed));
    }
    return true;
}

// Names may repeat in parameters; the first one wins.
const std::string* parameter(const std::vector<std::pair<std::string, std::string>>& parameters, std::string_view name) {
    for (const auto& [key, value] : parameters) {
        if (key == name) return &value;
    }
    return nullptr;
}

}  // namespace

// "Text/HTML ; charset=utf-8" gives "text/html".
std::string mediaType(std::string_view contentType) {
    return asciiLowercase(trimmed(contentType.substr(0, contentType.find(';'))));
}

Result<std::vector<FormPart>> multipartParts(std::string_view contentType, std::string_view body) {
    if (mediaType(contentType) != "multipart/form-data") return Error{"the body is not multipart/form-data"};
    std::vector<std::pair<std::string, std::string>> typeParameters;
    if (!headerParameters(contentType, typeParameters)) return Error{"malformed Content-Type"};
    const std::string* boundary = parameter(typeParameters, "boundary");
    // The boundary must be 1 to 70 characters. boundary=abc and boundary="abc" give the same
    // delimiter "--abc".
    if (!boundary || boundary->empty() || boundary->size() > 70) return Error{"the multipart boundary is missing or invalid"};

    const std::string delimiter = "--" + *boundary;
    // The first delimiter starts the body or follows a preamble's line break.
    size_t position;
    // Without a preamble the body starts with the delimiter itself. Otherwise the first delimiter
    // must follow a CRLF, and position ends just past it.
    if (body.substr(0, delimiter.size()) == delimiter) {
        position = delimiter.size();
    } else {
        // For "pre\r\n--abc\r\n…" the find gives 3, so position becomes 3 + 2 + 5 = 10, right
        // after "--abc".
        position = body.find("\r\n" + delimiter);
        if (position == std::string_view::npos) return Error{"the multipart body has no boundary"};
        position += 2 + delimiter.size();
    }
    // Every later delimiter is preceded by CRLF, and that CRLF belongs to the delimiter rather
    // than to the part's data.
    const std::string separator = "\r\n" + delimiter;
    std::vector<FormPart> parts;
    while (true) {
        // After a delimiter: "--" closes the body, a line break starts a part
        // (transport padding before it is allowed).
        if (body.substr(position, 2) == "--") return parts;
        while (position < body.size() && (body[position] == ' ' || body[position] == '\t')) ++position;
        // After the padding only CRLF is accepted; anything else, including the end of the body,
        // is an error.
        if (body.substr(position, 2) != "\r\n") return Error{"malformed multipart delimiter"};
        position += 2;

        size_t headEnd = body.find("\r\n\r\n", position);
        size_t dataStart;
        std::string_view head;
        // A CRLF straight after the delimiter line means an empty header block. Such a part has no
        // Content-Disposition and is rejected below for lacking a name.
        if (body.substr(position, 2) == "\r\n") {
            head = {};  // a part without headers
            dataStart = position + 2;
        } else if (headEnd == std::string_view::npos) {
            return Error{"a multipart part's headers do not end"};
        } else {
            head = body.substr(position, headEnd - position);
            dataStart = headEnd + 4;
        }
        // The data runs up to the next CRLF plus delimiter, exclusive, so its trailing CRLF is not
        // part of the data.
        size_t dataEnd = body.find(separator, dataStart);
        if (dataEnd == std::string_view::npos) return Error{"the multipart body does not end with its boundary"};

        FormPart part;
        bool named = false;
        size_t line = 0;
        while (line < head.size()) {
            size_t end = head.find("\r\n", line);
            // The last header line has no CRLF of its own, because the CRLFCRLF was cut off head,
            // so it runs to the end.
            if (end == std::string_view::npos) end = head.size();
            std::string_view header = head.substr(line, end - line);
            line = end + 2;
            size_t colon = header.find(':');
            if (colon == std::string_view::npos) return Error{"malformed header in a multipart part"};
            std::string headerName = asciiLowercase(trimmed(header.substr(0, colon)));
            std::string_view value = trimmed(header.substr(colon + 1));
            if (headerName == "content-disposition") {
                // The disposition token is lower-cased and stripped of parameters by mediaType, so
                // "Form-Data; …" is accepted.
                if (mediaType(value) != "form-data") return Error{"a multipart part is not form-data"};
                std::vector<std::pair<std::string, std::string>> parameters;
                if (!headerParameters(value, parameters)) return Error{"malformed Content-Disposition in a multipart part"};
                // A name="" parameter still counts as named.
                if (const std::string* name = parameter(parameters, "name")) {
                    part.name = *name;
                    named = true;
                }
                // fileName is set whenever the parameter appears, so filename="" still marks the
                // part as a file, with an empty name.
                if (const std::string* fileName = parameter(parameters, "filename")) part.fileName = *fileName;
            } else if (headerName == "content-type") {
                // Other headers are ignored; a repeated header overwrites the earlier value.
                part.contentType = std::string(value);
            }
        }
        if (!named) return Error{"a multipart part has no name"};
        part.data = std::string(body.substr(dataStart, dataEnd - dataStart));
        parts.push_back(std::move(part));
        // Resumes just past the delimiter, where the top of the loop decides between "--" (end)
        // and CRLF (another part).
        position = dataEnd + separator.size();
    }
}

}  // namespace tralivo::service
