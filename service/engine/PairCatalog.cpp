/*
 * Builds the set of translation directions from mode file names and answers routing and
 * reachability queries over it as a directed graph. pairs_ holds the edges in sorted-name order,
 * and outgoing_ maps each canonical source to the indices of its edges. route and targetsOf only
 * read these two. The pointers route returns point into pairs_ of this catalog.
 */
#include "service/engine/PairCatalog.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <set>

#include "service/engine/LanguageCodes.h"

namespace tralivo::service {

// An unreadable folder gives an empty catalog, since the iterator's error is swallowed and the
// loop does not run. stem drops the extension, so "eng-spa.mode" gives "eng-spa".
PairCatalog PairCatalog::discover(const std::string& modesDirectory) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(modesDirectory, error)) {
        const std::filesystem::path& path = entry.path();
        if (path.extension() == ".mode") names.push_back(path.stem().string());
    }
    return fromModeNames(names, modesDirectory);
}

PairCatalog PairCatalog::fromModeNames(const std::vector<std::string>& modeNames, const std::string& modesDirectory) {
    std::vector<std::string> names = modeNames;
    // Sorting fixes which name wins a duplicate direction. '-' sorts before letters, so "fr-es"
    // comes before "fra-spa" and is kept.
    std::sort(names.begin(), names.end());
    PairCatalog catalog;
    std::set<std::pair<std::string, std::string>> seen;
    for (const std::string& name : names) {
        if (name.find('_') != std::string::npos) continue;
        size_t dash = name.find('-');
        // "eco-es-fr" has a second dash and is skipped, like any name containing '_'.
        if (dash == std::string::npos || name.find('-', dash + 1) != std::string::npos) continue;
        std::string source = canonicalLanguageCode(name.substr(0, dash));
        std::string target = canonicalLanguageCode(name.substr(dash + 1));
        // Codes canonicalLanguageCode rejects are skipped, as are self-pairs such as "eng-en",
        // which would become en to en.
        if (source.empty() || target.empty() || source == target) continue;
        if (!seen.insert({source, target}).second) continue;
        // The index is read before push_back, so it is the new pair's position.
        catalog.outgoing_[source].push_back(catalog.pairs_.size());
        catalog.pairs_.push_back({source, target, name, modesDirectory + "/" + name + ".mode"});
    }
    return catalog;
}

std::optional<std::vector<const ApertiumPair*>> PairCatalog::route(const std::string& source,
                                                                   const std::string& target) const {
    if (source == target) return std::nullopt;
    // Breadth-first over paths, so the first complete path is among the
    // shortest; pivots are tried in preference order at each level.
    auto pivotRank = [](const std::string& code) { return code == "en" ? 0 : code == "es" ? 1 : 2; };
    std::deque<std::vector<size_t>> paths;
    // Each queued item is a path of pair indices from source; the empty path stands for being at
    // source itself.
    paths.push_back({});
    while (!paths.empty()) {
        std::vector<size_t> path = std::move(paths.front());
        paths.pop_front();
        const std::string& at = path.empty() ? source : pairs_[path.back()].target;
        // Paths already maximumSteps long are not extended, so a route has at most three pairs.
        if (path.size() >= maximumSteps) continue;
        auto found = outgoing_.find(at);
        if (found == outgoing_.end()) continue;
        std::vector<size_t> next = found->second;
        std::stable_sort(next.begin(), next.end(), [&](size_t a, size_t b) {
            return pivotRank(pairs_[a].target) < pivotRank(pairs_[b].target);
        });
        for (size_t index : next) {
            const ApertiumPair& pair = pairs_[index];
            // Target is checked as each edge is seen, before any extension. With only fr-en and
            // en-de installed, the path [fr-en] is dequeued and en-de completes a two-step route.
            if (pair.target == target) {
                std::vector<const ApertiumPair*> route;
                for (size_t step : path) route.push_back(&pairs_[step]);
                route.push_back(&pair);
                return route;
            }
            // A path never returns to source or to a language it already reached, which also cuts
            // cycles such as en-es then es-en.
            bool revisits = pair.target == source;
            for (size_t step : path) revisits = revisits || pairs_[step].target == pair.target;
            if (revisits) continue;
            std::vector<size_t> longer = path;
            longer.push_back(index);
            paths.push_back(std::move(longer));
        }
    }
    return std::nullopt;
}

std::vector<std::string> PairCatalog::sources() const {
    std::vector<std::string> result;
    // outgoing_ is a std::map, so sources come out sorted and without duplicates.
    for (const auto& [source, indices] : outgoing_) result.push_back(source);
    return result;
}

// Expands level by level for maximumSteps levels; reached both removes duplicates and sorts.
// source itself is never listed, even when a cycle leads back to it, and a source with no pairs
// gives an empty list.
std::vector<std::string> PairCatalog::targetsOf(const std::string& source) const {
    std::set<std::string> reached;
    std::vector<std::string> frontier{source};
    for (size_t step = 0; step < maximumSteps; ++step) {
        std::vector<std::string> next;
        for (const std::string& at : frontier) {
            auto found = outgoing_.find(at);
            if (found == outgoing_.end()) continue;
            for (size_t index : found->second) {
                const std::string& to = pairs_[index].target;
                if (to != source && reached.insert(to).second) next.push_back(to);
            }
        }
        frontier = std::move(next);
    }
    return {reached.begin(), reached.end()};
}

}  // namespace tralivo::service
