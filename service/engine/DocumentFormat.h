#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tralivo::service {

// The kinds of document the service translates, each through the Apertium
// format handlers of its kind.
enum class DocumentFormat { Text, Html, Odt, Docx };

// The format a file name's extension names (case-insensitive: .txt, .html,
// .htm, .odt, .docx), or none.
std::optional<DocumentFormat> documentFormatOf(std::string_view fileName);

// The Content-Type a translated document is served with.
const char* contentTypeOf(DocumentFormat format);

// The name a translation of uploadedName into target is offered under:
// "<stem>.<target>.<ext>". Only the last component of the uploaded name
// counts (a browser may send a whole path), and anything that could break a
// header or a file system (quotes, backslashes, control characters, invalid
// UTF-8, leading dots) is replaced, so that the result is safe as a file name
// and inside a quoted header value.
std::string translatedFileName(std::string_view uploadedName, std::string_view target);

// The Content-Disposition value offering a download under fileName (already
// made safe by translatedFileName).
std::string attachmentDisposition(std::string_view fileName);

}  // namespace tralivo::service
