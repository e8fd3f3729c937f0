#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/Result.h"
#include "platform/api/SettingsStore.h"

namespace tralivo::native {

// The settings database of the whole suite: one SQLite file holding every
// suite as a namespace, shared by all the suite's processes.
//
// WAL journal, synchronous commits, a busy timeout with retries: several
// processes may read and write at once, and a process killed in the middle of
// a transaction leaves the file intact with every committed write in it. A
// file found damaged when opened is moved aside (never truncated) and a fresh
// database is started in its place.
class SqliteSettingsDatabase final : public SettingsDatabase {
public:
    // $XDG_CONFIG_HOME/tralivo/settings.sqlite3, ~/.config when unset.
    static std::string defaultPath();

    static Result<std::shared_ptr<SqliteSettingsDatabase>> open(const std::string& path);
    static Result<std::shared_ptr<SqliteSettingsDatabase>> openDefault() { return open(defaultPath()); }

    ~SqliteSettingsDatabase() override;

    std::shared_ptr<SettingsStore> openSuite(const std::string& name) override;
    std::vector<std::string> suiteNames() override;

    const std::string& path() const;

    class Connection;

private:
    explicit SqliteSettingsDatabase(std::shared_ptr<Connection> connection);
    std::shared_ptr<Connection> connection_;
    std::map<std::string, std::weak_ptr<SettingsStore>> stores_;
};

}  // namespace tralivo::native
