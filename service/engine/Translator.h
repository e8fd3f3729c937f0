#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <thread>
#include <string>
#include <vector>

#include "base/Result.h"
#include "service/engine/ApertiumStream.h"
#include "service/engine/PairCatalog.h"
#include "service/engine/PipelinePool.h"

namespace tralivo::service {

struct TranslatorOptions {
    size_t pipelinesPerPair = 2;
    // A pipeline unused this long is stopped (its memory given back) and
    // started again by the next request that needs it; zero keeps them all.
    std::chrono::milliseconds idleRetirement{std::chrono::minutes(10)};
    // The shell command of a pair's persistent pipeline; by default what
    // apertium-wblank-mode prints for the mode file in null-flush mode.
    std::function<Result<std::string>(const ApertiumPair&)> pipelineCommand;
};

struct Translation {
    std::string text;
    // The intermediate languages the text went through, in order; empty for a
    // direct pair.
    std::vector<std::string> pivotLanguages;
};

// Translates with the installed Apertium pairs, through persistent pipelines
// (a pool per pair), pivoting where no direct pair exists. Thread safe.
//
// Each text travels with a mark at its end that every stage passes on: an
// answer without it was cut short by a dying stage and is never taken for a
// translation. A step that fails that way, or whose pipeline died, is tried
// once more on a fresh pipeline.
class Translator {
public:
    Translator(PairCatalog catalog, TranslatorOptions options);
    ~Translator();

    const PairCatalog& catalog() const { return catalog_; }

    // source and target are canonical codes with a route between them.
    Result<Translation> translate(std::string_view text, const std::string& source, const std::string& target,
                                  TextFormat format, Deadline deadline);
    // Several texts of one language through each pipeline in one pass.
    Result<std::vector<Translation>> translateAll(const std::vector<std::string>& texts, const std::string& source,
                                                  const std::string& target, TextFormat format, Deadline deadline);

    // A text already in Apertium's stream format (the output of one of
    // Apertium's format handlers) through the route; the answer is in stream
    // format too, for the matching reformatter. NUL characters are dropped.
    Result<Translation> translateStream(std::string stream, const std::string& source, const std::string& target,
                                        Deadline deadline);

    // Makes requests in progress give up promptly and refuses new ones.
    void stop();
    // Set once stop() has been called; work done beside the pipelines
    // (format handlers) gives up on it too.
    const std::atomic<bool>* stopping() const { return &stopping_; }

    // Stops the pipelines idle since before now - idleRetirement. A thread
    // of the translator calls it as time passes.
    void retireIdlePipelines(Deadline now);
    size_t runningPipelines();

    // The command apertium-wblank-mode prints for a mode file.
    static Result<std::string> nullFlushCommand(const ApertiumPair& pair);

private:
    PipelinePool& poolFor(const ApertiumPair& pair);
    // Streams, each ended by the end mark, through every pair of the route
    // from source to target; the answers keep the mark.
    Result<std::vector<std::string>> throughRoute(std::vector<std::string> streams, const std::string& source,
                                                  const std::string& target, Deadline deadline,
                                                  std::vector<std::string>& pivots);

    PairCatalog catalog_;
    TranslatorOptions options_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<PipelinePool>> pools_;
    std::mutex retirementMutex_;
    std::condition_variable retirementWake_;
    std::thread retirement_;
};

}  // namespace tralivo::service
