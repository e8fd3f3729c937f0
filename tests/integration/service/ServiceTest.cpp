#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/integration/Waiting.h"

extern char** environ;

namespace tralivo {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

struct HttpReply {
    int status = 0;
    std::string headers;
    std::string body;
    json parsed() const { return json::parse(body, nullptr, false); }
};

// A real tralivo-service on a free loopback port, stopped with SIGTERM.
class ServiceProcess {
public:
    explicit ServiceProcess(std::vector<std::string> flags) {
        int out[2];
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<std::string> args{TRALIVO_SERVICE_PROGRAM, "--port", "0"};
        args.insert(args.end(), flags.begin(), flags.end());
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, TRALIVO_SERVICE_PROGRAM, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        output_ = out[0];
        std::smatch match;
        std::string line = readUntil("listening on");
        std::regex portPattern("127\\.0\\.0\\.1:([0-9]+)");
        if (std::regex_search(line, match, portPattern)) port = std::stoi(match[1]);
        EXPECT_GT(port, 0) << line;
    }

    ~ServiceProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(output_);
    }

    // Output up to and including the first line containing text (5 s at most).
    std::string readUntil(const std::string& text) {
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (output.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd fd{output_, POLLIN, 0};
            if (::poll(&fd, 1, 100) <= 0) continue;
            char buffer[4096];
            ssize_t n = ::read(output_, buffer, sizeof buffer);
            if (n <= 0) break;
            output.append(buffer, static_cast<size_t>(n));
        }
        return output;
    }

    // Exit status after SIGTERM, or -1 when it did not end within 5 s.
    int terminate() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        if (!testing::waitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 5)) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Every process started under the service (its pipelines and their stages).
    std::vector<pid_t> descendants() const {
        std::vector<pid_t> found;
        std::vector<pid_t> frontier{pid_};
        while (!frontier.empty()) {
            pid_t parent = frontier.back();
            frontier.pop_back();
            std::error_code error;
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

    int port = 0;
    std::string output;

private:
    pid_t pid_ = -1;
    int output_ = -1;
};

// One request on a fresh connection, the raw way, so that tests control every
// header. Returns status 0 when the server did not answer.
HttpReply sendRaw(int port, const std::string& request, std::chrono::seconds timeout = 20s) {
    HttpReply reply;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return reply;
    }
    // The server may answer and close before reading all of an oversized body.
    size_t sent = 0;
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
    if (raw.rfind("HTTP/1.1 ", 0) != 0 || split == std::string::npos) return reply;
    reply.status = std::stoi(raw.substr(9, 3));
    reply.headers = raw.substr(0, split);
    reply.body = raw.substr(split + 4);
    return reply;
}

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
        typed = typed || header.rfind("Content-Type", 0) == 0;
    }
    if (!body.empty() && !typed) text += "Content-Type: application/json\r\n";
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
    EXPECT_EQ(body["pivotLanguages"], json::parse(R"(["es"])"));
    std::string text = body["translatedText"];
    EXPECT_EQ(text.rfind("La casa è piccola.\n", 0), 0u) << text;
    EXPECT_NE(text.find("zorblax"), std::string::npos) << text;
    EXPECT_EQ(text.find_first_of("*#@"), std::string::npos) << text;

    HttpReply html = translate(port(), {{"q", "<p>The house is <b>small</b> &amp; old.</p>"}, {"source", "en"}, {"target", "es"}, {"format", "html"}});
    ASSERT_EQ(html.status, 200) << html.body;
    std::string markup = html.parsed()["translatedText"];
    for (const char* kept : {"<p>", "</p>", "<b>", "</b>", "&amp;", "casa"}) EXPECT_NE(markup.find(kept), std::string::npos) << markup;

    HttpReply automatic = request(port(), "POST", "/translate", "q=Je+suis+tr%C3%A8s+content+de+vous+voir+aujourd%27hui%2C+mes+amis.&source=auto&target=es",
                                  {"Content-Type: application/x-www-form-urlencoded"});
    ASSERT_EQ(automatic.status, 200) << automatic.body;
    EXPECT_EQ(automatic.parsed()["detectedLanguage"]["language"], "fr");

    HttpReply french = request(port(), "GET", "/langdetect?text=" + percentEncoded("Je voudrais réserver une table pour deux personnes ce soir."));
    ASSERT_EQ(french.status, 200);
    json detected = french.parsed()["detectedLanguages"];
    ASSERT_FALSE(detected.empty()) << french.body;
    EXPECT_EQ(detected[0]["language"], "fr");
    EXPECT_GE(detected[0]["score"].get<double>(), 0.99);

    HttpReply detect = request(port(), "POST", "/detect", R"({"q":"Questa casa è molto bella e luminosa."})");
    ASSERT_EQ(detect.status, 200);
    EXPECT_EQ(detect.parsed()[0]["language"], "it");

    json languages = request(port(), "GET", "/languages").parsed();
    ASSERT_TRUE(languages.is_array());
    for (const json& language : languages) {
        if (language["code"] == "en") EXPECT_EQ(language["targets"], json::parse(R"(["ca","es","fr","it","pt"])"));
    }
    EXPECT_EQ(request(port(), "GET", "/health").status, 200);
}

