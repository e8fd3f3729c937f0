#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tralivo::service {

// One installed Apertium translation direction.
struct ApertiumPair {
    std::string source;    // canonical code
    std::string target;    // canonical code
    std::string modeName;  // as Apertium names it: "eng-spa", "fr-es"
    std::string modeFile;  // full path of the mode file
};

// The installed directions, found from Apertium's mode files, and the routes
// between languages: directly, or through one or two intermediate languages
// where no direct pair exists.
class PairCatalog {
public:
    static constexpr size_t maximumSteps = 3;

    PairCatalog() = default;

    // Every "<source>-<target>.mode" file of the folder. Variants
    // ("eng-cat_valencia"), other modes ("eco-es-fr") and codes that are not
    // language codes are left out; when two files name the same direction
    // (say "fr-es" and "fra-spa") the first in name order wins.
    static PairCatalog discover(const std::string& modesDirectory);
    static PairCatalog fromModeNames(const std::vector<std::string>& modeNames, const std::string& modesDirectory);

    const std::vector<ApertiumPair>& pairs() const { return pairs_; }
    bool empty() const { return pairs_.empty(); }

    // The pairs to run in order, the fewest steps first; among routes of the
    // same length, one through English or Spanish (the best-covered
    // languages) is preferred. nullopt when there is none or source == target.
    std::optional<std::vector<const ApertiumPair*>> route(const std::string& source, const std::string& target) const;

    // Languages that can be translated from, sorted.
    std::vector<std::string> sources() const;
    // Every language reachable from source within maximumSteps, sorted.
    std::vector<std::string> targetsOf(const std::string& source) const;

private:
    std::vector<ApertiumPair> pairs_;
    std::map<std::string, std::vector<size_t>> outgoing_;  // source -> indices in pairs_
};

}  // namespace tralivo::service
