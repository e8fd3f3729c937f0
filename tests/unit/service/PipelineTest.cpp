/*
 * Exercises Pipeline, which keeps a mode command's processes running and exchanges NUL-ended
 * requests with them. It also covers Translator, which turns a route into pipelines and pools them
 * per pair. GNU sed and bash stand in for engine stages. Test hooks expose the process group and
 * stage pids, so the tests can kill stages and check whether a pipeline was reused or restarted.
 * The Translator tests replace each pair's command through TranslatorOptions::pipelineCommand, so
 * every fake pair changes text in a known way.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <thread>

#include "service/engine/Pipeline.h"
#include "service/engine/Translator.h"

namespace tralivo::service {
namespace {

using namespace std::chrono_literals;

// Deadlines are absolute steady-clock points, so in(5s) means five seconds from the call.
Deadline in(std::chrono::milliseconds delay) {
    return std::chrono::steady_clock::now() + delay;
}

// GNU sed in null-data, unbuffered mode behaves like a null-flush stage: one
// answer per NUL-ended request. "die" makes it quit without answering.
constexpr const char* kUppercaseStage = "sed -u -z -e '/die/Q' -e 's/.*/\\U&/'";

// A new Pipeline runs nothing until its first request.
TEST(Pipeline, AnswersRequestsInTurnOnOneProcess) {
    Pipeline pipeline(kUppercaseStage, {});
    EXPECT_FALSE(pipeline.isRunning());
    Result<std::string> first = pipeline.process("the house", in(5s));
    ASSERT_TRUE(first.ok()) << first.error().message;
    EXPECT_EQ(*first, "THE HOUSE");
    pid_t group = pipeline.processGroupForTesting();
    // A request bigger than any pipe buffer: written and read at once.
    std::string big(1 << 20, 'a');
    Result<std::string> second = pipeline.process(big, in(5s));
    ASSERT_TRUE(second.ok()) << second.error().message;
    EXPECT_EQ(*second, std::string(1 << 20, 'A'));
    // The same process group answered both requests, so the large request caused no restart.
    EXPECT_EQ(pipeline.processGroupForTesting(), group);
}

// $1 and $2 take the given arguments. The first lands inside sed's script, giving "-nx". The
// unquoted empty second one adds no argument, so sed gets no file name.
TEST(Pipeline, PassesArgumentsToTheModeCommand) {
    Pipeline pipeline("sed -u -z \"s/^/$1/\" $2", {"-n", ""});
    Result<std::string> answer = pipeline.process("x", in(5s));
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_EQ(*answer, "-nx");
}

TEST(Pipeline, ADeadStageFailsItsRequestAndTheNextOneRestarts) {
    Pipeline pipeline(kUppercaseStage, {});
    ASSERT_TRUE(pipeline.process("warm", in(5s)).ok());
    // "die" makes sed quit without answering, so this request fails and the error mentions the
    // exit. The next call then starts a fresh process.
    Result<std::string> died = pipeline.process("die", in(5s));
    ASSERT_FALSE(died.ok());
    EXPECT_NE(died.error().message.find("exited"), std::string::npos) << died.error().message;
    Result<std::string> after = pipeline.process("again", in(5s));
    ASSERT_TRUE(after.ok()) << after.error().message;
    EXPECT_EQ(*after, "AGAIN");

    // Killed while idle: noticed before the next request is written. The
    // shell has ended (seen without reaping it) before that request.
    pid_t group = pipeline.processGroupForTesting();
    ::kill(-group, SIGKILL);
    // WNOWAIT waits for the shell to end but leaves it unreaped, so the Pipeline must find the
    // death on its own.
    siginfo_t ended{};
    ASSERT_EQ(::waitid(P_PID, group, &ended, WEXITED | WNOWAIT), 0);
    Result<std::string> revived = pipeline.process("revived", in(5s));
    ASSERT_TRUE(revived.ok()) << revived.error().message;
    EXPECT_EQ(*revived, "REVIVED");
}

// Splits on single pipes and honours single quotes, double quotes and backslash escapes. $1 and $2
// are replaced even inside double quotes. A quoted empty $2 stays an empty argument, while an
// unquoted one disappears.
TEST(Pipeline, SplitsAModeCommandIntoStagesWithoutAShell) {
    using Stages = std::vector<std::vector<std::string>>;
    const std::vector<std::string> arguments{"-n", ""};
    struct Case {
        const char* command;
        Stages stages;
    };
    const Case cases[] = {
        {"lt-proc -z 'a b.bin' | tagger -g $2 'p' | lt-proc $1 g", {{"lt-proc", "-z", "a b.bin"}, {"tagger", "-g", "p"}, {"lt-proc", "-n", "g"}}},
        {"x \"q $1 \\\" r\" \"$2\" y\\ z", {{"x", "q -n \" r", "", "y z"}}},
        {"a|b", {{"a"}, {"b"}}},
    };
    for (const Case& c : cases) {
        auto stages = pipelineStages(c.command, arguments);
        ASSERT_TRUE(stages.ok()) << c.command << ": " << stages.error().message;
        EXPECT_EQ(*stages, c.stages) << c.command;
    }
    // Each of these needs a shell or is malformed: redirection, an empty stage, ||, ;, command
    // substitution, an unclosed quote, a trailing pipe, or any other variable. All are refused.
    for (const char* refused : {"a > /dev/null", "a | | b", "a || b", "a; b", "a $(b)", "a `b`", "a 'open", "a |", "a $HOME"}) {
        EXPECT_FALSE(pipelineStages(refused, arguments).ok()) << refused;
    }
}

