/*
 * Keeps settings in one SQLite file as rows of suite, key, type and value, shared by every suite
 * through one Connection guarded by a recursive mutex. open creates the folder, takes a lock file,
 * checks a non-empty existing file with quick_check and moves a damaged one aside, creates the
 * file private to the user, then opens the handle and prepares it (WAL, the table, cached
 * statements). openSuite hands out one SqliteSettingsStore per suite name; each buffers setValue
 * and removeValue in pending_, shows them over the stored rows on reads, and writes them in one
 * BEGIN IMMEDIATE transaction on synchronize. transaction runs a body against a TransactionView
 * that writes straight into the open transaction. Busy results are retried up to kAttempts times.
 */
#include "platform/linux/settings/SqliteSettingsDatabase.h"

#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <thread>

#include "platform/linux/settings/StoredValueCodec.h"

namespace tralivo::native {
namespace {

// A writer that holds the lock longer than this is treated as stuck; the
// whole wait is bounded by kBusyTimeoutMs * kAttempts.
constexpr int kBusyTimeoutMs = 1000;
// Each attempt may wait up to kBusyTimeoutMs inside SQLite, so the worst case is about five
// seconds.
constexpr int kAttempts = 5;

struct StatementDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

struct DatabaseDeleter {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DatabaseHandle = std::unique_ptr<sqlite3, DatabaseDeleter>;

using Writes = std::map<std::string, std::optional<Value>>;

// One line on standard error: these are problems with the user's data that
// must be seen even when the debug log is off.
void diagnostic(const std::string& line) { std::fprintf(stderr, "tralivo: %s\n", line.c_str()); }

// Extended result codes are on, so the low byte gives the primary code; SQLITE_BUSY_RECOVERY, for
// example, counts as busy.
bool isBusy(int rc) { return (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED; }

// Only these two codes count as damage; every other failure becomes an Error and the file is kept.
bool isDamage(int rc) { return (rc & 0xFF) == SQLITE_NOTADB || (rc & 0xFF) == SQLITE_CORRUPT; }

// Holds an exclusive advisory lock for its lifetime. If the lock file cannot be opened, no lock is
// taken and the caller goes on unlocked.
class FileLock {
public:
    explicit FileLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd_ >= 0) {
            // Retries only when a signal interrupts the wait; any other error leaves the loop
            // without the lock.
            while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }

private:
    int fd_;
};

// "a/b/c" gives "a/b", a path without a slash gives ".", and "/x" gives "", which makeDirectories
// takes as already present.
std::string parentOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Creates missing ancestors first, each with mode 0700; false when an existing path is not a
// directory.
bool makeDirectories(const std::string& dir) {
    if (dir.empty()) return true;
    struct stat st{};
    if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    if (!makeDirectories(parentOf(dir)) && parentOf(dir) != dir) return false;
    // EEXIST covers another process creating the folder between the stat and the mkdir.
    return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

bool fileExists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

// First column of the first row of a one-statement query, with its result code.
std::pair<int, std::string> queryText(sqlite3* db, const char* sql) {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
    // Owns the statement even when prepare fails, so the early return leaks nothing.
    Statement stmt(raw);
    if (rc != SQLITE_OK) return {rc, sqlite3_errmsg(db)};
    rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(stmt.get(), 0);
        // A NULL column reads as empty text.
        return {SQLITE_OK, text ? reinterpret_cast<const char*>(text) : ""};
    }
    // A query that returns no row succeeds with empty text.
    if (rc == SQLITE_DONE) return {SQLITE_OK, ""};
    return {rc, sqlite3_errmsg(db)};
}

std::string timestampSuffix() {
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    char buf[32];
    // Local time as year, month, day, a hyphen, then hour, minute and second, digits only.
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
    return buf;
}

// Renames the damaged file (and its write-ahead log, which belongs to it)
// to a free name with a timestamp; the shared-memory index is derived data.
Result<std::string> moveAside(const std::string& path) {
    std::string base = path + ".damaged-" + timestampSuffix();
    std::string target = base;
    // A taken name gets "-2", then "-3", and so on, until one is free.
    for (int n = 2; fileExists(target); ++n) target = base + "-" + std::to_string(n);
    if (::rename(path.c_str(), target.c_str()) != 0)
        return Error{"cannot move " + path + " aside: " + std::strerror(errno)};
    // Failures of these two renames are not checked; only the main file's rename decides the
    // result.
    if (fileExists(path + "-wal")) ::rename((path + "-wal").c_str(), (target + "-wal").c_str());
    if (fileExists(path + "-journal")) ::rename((path + "-journal").c_str(), (target + "-journal").c_str());
    ::unlink((path + "-shm").c_str());
    return target;
}

Result<DatabaseHandle> openHandle(const std::string& path) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    DatabaseHandle db(raw);
    // A handle may exist even on failure and then gives the detailed message; otherwise the
    // generic text of the code is used.
    if (rc != SQLITE_OK)
        return Error{"cannot open " + path + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc))};
    // Each step then waits up to kBusyTimeoutMs for another process's lock before returning busy.
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
    // Needed for the masking in isBusy and isDamage.
    sqlite3_extended_result_codes(db.get(), 1);
    return db;
}

