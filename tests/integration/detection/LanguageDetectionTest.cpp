/*
 * Drives LanguageDetectionService over a real SoupHttpClient: against the suite's own service
 * program started as a child process, against a loopback socket that accepts but never replies,
 * against a port with no listener, and with a client destroyed mid-request. The fixture's detect
 * builds a service for each call with a fixed base URL and spins the default main context until
 * the answer callback has run. If no answer comes, it marks the test failed and returns an empty
 * optional.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <regex>

#include "Tralivo_Quick_Search/LanguageDetectionService.h"
#include "platform/linux/http/SoupHttpClient.h"
#include "tests/integration/ChildProcess.h"
#include "tests/integration/Waiting.h"

namespace tralivo {
namespace {

using Answer = Result<std::vector<DetectedLanguage>>;

// A loopback socket that accepts connections (the kernel does, from its
// backlog) and never answers.
class SilentServer {
public:
    // Binding to port 0 lets the kernel choose a free port, read back with getsockname; with a
    // backlog of 8 the kernel completes connections that nobody accepts, so a client connects and
    // then waits forever.
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 8);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    // Once closed, the port has no listener; NoServerIsAnError relies on this to get a port where
    // connecting fails.
    ~SilentServer() { ::close(fd_); }
    int port = 0;

private:
    int fd_ = -1;
};

class LanguageDetectionTest : public ::testing::Test {
protected:
    std::optional<Answer> detect(const std::string& base, const std::string& text) {
        // The base URL is captured by value, and the lambda hands it to the service each time it
        // asks for one.
        LanguageDetectionService service(http, [base] { return base; });
        std::optional<Answer> answer;
        service.detect(text, [&](Answer a) { answer = std::move(a); });
        EXPECT_TRUE(testing::spinUntil([&] { return answer.has_value(); }));
        return answer;
    }

    native::SoupHttpClient http;
};

TEST_F(LanguageDetectionTest, TheSuitesServiceNamesTheLanguage) {
    // The program is given port 0 and announces the port it actually listens on, which
    // announcedPort reads from its output.
    testing::ChildProcess service({TRALIVO_SERVICE_PROGRAM, "--port", "0"});
    ASSERT_TRUE(service.started());
    int port = testing::announcedPort(service);
    ASSERT_GT(port, 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    // Longer than the 100 characters sent; the rest would not change the answer.
    auto answer = detect(base, "Bonjour tout le monde, les rivières tranquilles portent des pierres anciennes vers "
                               "la mer, et nous marchons le long de leurs rives chaque matin.");
    ASSERT_TRUE(answer && answer->ok()) << (answer && !answer->ok() ? answer->error().message : "");
    ASSERT_FALSE((*answer)->empty());
    EXPECT_EQ((*answer)->front().language, "fr");
    EXPECT_GE((*answer)->front().score, 0.99);

    // Characters that would end the parameter or read as blanks arrive as text.
    answer = detect(base, "Quiet rivers & ancient stones + the sea = a long way #home?");
    ASSERT_TRUE(answer && answer->ok());
    ASSERT_FALSE((*answer)->empty());
    EXPECT_EQ((*answer)->front().language, "en");
}

TEST_F(LanguageDetectionTest, AServerThatNeverAnswersFailsAfterOneSecond) {
    SilentServer silent;
    auto started = std::chrono::steady_clock::now();
    auto answer = detect("http://127.0.0.1:" + std::to_string(silent.port), "Quiet rivers carry ancient stones");
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(answer);
    ASSERT_FALSE(answer->ok());
    // Only the time-out message passes here, so a connection error cannot stand in for the
    // time-out, and an elapsed time of at least 0.99 s shows the request was not abandoned early.
    EXPECT_EQ(answer->error().message, kHttpTimeoutDescription);
    EXPECT_GE(elapsed, 0.99);
}

TEST_F(LanguageDetectionTest, NoServerIsAnError) {
    int port;
    {
        // The server is destroyed at the end of this block, leaving a port that was free a moment
        // ago and now has nothing listening.
        SilentServer closed;
        port = closed.port;
    }
    auto answer = detect("http://127.0.0.1:" + std::to_string(port), "Quiet rivers carry ancient stones");
    ASSERT_TRUE(answer);
    ASSERT_FALSE(answer->ok());
    // Connecting to a closed loopback port fails at once, so the error must differ from the
    // time-out one.
    EXPECT_NE(answer->error().message, kHttpTimeoutDescription);
}

TEST_F(LanguageDetectionTest, AClientDestroyedMidRequestCallsNothing) {
    SilentServer silent;
    bool called = false;
    {
        native::SoupHttpClient client;
        HttpRequest request;
        request.url = "http://127.0.0.1:" + std::to_string(silent.port) + "/langdetect?text=x";
        // 0.2 s is shorter than the 0.5 s spent waiting below, so a surviving request would have
        // timed out and called back within the wait.
        request.timeout = seconds(0.2);
        client.send(request, [&](Result<HttpResponse>) { called = true; });
        // One non-blocking iteration lets the client start the request before the client is
        // destroyed at the closing brace.
        g_main_context_iteration(nullptr, FALSE);
    }
    // Longer than the time-out would have been.
    bool late = testing::spinUntil([&] { return called; }, 0.5);
    EXPECT_FALSE(late);
}

}  // namespace
}  // namespace tralivo
