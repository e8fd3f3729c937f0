// An HTTP request as the service's endpoints see it. The first byte picks the
// method and path; the rest is split at the first NUL into the query and the
// body, sent as JSON or as a form. No language pair is installed, so no
// pipeline starts; detection runs in process.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "service/engine/ServiceApi.h"

using namespace tralivo::service;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Translator translator(PairCatalog::fromModeNames({}, "/nonexistent"), TranslatorOptions{});
    static ServiceApi api(translator, ServiceLimits{});
    if (size == 0) return 0;
    static const char* const routes[][2] = {{"GET", "/langdetect"}, {"POST", "/translate"}, {"POST", "/detect"},
                                            {"GET", "/languages"},  {"GET", "/health"},     {"PUT", "/translate"},
                                            {"GET", "/translate"},  {"POST", "/nowhere"}};
    std::uint8_t pick = data[0];
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    ApiRequest request;
    request.method = routes[pick % 8][0];
    request.path = routes[pick % 8][1];
    auto nul = rest.find('\0');
    request.query = rest.substr(0, nul);
    if (nul != std::string::npos) request.body = rest.substr(nul + 1);
    request.contentType = (pick & 0x80) ? "application/x-www-form-urlencoded" : "application/json";

    ApiResponse response = api.handle(request);
    if (response.status < 200 || response.status > 599) std::abort();
    // Every answer is JSON.
    if (nlohmann::json::parse(response.body, nullptr, false).is_discarded()) std::abort();
    return 0;
}
