// Side by side on one machine: tralivo-service against Apertium's own HTTP
// server (apertium-apy), same sentences, same pair (English to Spanish), and
// both against the bare Apertium pipeline the service runs.
//
//   bench_service_vs_apy [path/to/tralivo-service] [rounds] [runs]
//
// Each run measures, in turn, the bare pipeline, then each server at
// concurrency 1 and 4 (sentences per second, latency p50 and p95), and the
// /langdetect latency of tralivo-service. The figures printed are the median
// of the runs, with the lowest and highest in brackets. The client is plain
// sockets in this process: it builds each request once, up front.
//
// Both servers are started on free loopback ports and stopped at the end;
// every request goes to 127.0.0.1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

// posix_spawnp and posix_spawn below pass this environment on, so both servers and the bare
// pipeline inherit PATH and the rest of this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Every client cycles through these 16 sentences. measure starts client t at index 5t modulo 16,
// so with four clients they begin at 0, 5, 10 and 15 instead of all sending the same sentence
// together.
const std::vector<std::string> kSentences{
    "The house is small.",
    "My brother works in a big hospital in the city.",
    "We are going to the beach tomorrow if the weather is good.",
    "She reads a book every week.",
    "The children play in the park after school.",
    "I would like a cup of coffee, please.",
    "This road is closed because of the snow.",
    "They bought a new car last year.",
    "The meeting starts at nine in the morning.",
    "Can you tell me where the station is?",
    "Our teacher explained the lesson very clearly.",
    "The restaurant near the river serves fresh fish.",
    "He forgot his keys at the office again.",
    "Many people visit the museum on Sundays.",
    "The price of bread has gone up this month.",
    "Please close the window when you leave.",
};

// The zero-initialised address asks for port 0, so bind lets the kernel pick a free loopback port;
// getsockname reads it back. The socket is closed before returning, and the server binds that
// number later.
int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // getsockname gives the port in network byte order; ntohs turns it into the plain number
    // passed on the command line.
    return ntohs(address.sin_port);
}

