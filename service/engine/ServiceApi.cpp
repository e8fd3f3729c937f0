/*
 * Serves the HTTP API: handle() routes each request by path and method to a handler, and any other
 * method on a known path gets 405. The handlers read their fields from the query or from a JSON,
 * form-encoded or multipart body. They check texts for valid UTF-8, blankness and a character
 * limit, then call the language detector, the translator or the document store. Replies are JSON
 * built with nlohmann::json, and errors are {"error": message} objects with an HTTP status.
 */
#include "service/engine/ServiceApi.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <variant>

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "base/Ascii.h"
#include "service/engine/Document.h"
#include "service/engine/DocumentFormat.h"
#include "service/engine/LanguageCodes.h"
#include "service/engine/LanguageDetector.h"
#include "service/engine/Multipart.h"

namespace tralivo::service {

namespace {

using nlohmann::json;

std::string dumped(const json& value) {
    // The replace handler puts replacement characters in place of invalid UTF-8 instead of letting
    // dump throw.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

ApiResponse ok(const json& value) {
    return {200, dumped(value)};
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which is the number of code
// points in valid UTF-8: "é", bytes C3 A9, counts as 1.
size_t characterCount(std::string_view utf8) {
    return static_cast<size_t>(std::count_if(utf8.begin(), utf8.end(),
                                             [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// NUL counts as blank: it cannot reach the engine.
bool isBlank(std::string_view text) {
    // The explicit length 7 keeps the embedded NUL in the set; without it the view would end at
    // the NUL.
    return text.find_first_not_of(std::string_view(" \t\r\n\f\v\0", 7)) == std::string_view::npos;
}

// rounded(0.123456, 4) is round(1234.56) / 10000, which is 0.1235.
double rounded(double value, int decimals) {
    double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

// The fields of a POST body, JSON or form-encoded, as JSON values.
struct BodyFields {
    // Form and multipart values are stored as JSON strings, so handlers test types the same way
    // for every encoding.
    json fields = json::object();
    // Set when the body cannot be read, in which case fields stays empty.
    std::optional<std::string> error;
};

BodyFields bodyFields(const ApiRequest& request) {
    BodyFields result;
    // The media type before any ';', lowercased, with trailing spaces trimmed: "Application/JSON;
    // charset=utf-8" becomes "application/json".
    std::string type = asciiLowercase(request.contentType.substr(0, request.contentType.find(';')));
    while (!type.empty() && type.back() == ' ') type.pop_back();
    if (type == "application/json") {
        // With exceptions off, malformed JSON yields a discarded value rather than an exception.
        json parsed = json::parse(request.body, nullptr, false);
        if (parsed.is_discarded()) {
            result.error = "Invalid request: the body is not valid JSON";
        } else if (!parsed.is_object()) {
            result.error = "Invalid request: the body must be a JSON object";
        } else {
            result.fields = std::move(parsed);
        }
    } else if (type == "application/x-www-form-urlencoded" || (type.empty() && request.body.empty())) {
        for (auto& [name, value] : formFields(request.body)) result.fields[name] = value;
    } else if (type == "multipart/form-data") {
        auto parts = multipartParts(request.contentType, request.body);
        if (!parts) {
            result.error = "Invalid request: " + parts.error().message;
            return result;
        }
        // Text fields only; the first of repeated fields wins.
        for (const FormPart& part : *parts) {
            if (!part.fileName && !result.fields.contains(part.name)) result.fields[part.name] = part.data;
        }
    } else {
        result.error = "Invalid request: send the fields as application/json or application/x-www-form-urlencoded";
    }
    return result;
}

// A required text field: a non-empty string, valid UTF-8.
std::optional<std::string> checkText(const std::string& text, const char* field) {
    // Validity is checked before blankness, so invalid UTF-8 is reported as such even when it
    // would also count as blank.
    if (!isValidUtf8(text)) return std::string("Invalid request: ") + field + " is not valid UTF-8";
    if (isBlank(text)) return std::string("Invalid request: ") + field + " is empty";
    return std::nullopt;
}

}  // namespace

// Splits on '&', skips empty fields such as the one in "a=1&&b=2", and gives a name without '=' an
// empty value. Names and values are both percent-decoded.
std::map<std::string, std::string> formFields(std::string_view encoded) {
    std::map<std::string, std::string> fields;
    while (!encoded.empty()) {
        size_t amp = encoded.find('&');
        std::string_view field = encoded.substr(0, amp);
        encoded = amp == std::string_view::npos ? std::string_view() : encoded.substr(amp + 1);
        if (field.empty()) continue;
        size_t equals = field.find('=');
        std::string name = percentDecoded(field.substr(0, equals));
        std::string value = equals == std::string_view::npos ? "" : percentDecoded(field.substr(equals + 1));
        fields.emplace(std::move(name), std::move(value));  // the first of repeated fields wins
    }
    return fields;
}

// "+" becomes a space, and %XX is decoded only when two hex digits follow: "a%2Fb+c" gives "a/b
// c", while a lone "%4" at the end stays as it is.
std::string percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

ServiceApi::ServiceApi(Translator& translator, ServiceLimits limits) : translator_(translator), limits_(limits) {}

ApiResponse ServiceApi::error(int status, const std::string& message) {
    return {status, dumped(json{{"error", message}})};
}

// The query is checked first, then the body. A body that cannot be read, or an api_key that is not
// a string, gives no key.
std::optional<std::string> ServiceApi::apiKeyOf(const ApiRequest& request) {
    auto query = formFields(request.query);
    if (auto found = query.find("api_key"); found != query.end()) return found->second;
    if (request.body.empty()) return std::nullopt;
    BodyFields body = bodyFields(request);
    if (body.error) return std::nullopt;
    auto found = body.fields.find("api_key");
    if (found == body.fields.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// Translation and spell-check paths count as slow.
bool ServiceApi::isSlow(const ApiRequest& request) {
    return ((request.path == "/translate" || request.path == "/translate_file") && request.method == "POST") ||
           SpellCheckApi::isSlow(request.path);
}

// Until a store is set, translateFile answers 503 and downloads answer 404.
void ServiceApi::setDocumentStore(DocumentStore* store, std::string baseAddress) {
    documents_ = store;
    baseAddress_ = std::move(baseAddress);
}

const std::vector<ServiceApi::Endpoint>& ServiceApi::endpoints() {
    // Built once on first use; a path may appear with several methods.
    static const std::vector<Endpoint> kEndpoints = {
        {"/langdetect", "GET", &ServiceApi::languageDetect},
        // The same by POST, for texts too long for a request line.
        {"/langdetect", "POST", &ServiceApi::languageDetect},
        {"/translate", "POST", &ServiceApi::translate},
        {"/detect", "POST", &ServiceApi::detect},
        {"/languages", "GET", &ServiceApi::languages},
        {"/health", "GET", &ServiceApi::health},
        {"/translate_file", "POST", &ServiceApi::translateFile},
    };
    return kEndpoints;
}

ApiResponse ServiceApi::handle(const ApiRequest& request) {
    // Spell-check paths and the download prefix are matched before the endpoint table.
    if (SpellCheckApi::handles(request.path)) return spelling_.handle(request);
    if (request.path.rfind(kDownloadPrefix, 0) == 0) {
        if (request.method != "GET" && request.method != "HEAD") return error(405, "Method not allowed: use GET");
        return downloadFile(request);
    }
    std::string allowed;
    for (const Endpoint& endpoint : endpoints()) {
        if (request.path != endpoint.path) continue;
        // HEAD runs the GET handler, which produces the full body.
        if (request.method == endpoint.method || (request.method == "HEAD" && endpoint.method == "GET")) {
            return (this->*endpoint.handler)(request);
        }
        // Gathers the methods a known path accepts: PUT /langdetect gets "use GET or POST", while
        // an unknown path gets 404.
        allowed += (allowed.empty() ? "" : " or ") + endpoint.method;
    }
    if (!allowed.empty()) return error(405, "Method not allowed: use " + allowed);
    return error(404, "Not found: " + request.path);
}

ApiResponse ServiceApi::languageDetect(const ApiRequest& request) {
    std::string text;
    if (request.method == "POST") {
        BodyFields body = bodyFields(request);
        if (body.error) return error(400, *body.error);
        auto field = body.fields.find("text");
        if (field == body.fields.end()) return error(400, "Invalid request: missing text parameter");
        if (!field->is_string()) return error(400, "Invalid request: text must be a string");
        text = field->get<std::string>();
    } else {
        auto fields = formFields(request.query);
        auto field = fields.find("text");
        if (field == fields.end()) return error(400, "Invalid request: missing text parameter");
        text = field->second;
    }
    if (auto problem = checkText(text, "text")) return error(400, *problem);
    // The limit is in code points, not bytes.
    if (characterCount(text) > limits_.maximumTextCharacters) {
        return error(400, "Invalid request: text exceeds the limit of " + std::to_string(limits_.maximumTextCharacters) +
                              " characters");
    }
    json languages = json::array();
    for (const DetectedLanguage& detected : detectLanguages(text)) {
        // Scores keep four decimals here, while /detect reports them as percentages with two.
        languages.push_back({{"language", detected.language}, {"score", rounded(detected.score, 4)}});
    }
    return ok(json{{"detectedLanguages", languages}});
}

ApiResponse ServiceApi::detect(const ApiRequest& request) {
    BodyFields body = bodyFields(request);
    if (body.error) return error(400, *body.error);
    auto q = body.fields.find("q");
    if (q == body.fields.end()) return error(400, "Invalid request: missing q parameter");
    if (!q->is_string()) return error(400, "Invalid request: q must be a string");
    const std::string& text = q->get_ref<const std::string&>();
    if (auto problem = checkText(text, "q")) return error(400, *problem);
    if (characterCount(text) > limits_.maximumTextCharacters) {
        return error(400, "Invalid request: q exceeds the limit of " + std::to_string(limits_.maximumTextCharacters) +
                              " characters");
    }
    json result = json::array();
    for (const DetectedLanguage& detected : detectLanguages(text)) {
        // The score becomes a percentage with two decimals: 0.98765 gives 98.77.
        result.push_back({{"confidence", rounded(detected.score * 100, 2)}, {"language", detected.language}});
    }
    return ok(result);
}

// Accepts q as a string or an array of strings, checks the total cost and the languages, and
// detects each text's source when source is "auto". It then translates the texts of each source
// language as one group under one shared deadline. The reply takes the shape of q: a single value
// for a string, arrays for a batch.
ApiResponse ServiceApi::translate(const ApiRequest& request) {
    BodyFields body = bodyFields(request);
    if (body.error) return error(400, *body.error);
    const json& fields = body.fields;
    // Presence is checked before the const operator[] lookups below, which nlohmann::json does not
    // allow on a missing key.
    for (const char* required : {"q", "source", "target"}) {
        if (!fields.contains(required)) return error(400, std::string("Invalid request: missing ") + required + " parameter");
    }
    const json& q = fields["q"];
    std::vector<std::string> texts;
    bool batch = q.is_array();
    if (q.is_string()) {
        texts.push_back(q.get<std::string>());
    } else if (batch) {
        if (q.empty()) return error(400, "Invalid request: q is an empty array");
        for (const json& item : q) {
            if (!item.is_string()) return error(400, "Invalid request: q must be a string or an array of strings");
            texts.push_back(item.get<std::string>());
        }
    } else {
        return error(400, "Invalid request: q must be a string or an array of strings");
    }
    // Each text of a batch costs one character more than it holds: its
    // separate passage through the engine is not free.
    size_t cost = 0;
    for (const std::string& text : texts) {
        if (auto problem = checkText(text, "q")) return error(400, *problem);
        // ["hi", "ok"] as a batch costs 2+1+2+1 = 6, while "hi" alone costs 2.
        cost += characterCount(text) + (batch ? 1 : 0);
    }
    if (cost > limits_.maximumTextCharacters) {
        return error(400, "Invalid request: q has " + std::to_string(cost) + (batch ? " characters and texts" : " characters") +
                              ", the limit is " + std::to_string(limits_.maximumTextCharacters));
    }
    if (!fields["source"].is_string()) return error(400, "Invalid request: source must be a string");
    if (!fields["target"].is_string()) return error(400, "Invalid request: target must be a string");
    TextFormat format = TextFormat::Text;
    if (fields.contains("format")) {
        const json& value = fields["format"];
        // The comparison is made as JSON, so a non-string format is neither "html" nor "text" and
        // is refused.
        if (value == "html") format = TextFormat::Html;
        else if (value != "text") return error(400, "Invalid request: format must be \"text\" or \"html\"");
    }
    int alternatives = 0;
    if (fields.contains("alternatives")) {
        const json& value = fields["alternatives"];
        // A string goes through atoi, so a non-numeric one gives 0; only a value above 0 matters
        // below, and it yields empty lists.
        if (value.is_number_integer()) alternatives = value.get<int>();
        else if (value.is_string()) alternatives = std::atoi(value.get_ref<const std::string&>().c_str());
    }

    std::string source;
    std::string target;
    if (auto refusal = checkLanguages(fields["source"].get<std::string>(), fields["target"].get<std::string>(), source, target)) {
        return *refusal;
    }
    bool automatic = source == "auto";
    // For "auto" each text gets its source from detection below; the cleared value fills sources
    // only until then.
    if (automatic) source.clear();

    Deadline deadline = std::chrono::steady_clock::now() + limits_.requestTimeout;
    std::vector<std::string> sources(texts.size(), source);
    json detectedLanguages = json::array();
    // Each text of a batch is detected on its own, and one that has no usable source language
    // rejects the whole request.
    for (size_t i = 0; i < texts.size() && automatic; ++i) {
        std::optional<DetectedLanguage> chosen = detectSource(texts[i], target);
        if (!chosen) {
            return error(400, "Could not detect a source language that translates into " + target +
                                  "; give source explicitly");
        }
        sources[i] = chosen->language;
        detectedLanguages.push_back({{"confidence", rounded(chosen->score * 100, 2)}, {"language", sources[i]}});
    }
    // The texts of one source language go through the engine together.
    std::vector<json> translated(texts.size());
    std::vector<json> pivots(texts.size(), json::array());
    std::map<std::string, std::vector<size_t>> bySource;
    for (size_t i = 0; i < texts.size(); ++i) {
        // A text already in the target language comes back unchanged without passing through the
        // engine.
        if (sources[i] == target) translated[i] = texts[i];
        else bySource[sources[i]].push_back(i);
    }
    bool anyPivot = false;
    for (const auto& [from, indices] : bySource) {
        std::vector<std::string> group;
        group.reserve(indices.size());
        for (size_t i : indices) group.push_back(texts[i]);
        Result<std::vector<Translation>> translations = translator_.translateAll(group, from, target, format, deadline);
        // A failure in any group fails the whole request, dropping translations already made.
        if (!translations) return error(500, "Translation failed: " + translations.error().message);
        for (size_t k = 0; k < indices.size(); ++k) {
            translated[indices[k]] = (*translations)[k].text;
            pivots[indices[k]] = (*translations)[k].pivotLanguages;
            anyPivot = anyPivot || !(*translations)[k].pivotLanguages.empty();
        }
    }

    json reply;
    // A string q gets a single value back, and an array q gets arrays in the order of q.
    reply["translatedText"] = batch ? json(translated) : translated[0];
    if (automatic) reply["detectedLanguage"] = batch ? detectedLanguages : detectedLanguages[0];
    // Not in the LibreTranslate reply; its clients ignore it.
    if (anyPivot) reply["pivotLanguages"] = batch ? json(pivots) : pivots[0];
    // Alternatives are always empty lists, one for each text of a batch.
    if (alternatives > 0) reply["alternatives"] = batch ? json(std::vector<json>(texts.size(), json::array())) : json::array();
    return ok(reply);
}

// Puts the canonical codes in source and target and returns a refusal response, or nullopt when
// the pair can be used. The target must be a target of some installed source, and "auto" as source
// is accepted as it stands, without canonical conversion. An empty canonical code means the code
// was not recognised.
std::optional<ApiResponse> ServiceApi::checkLanguages(const std::string& requestedSource,
                                                      const std::string& requestedTarget, std::string& source,
                                                      std::string& target) const {
    const PairCatalog& catalog = translator_.catalog();
    target = canonicalLanguageCode(requestedTarget);
    auto isTarget = [&](const std::string& code) {
        for (const std::string& from : catalog.sources()) {
            auto targets = catalog.targetsOf(from);
            if (std::find(targets.begin(), targets.end(), code) != targets.end()) return true;
        }
        return false;
    };
    if (target.empty() || !isTarget(target)) return error(400, requestedTarget + " is not supported as a target language");
    if (requestedSource == "auto") {
        source = "auto";
        return std::nullopt;
    }
    source = canonicalLanguageCode(requestedSource);
    auto sources = catalog.sources();
    if (source.empty() || std::find(sources.begin(), sources.end(), source) == sources.end()) {
        return error(400, requestedSource + " is not supported as a source language");
    }
    // A source equal to the target needs no route; translate returns such texts unchanged.
    if (source != target && !catalog.route(source, target)) {
        return error(400, "No translation from " + source + " to " + target + " is installed");
    }
    return std::nullopt;
}

// Takes the first candidate, in the order detectLanguages returns them, that is the target itself
// or has a route to it, keeping its score under the canonical code.
std::optional<DetectedLanguage> ServiceApi::detectSource(const std::string& text, const std::string& target) const {
    for (const DetectedLanguage& detected : detectLanguages(text)) {
        std::string code = canonicalLanguageCode(detected.language);
        if (code == target || translator_.catalog().route(code, target)) return DetectedLanguage{code, detected.score};
    }
    return std::nullopt;
}

// Takes the first file part named "file" and the text fields source and target, and picks the
// format from the file name. It extracts the document's text and checks its length, then
// translates the stream and rebuilds the document around it. The result goes into the document
// store, and the reply is its download address.
ApiResponse ServiceApi::translateFile(const ApiRequest& request) {
    if (!documents_) return error(503, "Document translation is not available");
    auto parts = multipartParts(request.contentType, request.body);
    if (!parts) return error(400, "Invalid request: " + parts.error().message);
    const FormPart* file = nullptr;
    std::map<std::string, std::string> fields;
    for (const FormPart& part : *parts) {
        // The first "file" part with a file name wins; for repeated text fields emplace keeps the
        // first.
        if (part.name == "file" && part.fileName && !file) file = &part;
        else if (!part.fileName) fields.emplace(part.name, part.data);
    }
    if (!file) return error(400, "Invalid request: missing file parameter");
    for (const char* required : {"source", "target"}) {
        if (!fields.contains(required)) return error(400, std::string("Invalid request: missing ") + required + " parameter");
    }
    std::optional<DocumentFormat> format = documentFormatOf(*file->fileName);
    if (!format) return error(415, "Unsupported file type: send a .txt, .html, .htm, .odt or .docx file");
    std::string source;
    std::string target;
    if (auto refusal = checkLanguages(fields["source"], fields["target"], source, target)) return *refusal;

    auto document = openDocument(file->data, *format);
    if (!document) return error(400, "Invalid request: " + document.error().message);
    Deadline deadline = std::chrono::steady_clock::now() + limits_.requestTimeout;
    auto stream = deformatDocument(*document, deadline, translator_.stopping());
    if (!stream) return error(500, "Translation failed: " + stream.error().message);
    std::string text = streamText(*stream);
    // The limit applies to the extracted text, not to the size of the uploaded file.
    size_t characters = characterCount(text);
    if (characters > limits_.maximumTextCharacters) {
        return error(400, "Invalid request: the document has " + std::to_string(characters) +
                              " characters of text, the limit is " + std::to_string(limits_.maximumTextCharacters));
    }
    std::string translated;
    // Checked before detection, so a document with no text is returned without any language being
    // detected.
    if (isBlank(text)) {
        // Nothing to translate: the document comes back as it is.
        translated = file->data;
    } else {
        if (source == "auto") {
            std::optional<DetectedLanguage> chosen = detectSource(text, target);
            if (!chosen) {
                return error(400, "Could not detect a source language that translates into " + target +
                                      "; give source explicitly");
            }
            source = chosen->language;
        }
        // Same source and target, given or detected: the original bytes are returned.
        if (source == target) {
            translated = file->data;
        } else {
            auto translation = translator_.translateStream(std::move(*stream), source, target, deadline);
            if (!translation) return error(500, "Translation failed: " + translation.error().message);
            auto rebuilt = reformatDocument(*document, translation->text, deadline, translator_.stopping());
            if (!rebuilt) return error(500, "Translation failed: " + rebuilt.error().message);
            translated = std::move(*rebuilt);
        }
    }
    auto name = documents_->add(translated, translatedFileName(*file->fileName, target), contentTypeOf(*format));
    if (!name) return error(500, "Cannot keep the translated document: " + name.error().message);
    // The address joins the configured base, the download prefix and the name the store assigned.
    return ok(json{{"translatedFileUrl", baseAddress_ + std::string(kDownloadPrefix) + *name}});
}

ApiResponse ServiceApi::downloadFile(const ApiRequest& request) {
    // One message for every miss: no store, an unknown name, or a file that cannot be read.
    constexpr const char* kUnknown = "Not found: no translated document of that name (it may have expired)";
    if (!documents_) return error(404, kUnknown);
    auto stored = documents_->find(std::string_view(request.path).substr(kDownloadPrefix.size()));
    if (!stored) return error(404, kUnknown);
    std::ifstream file(stored->path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    // An ifstream that failed to open its path has failbit set, so such a file also gives the 404.
    if (!file) return error(404, kUnknown);
    ApiResponse response{200, bytes.str()};
    response.contentType = stored->contentType;
    response.headers.emplace_back("Content-Disposition", attachmentDisposition(stored->fileName));
    return response;
}

// Lists every code that is a source or a target, sorted and without duplicates. A code that is
// only a target gets an empty targets list, because operator[] on the map inserts an empty vector
// for it.
ApiResponse ServiceApi::languages(const ApiRequest&) {
    const PairCatalog& catalog = translator_.catalog();
    json result = json::array();
    std::map<std::string, std::vector<std::string>> targetsBySource;
    std::vector<std::string> codes;
    for (const std::string& source : catalog.sources()) {
        targetsBySource[source] = catalog.targetsOf(source);
        codes.push_back(source);
        for (const std::string& target : targetsBySource[source]) codes.push_back(target);
    }
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    for (const std::string& code : codes) {
        result.push_back({{"code", code}, {"name", languageName(code)}, {"targets", targetsBySource[code]}});
    }
    return ok(result);
}

ApiResponse ServiceApi::health(const ApiRequest&) {
    // Reports the number of installed pairs alongside the status.
    return ok(json{{"status", "ok"}, {"pairs", translator_.catalog().pairs().size()}});
}

}  // namespace tralivo::service
