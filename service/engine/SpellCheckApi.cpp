/*
 * Answers the LanguageTool-style spelling endpoints by reading the text and language fields from
 * the query and a form body, resolving the language (or detecting it for "auto") through the
 * SpellChecker, and turning each misspelling it reports into a LanguageTool match. Each match gets
 * a context excerpt and the enclosing sentence, both cut from the same ICU UnicodeString, so every
 * offset in the reply counts UTF-16 code units. Errors go through ServiceApi::error, so they share
 * the main API's {"error"} shape.
 */
#include "service/engine/SpellCheckApi.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "base/Ascii.h"
#include "service/engine/ApertiumStream.h"
#include "service/engine/LanguageDetector.h"
#include "service/engine/ServiceApi.h"

namespace tralivo::service {

namespace {

using nlohmann::json;

constexpr int32_t kContextUnits = 40;  // on each side of a mistake

ApiResponse reply(const json& value) {
    // The replace handler turns invalid UTF-8 in any string into U+FFFD instead of letting dump
    // throw.
    return {200, value.dump(-1, ' ', false, json::error_handler_t::replace)};
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Moves a cut off the second half of a surrogate pair.
int32_t onCharacter(const icu::UnicodeString& text, int32_t index) {
    // Clamps the cut to [0, length]; inside the text, getChar32Start moves an index that lands on
    // a trail surrogate back to its lead, so no pair is split.
    if (index <= 0) return 0;
    if (index >= text.length()) return text.length();
    return text.getChar32Start(index);
}

json languageJson(const SpellLanguage& language) {
    return {{"name", language.name}, {"code", language.longCode}};
}

}  // namespace

ApiResponse SpellCheckApi::handle(const ApiRequest& request) {
    if (request.path == "/v2/check") {
        // GET is accepted too, with the fields taken from the query alone.
        if (request.method != "POST" && request.method != "GET") return ServiceApi::error(405, "Use POST for /v2/check");
        return check(request);
    }
    if (request.path == "/v2/languages") {
        if (request.method != "GET") return ServiceApi::error(405, "Use GET for /v2/languages");
        return languages();
    }
    return ServiceApi::error(404, "Not found: " + request.path);
}

// Only languages whose dictionary the checker finds installed are listed.
ApiResponse SpellCheckApi::languages() {
    json list = json::array();
    for (const SpellLanguage& language : checker_.languages())
        list.push_back({{"name", language.name}, {"code", language.code}, {"longCode", language.longCode}});
    return reply(list);
}

ApiResponse SpellCheckApi::check(const ApiRequest& request) {
    // Query fields are read first; for POST the body's fields then overwrite any of the same name.
    std::map<std::string, std::string> fields = formFields(request.query);
    if (request.method == "POST") {
        // The media type is compared without parameters and case, so
        // "Application/X-WWW-Form-Urlencoded; charset=utf-8" passes; a POST with no type and no
        // body falls back to the query fields.
        std::string type = asciiLowercase(request.contentType.substr(0, request.contentType.find(';')));
        if (type != "application/x-www-form-urlencoded" && !(type.empty() && request.body.empty()))
            return ServiceApi::error(400, "Invalid request: send the fields as application/x-www-form-urlencoded");
        for (auto& [name, value] : formFields(request.body)) fields[name] = value;
    }
    if (!fields.contains("text")) {
        if (fields.contains("data")) return ServiceApi::error(400, "Invalid request: data is not supported, send text");
        return ServiceApi::error(400, "Invalid request: missing text");
    }
    if (!fields.contains("language") || fields["language"].empty())
        return ServiceApi::error(400, "Invalid request: missing language");
    const std::string& text = fields["text"];
    if (!isValidUtf8(text)) return ServiceApi::error(400, "Invalid request: text is not valid UTF-8");
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The limit counts code points, not bytes or UTF-16 units: "é" is one character here.
    size_t characters = static_cast<size_t>(unicode.countChar32());
    if (characters > maximumTextCharacters_)
        return ServiceApi::error(400, "Invalid request: text has " + std::to_string(characters) +
                                          " characters, the limit is " + std::to_string(maximumTextCharacters_));

    std::optional<SpellLanguage> language;
    double confidence = 1.0;
    // With "auto", the detected languages are tried in the order detectLanguages returns them, and
    // the first the checker can resolve wins; its score becomes the reported confidence, while a
    // named language keeps 1.0.
    if (fields["language"] == "auto") {
        for (const DetectedLanguage& detected : detectLanguages(text)) {
            if ((language = checker_.resolve(detected.language))) {
                confidence = detected.score;
                break;
            }
        }
        if (!language) return ServiceApi::error(400, "Could not detect a language whose spelling can be checked");
    } else {
        language = checker_.resolve(fields["language"]);
        if (!language) return ServiceApi::error(400, fields["language"] + " is not supported for spelling");
    }

    std::optional<std::vector<Misspelling>> mistakes = checker_.check(text, *language);
    // A null result also covers a failed word break iterator, reported here under the same
    // dictionary message.
    if (!mistakes) return ServiceApi::error(500, "The " + language->name + " dictionary could not be opened");

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> sentences(
        icu::BreakIterator::createSentenceInstance(icu::Locale(language->code.c_str()), status));
    // When no iterator could be made, sentence stays empty for every match.
    if (U_SUCCESS(status) && sentences) sentences->setText(unicode);

    json matches = json::array();
    for (const Misspelling& mistake : *mistakes) {
        auto offset = static_cast<int32_t>(mistake.offset);
        auto length = static_cast<int32_t>(mistake.length);

        // Context: up to 40 code units each side, marked where cut, line
        // breaks and tabs as blanks (one unit each, so offsets hold).
        int32_t from = onCharacter(unicode, offset - kContextUnits);
        // Example: a mistake at offset 100 of length 5 gives from 60 and to 145, and contextOffset
        // 40 + 3 = 43 once "..." is prefixed; at offset 10, from clamps to 0 and contextOffset is
        // 10 with no prefix.
        int32_t to = onCharacter(unicode, offset + length + kContextUnits);
        icu::UnicodeString context = unicode.tempSubStringBetween(from, to);
        for (char16_t blank : {u'\n', u'\r', u'\t'}) context.findAndReplace(icu::UnicodeString(blank), u" ");
        int32_t contextOffset = offset - from;
        if (from > 0) {
            context.insert(0, u"...");
            contextOffset += 3;
        }
        if (to < unicode.length()) context.append(u"...");

        std::string sentence;
        if (sentences) {
            // preceding(offset + 1) yields the last boundary at or before the mistake and
            // following(offset) the first one after it; DONE falls back to the ends of the text.
            int32_t start = sentences->preceding(offset + 1);
            int32_t end = sentences->following(offset);
            if (start == icu::BreakIterator::DONE) start = 0;
            if (end == icu::BreakIterator::DONE) end = unicode.length();
            icu::UnicodeString part(unicode, start, end - start);
            sentence = utf8(part.trim());
        }

        json replacements = json::array();
        for (const std::string& value : mistake.suggestions) replacements.push_back({{"value", value}});
        matches.push_back({
            {"message", "Possible spelling mistake found."},
            {"shortMessage", "Spelling mistake"},
            {"replacements", replacements},
            {"offset", mistake.offset},
            {"length", mistake.length},
            {"context", {{"text", utf8(context)}, {"offset", contextOffset}, {"length", length}}},
            {"sentence", sentence},
            {"type", {{"typeName", "UnknownWord"}}},
            {"rule",
             {{"id", "HUNSPELL_RULE"},
              {"description", "Possible spelling mistake"},
              {"issueType", "misspelling"},
              {"category", {{"id", "TYPOS"}, {"name", "Possible Typo"}}}}},
            {"ignoreForIncompleteSentence", false},
            {"contextForSureMatch", 0},
        });
    }

    // The resolved language is reported twice, the second copy as detectedLanguage with the
    // confidence added.
    json language_ = languageJson(*language);
    json detected = languageJson(*language);
    detected["confidence"] = confidence;
    language_["detectedLanguage"] = detected;
    return reply({
        {"software",
         {{"name", "Tralivo"}, {"version", "0.1"}, {"buildDate", ""}, {"apiVersion", 1}, {"premium", false}, {"status", ""}}},
        {"warnings", {{"incompleteResults", false}}},
        {"language", language_},
        {"matches", matches},
    });
}

}  // namespace tralivo::service