// nullopt: sound. A reason: damaged. An Error: could not tell (busy, I/O),
// which must not be taken for damage.
Result<std::optional<std::string>> checkExisting(const std::string& path) {
    auto db = openHandle(path);
    if (!db) return db.error();
    // quick_check(1) stops at the first problem and returns "ok" or that problem's text.
    auto [rc, text] = queryText(db->get(), "PRAGMA quick_check(1)");
    for (int attempt = 1; isBusy(rc) && attempt < kAttempts; ++attempt)
        std::tie(rc, text) = queryText(db->get(), "PRAGMA quick_check(1)");
    if (rc == SQLITE_OK) {
        if (text == "ok") return std::optional<std::string>();
        return std::optional<std::string>(text);
    }
    // A file that is not a database, or corrupt enough to fail the check itself, is damaged, with
    // SQLite's message as the reason.
    if (isDamage(rc)) return std::optional<std::string>(text);
    return Error{"cannot check " + path + ": " + text};
}

}  // namespace

// One database handle with its cached statements; inTransaction records an open BEGIN so that a
// store's synchronize inside another store's transaction joins it.
class SqliteSettingsDatabase::Connection {
public:
    std::string path;
    DatabaseHandle db;
    // Recursive because the store methods take it and then call read, write or readSuite, which
    // take it again.
    std::recursive_mutex mutex;
    bool inTransaction = false;

    Result<void> prepare() {
        // journal_mode answers with a row, which queryText reads; a busy answer is retried like
        // everywhere else.
        for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL"}) {
            auto [rc, text] = queryText(db.get(), sql);
            for (int attempt = 1; isBusy(rc) && attempt < kAttempts; ++attempt)
                std::tie(rc, text) = queryText(db.get(), sql);
            if (rc != SQLITE_OK) return Error{std::string(sql) + ": " + text};
        }
        const char* schema =
            "CREATE TABLE IF NOT EXISTS preferences ("
            " suite TEXT NOT NULL, key TEXT NOT NULL, type TEXT NOT NULL, value,"
            " PRIMARY KEY (suite, key)) WITHOUT ROWID";
        // Starts as busy so that the loop runs at least once.
        int rc = SQLITE_BUSY;
        for (int attempt = 0; isBusy(rc) && attempt < kAttempts; ++attempt)
            rc = sqlite3_exec(db.get(), schema, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return Error{std::string("cannot create the settings table: ") + sqlite3_errmsg(db.get())};

        auto make = [&](Statement& out, const char* sql) -> bool {
            sqlite3_stmt* raw = nullptr;
            // The statements are kept for the connection's life and reused under the mutex.
            if (sqlite3_prepare_v3(db.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr) != SQLITE_OK)
                return false;
            out.reset(raw);
            return true;
        };
        if (!make(selectOne, "SELECT type, value FROM preferences WHERE suite = ?1 AND key = ?2") ||
            !make(selectSuite, "SELECT key, type, value FROM preferences WHERE suite = ?1 ORDER BY key") ||
            !make(upsert,
                  "INSERT INTO preferences (suite, key, type, value) VALUES (?1, ?2, ?3, ?4)"
                  " ON CONFLICT (suite, key) DO UPDATE SET type = excluded.type, value = excluded.value") ||
            !make(remove, "DELETE FROM preferences WHERE suite = ?1 AND key = ?2") ||
            !make(suites, "SELECT DISTINCT suite FROM preferences ORDER BY suite"))
            return Error{std::string("cannot prepare the settings statements: ") + sqlite3_errmsg(db.get())};
        return {};
    }

