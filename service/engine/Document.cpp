#include "service/engine/Document.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "base/Ascii.h"
#include "service/engine/ApertiumStream.h"
#include "service/engine/CharacterReferences.h"

namespace tralivo::service {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct SourceFreer {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using ArchiveSource = std::unique_ptr<zip_source_t, SourceFreer>;

std::string baseName(std::string_view path) {
    size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool isTranslatedPart(DocumentFormat format, std::string_view entryName) {
    std::string name = asciiLowercase(entryName);
    if (format == DocumentFormat::Odt) {
        std::string base = baseName(name);
        return base == "content.xml" || base == "styles.xml";
    }
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".xml") != 0) return false;
    for (const char* skipped : {"settings", "theme", "styles", "font", "rels", "docprops", "content_types"}) {
        if (name.find(skipped) != std::string::npos) return false;
    }
    return true;
}

// Opens an archive held in memory. The source stays with the caller, so
// that what zip_close writes can be read back from it.
Result<Archive> openArchive(zip_source_t* source, int flags) {
    zip_error_t error;
    zip_error_init(&error);
    zip_t* archive = zip_open_from_source(source, flags, &error);
    if (!archive) {
        std::string message = zip_error_strerror(&error);
        zip_error_fini(&error);
        return Error{message};
    }
    zip_error_fini(&error);
    return Archive(archive);
}

ArchiveSource memorySource(std::string_view bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_error_fini(&error);
    return ArchiveSource(source);
}

// Reads one entry whole, refusing more than limit bytes whatever its header
// claims.
Result<std::string> readEntry(zip_t* archive, zip_uint64_t index, size_t limit) {
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (!file) return Error{zip_strerror(archive)};
    std::string content;
    char buffer[65536];
    zip_int64_t n;
    while ((n = zip_fread(file, buffer, sizeof buffer)) > 0) {
        content.append(buffer, static_cast<size_t>(n));
        if (content.size() > limit) {
            zip_fclose(file);
            return Error{"it unpacks to more than " + std::to_string(kMaximumUnpackedBytes) + " bytes"};
        }
    }
    std::string problem = n < 0 ? zip_file_strerror(file) : "";
    zip_fclose(file);
    if (n < 0) return Error{problem};
    return content;
}

const char* kindName(DocumentFormat format) {
    return format == DocumentFormat::Odt ? "an OpenDocument text" : "a Word document";
}

// The handlers Apertium's document modes use: deformatter, reformatter.
std::pair<const char*, const char*> formatHandlers(DocumentFormat format) {
    switch (format) {
        case DocumentFormat::Text: return {"apertium-destxt", "apertium-retxt"};
        case DocumentFormat::Html: return {"apertium-deshtml", "apertium-rehtml"};
        case DocumentFormat::Odt: return {"apertium-desodt", "apertium-reodt"};
        case DocumentFormat::Docx: return {"apertium-deswxml", "apertium-rewxml"};
    }
    return {"apertium-destxt", "apertium-retxt"};
}

std::string partMarker(size_t k) {
    return "<file name=\"" + std::to_string(k) + "\"/>";
}

// One line per part, as Apertium's document modes hand the parts to the
// deformatter: a marker naming the part (its number here, never a path),
// then the part's lines, each after a space.
Result<std::string> partLines(const DocumentSource& source, Deadline deadline, const std::atomic<bool>* stopping) {
    std::string lines;
    for (size_t k = 0; k < source.parts.size(); ++k) {
        std::string content = source.parts[k].content;
        if (source.format == DocumentFormat::Docx) {
            // Moves run boundaries of Word's XML to where words may break; it
            // joins the lines itself and ends with a line break and a NUL.
            auto adapted = runFilter({"apertium-adapt-docx", "-f", "/dev/stdin"}, content, deadline, stopping);
            if (!adapted) return adapted.error();
            content = std::move(*adapted);
            while (!content.empty() && (content.back() == '\0' || content.back() == '\n')) content.pop_back();
            lines += partMarker(k) + " " + content + "\n";
        } else {
            if (!content.empty() && content.back() == '\n') content.pop_back();
            std::replace(content.begin(), content.end(), '\n', ' ');
            lines += partMarker(k) + " " + content + "\n";
        }
    }
    return lines;
}

// Splits the reformatter's output back into parts: each line starts with its
// part's marker and a space; "?> " goes back to a declaration on a line of
// its own. A line without a marker belongs to the part before it.
Result<std::vector<std::string>> splitParts(std::string_view output, size_t count) {
    std::vector<std::optional<std::string>> parts(count);
    std::optional<size_t> current;
    size_t position = 0;
    while (position < output.size()) {
        size_t end = output.find('\n', position);
        if (end == std::string_view::npos) end = output.size();
        std::string_view line = output.substr(position, end - position);
        position = end + 1;
        constexpr std::string_view kOpening = "<file name=\"";
        if (line.substr(0, kOpening.size()) == kOpening) {
            size_t close = line.find("\"/>", kOpening.size());
            std::string_view number = line.substr(kOpening.size(), close == std::string_view::npos ? 0 : close - kOpening.size());
            if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string_view::npos) {
                return Error{"the reformatter garbled a part's marker"};
            }
            size_t k = std::stoul(std::string(number));
            if (k >= count) return Error{"the reformatter named an unknown part"};
            current = k;
            line.remove_prefix(std::min(line.size(), close + 4));  // the marker and its space
        } else if (!current) {
            if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
            return Error{"the reformatter's output does not start with a part"};
        }
        std::string text(line);
        for (size_t at = 0; (at = text.find("?> ", at)) != std::string::npos; at += 3) text.replace(at, 3, "?>\n");
        std::string& part = parts[*current] ? *parts[*current] : parts[*current].emplace();
        part += text + "\n";
    }
    std::vector<std::string> result;
    for (auto& part : parts) {
        if (!part) return Error{"the reformatter lost a part of the document"};
        result.push_back(std::move(*part));
    }
    return result;
}

