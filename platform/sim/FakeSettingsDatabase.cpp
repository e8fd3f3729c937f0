/*
 * Backs every connection with one Shared block of committed suites guarded by a mutex. Each store
 * keeps a pending map in which a value means set and nullopt means removed. Reads layer that map
 * over the committed suite, and synchronize or a transaction folds it in under the lock. A
 * transaction body works on a TransactionView that starts from a copy of the store's pending
 * writes and adds its own; they are committed only if the body returns true. Connections cache one
 * store per suite name through weak pointers.
 */
#include "platform/sim/FakeSettingsDatabase.h"

#include <mutex>

namespace tralivo::sim {

struct FakeSettingsDatabase::Shared {
    // Mutable so that const readers such as lookup and commitCountForTesting can lock it.
    mutable std::recursive_mutex mutex;
    std::map<std::string, Dictionary> suites;
    bool refusesCommits = false;
    // Counts applied batches, not keys: one transaction writing three keys adds 1, and a
    // synchronize with nothing pending adds nothing.
    int commits = 0;
};

namespace {

using Writes = std::map<std::string, std::optional<Value>>;
using Shared = FakeSettingsDatabase::Shared;

// Callers hold shared.mutex; this function takes no lock itself.
void apply(Shared& shared, const std::string& suite, const Writes& writes) {
    auto& dict = shared.suites[suite];
    for (const auto& [key, value] : writes) {
        if (value)
            dict.insert_or_assign(key, *value);
        else
            dict.erase(key);
    }
    // A suite left with no keys is erased, so the entry created by operator[] above does not
    // linger and suiteNames lists only suites that hold something.
    if (dict.empty()) shared.suites.erase(suite);
    ++shared.commits;
}

std::optional<Value> lookup(const Shared& shared, const std::string& suite, const Writes& over,
                            const std::string& key) {
    // A pending entry wins even when it is a removal, so a key removed but not yet synchronized
    // reads as absent even if it is still committed.
    if (auto it = over.find(key); it != over.end()) return it->second;
    std::lock_guard lock(shared.mutex);
    auto s = shared.suites.find(suite);
    if (s == shared.suites.end()) return std::nullopt;
    auto v = s->second.find(key);
    if (v == s->second.end()) return std::nullopt;
    return v->second;
}

// The committed suite is copied under the lock and the overlay is applied after the lock is
// released, so the lock covers only the copy.
Dictionary overlaid(const Shared& shared, const std::string& suite, const Writes& over) {
    Dictionary out;
    {
        std::lock_guard lock(shared.mutex);
        if (auto s = shared.suites.find(suite); s != shared.suites.end()) out = s->second;
    }
    for (const auto& [key, value] : over) {
        if (value)
            out.insert_or_assign(key, *value);
        else
            out.erase(key);
    }
    return out;
}

// The store a transaction body works on: reads see the committed state with
// the transaction's writes over it.
class TransactionView final : public SettingsStore {
public:
    // The writes passed in are the store's pending ones, so reads in the body see them and a
    // commit carries them along.
    TransactionView(Shared& shared, std::string suite, Writes writes)
        : shared_(shared), suite_(std::move(suite)), writes_(std::move(writes)) {}
    std::optional<Value> value(const std::string& key) override { return lookup(shared_, suite_, writes_, key); }
    void setValue(const std::string& key, Value value) override { writes_.insert_or_assign(key, std::move(value)); }
    void removeValue(const std::string& key) override { writes_.insert_or_assign(key, std::nullopt); }
    Dictionary dictionaryRepresentation() override { return overlaid(shared_, suite_, writes_); }
    bool synchronize() override { return true; }  // commits with the transaction
    // A nested transaction runs on this same view with no commit of its own, so its writes join
    // the outer ones and stand or fall with them.
    bool transaction(const std::function<bool(SettingsStore&)>& body) override { return body(*this); }
    const Writes& writes() const { return writes_; }

private:
    Shared& shared_;
    std::string suite_;
    Writes writes_;
};

class FakeSettingsStore final : public SettingsStore {
public:
    FakeSettingsStore(std::shared_ptr<Shared> shared, std::string suite)
        : shared_(std::move(shared)), suite_(std::move(suite)) {}