    static StoredValue columnOf(sqlite3_stmt* stmt, int index, std::string type) {
        // Starts as integer 0 so the variant always holds something, even for a NULL value.
        StoredValue row{std::move(type), std::int64_t{0}};
        switch (sqlite3_column_type(stmt, index)) {
            case SQLITE_INTEGER: row.column = static_cast<std::int64_t>(sqlite3_column_int64(stmt, index)); break;
            case SQLITE_FLOAT: row.column = sqlite3_column_double(stmt, index); break;
            case SQLITE_TEXT:
                row.column = std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, index)),
                                         sqlite3_column_bytes(stmt, index));
                break;
            case SQLITE_BLOB: {
                auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, index));
                row.column = std::vector<std::uint8_t>(bytes, bytes + sqlite3_column_bytes(stmt, index));
                break;
            }
            default: row.type = "null";  // never decodes
        }
        return row;
    }

    static std::string textOf(sqlite3_stmt* stmt, int index) {
        const unsigned char* text = sqlite3_column_text(stmt, index);
        // A NULL column reads as empty text.
        return text ? std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(stmt, index)) : "";
    }

    // Steps a read statement, retrying while another process recovers the log.
    int stepRead(sqlite3_stmt* stmt) {
        int rc = sqlite3_step(stmt);
        for (int attempt = 1; isBusy(rc) && attempt < kAttempts; ++attempt) {
            // Reset so that the retried step starts the statement over.
            sqlite3_reset(stmt);
            rc = sqlite3_step(stmt);
        }
        return rc;
    }

    // The stored row, nullopt when absent; an Error when the read failed.
    Result<std::optional<StoredValue>> read(const std::string& suite, const std::string& key) {
        std::lock_guard lock(mutex);
        sqlite3_stmt* stmt = selectOne.get();
        // Clears any state left by an earlier use.
        sqlite3_reset(stmt);
        // SQLITE_STATIC binds the caller's strings without copying; they outlive the step, and the
        // bindings are cleared before return.
        sqlite3_bind_text(stmt, 1, suite.data(), static_cast<int>(suite.size()), SQLITE_STATIC);
        sqlite3_bind_text(stmt, 2, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
        int rc = stepRead(stmt);
        std::optional<StoredValue> out;
        if (rc == SQLITE_ROW) out = columnOf(stmt, 1, textOf(stmt, 0));
        bool failed = rc != SQLITE_ROW && rc != SQLITE_DONE;
        // Taken before the reset, which may replace the error message.
        std::string message = failed ? sqlite3_errmsg(db.get()) : "";
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        if (failed) return Error{message};
        return out;
    }

    Result<std::vector<std::pair<std::string, StoredValue>>> readSuite(const std::string& suite) {
        std::lock_guard lock(mutex);
        sqlite3_stmt* stmt = selectSuite.get();
        sqlite3_reset(stmt);
        sqlite3_bind_text(stmt, 1, suite.data(), static_cast<int>(suite.size()), SQLITE_STATIC);
        std::vector<std::pair<std::string, StoredValue>> rows;
        int rc = stepRead(stmt);
        while (rc == SQLITE_ROW) {
            rows.emplace_back(textOf(stmt, 0), columnOf(stmt, 2, textOf(stmt, 1)));
            // Only the first step is retried; a busy result later in the rows ends as an Error.
            rc = sqlite3_step(stmt);
        }
        std::string message = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db.get());
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        if (rc != SQLITE_DONE) return Error{message};
        return rows;
    }

    bool write(const std::string& suite, const std::string& key, const std::optional<Value>& value) {
        std::lock_guard lock(mutex);
        // An absent value deletes the row.
        sqlite3_stmt* stmt = value ? upsert.get() : remove.get();
        sqlite3_reset(stmt);
        sqlite3_bind_text(stmt, 1, suite.data(), static_cast<int>(suite.size()), SQLITE_STATIC);
        sqlite3_bind_text(stmt, 2, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
        // Declared outside the branch because its strings and bytes stay bound, without copying,
        // until the step.
        StoredValue stored;
        if (value) {
            stored = encodeStoredValue(*value);
            sqlite3_bind_text(stmt, 3, stored.type.data(), static_cast<int>(stored.type.size()), SQLITE_STATIC);
            std::visit(
                [&](const auto& column) {
                    using T = std::decay_t<decltype(column)>;
                    if constexpr (std::is_same_v<T, std::int64_t>)
                        sqlite3_bind_int64(stmt, 4, column);
                    else if constexpr (std::is_same_v<T, double>)
                        sqlite3_bind_double(stmt, 4, column);
                    else if constexpr (std::is_same_v<T, std::string>)
                        sqlite3_bind_text(stmt, 4, column.data(), static_cast<int>(column.size()), SQLITE_STATIC);
                    else if (column.empty())
                        sqlite3_bind_zeroblob(stmt, 4, 0);  // a null pointer would store NULL, not empty data
                    else
                        sqlite3_bind_blob(stmt, 4, column.data(), static_cast<int>(column.size()), SQLITE_STATIC);
                },
                stored.column);
        }
        // Not retried: a busy write returns false and the caller rolls back.
        int rc = sqlite3_step(stmt);
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        return rc == SQLITE_DONE;
    }

    // BEGIN IMMEDIATE takes the write lock at once, so a read-modify-write
    // cannot be overtaken between its read and its write.
    bool begin() {
        // Starts as busy so that the loop runs at least once.
        int rc = SQLITE_BUSY;
        for (int attempt = 0; isBusy(rc) && attempt < kAttempts; ++attempt)
            rc = sqlite3_exec(db.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            diagnostic("settings: cannot start a transaction in " + path + ": " + sqlite3_errmsg(db.get()));
            return false;
        }
        inTransaction = true;
        return true;
    }

    bool commit() {
        int rc = SQLITE_BUSY;
        for (int attempt = 0; isBusy(rc) && attempt < kAttempts; ++attempt)
            rc = sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            diagnostic("settings: cannot commit to " + path + ": " + sqlite3_errmsg(db.get()));
            // Leaves the connection out of the failed transaction before reporting failure.
            rollback();
            return false;
        }
        inTransaction = false;
        return true;
    }

    void rollback() {
        // Rolls back only when a transaction is still open; SQLite may already have ended it after
        // an error.
        if (sqlite3_get_autocommit(db.get()) == 0) sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        inTransaction = false;
    }

    // Stops at the first failed write, leaving earlier ones in the open transaction for the caller
    // to roll back.
    bool writeAll(const std::string& suite, const Writes& writes) {
        for (const auto& [key, value] : writes)
            if (!write(suite, key, value)) return false;
        return true;
    }

    // Filled by prepare; each is reset and cleared after every use.
    Statement selectOne, selectSuite, upsert, remove, suites;
};

