#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/Result.h"
#include "service/engine/DocumentFormat.h"
#include "service/engine/Pipeline.h"

namespace tralivo::service {

// A document as uploaded, checked and, for the zip-based formats, opened:
// the parts whose text is translated, as Apertium's own document modes pick
// them (an OpenDocument text's content.xml and styles.xml; a Word document's
// XML parts other than settings, themes, styles, fonts, relationships,
// properties and content types).
struct DocumentSource {
    DocumentFormat format = DocumentFormat::Text;
    std::string bytes;  // as uploaded, less a UTF-8 byte order mark
    bool byteOrderMark = false;
    struct Part {
        std::uint64_t index = 0;  // in the archive
        std::string content;
    };
    std::vector<Part> parts;
};

// Limits on what an archive may unpack to, against zip bombs.
inline constexpr size_t kMaximumUnpackedBytes = 64 * 1024 * 1024;
inline constexpr size_t kMaximumArchiveEntries = 10000;

// Checks and opens an uploaded document. An error here is the document's
// fault (not UTF-8, not a zip, no text part, too large when unpacked).
Result<DocumentSource> openDocument(std::string bytes, DocumentFormat format);

// The Apertium stream of a document's text, through Apertium's deformatter
// for its format. An error here is the engine's.
Result<std::string> deformatDocument(const DocumentSource& source, Deadline deadline,
                                     const std::atomic<bool>* stopping = nullptr);

// The translated document: the translated stream through Apertium's
// reformatter for the format, and for the zip-based formats the parts put
// back into a copy of the archive.
Result<std::string> reformatDocument(const DocumentSource& source, std::string_view translatedStream, Deadline deadline,
                                     const std::atomic<bool>* stopping = nullptr);

// HTML with its character references above ASCII written as the characters
// they stand for (the text of script and style elements and comments left
// alone; &nbsp; kept). Apertium's HTML deformatter garbles references to
// accented letters ("caf&eacute;" comes out as "caf" and two halfwidth
// forms), so an HTML document reaches it with none.
std::string withCharacterReferencesDecoded(std::string_view html);

// The text of a stream, what a reader sees: superblanks and the empty blanks
// of sentence ends left out, escapes removed. Counted against the character
// limit and used to detect the source language.
std::string streamText(std::string_view stream);

}  // namespace tralivo::service
