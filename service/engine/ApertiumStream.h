#pragma once

#include <string>
#include <string_view>

namespace tralivo::service {

enum class TextFormat { Text, Html };

// A superblank no text can produce (deformat escapes or spells out every
// character it puts in a blank, and this one has neither): put after a
// text's stream, it comes out at the end of the answer only if every stage
// processed the whole text.
inline constexpr std::string_view kEndMark = "[tralivo-end]";
// Follows a full stop deformat adds where an HTML block element separates
// two runs of text; reformat removes the stop with it.
inline constexpr std::string_view kSentenceStop = "[tralivo-stop]";

// The service does the deformatting and reformatting around the Apertium
// pipeline itself: the stock plain-text deformatter drops the NUL that ends
// each request on a persistent pipeline, and the stock HTML one is a separate
// process per request.
//
// deformat turns user text into Apertium's stream format: the characters the
// stream reserves are backslash-escaped, line breaks (and tabs) become
// superblanks so they survive translation, markup and entities of HTML become
// superblanks so they pass through untouched (block elements and br also end
// a sentence, so that no word moves across them), and the stream ends with an
// empty superblank so that the last word is flushed. NUL characters are
// dropped: NUL separates requests on the pipeline.
std::string deformat(std::string_view input, TextFormat format);

// reformat undoes deformat on the pipeline's output: escapes removed, the
// superblanks' content restored, and for HTML the translated text
// entity-escaped again while the markup is restored verbatim.
std::string reformat(std::string_view stream, TextFormat format);

// True when text is well-formed UTF-8.
bool isValidUtf8(std::string_view text);

}  // namespace tralivo::service