namespace {

using Connection = SqliteSettingsDatabase::Connection;

// With a set, each undecodable key is reported once per store; without one, every time.
std::optional<Value> decodeReporting(const std::string& suite, const std::string& key, const StoredValue& row,
                                     std::set<std::string>* reported) {
    auto value = decodeStoredValue(row.type, row);
    if (!value && (!reported || reported->insert(key).second))
        diagnostic("settings: cannot read " + suite + " / " + key + " (stored as " + row.type +
                   "); treating it as absent");
    return value;
}

std::optional<Value> readValue(Connection& conn, const std::string& suite, const std::string& key,
                               std::set<std::string>* reported) {
    // A failed read and an undecodable value both come back as absent, each with a diagnostic.
    auto row = conn.read(suite, key);
    if (!row) {
        diagnostic("settings: cannot read " + suite + " / " + key + ": " + row.error().message);
        return std::nullopt;
    }
    if (!*row) return std::nullopt;
    return decodeReporting(suite, key, **row, reported);
}

Dictionary readDictionary(Connection& conn, const std::string& suite, std::set<std::string>* reported) {
    Dictionary out;
    // A failed read gives an empty dictionary; undecodable rows are left out.
    auto rows = conn.readSuite(suite);
    if (!rows) {
        diagnostic("settings: cannot read " + suite + ": " + rows.error().message);
        return out;
    }
    for (const auto& [key, row] : *rows)
        if (auto value = decodeReporting(suite, key, row, reported)) out.emplace(key, std::move(*value));
    return out;
}

// What a transaction body works on: reads and writes go straight to the open
// transaction of the connection.
class TransactionView final : public SettingsStore {
public:
    // Holds the connection by reference; meant to live only inside the transaction call that made
    // it.
    TransactionView(Connection& conn, std::string suite) : conn_(conn), suite_(std::move(suite)) {}
    std::optional<Value> value(const std::string& key) override { return readValue(conn_, suite_, key, nullptr); }
    void setValue(const std::string& key, Value value) override { record(conn_.write(suite_, key, value)); }
    void removeValue(const std::string& key) override { record(conn_.write(suite_, key, std::nullopt)); }
    Dictionary dictionaryRepresentation() override { return readDictionary(conn_, suite_, nullptr); }
    bool synchronize() override { return !failed_; }
    // A nested transaction runs in the open one; nothing is begun or committed here.
    bool transaction(const std::function<bool(SettingsStore&)>& body) override { return body(*this); }
    bool failed() const { return failed_; }

private:
    // Once a write fails, failed_ stays true.
    void record(bool ok) { failed_ = failed_ || !ok; }
    Connection& conn_;
    std::string suite_;
    bool failed_ = false;
};

class SqliteSettingsStore final : public SettingsStore {
public:
    SqliteSettingsStore(std::shared_ptr<Connection> conn, std::string suite)
        : conn_(std::move(conn)), suite_(std::move(suite)) {}