// A copy of the archive with the parts replaced (and, for an OpenDocument
// text, the pictures standing in for embedded objects removed, since they
// would show the untranslated text).
Result<std::string> rebuiltArchive(const DocumentSource& source, const std::vector<std::string>& contents) {
    // libzip writes the result back into the source it read from, which
    // owns a copy of the bytes: the written archive may reuse (and free) the
    // original's memory.
    void* copy = std::malloc(std::max<size_t>(source.bytes.size(), 1));
    if (!copy) return Error{"out of memory"};
    std::memcpy(copy, source.bytes.data(), source.bytes.size());
    zip_error_t error;
    zip_error_init(&error);
    ArchiveSource memory(zip_source_buffer_create(copy, source.bytes.size(), 1, &error));
    zip_error_fini(&error);
    if (!memory) {
        std::free(copy);
        return Error{"cannot open the archive again"};
    }
    auto archive = openArchive(memory.get(), 0);
    if (!archive) return Error{"cannot open the archive again: " + archive.error().message};
    zip_source_keep(memory.get());  // the archive's reference, and this one
    zip_t* zip = archive->get();
    for (size_t k = 0; k < source.parts.size(); ++k) {
        zip_source_t* part = zip_source_buffer(zip, contents[k].data(), contents[k].size(), 0);
        if (!part || zip_file_replace(zip, source.parts[k].index, part, 0) != 0) {
            if (part) zip_source_free(part);
            return Error{std::string("cannot replace a part: ") + zip_strerror(zip)};
        }
    }
    if (source.format == DocumentFormat::Odt) {
        zip_int64_t entries = zip_get_num_entries(zip, 0);
        for (zip_int64_t i = 0; i < entries; ++i) {
            const char* name = zip_get_name(zip, static_cast<zip_uint64_t>(i), 0);
            if (name && std::string_view(name).substr(0, 19) == "ObjectReplacements/") {
                zip_delete(zip, static_cast<zip_uint64_t>(i));
            }
        }
    }
    if (zip_close(zip) != 0) return Error{std::string("cannot write the archive: ") + zip_strerror(zip)};
    archive->release();  // closed
    std::string result;
    if (zip_source_open(memory.get()) != 0) return Error{"cannot read the written archive"};
    char buffer[65536];
    zip_int64_t n;
    while ((n = zip_source_read(memory.get(), buffer, sizeof buffer)) > 0) result.append(buffer, static_cast<size_t>(n));
    zip_source_close(memory.get());
    if (n < 0) return Error{"cannot read the written archive"};
    return result;
}

