#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Value.h"
#include "platform/api/SettingsStore.h"

namespace tralivo::sim {

// An in-memory settings database shared by several simulated processes.
//
// The database object itself is one process's connection; process() hands
// out further connections. Each connection keeps one store per suite with its
// own pending writes, which the others see only after synchronize() or a
// committed transaction, as with the real database.
//
//   sim::FakeSettingsDatabase db;
//   auto agent = db.openSuite(kSharedContainerSuiteName);
//   auto mainApp = db.process()->openSuite(kSharedContainerSuiteName);
class FakeSettingsDatabase final : public SettingsDatabase {
public:
    FakeSettingsDatabase();
    ~FakeSettingsDatabase() override;

    std::shared_ptr<SettingsStore> openSuite(const std::string& name) override;
    std::vector<std::string> suiteNames() override;

    // Another simulated process on the same data.
    std::shared_ptr<SettingsDatabase> process();

    // What other processes would read now (pending writes left out).
    std::optional<Value> committedValueForTesting(const std::string& suite, const std::string& key) const;
    // Stores a value as if another process committed it.
    void commitValueForTesting(const std::string& suite, const std::string& key, Value value);
    // While set, synchronize() and transaction() fail as a locked or
    // read-only database would; pending writes stay pending.
    void setRefusesCommitsForTesting(bool refuses);
    int commitCountForTesting() const;

    struct Shared;
    class Connection;

private:
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<Connection> own_;
};

}  // namespace tralivo::sim