    // Every operation holds the connection's lock: the agent reads its
    // shortcut on a background thread while the main thread writes.
    std::optional<Value> value(const std::string& key) override {
        std::lock_guard lock(conn_->mutex);
        // A pending removal answers as absent without reading the database.
        if (auto it = pending_.find(key); it != pending_.end()) return it->second;
        return readValue(*conn_, suite_, key, &reported_);
    }

    void setValue(const std::string& key, Value value) override {
        std::lock_guard lock(conn_->mutex);
        // Nothing reaches the file until synchronize or transaction.
        pending_.insert_or_assign(key, std::move(value));
    }
    void removeValue(const std::string& key) override {
        std::lock_guard lock(conn_->mutex);
        pending_.insert_or_assign(key, std::nullopt);
    }

    Dictionary dictionaryRepresentation() override {
        std::lock_guard lock(conn_->mutex);
        Dictionary out = readDictionary(*conn_, suite_, &reported_);
        // Pending writes lie over the stored rows: set keys replace, removed keys go.
        for (const auto& [key, value] : pending_) {
            if (value)
                out.insert_or_assign(key, *value);
            else
                out.erase(key);
        }
        return out;
    }

    bool synchronize() override {
        std::lock_guard lock(conn_->mutex);
        if (pending_.empty()) return true;
        if (conn_->inTransaction) {
            // Inside another store's transaction on this connection: the
            // writes join it and commit with it.
            if (!conn_->writeAll(suite_, pending_)) return false;
            pending_.clear();
            return true;
        }
        // pending_ is kept on every failure path, so a later synchronize tries the same writes
        // again.
        if (!conn_->begin()) return false;
        if (!conn_->writeAll(suite_, pending_)) {
            diagnostic("settings: cannot write to " + conn_->path + ": " + sqlite3_errmsg(conn_->db.get()));
            conn_->rollback();
            return false;
        }
        // commit has already rolled back on failure.
        if (!conn_->commit()) return false;
        pending_.clear();
        return true;
    }

