/*
 * Starts the translation service program as a child process on a loopback port and drives it over
 * raw HTTP/1.1 sockets to check its endpoints, limits, access rules, recovery and document
 * handling. ServiceProcess spawns the program with its own XDG config and runtime folders, learns
 * the port from its standard output, and inspects its children and descriptors through /proc. The
 * free helpers build requests, read replies, assemble multipart forms and zip archives in memory,
 * and pull values out of replies. The Service and Documents fixtures share one process across
 * their tests, created in SetUpTestSuite and deleted in TearDownTestSuite. Tests that need other
 * flags, or that stop or kill processes, start their own ServiceProcess.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <zip.h>

#include "common/settings/SharedSettingsKey.h"
#include "common/translation/TranslationServiceSettings.h"
#include "platform/linux/settings/SqliteSettingsDatabase.h"
#include "tests/integration/Waiting.h"

// The parent's environment, copied into the child with its two XDG entries replaced.
extern char** environ;

namespace tralivo {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Status 0 means no reply could be parsed; headers hold the status line and header lines without
// the blank line that ends them.
struct HttpReply {
    int status = 0;
    std::string headers;
    std::string body;
    // allow_exceptions is false, so a body that is not JSON gives a discarded value instead of
    // throwing, and a check such as contains("error") on it fails as a test failure rather than
    // aborting the run.
    json parsed() const { return json::parse(body, nullptr, false); }
};

// A real tralivo-service on a free loopback port, stopped with SIGTERM.
class ServiceProcess {
public:
    // Spawns the program, waits for its listening line, and sets port. It records failures with
    // EXPECT rather than ASSERT because a constructor cannot return early from a test.
    explicit ServiceProcess(std::vector<std::string> flags) {
        // Its own settings store, never the user's.
        std::string pattern = (std::filesystem::temp_directory_path() / "tralivo-service-test-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in pattern's own buffer. On failure configHome stays empty
        // and the destructor removes nothing.
        configHome = ::mkdtemp(pattern.data()) ? pattern : "";
        // And its own runtime folder, where translated documents wait.
        std::vector<std::string> environment{"XDG_CONFIG_HOME=" + configHome, "XDG_RUNTIME_DIR=" + configHome + "/runtime"};
        for (char** entry = environ; *entry; ++entry) {
            std::string text = *entry;
            // rfind(prefix, 0) == 0 is a prefix test, so only entries whose names are exactly
            // these two variables are skipped.
            if (text.rfind("XDG_CONFIG_HOME=", 0) != 0 && text.rfind("XDG_RUNTIME_DIR=", 0) != 0) environment.push_back(text);
        }
        // envp and argv point into the strings of environment and args, which stay alive until
        // posix_spawn has run.
        std::vector<char*> envp;
        for (std::string& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        int out[2];
        // O_CLOEXEC keeps both ends from leaking into the child. The dup2 below gives the child
        // its stdout as a new descriptor without that flag.
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        // Port 0 lets the service bind any free port. It then prints the port it got, which is
        // read below.
        std::vector<std::string> args{TRALIVO_SERVICE_PROGRAM, "--port", "0"};
        args.insert(args.end(), flags.begin(), flags.end());
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        // The program path comes from a build-time macro and is used as given, with no PATH
        // search.
        EXPECT_EQ(posix_spawn(&pid_, TRALIVO_SERVICE_PROGRAM, &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        output_ = out[0];
        std::smatch match;
        std::string line = readUntil("listening on");
        std::regex portPattern("127\\.0\\.0\\.1:([0-9]+)");
        if (std::regex_search(line, match, portPattern)) port = std::stoi(match[1]);
        // When no port was found, port stays 0 and the failure shows the output read.
        EXPECT_GT(port, 0) << line;
    }

    // pid_ is still positive only if terminate() did not reap the process. In that case it is
    // killed outright and reaped so that no zombie is left. The temporary tree is then removed,
    // ignoring errors.
    ~ServiceProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(output_);
        std::error_code ignored;
        if (!configHome.empty()) std::filesystem::remove_all(configHome, ignored);
    }

    // Lies under the isolated config home, so the tests never touch a real user's settings.
    std::string settingsPath() const { return configHome + "/tralivo/settings.sqlite3"; }
    std::string documentsFolder() const {
        // The port is part of the name, so each process has its own folder.
        return configHome + "/runtime/tralivo-service/documents-" + std::to_string(port);
    }

    // The suite's key, as a host of the suite's pages reads it.
    std::string accessKey() const {
        // Opens the same database file the service process writes. It returns an empty string when
        // the file cannot be opened.
        auto database = native::SqliteSettingsDatabase::open(settingsPath());
        if (!database) return {};
        return TranslationServiceSettings::accessKey(*(*database)->openSuite(kSharedContainerSuiteName));
    }

    // Output up to and including the first line containing text (5 s at most).
    std::string readUntil(const std::string& text) {
        // Text accumulates in the public output member across calls, so a later call also finds
        // text read by an earlier one, such as "stopped" after "listening on".
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (output.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd fd{output_, POLLIN, 0};
            // A 100 ms poll lets the loop recheck the deadline. A timeout or an interrupted poll
            // simply loops again.
            if (::poll(&fd, 1, 100) <= 0) continue;
            char buffer[4096];
            ssize_t n = ::read(output_, buffer, sizeof buffer);
            // End of file or a read error ends the wait early, for example once the service has
            // exited.
            if (n <= 0) break;
            output.append(buffer, static_cast<size_t>(n));
        }
        return output;
    }

    // Exit status after SIGTERM, or -1 when it did not end within 5 s.
    int terminate() {
        ::kill(pid_, SIGTERM);
        // status is filled by the waitpid call inside the lambda that waitFor polls.
        int status = 0;
        // The WNOHANG waitpid both checks for the exit and reaps the process. On timeout pid_ is
        // left set, so the destructor still kills it.
        if (!testing::waitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 5)) return -1;
        pid_ = -1;
        // Uses the shell convention: a normal exit gives its code, and a process ended by SIGKILL
        // gives 128 + 9 = 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Every process started under the service (its pipelines and their stages).
    std::vector<pid_t> descendants() const {
        // Walks the process tree from the service downward, using a stack, so grandchildren such
        // as pipeline stages are found as well. The order returned follows the walk, not pid
        // order.
        std::vector<pid_t> found;
        std::vector<pid_t> frontier{pid_};
        while (!frontier.empty()) {
            pid_t parent = frontier.back();
            frontier.pop_back();
            std::error_code error;
            // Each thread has its own children list in procfs, so every task of the parent is
            // read. A process that is already gone gives an error here and contributes nothing.
            for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(parent) + "/task", error)) {
                std::ifstream children(task.path() / "children");
                pid_t child;
                while (children >> child) {
                    found.push_back(child);
                    frontier.push_back(child);
                }
            }
        }
        return found;
    }

    pid_t pid() const { return pid_; }

    // Descriptors the service has open.
    size_t openDescriptors() const {
        std::error_code error;
        // Counts the entries in /proc/<pid>/fd. If the directory cannot be opened, the iterator is
        // the end iterator and the count is 0.
        auto entries = std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", error);
        return static_cast<size_t>(std::distance(std::filesystem::begin(entries), std::filesystem::end(entries)));
    }

    // Stays 0 until the constructor parses the listening line.
    int port = 0;
    std::string output;
    std::string configHome;

private:
    // Set to -1 by terminate() once the process has been reaped.
    pid_t pid_ = -1;
    int output_ = -1;
};

// One request on a fresh connection, the raw way, so that tests control every
// header. Returns status 0 when the server did not answer.
HttpReply sendRaw(int port, const std::string& request, std::chrono::seconds timeout = 20s) {
    // Uses one connection per call and reads until the server closes, an error occurs, or the
    // timeout passes. A request without Connection: close on a kept-alive connection therefore
    // waits out the whole timeout.
    HttpReply reply;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A refused connection returns status 0.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return reply;
    }
    // The server may answer and close before reading all of an oversized body.
    size_t sent = 0;
    // Loops because send may write only part of the data. MSG_NOSIGNAL turns a reset connection
    // into an error return instead of a SIGPIPE that would end the test program.
    while (sent < request.size()) {
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    std::string raw;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 100) <= 0) continue;
        char buffer[65536];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        raw.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    size_t split = raw.find("\r\n\r\n");
    // Anything not starting with "HTTP/1.1 ", or lacking the blank line after the head, is
    // reported as status 0.
    if (raw.rfind("HTTP/1.1 ", 0) != 0 || split == std::string::npos) return reply;
    // "HTTP/1.1 " is 9 characters, so the three status digits start at offset 9.
    reply.status = std::stoi(raw.substr(9, 3));
    reply.headers = raw.substr(0, split);
    reply.body = raw.substr(split + 4);
    return reply;
}

// Returns a connected socket, or -1 when the connection is refused. The caller owns and closes it.
int connectTo(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads one reply (its head and Content-Length bytes of body) without
// waiting for the connection to close. Status 0 when none came.
HttpReply readReply(int fd, std::chrono::seconds timeout = 20s) {
    // Checks the buffer before each read, so a reply that arrived whole returns at once. Bytes
    // past this reply are dropped with raw, so callers send the next request only after reading
    // this one.
    HttpReply reply;
    std::string raw;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        size_t split = raw.find("\r\n\r\n");
        if (split != std::string::npos) {
            std::smatch match;
            std::string head = raw.substr(0, split);
            size_t length = 0;
            // The match ignores case. With no Content-Length the body is taken as empty. For
            // example, "Content-Length: 15" returns once split + 4 + 15 bytes are buffered.
            if (std::regex_search(head, match, std::regex("Content-Length: ([0-9]+)", std::regex::icase))) {
                length = std::stoul(match[1]);
            }
            if (raw.size() >= split + 4 + length) {
                reply.status = std::stoi(raw.substr(9, 3));
                reply.headers = head;
                reply.body = raw.substr(split + 4, length);
                return reply;
            }
        }
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 100) <= 0) continue;
        char buffer[65536];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        raw.append(buffer, static_cast<size_t>(n));
    }
    return reply;
}

// True when the server closes fd (within the guard time); what it sent
// before goes to received.
bool closedByServer(int fd, std::string* received = nullptr, std::chrono::seconds guard = 20s) {
    // A recv of 0 (an orderly close) and a recv error (a reset) both count as closed. It returns
    // false only if the socket is still open when the guard time ends.
    auto deadline = std::chrono::steady_clock::now() + guard;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 100) <= 0) continue;
        char buffer[4096];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return true;
        if (received) received->append(buffer, static_cast<size_t>(n));
    }
    return false;
}

// Stops silently on the first send error. The reply check that follows then shows the failure.
void sendAll(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

// Keeps ASCII letters, digits, '-', '.' and '_'. Every other byte, including each byte of a
// multibyte UTF-8 character, becomes %XX in uppercase, so "é" becomes "%C3%A9". hex holds '%', two
// digits and the terminator.
std::string percentEncoded(const std::string& text) {
    std::string out;
    char hex[4];
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_') {
            out.push_back(static_cast<char>(c));
        } else {
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

HttpReply request(int port, const std::string& method, const std::string& target, const std::string& body = "",
                  const std::vector<std::string>& extraHeaders = {}, const std::string& host = "") {
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: " +
                       (host.empty() ? "127.0.0.1:" + std::to_string(port) : host) + "\r\nConnection: close\r\n";
    bool typed = false;
    for (const std::string& header : extraHeaders) {
        text += header + "\r\n";
        // The check is a case-sensitive prefix match on "Content-Type". A caller's own type
        // therefore suppresses the JSON default only when written with exactly that spelling.
        typed = typed || header.rfind("Content-Type", 0) == 0;
    }
    if (!body.empty() && !typed) text += "Content-Type: application/json\r\n";
    // Only POST gets a Content-Length, even for an empty body, where it is 0.
    if (method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return sendRaw(port, text + "\r\n" + body);
}

HttpReply translate(int port, const json& fields) {
    return request(port, "POST", "/translate", fields.dump());
}

class Service : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        service = new ServiceProcess({"--max-body-bytes", "4096", "--max-text-chars", "1000", "--allow-origin",
                                      "http://pages.example"});
    }
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
    }
    // Raw static pointer, valid only between SetUpTestSuite and TearDownTestSuite.
    static ServiceProcess* service;
    int port() const { return service->port; }
};
ServiceProcess* Service::service = nullptr;

TEST_F(Service, TranslatesDetectsAndListsOverHttp) {
    HttpReply spanish = translate(port(), {{"q", "The house is small."}, {"source", "en"}, {"target", "es"}});
    ASSERT_EQ(spanish.status, 200) << spanish.body;
    EXPECT_EQ(spanish.parsed(), json::parse(R"({"translatedText":"La casa es pequeña."})"));
    EXPECT_NE(spanish.headers.find("application/json"), std::string::npos);

    // No pair English–Italian: through Spanish, and the reply says so. Line
    // breaks survive; unknown words carry no mark.
    HttpReply italian = translate(port(), {{"q", "The house is small.\nThe zorblax is big."}, {"source", "en"}, {"target", "it"}});
    ASSERT_EQ(italian.status, 200) << italian.body;
    json body = italian.parsed();
    // English to Italian has no direct pair here, so the reply names Spanish as the pivot.
    EXPECT_EQ(body["pivotLanguages"], json::parse(R"(["es"])"));
    std::string text = body["translatedText"];
    EXPECT_EQ(text.rfind("La casa è piccola.\n", 0), 0u) << text;
    EXPECT_NE(text.find("zorblax"), std::string::npos) << text;
    // Unknown words such as "zorblax" come back as they were, with none of these marker characters
    // added.
    EXPECT_EQ(text.find_first_of("*#@"), std::string::npos) << text;

    HttpReply html = translate(port(), {{"q", "<p>The house is <b>small</b> &amp; old.</p>"}, {"source", "en"}, {"target", "es"}, {"format", "html"}});
    ASSERT_EQ(html.status, 200) << html.body;
    std::string markup = html.parsed()["translatedText"];
    for (const char* kept : {"<p>", "</p>", "<b>", "</b>", "&amp;", "casa"}) EXPECT_NE(markup.find(kept), std::string::npos) << markup;

    // A form-encoded body uses '+' for spaces and %XX for other bytes. source=auto makes the reply
    // carry a detectedLanguage object.
    HttpReply automatic = request(port(), "POST", "/translate", "q=Je+suis+tr%C3%A8s+content+de+vous+voir+aujourd%27hui%2C+mes+amis.&source=auto&target=es",
                                  {"Content-Type: application/x-www-form-urlencoded"});
    ASSERT_EQ(automatic.status, 200) << automatic.body;
    EXPECT_EQ(automatic.parsed()["detectedLanguage"]["language"], "fr");

    HttpReply french = request(port(), "GET", "/langdetect?text=" + percentEncoded("Je voudrais réserver une table pour deux personnes ce soir."));
    ASSERT_EQ(french.status, 200);
    json detected = french.parsed()["detectedLanguages"];
    ASSERT_FALSE(detected.empty()) << french.body;
    EXPECT_EQ(detected[0]["language"], "fr");
    // The top candidate must be French with a score of at least 0.99.
    EXPECT_GE(detected[0]["score"].get<double>(), 0.99);

    HttpReply detect = request(port(), "POST", "/detect", R"({"q":"Questa casa è molto bella e luminosa."})");
    ASSERT_EQ(detect.status, 200);
    EXPECT_EQ(detect.parsed()[0]["language"], "it");

    json languages = request(port(), "GET", "/languages").parsed();
    ASSERT_TRUE(languages.is_array());
    for (const json& language : languages) {
        // Only the English entry's target list is checked. Other entries just have to be part of
        // an array.
        if (language["code"] == "en") EXPECT_EQ(language["targets"], json::parse(R"(["ca","es","fr","it","pt"])"));
    }
    EXPECT_EQ(request(port(), "GET", "/health").status, 200);
}

// A batch goes through the engine in one pass, yet each text is translated
// on its own: no word crosses from one to the next, and the order holds.
TEST_F(Service, BatchTextsStaySeparate) {
    // The repeated "Big" must come back the same both times, and each single word is capitalized
    // on its own.
    HttpReply reply = translate(port(), {{"q", {"Big", "house", "The house is small.", "Big"}}, {"source", "en"}, {"target", "es"}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.parsed()["translatedText"], json::parse(R"(["Grande","Casa","La casa es pequeña.","Grande"])"));
    // Detected languages differ: each text goes with its own.
    HttpReply mixed = translate(port(), {{"q", {"Je suis très content de vous voir aujourd'hui, mes amis.", "The house is very small and old.",
                                                "La maison est très petite et vieille."}},
                                         {"source", "auto"}, {"target", "es"}});
    ASSERT_EQ(mixed.status, 200) << mixed.body;
    json body = mixed.parsed();
    EXPECT_EQ(body["detectedLanguage"][0]["language"], "fr");
    EXPECT_EQ(body["detectedLanguage"][1]["language"], "en");
    EXPECT_EQ(body["translatedText"][1], "La casa es muy pequeña y vieja.");
    // An offset of 3 means the third translation starts with a three-byte word and a space, as in
    // "La casa ...".
    EXPECT_EQ(body["translatedText"][2].get<std::string>().find("casa"), 3u) << body;
}

TEST_F(Service, HtmlBlocksKeepTheirOwnWords) {
    // In each pair the input is followed by the exact output expected. Paragraphs, cells, list
    // items, headings and line breaks each bound a text, so "Big" and "house" are translated
    // apart.
    const std::pair<const char*, const char*> cases[] = {
        {"<p>Big</p><p>house</p>", "<p>Grande</p><p>Casa</p>"},
        {"<table><tr><td>Big</td><td>house</td></tr></table>", "<table><tr><td>Grande</td><td>Casa</td></tr></table>"},
        {"<ul><li>Big</li><li>house</li></ul>", "<ul><li>Grande</li><li>Casa</li></ul>"},
        {"<h2>Big</h2>house", "<h2>Grande</h2>Casa"},
        {"Big<br>house", "Grande<br>Casa"},
    };
    for (const auto& [html, expected] : cases) {
        HttpReply reply = translate(port(), {{"q", html}, {"source", "en"}, {"target", "es"}, {"format", "html"}});
        ASSERT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(reply.parsed()["translatedText"], expected) << html;
    }
}

TEST_F(Service, AnswersErrorsAsJson) {
    struct Case {
        std::string method, target, body;
        int status;
    };
    // Covers truncated JSON, an empty q, an unknown target, a non-string in a q array, 1001
    // characters against the 1000-character limit (400), a 5000-character body against the
    // 4096-byte limit (413), a missing text parameter, an unknown path and a wrong method.
    const Case cases[] = {
        {"POST", "/translate", R"({"q":"a","source":"en",)", 400},
        {"POST", "/translate", R"({"q":"","source":"en","target":"es"})", 400},
        {"POST", "/translate", R"({"q":"a","source":"en","target":"zz"})", 400},
        {"POST", "/translate", R"({"q":["a",{}],"source":"en","target":"es"})", 400},
        {"POST", "/translate", json{{"q", std::string(1001, 'a')}, {"source", "en"}, {"target", "es"}}.dump(), 400},
        {"POST", "/translate", json{{"q", std::string(5000, 'a')}, {"source", "en"}, {"target", "es"}}.dump(), 413},
        {"GET", "/langdetect", "", 400},
        {"GET", "/nothing-here", "", 404},
        {"GET", "/translate", "", 405},
    };
    for (const Case& c : cases) {
        HttpReply reply = request(port(), c.method, c.target, c.body);
        EXPECT_EQ(reply.status, c.status) << c.target << " " << c.body.substr(0, 80);
        EXPECT_TRUE(reply.parsed().contains("error")) << reply.body.substr(0, 200);
    }
    // Requests the HTTP layer cannot parse get JSON too.
    std::string host = "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n";
    // These are sent without Connection: close, so each reply is read until the server closes or
    // sendRaw's timeout passes. The 70000-byte target and header exceed the request-line and
    // header limits.
    const std::pair<std::string, int> malformed[] = {
        {"GARBAGE\r\n\r\n", 400},
        {"GET /health HTTP/1.1\r\n" + host + "No colon here\r\n\r\n", 400},
        {"POST /detect HTTP/1.1\r\n" + host + "Content-Length: ten\r\n\r\n", 400},
        {"GET /health HTTP/2.0\r\n" + host + "\r\n", 505},
        {"GET /langdetect?text=" + std::string(70000, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 414},
        {"GET /health HTTP/1.1\r\n" + host + "X-Big: " + std::string(70000, 'b') + "\r\n\r\n", 431},
    };
    for (const auto& [raw, status] : malformed) {
        HttpReply reply = sendRaw(port(), raw);
        EXPECT_EQ(reply.status, status) << raw.substr(0, 60);
        EXPECT_TRUE(reply.parsed().contains("error")) << raw.substr(0, 60) << " -> " << reply.body;
    }
    // A body without a length is refused before it is read.
    HttpReply chunked = sendRaw(port(), "POST /translate HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                                            "\r\nTransfer-Encoding: chunked\r\nContent-Type: application/json\r\n\r\n"
                                            "2\r\n{}\r\n0\r\n\r\n");
    EXPECT_EQ(chunked.status, 411);
    // A huge declared body is refused without the server waiting for it.
    HttpReply huge = sendRaw(port(), "POST /translate HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                                         "\r\nContent-Length: 1000000000\r\nContent-Type: application/json\r\n\r\n{",
                             5s);
    EXPECT_EQ(huge.status, 413);
    // Confirms the shared service still answers after all the malformed input.
    EXPECT_EQ(request(port(), "GET", "/health").status, 200);
}

TEST_F(Service, RefusesForeignHostsAndOrigins) {
    std::string own = "127.0.0.1:" + std::to_string(port());
    // localhost with the right port is accepted as well as 127.0.0.1.
    EXPECT_EQ(request(port(), "GET", "/health", "", {}, "localhost:" + std::to_string(port())).status, 200);
    // A foreign name with the right port, the loopback address with a wrong port, and a name
    // without a port are all refused, and the refused replies carry no detection result.
    for (std::string host : {std::string("attacker.example:") + std::to_string(port()), std::string("127.0.0.1:1"),
                             std::string("attacker.example")}) {
        HttpReply reply = request(port(), "GET", "/langdetect?text=hello+there+my+friend", "", {}, host);
        EXPECT_EQ(reply.status, 403) << host;
        EXPECT_EQ(reply.body.find("detectedLanguages"), std::string::npos);
    }
    // HTTP/1.0 without a Host header must not be served normally.
    HttpReply noHost = sendRaw(port(), "GET /health HTTP/1.0\r\n\r\n");
    EXPECT_NE(noHost.status, 200);

    // A browser page, whatever its origin (a sandboxed frame's is "null"),
    // needs the suite's key; configured origins do not.
    std::string key = service->accessKey();
    // The key read from the settings store is 64 characters long, and the store file is readable
    // and writable by its owner only.
    ASSERT_EQ(key.size(), 64u);
    struct stat file{};
    ASSERT_EQ(::stat(service->settingsPath().c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    std::string body = R"({"q":"The house.","source":"en","target":"es"})";
    std::string keyed = json{{"q", "The house."}, {"source", "en"}, {"target", "es"}, {"api_key", key}}.dump();
    struct Case {
        const char* what;
        std::string origin;
        std::string body;
        std::vector<std::string> headers;
        int status;
    };
    // A "null" or foreign origin without a valid key gets 403. The right key in the X-Tralivo-Key
    // header or as api_key gets 200. So do the configured origin without a key and a request
    // sending no Origin.
    const std::vector<Case> cases = {
        {"a sandboxed frame", "null", body, {}, 403},
        {"a foreign page", "http://evil.example", body, {}, 403},
        {"a wrong key", "null", body, {"X-Tralivo-Key: " + std::string(64, 'a')}, 403},
        {"a wrong api_key", "null", json{{"q", "a"}, {"source", "en"}, {"target", "es"}, {"api_key", "x"}}.dump(), {}, 403},
        {"the key in a header", "null", body, {"X-Tralivo-Key: " + key}, 200},
        {"the key as api_key", "http://localhost:8000", keyed, {}, 200},
        {"a configured origin", "http://pages.example", body, {}, 200},
        {"no origin at all", "", body, {}, 200},
    };
    for (const Case& c : cases) {
        std::vector<std::string> headers = c.headers;
        if (!c.origin.empty()) headers.push_back("Origin: " + c.origin);
        HttpReply reply = request(port(), "POST", "/translate", c.body, headers);
        EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
        bool readable = reply.headers.find("Access-Control-Allow-Origin: " + c.origin) != std::string::npos;
        // With an empty origin the searched text is the bare header name, so for a request without
        // Origin this also checks that no Access-Control-Allow-Origin header is sent.
        EXPECT_EQ(readable, c.status == 200 && !c.origin.empty()) << c.what;
        if (c.status == 403) {
            EXPECT_EQ(reply.body.find("casa"), std::string::npos) << c.what;
        }
    }
    // For GET, the key can also travel as an api_key query parameter.
    EXPECT_EQ(request(port(), "GET", "/langdetect?text=hello+there+my+friend&api_key=" + key, "", {"Origin: null"}).status, 200);
    // Preflights are answered for any page: they carry no key and reveal nothing.
    HttpReply preflight = request(port(), "OPTIONS", "/translate", "", {"Origin: null", "Access-Control-Request-Method: POST",
                                                                        "Access-Control-Request-Headers: x-tralivo-key"});
    // The preflight gets 204 and lists the key header among the allowed request headers.
    EXPECT_EQ(preflight.status, 204);
    EXPECT_NE(preflight.headers.find("X-Tralivo-Key"), std::string::npos);
}

TEST_F(Service, ServesConcurrentTranslations) {
    const std::vector<std::string> sentences{"The house is small.", "The dog is big.", "I have a red car.",
                                             "We live in the city."};
    // Twelve requests in three rounds of the same four sentences, each on its own thread and
    // connection, all started before any reply is read.
    std::vector<std::future<HttpReply>> replies;
    for (int round = 0; round < 3; ++round) {
        for (const std::string& sentence : sentences) {
            replies.push_back(std::async(std::launch::async, [this, sentence] {
                return translate(port(), {{"q", sentence}, {"source", "en"}, {"target", "fr"}});
            }));
        }
    }
    std::vector<std::string> first;
    for (size_t i = 0; i < replies.size(); ++i) {
        HttpReply reply = replies[i].get();
        // At most 8 at once by default: the ninth onward may be told to retry.
        if (reply.status == 429) continue;
        ASSERT_EQ(reply.status, 200) << reply.body;
        std::string text = reply.parsed()["translatedText"];
        // first keeps the first round's four translations. Later replies are compared with first[i
        // % 4], so reply 5 must equal first[1], but only when all four first-round replies
        // succeeded.
        if (i < sentences.size()) first.push_back(text);
        else if (first.size() == sentences.size()) EXPECT_EQ(text, first[i % sentences.size()]);
    }
}

// A text too long for a request line is detected by POST.
TEST(ServiceRequests, LongTextsAreDetectedByPost) {
    // Starts its own process with default limits rather than the suite's 4096-byte body limit.
    ServiceProcess service({});
    std::string chinese;
    while (chinese.size() < 8000 * 3) chinese += "我们今天去公园散步，天气很好。";
    HttpReply byGet = request(service.port, "GET", "/langdetect?text=" + percentEncoded(chinese));
    EXPECT_EQ(byGet.status, 414);
    EXPECT_TRUE(byGet.parsed().contains("error")) << byGet.body;
    // The same text as a JSON body with a text field is within the default limits.
    HttpReply byPost = request(service.port, "POST", "/langdetect", json{{"text", chinese}}.dump());
    ASSERT_EQ(byPost.status, 200) << byPost.body;
    EXPECT_EQ(byPost.parsed()["detectedLanguages"][0]["language"], "zh");
}

// Clients that keep the connection alive and then hang up: every descriptor
// comes back, and the service goes on answering.
TEST(ServiceConnections, ClosingKeepAliveClientsLeaveNoDescriptorBehind) {
    ServiceProcess service({});
    // No Connection: close, so HTTP/1.1 keeps the connection open after each reply.
    std::string health = "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(service.port) + "\r\n\r\n";
    // One round first, so that whatever the service opens once is open.
    int warm = connectTo(service.port);
    sendAll(warm, health);
    ASSERT_EQ(readReply(warm).status, 200);
    // One request first, so that anything opened on first use is counted before the baseline. The
    // count while the warm-up connection is open must then drop once it closes.
    size_t withOne = service.openDescriptors();
    ::close(warm);
    ASSERT_TRUE(testing::spinUntil([&] { return service.openDescriptors() < withOne; }, 20)) << service.openDescriptors();
    size_t before = service.openDescriptors();

    // 10000 connections of two requests each. Any descriptor kept per closed connection would push
    // the count above the baseline taken before.
    for (int i = 0; i < 10000; ++i) {
        int fd = connectTo(service.port);
        ASSERT_GE(fd, 0);
        sendAll(fd, health);
        // Two requests on the connection, then the client goes.
        ASSERT_EQ(readReply(fd).status, 200) << i;
        sendAll(fd, health);
        ASSERT_EQ(readReply(fd).status, 200) << i;
        ::close(fd);
    }
    EXPECT_TRUE(testing::spinUntil([&] { return service.openDescriptors() <= before; }, 20))
        << service.openDescriptors() << " descriptors open, " << before << " before";
    EXPECT_EQ(request(service.port, "GET", "/health").status, 200);
}

// Returns the first NUL-terminated field of cmdline, which is argv[0], or an empty string when the
// process is gone.
std::string commandOf(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
    std::string command;
    std::getline(file, command, '\0');
    return command;
}

// Whichever stage of an idle pipeline dies, the next request is translated
// (by a fresh pipeline), neither answered empty nor left to time out.
TEST(ServiceRecovery, EveryStageKilledWhileIdleIsReplaced) {
    // With one pipeline per pair, the Spanish request always uses the same pipeline. The 5000 ms
    // timeout bounds how long a request can wait on a dead stage.
    ServiceProcess service({"--pipelines-per-pair", "1", "--timeout-ms", "5000"});
    json sentence{{"q", "The house is small."}, {"source", "en"}, {"target", "es"}};
    ASSERT_EQ(translate(service.port, sentence).status, 200);
    std::vector<pid_t> stages = service.descendants();
    std::sort(stages.begin(), stages.end());
    // The first translation started the pipeline. At least 8 processes must be running under the
    // service.
    ASSERT_GE(stages.size(), 8u);
    for (size_t i = 0; i < stages.size(); ++i) {
        // The list is read again each round because killed stages are replaced by new processes
        // with new pids. The count must match the first list, so every stage was replaced.
        std::vector<pid_t> current = service.descendants();
        std::sort(current.begin(), current.end());
        ASSERT_EQ(current.size(), stages.size());
        // The command is read before the kill so that failure messages can name the stage.
        std::string stage = commandOf(current[i]);
        ::kill(current[i], SIGKILL);
        HttpReply next = translate(service.port, sentence);
        EXPECT_EQ(next.status, 200) << "stage " << i << " " << stage << ": " << next.body;
        EXPECT_EQ(next.parsed()["translatedText"], "La casa es pequeña.") << "stage " << i << " " << stage;
    }
}

// Clients that send part of a request, or nothing, or keep a connection
// idle, are cut off after the configured times; others are served meanwhile.
TEST(ServiceConnections, SlowAndPartialClientsAreCutOff) {
    // All three timeouts are 400 ms, far below closedByServer's 20 s guard.
    ServiceProcess service({"--header-timeout-ms", "400", "--body-timeout-ms", "400", "--idle-timeout-ms", "400"});
    std::string host = "Host: 127.0.0.1:" + std::to_string(service.port) + "\r\n";
    struct Case {
        const char* what;
        std::string sent;
        int status;  // of the reply before the close, 0 for none
    };
    // The status is the reply expected before the close: 408 for stalled heads, none for a body
    // that stops short, 200 then a close for an idle kept-alive connection, and 411 for uploads
    // without a length.
    const std::vector<Case> cases = {
        {"nothing", "", 408},
        {"part of a request line", "GET /hea", 408},
        {"part of the headers", "GET /health HTTP/1.1\r\n" + host + "X-Slow: y", 408},
        {"a body that never comes", "POST /detect HTTP/1.1\r\n" + host + "Content-Type: application/json\r\nContent-Length: 20\r\n\r\n{\"q\"", 0},
        {"an idle kept-alive connection", "GET /health HTTP/1.1\r\n" + host + "\r\n", 200},
        {"an endless chunked upload", "POST /detect HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", 411},
        {"a POST without length", "POST /detect HTTP/1.1\r\n" + host + "Content-Type: application/json\r\n\r\n", 411},
    };
    // Every slow connection is opened and left partly sent before any is checked, so they all
    // stall at the same time.
    std::vector<int> sockets;
    for (const Case& c : cases) {
        int fd = connectTo(service.port);
        ASSERT_GE(fd, 0);
        sendAll(fd, c.sent);
        sockets.push_back(fd);
    }
    // The slow ones hold no one up.
    EXPECT_EQ(request(service.port, "GET", "/health").status, 200);
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string received;
        EXPECT_TRUE(closedByServer(sockets[i], &received)) << cases[i].what;
        // A reply is parsed only if the received bytes start with an HTTP/1.1 status line.
        // Otherwise the status counts as 0.
        int status = received.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(received.substr(9, 3)) : 0;
        EXPECT_EQ(status, cases[i].status) << cases[i].what << ": " << received;
        if (status >= 400) {
            EXPECT_NE(received.find("{\"error\":"), std::string::npos) << received;
        }
        ::close(sockets[i]);
    }
}

// A burst of connections waits in the listen queue instead of being refused,
// and one client cannot hold more than its share of connections.
TEST(ServiceConnections, BurstsQueueAndOneClientsConnectionsAreLimited) {
    // Allows at most 60 connections at once, so the 100 connections below split into 60 served and
    // 40 refused.
    ServiceProcess service({"--max-connections", "60"});
    // While the service is stopped nothing is accepted: the kernel queues.
    ::kill(service.pid(), SIGSTOP);
    std::vector<int> burst;
    for (int i = 0; i < 100; ++i) {
        // Non-blocking, so connect returns at once, with EINPROGRESS or success, while the service
        // is stopped.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(service.port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        burst.push_back(fd);
    }
    // On loopback the handshake completes at once for every queued connection.
    std::vector<pollfd> waiting;
    for (int fd : burst) waiting.push_back({fd, POLLOUT, 0});
    ::poll(waiting.data(), waiting.size(), 3000);
    size_t connected = 0;
    for (int fd : burst) {
        pollfd pfd{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        if (::poll(&pfd, 1, 0) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
            ++connected;
        }
    }
    EXPECT_EQ(connected, burst.size());
    ::kill(service.pid(), SIGCONT);
    std::string health = "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(service.port) + "\r\n\r\n";
    // Beyond 60 at once, a client is told so.
    int ok = 0, refused = 0;
    for (int fd : burst) {
        // Back to blocking, so sendAll does not stop on EAGAIN. readReply still waits through
        // poll.
        int flags = ::fcntl(fd, F_GETFL);
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        sendAll(fd, health);
        HttpReply reply = readReply(fd);
        if (reply.status == 200) ++ok;
        if (reply.status == 503) {
            ++refused;
            EXPECT_TRUE(reply.parsed().contains("error"));
        }
    }
    // Served connections stay open, since the burst is closed only after all replies are read, so
    // the limit stays reached while the remaining 40 are answered with 503.
    EXPECT_EQ(ok, 60);
    EXPECT_EQ(refused, 40);
    for (int fd : burst) ::close(fd);
    // Once they are gone, new ones are served again.
    EXPECT_TRUE(testing::spinUntil([&] { return request(service.port, "GET", "/health").status == 200; }, 20));
}

// Pipelines left idle are stopped, and the next request starts them again.
TEST(ServiceRecovery, IdlePipelinesAreRetiredAndRestarted) {
    // With pipelines retired after 300 ms idle, the service should have no child processes soon
    // after a request.
    ServiceProcess service({"--retire-idle-ms", "300"});
    json sentence{{"q", "The house is small."}, {"source", "en"}, {"target", "es"}};
    ASSERT_EQ(translate(service.port, sentence).status, 200);
    EXPECT_FALSE(service.descendants().empty());
    EXPECT_TRUE(testing::spinUntil([&] { return service.descendants().empty(); }, 20));
    HttpReply again = translate(service.port, sentence);
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.parsed()["translatedText"], "La casa es pequeña.");
}

// A fresh service, so that the first translation starts its pipeline: seeing
// the pipeline appear means the long request is being translated.
TEST(ServiceRecovery, SaturationAndAKilledPipelineThenSuccess) {
    // One translation at a time and a single pipeline. The text and body limits are raised so that
    // the roughly 300000-byte text is accepted.
    ServiceProcess service({"--max-concurrent", "1", "--pipelines-per-pair", "1", "--max-text-chars", "400000",
                            "--max-body-bytes", "2000000"});
    std::string longText;
    while (longText.size() < 300000) longText += "The old man walks slowly to the market every morning. ";
    // The lambda captures longText and service by reference. Both outlive it because get() is
    // called within this test.
    auto longReply = std::async(std::launch::async, [&] {
        return translate(service.port, {{"q", longText}, {"source", "en"}, {"target", "es"}});
    });
    std::vector<pid_t> stages;
    // The assignment in the lambda keeps the last list seen, so stages holds the processes found
    // when the wait ended.
    testing::waitFor([&] { return (stages = service.descendants()).size() >= 5; }, 10);
    ASSERT_GE(stages.size(), 5u) << "the pipeline did not start";

    HttpReply saturated = translate(service.port, {{"q", "The house."}, {"source", "en"}, {"target", "es"}});
    // With max-concurrent 1 and the long text in flight, a second translation is refused with 429.
    EXPECT_EQ(saturated.status, 429) << saturated.body;
    EXPECT_TRUE(saturated.parsed().contains("error"));
    // Other endpoints go on meanwhile.
    EXPECT_EQ(request(service.port, "GET", "/langdetect?text=The+house+is+small+and+green.").status, 200);

    // Kill one stage in the middle of the chain: the text goes through a
    // fresh pipeline, whole, or the request fails; never a part of it.
    ::kill(stages[stages.size() / 2], SIGKILL);
    HttpReply killed = longReply.get();
    if (killed.status == 200) {
        std::string text = killed.parsed()["translatedText"];
        size_t sentences = 0;
        // Counts "mañana" by restarting the search one byte past each match. A whole translation
        // must hold 300024 / 54 = 5556 of them.
        for (size_t at = text.find("mañana"); at != std::string::npos; at = text.find("mañana", at + 1)) ++sentences;
        EXPECT_EQ(sentences, longText.size() / std::string("The old man walks slowly to the market every morning. ").size());
    } else {
        EXPECT_EQ(killed.status, 500) << killed.body.substr(0, 200);
        EXPECT_TRUE(killed.parsed().contains("error"));
    }

    HttpReply after = translate(service.port, {{"q", "The house is small."}, {"source", "en"}, {"target", "es"}});
    EXPECT_EQ(after.status, 200);
    EXPECT_EQ(after.parsed()["translatedText"], "La casa es pequeña.");

    // SIGTERM must end the service with exit status 0, and its output must then carry the stopped
    // line.
    EXPECT_EQ(service.terminate(), 0);
    EXPECT_NE(service.readUntil("stopped").find("tralivo-service: stopped"), std::string::npos);
}


// Documents: uploaded as a multipart form, fetched by the address the reply
// gives.

struct Field {
    // A set fileName makes the part a file upload, with a filename and an octet-stream content
    // type.
    std::string name;
    std::string value;
    std::optional<std::string> fileName;
};

// Used in both the part delimiters and the Content-Type header, so the two always agree.
constexpr const char* kBoundary = "tralivo-5f3c9a";

// Each part is "--" plus the boundary, its headers, a blank line, the value and CRLF. For example,
// {"source", "en"} gives a part whose body is "en". The closing delimiter adds "--" after the
// boundary.
std::string multipartBody(const std::vector<Field>& fields) {
    std::string body;
    for (const Field& field : fields) {
        body += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + field.name + "\"";
        if (field.fileName) body += "; filename=\"" + *field.fileName + "\"\r\nContent-Type: application/octet-stream";
        body += "\r\n\r\n" + field.value + "\r\n";
    }
    return body + "--" + kBoundary + "--\r\n";
}

// headers is taken by value so that the multipart Content-Type can be appended without changing
// the caller's list.
HttpReply uploadBody(int port, const std::string& body, std::vector<std::string> headers = {}) {
    headers.push_back(std::string("Content-Type: multipart/form-data; boundary=") + kBoundary);
    return request(port, "POST", "/translate_file", body, headers);
}

HttpReply upload(int port, const std::string& fileName, const std::string& bytes, const std::string& source = "en",
                 std::vector<std::string> headers = {}, std::vector<Field> more = {}) {
    // The file comes first, then source and a target of Spanish, then any extra fields, such as an
    // api_key.
    std::vector<Field> fields{{"file", bytes, fileName}, {"source", source, {}}, {"target", "es", {}}};
    fields.insert(fields.end(), more.begin(), more.end());
    return uploadBody(port, multipartBody(fields), std::move(headers));
}

// The request target of a reply's translatedFileUrl, checked to be this
// service's own address with a random name.
std::string downloadTarget(int port, const HttpReply& reply) {
    std::string url = reply.parsed().value("translatedFileUrl", "");
    std::smatch match;
    std::regex form("http://127\\.0\\.0\\.1:" + std::to_string(port) + "(/download_file/[0-9a-f]{32})");
    EXPECT_TRUE(std::regex_match(url, match, form)) << reply.body;
    return match.size() > 1 ? match[1].str() : "/download_file/none";
}

std::string headerValue(const HttpReply& reply, const std::string& name) {
    std::smatch match;
    // Anchoring on the preceding CRLF skips the status line and matches the name only at the start
    // of a header line, ignoring case. The value runs to the next CR. Absent headers give an empty
    // string.
    if (std::regex_search(reply.headers, match, std::regex("\r\n" + name + ": ([^\r]*)", std::regex::icase))) return match[1];
    return {};
}

// A zip archive in memory, entries in order; "mimetype" is stored, as an
// OpenDocument file must have it.
std::string zipOf(const std::vector<std::pair<std::string, std::string>>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    // An empty growable buffer source. ZIP_TRUNCATE starts the archive with no entries.
    zip_source_t* memory = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = zip_open_from_source(memory, ZIP_TRUNCATE, &error);
    EXPECT_NE(archive, nullptr);
    // zip_close frees its source unless it is kept, and this extra reference lets the written
    // bytes be read back afterwards.
    zip_source_keep(memory);
    for (const auto& [name, content] : entries) {
        // The entry buffers point into the callers' strings without copying. They stay valid until
        // zip_close because entries is held for the whole call.
        zip_source_t* data = zip_source_buffer(archive, content.data(), content.size(), 0);
        zip_int64_t index = zip_file_add(archive, name.c_str(), data, ZIP_FL_ENC_UTF_8);
        // Entries are added in the given order, so mimetype comes first only when the caller lists
        // it first. It is stored uncompressed.
        if (name == "mimetype") zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    EXPECT_EQ(zip_close(archive), 0);
    std::string bytes;
    zip_source_open(memory);
    char buffer[4096];
    zip_int64_t n;
    while ((n = zip_source_read(memory, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
    zip_source_close(memory);
    zip_source_free(memory);
    zip_error_fini(&error);
    return bytes;
}

// The entries of a zip archive, in order.
std::vector<std::pair<std::string, std::string>> unzipped(const std::string& bytes) {
    std::vector<std::pair<std::string, std::string>> entries;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* memory = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    // ZIP_CHECKCONS adds consistency checks. On failure libzip leaves the source to the caller, so
    // it is freed here, and the test records a failure and gets an empty list.
    zip_t* archive = zip_open_from_source(memory, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    zip_error_fini(&error);
    if (!archive) {
        zip_source_free(memory);
        ADD_FAILURE() << "not a zip archive";
        return entries;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        std::string content;
        char buffer[4096];
        zip_int64_t n;
        while ((n = zip_fread(file, buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<size_t>(n));
        zip_fclose(file);
        entries.emplace_back(zip_get_name(archive, static_cast<zip_uint64_t>(i), 0), content);
    }
    // zip_discard closes without writing and releases the source along with the archive.
    zip_discard(archive);
    return entries;
}

// Returns the first entry with that name, or an empty string when there is none.
std::string entryOf(const std::vector<std::pair<std::string, std::string>>& entries, const std::string& name) {
    for (const auto& [entry, content] : entries) {
        if (entry == name) return content;
    }
    return {};
}

const std::string kOdtMimetype = "application/vnd.oasis.opendocument.text";

// A minimal OpenDocument text with mimetype first, then two paragraphs in content.xml and a
// manifest.
std::string odtFixture() {
    return zipOf({
        {"mimetype", kOdtMimetype},
        {"content.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
         "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.2\"><office:body>"
         "<office:text><text:p>The house is small.</text:p><text:p>I like dogs.</text:p></office:text>"
         "</office:body></office:document-content>\n"},
        {"META-INF/manifest.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<manifest:manifest "
         "xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" manifest:version=\"1.2\">"
         "<manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\"" + kOdtMimetype + "\"/>"
         "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
         "</manifest:manifest>\n"},
    });
}

// A minimal Word document. Its second paragraph is split into three runs with a bold middle one,
// and xml:space="preserve" keeps the spaces at the run edges.
std::string docxFixture() {
    return zipOf({
        {"[Content_Types].xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Override PartName=\"/word/document.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>"},
        {"_rels/.rels",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" "
         "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
         "Target=\"word/document.xml\"/></Relationships>"},
        {"word/document.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
         "<w:p><w:r><w:t>The house is small.</w:t></w:r></w:p>"
         "<w:p><w:r><w:t xml:space=\"preserve\">I like </w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>red</w:t></w:r>"
         "<w:r><w:t xml:space=\"preserve\"> dogs.</w:t></w:r></w:p></w:body></w:document>"},
    });
}

class Documents : public ::testing::Test {
protected:
    // One process for the suite, with a 65536-byte document limit and a 1000-character text limit.
    // No --allow-origin is given, so browser origins need the key here.
    static void SetUpTestSuite() { service = new ServiceProcess({"--max-document-bytes", "65536", "--max-text-chars", "1000"}); }
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
    }
    static ServiceProcess* service;
    int port() const { return service->port; }

    // Uploads, then fetches the address in the reply. The upload status is an EXPECT, so the
    // download is still tried and its own status shows any failure.
    HttpReply translated(const std::string& fileName, const std::string& bytes, const std::string& source = "en") {
        HttpReply reply = upload(port(), fileName, bytes, source);
        EXPECT_EQ(reply.status, 200) << fileName << ": " << reply.body;
        return request(port(), "GET", downloadTarget(port(), reply));
    }
};
ServiceProcess* Documents::service = nullptr;

TEST_F(Documents, EachKindComesBackTranslatedWithItsFormKept) {
    HttpReply text = translated("Notes.txt", "The house is small.\n\nI like dogs.\n");
    ASSERT_EQ(text.status, 200) << text.body;
    EXPECT_EQ(text.body, "La casa es pequeña.\n\nMe gustan los perros.\n");
    EXPECT_EQ(headerValue(text, "Content-Type"), "text/plain; charset=utf-8");
    // ".es" goes before the extension of the downloaded name.
    EXPECT_EQ(headerValue(text, "Content-Disposition"), "attachment; filename=\"Notes.es.txt\"");

    // Markup and entities kept; the language detected from the page's text.
    HttpReply html = translated("page.HTM",
                                "<!DOCTYPE html>\n<html><head><title>The house</title></head>"
                                "<body><p>The house is small.</p><p>Dogs &amp; cats.</p><p>Se&ntilde;or</p></body></html>\n",
                                "auto");
    ASSERT_EQ(html.status, 200) << html.body;
    EXPECT_EQ(html.body.rfind("<!DOCTYPE html>\n<html><head><title>La casa</title></head>"
                              "<body><p>La casa es pequeña.</p><p>",
                              0),
              0u)
        << html.body;
    EXPECT_NE(html.body.find("&amp;"), std::string::npos) << html.body;
    EXPECT_NE(html.body.find("perros"), std::string::npos) << html.body;
    EXPECT_NE(html.body.find("<p>Señor</p></body></html>\n"), std::string::npos) << html.body;
    EXPECT_EQ(headerValue(html, "Content-Type"), "text/html; charset=utf-8");
    // The extension comes back in lowercase: "page.HTM" becomes "page.es.htm".
    EXPECT_EQ(headerValue(html, "Content-Disposition"), "attachment; filename=\"page.es.htm\"");

    // The archive keeps its entries, in order, "mimetype" first and stored.
    HttpReply odt = translated("Letter.odt", odtFixture());
    ASSERT_EQ(odt.status, 200) << odt.body;
    EXPECT_EQ(headerValue(odt, "Content-Type"), kOdtMimetype);
    EXPECT_EQ(headerValue(odt, "Content-Disposition"), "attachment; filename=\"Letter.es.odt\"");
    auto odtEntries = unzipped(odt.body);
    ASSERT_EQ(odtEntries.size(), 3u);
    EXPECT_EQ(odtEntries[0].first, "mimetype");
    // A zip local file header is 30 bytes. The first entry, stored and named "mimetype" (8 bytes),
    // must have its name and then its raw content right after that header.
    EXPECT_EQ(odt.body.substr(30, 8 + kOdtMimetype.size()), "mimetype" + kOdtMimetype);
    std::string content = entryOf(odtEntries, "content.xml");
    EXPECT_EQ(content.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content", 0), 0u) << content;
    EXPECT_NE(content.find("<text:p>La casa es pequeña.</text:p><text:p>Me gustan los perros.</text:p>"), std::string::npos)
        << content;
    // Entries without text must come back byte for byte the same as in the fixture.
    EXPECT_EQ(entryOf(odtEntries, "META-INF/manifest.xml"), entryOf(unzipped(odtFixture()), "META-INF/manifest.xml"));

    HttpReply docx = translated("Brief.docx", docxFixture());
    ASSERT_EQ(docx.status, 200) << docx.body;
    EXPECT_EQ(headerValue(docx, "Content-Type"),
              "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
    EXPECT_EQ(headerValue(docx, "Content-Disposition"), "attachment; filename=\"Brief.es.docx\"");
    auto docxEntries = unzipped(docx.body);
    ASSERT_EQ(docxEntries.size(), 3u);
    std::string document = entryOf(docxEntries, "word/document.xml");
    EXPECT_NE(document.find("<w:t>La casa es pequeña.</w:t>"), std::string::npos) << document;
    EXPECT_NE(document.find("perros"), std::string::npos) << document;
    EXPECT_NE(document.find("<w:rPr><w:b/></w:rPr>"), std::string::npos) << document;
    EXPECT_EQ(entryOf(docxEntries, "_rels/.rels"), entryOf(unzipped(docxFixture()), "_rels/.rels"));
}

TEST_F(Documents, RefusesWhatItCannotTranslateAsJson) {
    struct Case {
        const char* what;
        HttpReply reply;
        int status;
    };
    // good ends with the closing delimiter "--" + boundary + "--\r\n". Cutting 4 characters leaves
    // the boundary without its closing dashes.
    std::string good = multipartBody({{"file", "The house.", "a.txt"}, {"source", "en", {}}, {"target", "es", {}}});
    // Every request runs while the array is built, in order, against the shared service. The loop
    // below only checks the results.
    const Case cases[] = {
        {"a kind not translated", upload(port(), "slides.pdf", "%PDF-1.4"), 415},
        {"no extension", upload(port(), "README", "The house."), 415},
        {"no closing boundary", uploadBody(port(), good.substr(0, good.size() - 4)), 400},
        {"no boundary", request(port(), "POST", "/translate_file", good, {"Content-Type: multipart/form-data"}), 400},
        {"a form, not multipart", request(port(), "POST", "/translate_file", "source=en&target=es",
                                          {"Content-Type: application/x-www-form-urlencoded"}), 400},
        {"no file", uploadBody(port(), multipartBody({{"source", "en", {}}, {"target", "es", {}}})), 400},
        {"no target", uploadBody(port(), multipartBody({{"file", "The house.", "a.txt"}, {"source", "en", {}}})), 400},
        {"an uninstalled language", upload(port(), "a.txt", "The house.", "xx"), 400},
        {"text not UTF-8", upload(port(), "a.txt", "The house\xe9."), 400},
        {"a .docx that is no zip", upload(port(), "a.docx", "The house."), 400},
        {"an .odt without text", upload(port(), "a.odt", zipOf({{"mimetype", kOdtMimetype}})), 400},
        {"over the character limit", upload(port(), "a.txt", std::string(1001, 'a')), 400},
        {"over the size limit", upload(port(), "a.txt", std::string(70000, 'a')), 413},
        {"GET of the upload", request(port(), "GET", "/translate_file"), 405},
        {"an unknown name", request(port(), "GET", "/download_file/0123456789abcdef0123456789abcdef"), 404},
        {"a path for a name", request(port(), "GET", "/download_file/%2Fetc%2Fpasswd"), 404},
        {"an escaped path out of the folder", request(port(), "GET", "/download_file/..%2F..%2Fruntime"), 400},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.reply.status, c.status) << c.what << ": " << c.reply.body;
        EXPECT_TRUE(c.reply.parsed().contains("error")) << c.what << ": " << c.reply.body;
    }
}

TEST_F(Documents, BrowserPagesNeedTheKeyToUploadAndDownload) {
    const std::string key = service->accessKey();
    ASSERT_FALSE(key.empty());
    const std::string origin = "Origin: http://pages.example";
    // Without a key, or with a wrong key in the header or as a form field, an upload from a
    // browser origin is refused.
    EXPECT_EQ(upload(port(), "a.txt", "The house.", "en", {origin}).status, 403);
    EXPECT_EQ(upload(port(), "a.txt", "The house.", "en", {origin, "X-Tralivo-Key: wrong"}).status, 403);
    EXPECT_EQ(upload(port(), "a.txt", "The house.", "en", {origin}, {{"api_key", "wrong", {}}}).status, 403);
    HttpReply keyed = upload(port(), "a.txt", "The house.", "en", {origin}, {{"api_key", key, {}}});
    ASSERT_EQ(keyed.status, 200) << keyed.body;
    // A keyed upload from the page gets a reply the page may read.
    EXPECT_EQ(headerValue(keyed, "Access-Control-Allow-Origin"), "http://pages.example");
    std::string target = downloadTarget(port(), keyed);

    // Downloads from the page also need the key.
    EXPECT_EQ(request(port(), "GET", target, "", {origin}).status, 403);
    EXPECT_EQ(request(port(), "GET", target, "", {origin, "Authorization: wrong"}).status, 403);
    // The key alone is the Authorization header's value.
    HttpReply authorized = request(port(), "GET", target, "", {origin, "Authorization: " + key});
    EXPECT_EQ(authorized.status, 200);
    EXPECT_EQ(authorized.body, "La casa.");
    // Exposing Content-Disposition lets the page read the suggested file name.
    EXPECT_EQ(headerValue(authorized, "Access-Control-Expose-Headers"), "Content-Disposition");
    // The X-Tralivo-Key header works for downloads as well as the Authorization header.
    EXPECT_EQ(request(port(), "GET", target, "", {origin, "X-Tralivo-Key: " + key}).status, 200);
    // Native clients send no Origin, and need no key.
    EXPECT_EQ(request(port(), "GET", target).status, 200);
}

TEST(DocumentExpiry, TranslatedDocumentsExpireAndLeaveWithTheService) {
    // Documents expire 300 ms after translation in this process.
    ServiceProcess service({"--document-expiry-ms", "300"});
    HttpReply reply = upload(service.port, "a.txt", "The house.");
    ASSERT_EQ(reply.status, 200) << reply.body;
    std::string target = downloadTarget(service.port, reply);
    // The file on disk is named after the last path segment of the download address, inside the
    // service's documents folder.
    std::string file = service.documentsFolder() + target.substr(target.rfind('/'));
    struct stat folderStatus {};
    ASSERT_EQ(::stat(service.documentsFolder().c_str(), &folderStatus), 0);
    // The folder is accessible to its owner only.
    EXPECT_EQ(folderStatus.st_mode & 0777, 0700u);
    EXPECT_TRUE(std::filesystem::exists(file));
    // Gone from the table and from the disk once expired.
    EXPECT_TRUE(testing::waitFor([&] { return request(service.port, "GET", target).status == 404; }));
    EXPECT_TRUE(testing::waitFor([&] { return !std::filesystem::exists(file); }));

    HttpReply another = upload(service.port, "b.txt", "The dog.");
    ASSERT_EQ(another.status, 200);
    // After a clean shutdown the whole documents folder is gone, including the second, unexpired
    // document.
    EXPECT_EQ(service.terminate(), 0);
    EXPECT_FALSE(std::filesystem::exists(service.documentsFolder()));
}

}  // namespace
}  // namespace tralivo
