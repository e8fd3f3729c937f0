#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Value.h"

namespace tralivo {

// One settings suite (a namespace of the shared settings database): typed
// property-list values under string keys.
//
// Writes are visible to this process at once and reach other processes when
// synchronize() commits them, together. Reads see this process's uncommitted
// writes over the latest committed state. A store may be used from several
// threads of its process at once.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;

    virtual std::optional<Value> value(const std::string& key) = 0;
    virtual void setValue(const std::string& key, Value value) = 0;
    virtual void removeValue(const std::string& key) = 0;
    virtual Dictionary dictionaryRepresentation() = 0;

    // Commits this process's pending writes in one transaction. False when the
    // database refused them (they stay pending and a later call retries).
    virtual bool synchronize() = 0;

    // Runs body inside one exclusive transaction: its reads see the latest
    // committed state (with this store's pending writes over it), its writes
    // commit together with those pending writes when it returns true and are
    // dropped when it returns false (the pending writes then stay pending).
    // For read-modify-write of one key by several processes without losing
    // anyone's change. Other writers wait until it ends, so keep body short.
    // False when the body declined or the database refused the commit.
    virtual bool transaction(const std::function<bool(SettingsStore& txn)>& body) = 0;
};

// The settings database holding every suite.
class SettingsDatabase {
public:
    virtual ~SettingsDatabase() = default;
    // Opens (creating when absent) the suite with this name. nullptr when the
    // database cannot be opened at all. Within one process (one database
    // object) every call for a name gives the same store, so pending writes
    // are shared by everything in the process that uses the suite.
    virtual std::shared_ptr<SettingsStore> openSuite(const std::string& name) = 0;
    // Names of the suites that hold at least one key.
    virtual std::vector<std::string> suiteNames() = 0;
};

}  // namespace tralivo