    bool transaction(const std::function<bool(SettingsStore&)>& body) override {
        std::lock_guard lock(conn_->mutex);
        TransactionView view(*conn_, suite_);
        if (conn_->inTransaction) {
            // Pending writes go first, so the body reads them back from the database.
            if (!conn_->writeAll(suite_, pending_)) return false;
            pending_.clear();
            return body(view) && !view.failed();
        }
        if (!conn_->begin()) return false;
        // Short-circuits: a failed pending write skips the body, and any failure rolls back both.
        bool ok = conn_->writeAll(suite_, pending_) && body(view) && !view.failed();
        if (!ok) {
            conn_->rollback();
            return false;
        }
        if (!conn_->commit()) return false;
        pending_.clear();
        return true;
    }

private:
    std::shared_ptr<Connection> conn_;
    std::string suite_;
    Writes pending_;
    std::set<std::string> reported_;  // keys whose bad value was already reported
};

}  // namespace

std::string SqliteSettingsDatabase::defaultPath() {
    std::string base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // Only an absolute XDG_CONFIG_HOME is used, as the base directory spec asks; otherwise HOME,
    // then the password entry, then /tmp. HOME=/home/u gives
    // /home/u/.config/tralivo/settings.sqlite3.
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) {
            struct passwd* pw = getpwuid(getuid());
            home = pw ? pw->pw_dir : "/tmp";
        }
        base = std::string(home) + "/.config";
    }
    return base + "/tralivo/settings.sqlite3";
}

Result<std::shared_ptr<SqliteSettingsDatabase>> SqliteSettingsDatabase::open(const std::string& path) {
    if (!makeDirectories(parentOf(path)))
        return Error{"cannot create the folder of " + path + ": " + std::strerror(errno)};

    // Openers take turns so that two of them cannot both judge the file
    // damaged and the second move aside the fresh store of the first.
    FileLock lock(path + ".lock");

    struct stat st{};
    // An empty file is a fresh database and is not checked.
    if (::stat(path.c_str(), &st) == 0 && st.st_size > 0) {
        auto verdict = checkExisting(path);
        // When the check cannot tell, open fails and the file stays where it is.
        if (!verdict) return verdict.error();
        if (*verdict) {
            auto moved = moveAside(path);
            if (!moved) return moved.error();
            diagnostic("the settings database " + path + " is damaged (" + **verdict + "); moved it to " + *moved +
                       " and started a fresh one");
        }
    }
    // Also true after a damaged file was moved aside.
    if (!fileExists(path)) {
        // Account tokens live here: the file is private to the user. SQLite
        // gives its log files the same mode.
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
    }

    auto db = openHandle(path);
    if (!db) return db.error();
    auto conn = std::make_shared<Connection>();
    conn->path = path;
    conn->db = std::move(*db);
    // Prepare errors are prefixed with the path.
    if (auto prepared = conn->prepare(); !prepared) return Error{path + ": " + prepared.error().message};
    return std::shared_ptr<SqliteSettingsDatabase>(new SqliteSettingsDatabase(std::move(conn)));
}

SqliteSettingsDatabase::SqliteSettingsDatabase(std::shared_ptr<Connection> connection)
    : connection_(std::move(connection)) {}

SqliteSettingsDatabase::~SqliteSettingsDatabase() = default;

const std::string& SqliteSettingsDatabase::path() const { return connection_->path; }

std::shared_ptr<SettingsStore> SqliteSettingsDatabase::openSuite(const std::string& name) {
    // stores_ keeps weak slots: the same store comes back while anyone holds it, otherwise a new
    // one with nothing pending.
    auto& slot = stores_[name];
    if (auto existing = slot.lock()) return existing;
    auto store = std::make_shared<SqliteSettingsStore>(connection_, name);
    slot = store;
    return store;
}

// Lists the suites with at least one stored row; pending writes do not count. On a read error the
// rows gathered so far are returned.
std::vector<std::string> SqliteSettingsDatabase::suiteNames() {
    std::lock_guard lock(connection_->mutex);
    std::vector<std::string> out;
    sqlite3_stmt* stmt = connection_->suites.get();
    sqlite3_reset(stmt);
    int rc = connection_->stepRead(stmt);
    while (rc == SQLITE_ROW) {
        out.push_back(Connection::textOf(stmt, 0));
        rc = sqlite3_step(stmt);
    }
    if (rc != SQLITE_DONE) diagnostic("settings: cannot list the suites: " + std::string(sqlite3_errmsg(connection_->db.get())));
    sqlite3_reset(stmt);
    return out;
}

}  // namespace tralivo::native
