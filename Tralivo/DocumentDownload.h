#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/api/HttpClient.h"

namespace tralivo {

// The file name a response suggests in its Content-Disposition header
// ("filename*" in RFC 5987 form preferred over "filename"), when it is one
// plain name: empty, ".", "..", or a name with a path separator or NUL is
// refused, since it would leave the folder it is saved in.
std::optional<std::string> suggestedFileName(const HttpResponse& response);

// Fetches a translated document and keeps it in folder under the name the
// server suggests, replacing a file of that name. token goes as it is into
// the "Authorization" header. Returns false (with a diagnostic line) when the
// address does not form a URL; failures after that are diagnostic lines only.
// The completion touches the file system and nothing else, so it may run on
// the HTTP client's own thread.
bool downloadDocument(HttpClient& http, const std::optional<std::filesystem::path>& folder, const std::string& url,
                      const std::string& token);

}  // namespace tralivo