// Form encoding for apertium-apy: letters and digits pass through, a space becomes '+', and any
// other byte, including each byte of a multi-byte UTF-8 character, becomes %XX in capitals. For
// example "Hi, you?" becomes "Hi%2C+you%3F".
std::string formEncoded(const std::string& text) {
    std::string out;
    // Room for '%', two hex digits and the terminating NUL.
    char hex[4];
    for (unsigned char c : text) {
        if (std::isalnum(c)) out.push_back(static_cast<char>(c));
        else if (c == ' ') out.push_back('+');
        else {
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// One keep-alive HTTP/1.1 connection.
class Connection {
public:
    // The constructor connects at once. If the connect fails, the descriptor stays unconnected, so
    // the first send fails and reports 0 rather than throwing.
    explicit Connection(int port) : port_(port) { connect(); }
    ~Connection() { ::close(fd_); }

    // Status code of the reply, 0 on a transport failure.
    int send(const std::string& method, const std::string& target, const std::string& contentType, const std::string& body,
             std::string* replyBody = nullptr) {
        // The request is built by hand. The Host header carries the port, Content-Type is added
        // only when one is given, and Content-Length only for POST, so the GET to /langdetect is
        // just the request line, Host, Content-Type and a blank line.
        std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n";
        if (!contentType.empty()) request += "Content-Type: " + contentType + "\r\n";
        if (method == "POST") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        request += "\r\n" + body;
        // MSG_NOSIGNAL stops a closed peer from raising SIGPIPE. A short or failed write counts as
        // a transport failure and returns 0.
        if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return 0;
        std::string raw;
        size_t headerEnd;
        char buffer[16384];
        // Reads until the blank line that ends the headers; raw may already hold the start of the
        // body when this loop exits.
        while ((headerEnd = raw.find("\r\n\r\n")) == std::string::npos) {
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return 0;
            raw.append(buffer, static_cast<size_t>(n));
        }
        std::string headers = raw.substr(0, headerEnd);
        // Headers are lowercased so the lookup matches whatever case the server uses. The offset
        // 15 is the length of "content-length:", and stoul skips the space after it.
        std::transform(headers.begin(), headers.end(), headers.begin(), [](unsigned char c) { return std::tolower(c); });
        size_t lengthAt = headers.find("content-length:");
        size_t length = lengthAt == std::string::npos ? 0 : std::stoul(headers.substr(lengthAt + 15));
        // Keeps reading until the whole body, which starts 4 bytes after headerEnd, has arrived. A
        // reply without Content-Length is taken to have an empty body.
        while (raw.size() < headerEnd + 4 + length) {
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return 0;
            raw.append(buffer, static_cast<size_t>(n));
        }
        if (replyBody) *replyBody = raw.substr(headerEnd + 4, length);
        // In a status line such as "HTTP/1.1 200 OK", characters 9 to 11 are the code.
        return std::stoi(raw.substr(9, 3));
    }

private:
    void connect() {
        // SOCK_CLOEXEC keeps the socket out of processes spawned later. TCP_NODELAY turns off
        // Nagle's algorithm, so each small request goes out at once instead of waiting for earlier
        // data to be acknowledged.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    // Kept for the Host header of every request.
    int port_;
    int fd_ = -1;
};

// name prefixes this server's entries in the figures map, pid is what main stops at the end, and
// the remaining fields together form one translation request.
struct Server {
    std::string name;
    int port;
    pid_t pid;
    // Builds one translation request for a sentence.
    std::string method, target, contentType;
    std::string (*body)(const std::string&);
};

// args is taken by value so data() yields the writable char* that argv needs. posix_spawnp looks
// up a bare name such as apertium-apy on PATH. Both servers' output goes to /dev/null so it cannot
// mix with the printed figures. The result is -1 when the spawn fails.
pid_t spawn(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Only status 200 counts as a translation; the reply body is not read out.
bool translateOnce(Connection& connection, const Server& server, const std::string& sentence) {
    return connection.send(server.method, server.target, server.contentType, server.body(sentence)) == 200;
}

// Retries every 200 ms for up to 60 s with a new connection each time: before the server listens,
// the connect fails and send returns 0. Success needs a complete translation, not merely an
// accepted connection. The inner block closes each connection before sleeping.
bool waitUntilTranslating(const Server& server) {
    auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
        {
            Connection connection(server.port);
            if (translateOnce(connection, server, "Warm up.")) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

// Results of one measure call: throughput, latency percentiles in milliseconds, and the count of
// requests that did not return 200.
struct Figures {
    double sentencesPerSecond = 0;
    double p50Ms = 0;
    double p95Ms = 0;
    size_t failures = 0;
};

// Nearest-rank percentile on a sorted copy, with the index rounded as round(p·(n−1)). With 320
// values and p = 0.95, 0.95·319 + 0.5 = 303.55, giving index 303. An empty input gives 0.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

// Each client thread has its own connection and its own latency vector, so only the failure count
// is shared, and that through an atomic. Throughput is all requests, failed ones included, over
// the wall time from before the first thread starts to after the last join; concurrency 4 with 20
// rounds makes 1280 requests.
Figures measure(const Server& server, int concurrency, int rounds) {
    std::vector<std::vector<double>> latencies(static_cast<size_t>(concurrency));
    std::atomic<size_t> failures{0};
    auto started = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < concurrency; ++t) {
        // t is captured by value because the loop variable changes while the threads run.
        threads.emplace_back([&, t] {
            Connection connection(server.port);
            for (int round = 0; round < rounds; ++round) {
                for (size_t i = 0; i < kSentences.size(); ++i) {
                    const std::string& sentence = kSentences[(i + static_cast<size_t>(t) * 5) % kSentences.size()];
                    auto before = Clock::now();
                    if (!translateOnce(connection, server, sentence)) ++failures;
                    latencies[static_cast<size_t>(t)].push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - before).count());
                }
            }
        });
    }
    // All threads must finish before the elapsed time is taken and their latency vectors are read.
    for (std::thread& thread : threads) thread.join();
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::vector<double> all;
    for (auto& list : latencies) all.insert(all.end(), list.begin(), list.end());
    return {static_cast<double>(all.size()) / seconds, percentile(all, 0.5), percentile(all, 0.95), failures.load()};
}

// The bare English-to-Spanish pipeline, as the service runs it: one sentence
// at a time, NUL-ended, answered up to the next NUL. p50 of one sentence.
double barePipelineP50(int rounds) {
    // The pipeline's shell command comes from what apertium-wblank-mode prints for the eng-spa
    // mode file; trailing newlines and spaces are trimmed before it is run.
    FILE* mode = ::popen("apertium-wblank-mode -z /usr/share/apertium/modes/eng-spa.mode", "r");
    if (!mode) return 0;
    std::string command;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, mode)) > 0) command.append(chunk, n);
    ::pclose(mode);
    while (!command.empty() && (command.back() == '\n' || command.back() == ' ')) command.pop_back();
    // The parent writes in[1] and reads out[0], and the child gets in[0] as stdin and out[1] as
    // stdout. Every end is O_CLOEXEC, but the descriptors dup2 creates in the child do not carry
    // that flag, so the child keeps only its stdin and stdout.
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // The command runs under sh -c; the words after it become $0, $1 and $2 of that shell script.
    std::vector<std::string> args{"sh", "-c", command, "bench", "-n", ""};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // Sends one sentence with "[]" and a closing NUL, then reads byte by byte up to the NUL that
    // ends the answer. The parent has closed its copies of the child's ends, so if the child
    // exits, read sees end of file and this returns false instead of blocking.
    auto once = [&](const std::string& sentence) {
        std::string request = sentence + "[]";
        request.push_back('\0');
        if (::write(in[1], request.data(), request.size()) != static_cast<ssize_t>(request.size())) return false;
        char c;
        while (::read(out[0], &c, 1) == 1) {
            if (c == '\0') return true;
        }
        return false;
    };
    // One unmeasured pass through all sentences before timing begins.
    for (const std::string& sentence : kSentences) once(sentence);  // warm
    std::vector<double> latencies;
    for (int round = 0; round < rounds; ++round) {
        for (const std::string& sentence : kSentences) {
            auto before = Clock::now();
            once(sentence);
            latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
        }
    }
    ::close(in[1]);
    ::close(out[0]);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Median latency of one sentence over rounds × 16 samples.
    return percentile(latencies, 0.5);
}

// "median [lowest–highest]" of one figure over the runs.
std::string spread(std::vector<double> values, const char* format) {
    // For an even count the median is the mean of the two middle values; runs of 1, 2, 4 and 9
    // give 3. The format is used three times, so "%.1f" becomes "%.1f [%.1f–%.1f]" and is filled
    // with the median, the lowest and the highest.
    std::sort(values.begin(), values.end());
    char text[128];
    double median = values[values.size() / 2];
    if (values.size() % 2 == 0) median = (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2;
    std::string f = std::string(format) + " [" + format + "–" + format + "]";
    std::snprintf(text, sizeof text, f.c_str(), median, values.front(), values.back());
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    std::string servicePath = argc > 1 ? argv[1] : "build/programs/tralivo-service";
    // A non-numeric argument makes atoi return 0, which is then raised to 1.
    int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    ::signal(SIGPIPE, SIG_IGN);

    // Both ports are chosen before either server starts.
    int ourPort = freePort();
    int apyPort = freePort();
    // Two pipelines per pair for both.
    pid_t ours = spawn({servicePath, "--port", std::to_string(ourPort), "--pipelines-per-pair", "2"});
    pid_t apy = spawn({"apertium-apy", "-p", std::to_string(apyPort), "-i", "2", "/usr/share/apertium/modes"});
    // Only a failed spawn is caught here; a server that starts and then stops is caught by
    // waitUntilTranslating.
    if (ours < 0 || apy < 0) {
        std::fprintf(stderr, "cannot start the servers\n");
        return 1;
    }
    // Order matters: index 0 is tralivo-service and index 1 is apertium-apy, and the ratios below
    // divide [0] by [1]. The JSON body is built by plain concatenation, and none of kSentences
    // contains a quote or backslash.
    std::vector<Server> servers{
        {"tralivo-service", ourPort, ours, "POST", "/translate", "application/json",
         [](const std::string& s) { return "{\"q\":\"" + s + "\",\"source\":\"en\",\"target\":\"es\"}"; }},
        {"apertium-apy", apyPort, apy, "POST", "/translate", "application/x-www-form-urlencoded",
         [](const std::string& s) { return "langpair=eng%7Cspa&q=" + formEncoded(s); }},
    };
    // Stays 0 only if both servers answer, no translation fails and every /langdetect call returns
    // 200.
    int status = 0;
    for (const Server& server : servers) {
        if (!waitUntilTranslating(server)) {
            std::fprintf(stderr, "%s did not answer\n", server.name.c_str());
            status = 1;
        }
    }
    if (status == 0) {
        // Both pipelines of each server warm before measuring.
        for (const Server& server : servers) measure(server, 2, 2);
        std::printf("%zu sentences x %d rounds per client, English to Spanish, %d runs: median [lowest–highest]\n\n",
                    kSentences.size(), rounds, runs);
        // Per figure name, its value in each run.
        std::map<std::string, std::vector<double>> figures;
        for (int run = 0; run < runs; ++run) {
            // Measured first in each run; the overhead figure below reuses this run's value.
            figures["bare p50"].push_back(barePipelineP50(rounds));
            std::vector<Figures> one, four;
            for (const Server& server : servers) {
                one.push_back(measure(server, 1, rounds));
                four.push_back(measure(server, 4, rounds));
                // A failed request marks the exit status but does not stop the measuring.
                if (one.back().failures + four.back().failures) status = 1;
                // Stores six figures per server, each keyed by "<server name> <figure>".
                for (auto [name, value] : {std::pair{"c1 sent/s", one.back().sentencesPerSecond},
                                           std::pair{"c1 p50", one.back().p50Ms}, std::pair{"c1 p95", one.back().p95Ms},
                                           std::pair{"c4 sent/s", four.back().sentencesPerSecond},
                                           std::pair{"c4 p50", four.back().p50Ms}, std::pair{"c4 p95", four.back().p95Ms}}) {
                    figures[server.name + " " + name].push_back(value);
                }
            }
            // Above 1 means tralivo-service handled more sentences per second; for the p50 ratios,
            // below 1 means it answered faster.
            figures["ratio c1 throughput"].push_back(one[0].sentencesPerSecond / one[1].sentencesPerSecond);
            figures["ratio c4 throughput"].push_back(four[0].sentencesPerSecond / four[1].sentencesPerSecond);
            figures["ratio c1 p50"].push_back(one[0].p50Ms / one[1].p50Ms);
            figures["ratio c4 p50"].push_back(four[0].p50Ms / four[1].p50Ms);
            // The service's share over the bare pipeline, as a percentage: a c1 p50 of 3.0 ms
            // against a bare 2.5 ms gives 20.
            figures["overhead c1 p50"].push_back(100.0 * (one[0].p50Ms - figures["bare p50"].back()) / figures["bare p50"].back());

            // 2000 GETs over one keep-alive connection. The query is already percent-encoded and
            // is sent as it stands.
            Connection connection(ourPort);
            std::vector<double> detect;
            const std::string query = "/langdetect?text=Je+voudrais+r%C3%A9server+une+table+pour+deux+personnes.";
            for (int i = 0; i < 2000; ++i) {
                auto before = Clock::now();
                if (connection.send("GET", query, "application/json", "") != 200) ++status;
                detect.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
            }
            figures["langdetect p50"].push_back(percentile(detect, 0.5));
            figures["langdetect p95"].push_back(percentile(detect, 0.95));
        }
        // Every figure printed is spread over the runs, so each stored vector holds exactly runs
        // values.
        for (const Server& server : servers) {
            std::printf("%s\n", server.name.c_str());
            for (const char* name : {"c1 sent/s", "c4 sent/s"}) {
                std::printf("  %-10s %s\n", name, spread(figures[server.name + " " + name], "%.1f").c_str());
            }
            for (const char* name : {"c1 p50", "c1 p95", "c4 p50", "c4 p95"}) {
                std::printf("  %-10s %s ms\n", name, spread(figures[server.name + " " + name], "%.2f").c_str());
            }
        }
        std::printf("bare pipeline p50 %s ms; the service's own cost at c1 p50: %s %%\n",
                    spread(figures["bare p50"], "%.2f").c_str(), spread(figures["overhead c1 p50"], "%.1f").c_str());
        std::printf("ratio tralivo/apy: throughput c1 %s x, c4 %s x; p50 c1 %s, c4 %s\n",
                    spread(figures["ratio c1 throughput"], "%.2f").c_str(), spread(figures["ratio c4 throughput"], "%.2f").c_str(),
                    spread(figures["ratio c1 p50"], "%.2f").c_str(), spread(figures["ratio c4 p50"], "%.2f").c_str());
        std::printf("tralivo-service /langdetect (2000 requests, one connection): p50 %s ms, p95 %s ms\n",
                    spread(figures["langdetect p50"], "%.3f").c_str(), spread(figures["langdetect p95"], "%.3f").c_str());
    }
    // Reached on every path after the spawns succeed, including when a server never answered;
    // SIGTERM is followed by waitpid so no child is left behind.
    for (const Server& server : servers) {
        ::kill(server.pid, SIGTERM);
        ::waitpid(server.pid, nullptr, 0);
    }
    return status == 0 ? 0 : 1;
}
