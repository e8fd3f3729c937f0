#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Result.h"

namespace tralivo::service {

// One part of a multipart/form-data body.
struct FormPart {
    std::string name;
    std::optional<std::string> fileName;  // set for a file, possibly empty
    std::string contentType;              // as sent; may be empty
    std::string data;
};

// The parts of a multipart/form-data body, in order. contentType is the
// request's Content-Type header, which carries the boundary. A body that does
// not follow the form (no boundary, a part without a name, no closing
// delimiter) is an error with a one-line reason.
Result<std::vector<FormPart>> multipartParts(std::string_view contentType, std::string_view body);

// The lower-cased media type of a Content-Type value, without parameters.
std::string mediaType(std::string_view contentType);

}  // namespace tralivo::service
