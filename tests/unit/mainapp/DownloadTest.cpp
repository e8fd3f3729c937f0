/*
 * Checks document downloads. The page's downloadDocument command starts a GET with the token as
 * Authorization, and the answer is written under the Content-Disposition name into a fresh
 * temporary downloads folder. Failed, timed-out or unnamed answers, and names that would leave the
 * folder, write nothing. suggestedFileName is checked on its own for the header's forms.
 */
#include "tests/unit/mainapp/MainAppFixture.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "Tralivo/DocumentDownload.h"

namespace tralivo::testing {
namespace {

class DownloadTest : public MainAppTest {
protected:
    // mkdtemp replaces XXXXXX in the buffer in place, so the folder is read back from the pattern.
    // Each test thus gets its own folder as the downloads location.
    DownloadTest() {
        std::string pattern = (std::filesystem::path(::testing::TempDir()) / "downloads-XXXXXX").string();
        if (!mkdtemp(pattern.data())) ADD_FAILURE() << "no temporary folder";
        folder = pattern;
        folders.downloads = folder;
    }
    ~DownloadTest() override { std::filesystem::remove_all(folder); }

    void download(const std::string& url, const std::string& token = "key-1") {
        command("downloadDocument", Value(Dictionary{{"url", Value(url)}, {"token", Value(token)}}));
    }
    // The header name is given in lower case here and capitalised in the suggestedFileName test,
    // so both spellings are read.
    static HttpResponse response(int status, std::string body, std::optional<std::string> disposition) {
        HttpResponse r{status, std::move(body), {}};
        if (disposition) r.headers.emplace_back("content-disposition", *disposition);
        return r;
    }
    std::string read(const std::string& name) {
        std::ifstream in(folder / name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The names are sorted so that comparisons do not depend on directory order.
    std::vector<std::string> files() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::filesystem::path folder;
};

TEST_F(DownloadTest, SavesUnderTheSuggestedNameReplacingAnOlderFile) {
    std::ofstream(folder / "report.fr.odt") << "an older translation";
    start();
    download("http://127.0.0.1:5755/download_file/abc.odt");
    ASSERT_EQ(http.requestCount(), 1u);
    const HttpRequest& request = http.request(0);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.url, "http://127.0.0.1:5755/download_file/abc.odt");
    EXPECT_EQ(request.headers,
              (std::vector<std::pair<std::string, std::string>>{{"Authorization", "key-1"}}));
    // The body contains a NUL byte, so its length 6 is given explicitly. The saved file must match
    // byte for byte and replace the older file of the same name.
    http.respond(0, response(200, std::string("PK\0\x03odt", 6), "attachment; filename=\"report.fr.odt\""));
    time.runUntilIdle();
    EXPECT_EQ(files(), std::vector<std::string>{"report.fr.odt"});
    EXPECT_EQ(read("report.fr.odt"), std::string("PK\0\x03odt", 6));
}

TEST_F(DownloadTest, FailuresWriteNothing) {
    start();
    download("http://127.0.0.1:5755/download_file/a.txt");
    download("http://127.0.0.1:5755/download_file/b.txt");
    download("http://127.0.0.1:5755/download_file/c.txt");
    download("http://127.0.0.1:5755/download_file/d.txt");
    // A 403 that carries a name, a 200 without a name and a transport error must each leave the
    // folder empty.
    http.respond(0, response(403, "{\"error\":\"key\"}", "attachment; filename=\"a.txt\""));
    http.respond(1, response(200, "text", std::nullopt));
    http.respond(2, Error{"connection refused"});
    time.fastForwardBy(seconds(60));  // the last one runs out of time
    EXPECT_TRUE(files().empty());
    // Not an address at all: no request.
    download("");
    EXPECT_EQ(http.requestCount(), 4u);
}

TEST_F(DownloadTest, NamesThatWouldLeaveTheFolderAreRefused) {
    const std::vector<std::string> refused = {
        "attachment; filename=\"../escape.txt\"",   "attachment; filename=\"..\"",
        "attachment; filename=\"a/b.txt\"",         "attachment; filename=\"\"",
        "attachment; filename*=UTF-8''..%2Fx.txt",  "attachment; filename=\"/etc/passwd\"",
        "attachment; filename*=UTF-8''a%00b.txt",
    };
    start();
    for (std::size_t i = 0; i < refused.size(); ++i) {
        download("http://127.0.0.1:5755/download_file/x");
        // Each download makes exactly one request, so index i answers the i-th.
        http.respond(i, response(200, "x", refused[i]));
    }
    time.runUntilIdle();
    EXPECT_TRUE(files().empty());
    // The parent folder is checked too, since ../escape.txt would land there.
    EXPECT_FALSE(std::filesystem::exists(folder.parent_path() / "escape.txt"));
}

TEST(SuggestedFileNameTest, ReadsTheHeaderForms) {
    auto name = [](const std::string& disposition) {
        return suggestedFileName(HttpResponse{200, "", {{"Content-Disposition", disposition}}});
    };
    EXPECT_EQ(name("attachment; filename=\"notes.de.txt\""), "notes.de.txt");
    EXPECT_EQ(name("attachment; filename=plain.txt"), "plain.txt");
    // Backslash escapes inside a quoted name are undone.
    EXPECT_EQ(name("attachment; filename=\"a \\\"q\\\".txt\""), "a \"q\".txt");
    // filename* with UTF-8 percent-encoding wins over the plain filename given before it.
    EXPECT_EQ(name("attachment; filename=\"fallback.txt\"; filename*=UTF-8''r%C3%A9sum%C3%A9.txt"),
              "r\xC3\xA9sum\xC3\xA9.txt");
    EXPECT_EQ(name("attachment; FILENAME=\"upper.txt\""), "upper.txt");
    EXPECT_EQ(name("attachment"), std::nullopt);
    EXPECT_EQ(suggestedFileName(HttpResponse{200, "", {}}), std::nullopt);
}

}  // namespace
}  // namespace tralivo::testing