TEST_F(Service, AnswersErrorsAsJson) {
    struct Case {
        std::string method, target, body;
        int status;
    };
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
    EXPECT_EQ(request(port(), "GET", "/health").status, 200);
}

TEST_F(Service, RefusesForeignHostsAndOrigins) {
    std::string own = "127.0.0.1:" + std::to_string(port());
    EXPECT_EQ(request(port(), "GET", "/health", "", {}, "localhost:" + std::to_string(port())).status, 200);
    for (std::string host : {std::string("attacker.example:") + std::to_string(port()), std::string("127.0.0.1:1"),
                             std::string("attacker.example")}) {
        HttpReply reply = request(port(), "GET", "/langdetect?text=hello+there+my+friend", "", {}, host);
        EXPECT_EQ(reply.status, 403) << host;
        EXPECT_EQ(reply.body.find("detectedLanguages"), std::string::npos);
    }
    HttpReply noHost = sendRaw(port(), "GET /health HTTP/1.0\r\n\r\n");
    EXPECT_NE(noHost.status, 200);

    // Local pages (origin "null") and configured origins may call; others not.
    HttpReply local = request(port(), "GET", "/health", "", {"Origin: null"});
    EXPECT_EQ(local.status, 200);
    EXPECT_NE(local.headers.find("Access-Control-Allow-Origin: null"), std::string::npos);
    HttpReply configured = request(port(), "OPTIONS", "/translate", "", {"Origin: http://pages.example",
                                                                          "Access-Control-Request-Method: POST"});
    EXPECT_EQ(configured.status, 204);
    EXPECT_NE(configured.headers.find("Access-Control-Allow-Origin: http://pages.example"), std::string::npos);
    HttpReply foreign = request(port(), "POST", "/translate", R"({"q":"a","source":"en","target":"es"})", {"Origin: http://evil.example"});
    EXPECT_EQ(foreign.status, 403);
    EXPECT_EQ(foreign.headers.find("Access-Control-Allow-Origin"), std::string::npos);
}

TEST_F(Service, ServesConcurrentTranslations) {
    const std::vector<std::string> sentences{"The house is small.", "The dog is big.", "I have a red car.",
                                             "We live in the city."};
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
        if (i < sentences.size()) first.push_back(text);
        else if (first.size() == sentences.size()) EXPECT_EQ(text, first[i % sentences.size()]);
    }
}

// A fresh service, so that the first translation starts its pipeline: seeing
// the pipeline appear means the long request is being translated.
TEST(ServiceRecovery, SaturationAndAKilledPipelineThenSuccess) {
    ServiceProcess service({"--max-concurrent", "1", "--pipelines-per-pair", "1", "--max-text-chars", "400000",
                            "--max-body-bytes", "2000000"});
    std::string longText;
    while (longText.size() < 300000) longText += "The old man walks slowly to the market every morning. ";
    auto longReply = std::async(std::launch::async, [&] {
        return translate(service.port, {{"q", longText}, {"source", "en"}, {"target", "es"}});
    });
    std::vector<pid_t> stages;
    testing::waitFor([&] { return (stages = service.descendants()).size() >= 5; }, 10);
    ASSERT_GE(stages.size(), 5u) << "the pipeline did not start";

    HttpReply saturated = translate(service.port, {{"q", "The house."}, {"source", "en"}, {"target", "es"}});
    EXPECT_EQ(saturated.status, 429) << saturated.body;
    EXPECT_TRUE(saturated.parsed().contains("error"));
    // Other endpoints go on meanwhile.
    EXPECT_EQ(request(service.port, "GET", "/langdetect?text=The+house+is+small+and+green.").status, 200);

    // Kill one stage in the middle of the chain.
    ::kill(stages[stages.size() / 2], SIGKILL);
    HttpReply failed = longReply.get();
    EXPECT_EQ(failed.status, 500) << failed.body.substr(0, 200);
    EXPECT_TRUE(failed.parsed().contains("error"));

    HttpReply after = translate(service.port, {{"q", "The house is small."}, {"source", "en"}, {"target", "es"}});
    EXPECT_EQ(after.status, 200);
    EXPECT_EQ(after.parsed()["translatedText"], "La casa es pequeña.");

    EXPECT_EQ(service.terminate(), 0);
    EXPECT_NE(service.readUntil("stopped").find("tralivo-service: stopped"), std::string::npos);
}

}  // namespace
}  // namespace tralivo