    std::optional<Value> value(const std::string& key) override { return lookup(*shared_, suite_, pending_, key); }
    void setValue(const std::string& key, Value value) override { pending_.insert_or_assign(key, std::move(value)); }
    void removeValue(const std::string& key) override { pending_.insert_or_assign(key, std::nullopt); }
    Dictionary dictionaryRepresentation() override { return overlaid(*shared_, suite_, pending_); }

    // On refusal, pending_ is kept, so a later synchronize after the refusal is lifted still
    // applies it.
    bool synchronize() override {
        std::lock_guard lock(shared_->mutex);
        if (shared_->refusesCommits) return false;
        if (!pending_.empty()) apply(*shared_, suite_, pending_);
        pending_.clear();
        return true;
    }

    bool transaction(const std::function<bool(SettingsStore&)>& body) override {
        // Checked before the body runs, so the body is never called while commits are refused.
        if (refuses()) return false;
        TransactionView view(*shared_, suite_, pending_);
        // If the body returns false, nothing is written and pending_ is unchanged.
        if (!body(view)) return false;
        std::lock_guard lock(shared_->mutex);
        // Checked again under the lock because the flag may have been set while the body ran; the
        // body's writes are then lost, while pending_ stays.
        if (shared_->refusesCommits) return false;
        // Only what the transaction wrote is applied, so a value another
        // simulated process committed meanwhile under another key survives.
        apply(*shared_, suite_, view.writes());
        // The committed writes began as a copy of pending_, so clearing it drops nothing that was
        // not just applied.
        pending_.clear();
        return true;
    }

private:
    bool refuses() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->refusesCommits;
    }
    std::shared_ptr<Shared> shared_;
    std::string suite_;
    Writes pending_;
};

}  // namespace

class FakeSettingsDatabase::Connection final : public SettingsDatabase {
public:
    explicit Connection(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    // Returns the same store while any caller still holds it, so two openSuite calls on one
    // connection share pending writes; after every holder releases it, the next call makes a fresh
    // store with nothing pending.
    std::shared_ptr<SettingsStore> openSuite(const std::string& name) override {
        auto& slot = stores_[name];
        if (auto existing = slot.lock()) return existing;
        auto store = std::make_shared<FakeSettingsStore>(shared_, name);
        slot = store;
        return store;
    }

    // Lists only committed suites that have at least one key; pending writes do not make a suite
    // appear.
    std::vector<std::string> suiteNames() override {
        std::lock_guard lock(shared_->mutex);
        std::vector<std::string> out;
        for (const auto& [name, dict] : shared_->suites) out.push_back(name);
        return out;
    }

private:
    std::shared_ptr<Shared> shared_;
    std::map<std::string, std::weak_ptr<SettingsStore>> stores_;
};

// The database's own connection uses the same Shared block as every connection returned by
// process().
FakeSettingsDatabase::FakeSettingsDatabase()
    : shared_(std::make_shared<Shared>()), own_(std::make_shared<Connection>(shared_)) {}

FakeSettingsDatabase::~FakeSettingsDatabase() = default;

std::shared_ptr<SettingsStore> FakeSettingsDatabase::openSuite(const std::string& name) { return own_->openSuite(name); }

std::vector<std::string> FakeSettingsDatabase::suiteNames() { return own_->suiteNames(); }

// Each call makes a new connection with its own store cache, so two calls act as two separate
// processes.
std::shared_ptr<SettingsDatabase> FakeSettingsDatabase::process() { return std::make_shared<Connection>(shared_); }

std::optional<Value> FakeSettingsDatabase::committedValueForTesting(const std::string& suite,
                                                                    const std::string& key) const {
    // An empty overlay leaves only committed data, which is what other processes would read.
    return lookup(*shared_, suite, {}, key);
}

void FakeSettingsDatabase::commitValueForTesting(const std::string& suite, const std::string& key, Value value) {
    std::lock_guard lock(shared_->mutex);
    // Goes through apply, so it also adds 1 to the commit count and is not blocked by
    // refusesCommits.
    apply(*shared_, suite, Writes{{key, std::move(value)}});
}

void FakeSettingsDatabase::setRefusesCommitsForTesting(bool refuses) {
    std::lock_guard lock(shared_->mutex);
    shared_->refusesCommits = refuses;
}

int FakeSettingsDatabase::commitCountForTesting() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->commits;
}

}  // namespace tralivo::sim
