/*
 * Runs texts through the installed Apertium pairs. The text is first turned into Apertium's stream
 * format and given an end mark. It then passes through each pair of the catalog's route, using a
 * pool of persistent pipelines per pair. The pools are created lazily and keyed by mode name,
 * under mutex_. A background thread, started when idleRetirement is positive, wakes every quarter
 * of that period and asks each pool to stop idle pipelines. stop() sets stopping_, which refuses
 * new routes, ends that thread's loop and is handed to each pool so work in progress can give up.
 */
#include "service/engine/Translator.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>

namespace tralivo::service {

namespace {

// Wraps the text in single quotes and turns each embedded quote into '\'' (close, escaped quote,
// reopen), so it's → 'it'\''s' reaches the shell as one word.
std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') quoted += "'\\''";
        else quoted.push_back(c);
    }
    return quoted + "'";
}

}  // namespace

Translator::Translator(PairCatalog catalog, TranslatorOptions options)
    : catalog_(std::move(catalog)), options_(std::move(options)) {
    // Without a custom command, each pool asks apertium-wblank-mode for the pipeline of its mode
    // file.
    if (!options_.pipelineCommand) options_.pipelineCommand = &Translator::nullFlushCommand;
    if (options_.idleRetirement.count() > 0) {
        retirement_ = std::thread([this] {
            // Checks four times per retirement period, never more often than every millisecond:
            // the default 10 minutes gives a check every 150 seconds, so a pipeline is stopped at
            // most a quarter period late.
            auto period = std::max(options_.idleRetirement / 4, std::chrono::milliseconds(1));
            std::unique_lock lock(retirementMutex_);
            while (!stopping_) {
                // The predicate makes stop() end the wait at once instead of after the rest of the
                // period.
                retirementWake_.wait_for(lock, period, [this] { return stopping_.load(); });
                if (stopping_) break;
                // The lock is released while retiring so that stop() can take it and set stopping_
                // without waiting for slow pipeline shutdowns.
                lock.unlock();
                retireIdlePipelines(std::chrono::steady_clock::now());
                lock.lock();
            }
        });
    }
}

Translator::~Translator() {
    stop();
    if (retirement_.joinable()) retirement_.join();
}

void Translator::stop() {
    {
        std::lock_guard lock(retirementMutex_);
        stopping_ = true;
    }
    retirementWake_.notify_all();
}

// Pool pointers are copied under mutex_ and used after releasing it, so requests that need poolFor
// are not blocked while pipelines stop. Nothing in this file erases a pool, so the pointers stay
// valid.
void Translator::retireIdlePipelines(Deadline now) {
    std::vector<PipelinePool*> pools;
    {
        std::lock_guard lock(mutex_);
        for (auto& [_, pool] : pools_) pools.push_back(pool.get());
    }
    // A pool retires pipelines whose last use is before now - idleRetirement.
    for (PipelinePool* pool : pools) pool->retireIdleSince(now - options_.idleRetirement);
}

size_t Translator::runningPipelines() {
    std::lock_guard lock(mutex_);
    size_t running = 0;
    for (auto& [_, pool] : pools_) running += pool->runningCount();
    return running;
}

Result<std::string> Translator::nullFlushCommand(const ApertiumPair& pair) {
    std::string command = "apertium-wblank-mode -z " + shellQuoted(pair.modeFile) + " 2>/dev/null";
    // The mode flag "e" sets close-on-exec on the pipe, so pipelines started later do not inherit
    // it.
    FILE* output = ::popen(command.c_str(), "re");
    if (!output) return Error{"cannot run apertium-wblank-mode"};
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, output)) > 0) text.append(buffer, n);
    int status = ::pclose(output);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (status != 0 || text.empty()) return Error{"apertium-wblank-mode could not read the mode " + pair.modeName};
    return text;
}