// The names of the references to U+00A1 to U+00FF, in order.
constexpr std::array<std::string_view, 95> kLatin1Names = {
    "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",   "laquo",
    "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",  "para",
    "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave", "Aacute",
    "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave",
    "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",
    "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute", "acirc",
    "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute",
    "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash",
    "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};

// The code point of the reference at the start of text ("&eacute;",
// "&#233;", "&#xE9;") and its length, when it is one to decode: above ASCII,
// not &nbsp;, a valid character.
std::optional<std::pair<std::uint32_t, size_t>> decodableReference(std::string_view text) {
    size_t semicolon = text.find(';');
    if (semicolon == std::string_view::npos || semicolon < 2 || semicolon > 10) return std::nullopt;
    std::string_view name = text.substr(1, semicolon - 1);
    std::uint32_t cp = 0;
    if (name[0] == '#') {
        auto value = numericReference(name);
        if (!value) return std::nullopt;
        cp = *value;
    } else {
        auto found = std::find(kLatin1Names.begin(), kLatin1Names.end(), name);
        if (found == kLatin1Names.end()) return std::nullopt;
        cp = 0xA1 + static_cast<std::uint32_t>(found - kLatin1Names.begin());
    }
    if (cp <= 0xA0 || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return std::make_pair(cp, semicolon + 1);
}

// Where the raw text that starts at position ends: after the closing tag of
// a script or style element, or the end of a comment.
size_t endOfRawText(std::string_view html, size_t position) {
    if (html.substr(position, 4) == "<!--") {
        size_t end = html.find("-->", position + 4);
        return end == std::string_view::npos ? html.size() : end + 3;
    }
    for (std::string_view element : {std::string_view("script"), std::string_view("style")}) {
        if (!startsWithCaseless(html.substr(position + 1), element)) continue;
        char after = position + 1 + element.size() < html.size() ? html[position + 1 + element.size()] : '>';
        if (after != '>' && after != ' ' && after != '\t' && after != '\n' && after != '\r' && after != '/') continue;
        std::string closing = "</" + std::string(element);
        for (size_t at = html.find("</", position + 1); at != std::string_view::npos; at = html.find("</", at + 2)) {
            if (startsWithCaseless(html.substr(at), closing)) return at;
        }
        return html.size();
    }
    return position;
}

}  // namespace

std::string withCharacterReferencesDecoded(std::string_view html) {
    std::string out;
    out.reserve(html.size());
    size_t i = 0;
    while (i < html.size()) {
        if (html[i] == '<') {
            size_t end = endOfRawText(html, i);
            if (end > i) {
                out.append(html.substr(i, end - i));
                i = end;
                continue;
            }
        } else if (html[i] == '&') {
            if (auto reference = decodableReference(html.substr(i, 12))) {
                appendUtf8(out, reference->first);
                i += reference->second;
                continue;
            }
        }
        out.push_back(html[i++]);
    }
    return out;
}

Result<DocumentSource> openDocument(std::string bytes, DocumentFormat format) {
    DocumentSource source;
    source.format = format;
    if (format == DocumentFormat::Text || format == DocumentFormat::Html) {
        if (bytes.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0) {
            bytes.erase(0, kByteOrderMark.size());
            source.byteOrderMark = true;
        }
        if (!isValidUtf8(bytes)) return Error{"the document is not UTF-8 text"};
        // NUL separates requests on the pipelines, and is no text.
        bytes.erase(std::remove(bytes.begin(), bytes.end(), '\0'), bytes.end());
        if (format == DocumentFormat::Html) bytes = withCharacterReferencesDecoded(bytes);
        source.bytes = std::move(bytes);
        return source;
    }
    source.bytes = std::move(bytes);
    ArchiveSource memory = memorySource(source.bytes);
    if (!memory) return Error{"cannot read the document"};
    auto archive = openArchive(memory.get(), ZIP_RDONLY | ZIP_CHECKCONS);
    if (!archive) return Error{std::string("the document is not ") + kindName(format) + ": " + archive.error().message};
    memory.release();  // the archive owns it now
    zip_int64_t entries = zip_get_num_entries(archive->get(), 0);
    if (entries < 0 || static_cast<size_t>(entries) > kMaximumArchiveEntries) {
        return Error{"the document has too many entries"};
    }
    size_t unpacked = 0;
    for (zip_int64_t i = 0; i < entries; ++i) {
        auto index = static_cast<zip_uint64_t>(i);
        const char* name = zip_get_name(archive->get(), index, 0);
        if (!name || !isTranslatedPart(format, name)) continue;
        auto content = readEntry(archive->get(), index, kMaximumUnpackedBytes - unpacked);
        if (!content) return Error{std::string("the document is not ") + kindName(format) + ": " + content.error().message};
        unpacked += content->size();
        source.parts.push_back({index, std::move(*content)});
    }
    if (source.parts.empty()) return Error{std::string("the document is not ") + kindName(format) + ": it has no text part"};
    return source;
}

Result<std::string> deformatDocument(const DocumentSource& source, Deadline deadline, const std::atomic<bool>* stopping) {
    const char* deformatter = formatHandlers(source.format).first;
    if (source.parts.empty()) return runFilter({deformatter}, source.bytes, deadline, stopping);
    auto lines = partLines(source, deadline, stopping);
    if (!lines) return lines.error();
    return runFilter({deformatter}, *lines, deadline, stopping);
}

Result<std::string> reformatDocument(const DocumentSource& source, std::string_view translatedStream, Deadline deadline,
                                     const std::atomic<bool>* stopping) {
    const char* reformatter = formatHandlers(source.format).second;
    auto output = runFilter({reformatter}, translatedStream, deadline, stopping);
    if (!output) return output.error();
    if (source.parts.empty()) {
        return source.byteOrderMark ? std::string(kByteOrderMark) + *output : std::move(*output);
    }
    auto parts = splitParts(*output, source.parts.size());
    if (!parts) return parts.error();
    return rebuiltArchive(source, *parts);
}

std::string streamText(std::string_view stream) {
    std::string text;
    auto separate = [&text] {
        if (!text.empty() && text.back() != ' ') text.push_back(' ');
    };
    size_t i = 0;
    while (i < stream.size()) {
        char c = stream[i];
        if (c == '\\' && i + 1 < stream.size()) {
            text.push_back(stream[i + 1]);
            i += 2;
        } else if (c == '[') {
            // A superblank, or a word-bound blank "[[…]]": markup, not text.
            bool wordBound = stream.substr(i, 2) == "[[";
            size_t j = i + (wordBound ? 2 : 1);
            while (j < stream.size()) {
                if (stream[j] == '\\') {
                    j += 2;
                } else if (wordBound ? stream.substr(j, 2) == "]]" : stream[j] == ']') {
                    break;
                } else {
                    ++j;
                }
            }
            // Word-bound blanks format the word they hold on to; a
            // superblank may part two words.
            if (!wordBound && j > i + 1) separate();
            i = std::min(stream.size(), j + (wordBound ? 2 : 1));
        } else if (c == '.' && stream.substr(i + 1, 2) == "[]") {
            i += 1;  // the full stop a deformatter adds before a sentence end
        } else {
            text.push_back(c);
            ++i;
        }
    }
    return text;
}

}  // namespace tralivo::service
