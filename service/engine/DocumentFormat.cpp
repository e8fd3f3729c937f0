/*
 * Maps an uploaded file's extension to a document format, maps a format to the response's content
 * type, and builds the name the translated file is downloaded under. translatedFileName drops any
 * directory, splits the name at its last dot, and passes the stem, target and extension through
 * safeComponent. safeComponent walks the text one UTF-8 sequence at a time and replaces with '_'
 * what a file name or a quoted header value cannot hold. truncated then caps the stem and
 * extension without splitting a character.
 */
#include "service/engine/DocumentFormat.h"

#include <algorithm>
#include <cctype>

#include "base/Ascii.h"
#include "service/engine/ApertiumStream.h"

namespace tralivo::service {

namespace {

// The length of the UTF-8 sequence starting text, or 0 when it is not a
// valid one.
size_t sequenceLength(std::string_view text) {
    auto lead = static_cast<unsigned char>(text[0]);
    // The length comes from the lead byte's high bits: 0xC3 >> 5 is 6, so the sequence is two
    // bytes. A continuation byte such as 0x80 gives 0, and isValidUtf8 then checks the whole
    // sequence.
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || length > text.size()) return 0;
    return isValidUtf8(text.substr(0, length)) ? length : 0;
}

// Keeps printable characters; replaces what a header or a file name cannot
// hold.
std::string safeComponent(std::string_view text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        size_t length = sequenceLength(text.substr(i));
        // Each bad byte becomes one '_' and the scan resumes at the next byte, so a lone 0xFF
        // becomes "_".
        if (length == 0) {
            out.push_back('_');
            ++i;
            continue;
        }
        auto c = static_cast<unsigned char>(text[i]);
        if (length == 1 && (c < 0x20 || c == 0x7F || c == '"' || c == '\\' || c == '/' || c == ':' || c == '*' ||
                            c == '?' || c == '<' || c == '>' || c == '|')) {
            out.push_back('_');
        } else if (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            out.push_back('_');  // C1 control characters
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    // No hidden file, and never "." or "..".
    size_t dots = out.find_first_not_of('.');
    // Every leading dot is removed: "..x" becomes "x" and ".." becomes empty.
    out.erase(0, dots == std::string::npos ? out.size() : dots);
    return out;
}

// At most limit bytes, cut at a character boundary.
std::string truncated(std::string text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

}  // namespace

std::optional<DocumentFormat> documentFormatOf(std::string_view fileName) {
    size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string extension = asciiLowercase(fileName.substr(dot + 1));
    if (extension == "txt") return DocumentFormat::Text;
    if (extension == "html" || extension == "htm") return DocumentFormat::Html;
    if (extension == "odt") return DocumentFormat::Odt;
    if (extension == "docx") return DocumentFormat::Docx;
    return std::nullopt;
}

const char* contentTypeOf(DocumentFormat format) {
    switch (format) {
        case DocumentFormat::Text: return "text/plain; charset=utf-8";
        case DocumentFormat::Html: return "text/html; charset=utf-8";
        case DocumentFormat::Odt: return "application/vnd.oasis.opendocument.text";
        case DocumentFormat::Docx: return "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    }
    return "application/octet-stream";
}

std::string translatedFileName(std::string_view uploadedName, std::string_view target) {
    size_t slash = uploadedName.find_last_of("/\\");
    if (slash != std::string_view::npos) uploadedName.remove_prefix(slash + 1);
    size_t dot = uploadedName.rfind('.');
    // With no dot, the whole name is the stem and there is no extension. "report.DOCX" with target
    // "eng" gives "report.eng.docx", and ".odt" gives "document.eng.odt".
    std::string_view stem = uploadedName.substr(0, dot);
    std::string extension = dot == std::string_view::npos ? "" : asciiLowercase(uploadedName.substr(dot + 1));
    std::string safeStem = truncated(safeComponent(stem), 200);
    if (safeStem.empty()) safeStem = "document";
    std::string name = safeStem + "." + safeComponent(target);
    std::string safeExtension = truncated(safeComponent(extension), 16);
    if (!safeExtension.empty()) name += "." + safeExtension;
    return name;
}

std::string attachmentDisposition(std::string_view fileName) {
    return "attachment; filename=\"" + std::string(fileName) + "\"";
}

}  // namespace tralivo::service