PipelinePool& Translator::poolFor(const ApertiumPair& pair) {
    std::lock_guard lock(mutex_);
    // operator[] inserts an empty slot on first use of a mode name; the pool is then built once,
    // under the lock, and reused by all later requests for that pair.
    std::unique_ptr<PipelinePool>& pool = pools_[pair.modeName];
    if (!pool) {
        // The pair and command are captured by value, so the pool can start fresh pipelines later,
        // after retirement or a crash, without the caller's pair.
        auto source = [command = options_.pipelineCommand, pair] { return command(pair); };
        pool = std::make_unique<PipelinePool>(source, options_.pipelinesPerPair, &stopping_);
    }
    return *pool;
}

Result<Translation> Translator::translate(std::string_view text, const std::string& source, const std::string& target,
                                          TextFormat format, Deadline deadline) {
    Result<std::vector<Translation>> all = translateAll({std::string(text)}, source, target, format, deadline);
    if (!all) return all.error();
    // translateAll returns one answer for its one text, taken here by move.
    return std::move((*all)[0]);
}

Result<std::vector<Translation>> Translator::translateAll(const std::vector<std::string>& texts, const std::string& source,
                                                          const std::string& target, TextFormat format, Deadline deadline) {
    std::vector<std::string> streams;
    streams.reserve(texts.size());
    // Each text is converted for its format and given the end mark, which every stage passes on
    // and which proves below that the answer is complete.
    for (const std::string& text : texts) streams.push_back(deformat(text, format) + std::string(kEndMark));
    std::vector<std::string> pivots;
    auto answers = throughRoute(std::move(streams), source, target, deadline, pivots);
    if (!answers) return answers.error();
    std::vector<Translation> translations;
    translations.reserve(answers->size());
    for (std::string& stream : *answers) {
        // Only the last occurrence of the mark is removed, the one appended above, so a mark-like
        // sequence inside the text itself survives. throughRoute's validator guarantees one is
        // present.
        stream.erase(stream.rfind(kEndMark), kEndMark.size());
        translations.push_back({reformat(stream, format), pivots});
    }
    return translations;
}

Result<Translation> Translator::translateStream(std::string stream, const std::string& source, const std::string& target,
                                                Deadline deadline) {
    // NUL separates requests on a pipeline.
    stream.erase(std::remove(stream.begin(), stream.end(), '\0'), stream.end());
    std::vector<std::string> pivots;
    auto answers = throughRoute({stream + std::string(kEndMark)}, source, target, deadline, pivots);
    if (!answers) return answers.error();
    std::string& answer = (*answers)[0];
    answer.erase(answer.rfind(kEndMark), kEndMark.size());
    return Translation{std::move(answer), std::move(pivots)};
}

Result<std::vector<std::string>> Translator::throughRoute(std::vector<std::string> streams, const std::string& source,
                                                          const std::string& target, Deadline deadline,
                                                          std::vector<std::string>& pivots) {
    // Once stop() has been called, no new work reaches any pipeline.
    if (stopping_) return Error{"the service is stopping"};
    auto route = catalog_.route(source, target);
    if (!route) return Error{"no translation route from " + source + " to " + target};
    // Each pair's output is already in stream format, so it feeds the next
    // pair of a pivot route as it is.
    for (size_t step = 0; step < route->size(); ++step) {
        const ApertiumPair& pair = *(*route)[step];
        std::string problem;
        bool done = false;
        // At most two attempts per step. A failed first attempt is retried on a fresh pipeline,
        // unless the service is stopping or the deadline has passed.
        for (int attempt = 0; attempt < 2 && !done; ++attempt) {
            Result<std::vector<std::string>> output = poolFor(pair).process(
                streams, deadline, [](const std::string& answer) { return answer.find(kEndMark) != std::string::npos; });
            if (output) {
                streams = std::move(*output);
                done = true;
            } else {
                problem = output.error().message;
            }
            if (stopping_ || std::chrono::steady_clock::now() >= deadline) break;
        }
        // The error names the failing pair and the last attempt's problem.
        if (!done) return Error{pair.modeName + ": " + problem};
        // The target of each pair except the last is a pivot: for a route es→en→fr, pivots ends as
        // ["en"].
        if (step + 1 < route->size()) pivots.push_back(pair.target);
    }
    return streams;
}

}  // namespace tralivo::service
