// The spelling endpoints of a real tralivo-service, over HTTP, as a client
// of the check API calls them.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/integration/ChildProcess.h"

namespace tralivo {
namespace {

using nlohmann::json;
using testing::ChildProcess;

TEST(SpellCheckHttp, ChecksAFormPostAndListsItsLanguages) {
    // Port 0 lets the service choose a free port, so the loop reads its stdout until the
    // "listening on" line and takes the digits captured in group 1 as the port.
    ChildProcess service({TRALIVO_SERVICE_PROGRAM, "--port", "0"});
    ASSERT_TRUE(service.started());
    std::string port;
    while (auto line = service.stdoutLine()) {
        std::smatch match;
        if (std::regex_search(*line, match, std::regex("listening on http://127\\.0\\.0\\.1:([0-9]+)"))) {
            port = match[1];
            break;
        }
    }
    // If stdout ended without that line, the port stays empty and the failure shows the service's
    // stderr.
    ASSERT_FALSE(port.empty()) << service.readAllErrors();
    std::string base = "http://127.0.0.1:" + port;

    // The -w format appends a newline and the status code after the body, so the text after the
    // last newline is the code and everything before it is the JSON.
    ChildProcess post({"curl", "-s", "-w", "\n%{http_code}", "--data-urlencode", "text=Quiet rivrrs 😀 carry ancient stones.",
                       "--data-urlencode", "language=en-US", base + "/v2/check"});
    std::string out = post.readAllOutput();
    ASSERT_EQ(post.wait(), 0);
    ASSERT_EQ(out.substr(out.rfind('\n') + 1), "200") << out;
    // Passing false for allow_exceptions makes bad JSON parse to a discarded value instead of
    // throwing, so the size assertion fails with the raw output.
    json reply = json::parse(out.substr(0, out.rfind('\n')), nullptr, false);
    ASSERT_EQ(reply["matches"].size(), 1u) << out;
    const json& match = reply["matches"][0];
    // "Quiet " is 6 characters and "rivrrs" is 6, giving offset 6 and length 6; the emoji comes
    // after the typo, so it cannot shift these offsets.
    EXPECT_EQ(match["offset"], 6);
    EXPECT_EQ(match["length"], 6);
    EXPECT_EQ(match["replacements"][0]["value"], "rivers");
    EXPECT_EQ(match["rule"]["category"]["id"], "TYPOS");
    EXPECT_EQ(reply["language"]["code"], "en-US");

    ChildProcess list({"curl", "-s", base + "/v2/languages"});
    json languages = json::parse(list.readAllOutput(), nullptr, false);
    ASSERT_EQ(list.wait(), 0);
    ASSERT_TRUE(languages.is_array()) << languages;
    EXPECT_EQ(languages.size(), 4u);

    // SIGTERM must lead to a clean exit with status 0.
    service.signal(SIGTERM);
    EXPECT_EQ(service.wait(), 0);
}

}  // namespace
}  // namespace tralivo