// Reads the state letter from /proc/<pid>/stat. It is found after the last ')' because the command
// name in parentheses may hold spaces or parentheses, and close+2 skips ") ". 'Z' means the
// process ended but was not reaped.
bool isZombie(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Like Apertium's stages, the last one flushes a NUL at the end of its input:
// after a stage before it dies, that NUL must not read as an answer.
constexpr const char* kFlushingChain =
    "sed -u -z s/a/b/ | sed -u -z s/b/c/ | "
    "bash -c 'while IFS= read -r -d \"\" x; do printf \"%s\\0\" \"$x\"; done; printf \"cut\\0\"'";

// Kills each of the three stages in turn after one good answer. Then it waits until the last stage
// has ended, after writing its trailing "cut" flush. The next request must get a real answer from
// new stages, not that leftover output.
TEST(Pipeline, AStageThatDiesWhileIdleIsNoticedBeforeTheNextRequest) {
    for (size_t victim = 0; victim < 3; ++victim) {
        Pipeline pipeline(kFlushingChain, {});
        // "a" becomes "b" in the first sed, then "c" in the second.
        ASSERT_EQ(*pipeline.process("a", in(5s)), "c");
        std::vector<pid_t> stages = pipeline.stagesForTesting();
        ASSERT_EQ(stages.size(), 3u);
        ::kill(stages[victim], SIGKILL);
        // Wait until the stages after it have seen their input end.
        auto guard = std::chrono::steady_clock::now() + 10s;
        while (!isZombie(stages.back()) && std::chrono::steady_clock::now() < guard) std::this_thread::yield();
        ASSERT_TRUE(isZombie(stages.back())) << victim;
        Result<std::string> next = pipeline.process("aa", in(5s));
        ASSERT_TRUE(next.ok()) << victim << ": " << next.error().message;
        // Only the first 'a' is replaced in each sed: "aa" becomes "ba", then "ca".
        EXPECT_EQ(*next, "ca") << victim;
        EXPECT_NE(pipeline.stagesForTesting(), stages);
    }
}

// Three requests in one pass come back in order, and the empty request gets an empty answer rather
// than being skipped.
TEST(Pipeline, AnswersSeveralRequestsInOnePass) {
    Pipeline pipeline(kUppercaseStage, {});
    Result<std::vector<std::string>> answers = pipeline.processAll({"one", "", "three"}, in(5s));
    ASSERT_TRUE(answers.ok()) << answers.error().message;
    EXPECT_EQ(*answers, (std::vector<std::string>{"ONE", "", "THREE"}));
}

// sleep never reads or answers. With a 200 ms deadline, the call must fail well within two seconds
// and leave nothing running.
TEST(Pipeline, AStalledPipelineTimesOutAndIsKilled) {
    Pipeline pipeline("sleep 30", {});
    auto started = std::chrono::steady_clock::now();
    Result<std::string> answer = pipeline.process("anything", in(200ms));
    EXPECT_FALSE(answer.ok());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_FALSE(pipeline.isRunning());
}

// The stage cannot be started, and process reports an error instead of waiting.
TEST(Pipeline, StartFailureIsAnError) {
    Pipeline pipeline("/nonexistent/stage", {});
    EXPECT_FALSE(pipeline.process("x", in(5s)).ok());
}

TEST(Translator, PivotsThroughIntermediatePairsAndReportsThem) {
    PairCatalog catalog = PairCatalog::fromModeNames({"eng-spa", "spa-ita"}, "/modes");
    TranslatorOptions options;
    // Each fake pair marks the text with its own name, after the stream's final blank.
    options.pipelineCommand = [](const ApertiumPair& pair) -> Result<std::string> {
        return "sed -u -z 's/$/ " + pair.modeName + "/'";
    };
    Translator translator(std::move(catalog), options);
    Result<Translation> direct = translator.translate("a\nb", "en", "es", TextFormat::Text, in(5s));
    ASSERT_TRUE(direct.ok()) << direct.error().message;
    EXPECT_EQ(direct->text, "a\nb eng-spa");
    EXPECT_TRUE(direct->pivotLanguages.empty());
    Result<Translation> pivoted = translator.translate("a", "en", "it", TextFormat::Text, in(5s));
    ASSERT_TRUE(pivoted.ok()) << pivoted.error().message;
    EXPECT_EQ(pivoted->text, "a eng-spa spa-ita");
    EXPECT_EQ(pivoted->pivotLanguages, std::vector<std::string>{"es"});
    // No pair leaves it, so it to en has no route and fails.
    EXPECT_FALSE(translator.translate("a", "it", "en", TextFormat::Text, in(5s)).ok());
}

// Both pipelines run the same script. On "a" the first gives "b", because only s/^a/b/ matches.
// The second turns "b" into "c". Retiring at 30 minutes past stays under the one-hour limit, two
// hours retires both, and the next translation starts both again.
TEST(Translator, RetiresIdlePipelinesAndStartsThemAgainOnDemand) {
    PairCatalog catalog = PairCatalog::fromModeNames({"eng-spa", "spa-ita"}, "/modes");
    TranslatorOptions options;
    options.idleRetirement = std::chrono::hours(1);  // the thread never gets to it here
    options.pipelineCommand = [](const ApertiumPair&) -> Result<std::string> { return std::string("sed -u -z -e s/^b/c/ -e s/^a/b/"); };
    Translator translator(std::move(catalog), options);
    ASSERT_TRUE(translator.translate("a", "en", "it", TextFormat::Text, in(5s)).ok());
    EXPECT_EQ(translator.runningPipelines(), 2u);
    auto now = std::chrono::steady_clock::now();
    translator.retireIdlePipelines(now + 30min);
    EXPECT_EQ(translator.runningPipelines(), 2u);
    translator.retireIdlePipelines(now + 2h);
    EXPECT_EQ(translator.runningPipelines(), 0u);
    Result<Translation> again = translator.translate("a", "en", "it", TextFormat::Text, in(5s));
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ(again->text, "c");
    EXPECT_EQ(translator.runningPipelines(), 2u);
}

// The fake stage deletes the [tralivo-end] blank from the stream. The Translator treats the
// missing end as lost text and fails the request instead of returning a shortened answer.
TEST(Translator, AnAnswerMissingTheEndOfItsTextIsNoTranslation) {
    PairCatalog catalog = PairCatalog::fromModeNames({"eng-spa"}, "/modes");
    TranslatorOptions options;
    // A stage that drops the end of the text, as stages after a dying one do.
    options.pipelineCommand = [](const ApertiumPair&) -> Result<std::string> {
        return std::string("sed -u -z 's/\\[tralivo-end\\]//'");
    };
    Translator translator(std::move(catalog), options);
    Result<Translation> result = translator.translate("a", "en", "es", TextFormat::Text, in(5s));
    ASSERT_FALSE(result.ok()) << result->text;
    EXPECT_NE(result.error().message.find("lost"), std::string::npos) << result.error().message;
}

// Six threads each send 20 requests: 6 × 20 = 120, and each must get its own numbered text back,
// so answers never cross between callers. Each pipeline start appends the shell's pid to a file;
// exec keeps that pid for sed. One or two distinct pids show that no more than pipelinesPerPair
// pipelines ever started.
TEST(Translator, ConcurrentRequestsShareABoundedPool) {
    PairCatalog catalog = PairCatalog::fromModeNames({"eng-spa"}, "/modes");
    TranslatorOptions options;
    options.pipelinesPerPair = 2;
    // Each pipeline notes its stage's pid as it starts.
    std::string started = ::testing::TempDir() + "pool-starts-" + std::to_string(::getpid());
    // Clears a file left by an earlier run that had the same pid.
    std::remove(started.c_str());
    options.pipelineCommand = [&](const ApertiumPair&) -> Result<std::string> {
        return "sh -c 'echo $$ >> \"" + started + "\"; exec sed -u -z s/text/TEXT/'";
    };
    Translator translator(std::move(catalog), options);
    std::vector<std::thread> threads;
    std::atomic<int> correct{0};
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&, i] {
            std::string text = "text " + std::to_string(i);
            for (int k = 0; k < 20; ++k) {
                Result<Translation> result = translator.translate(text, "en", "es", TextFormat::Text, in(10s));
                if (result.ok() && result->text == "TEXT " + std::to_string(i)) ++correct;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(correct.load(), 120);
    // Six callers, two pipelines: no more ever started.
    std::ifstream in(started);
    std::set<std::string> pids;
    for (std::string line; std::getline(in, line);) pids.insert(line);
    EXPECT_GE(pids.size(), 1u);
    EXPECT_LE(pids.size(), 2u);
    std::remove(started.c_str());
}

}  // namespace
}  // namespace tralivo::service
