/*
 * Keeps translated documents as private files under one folder per store, handing out random hex
 * names that index an in-memory table. open() creates the folder, checks its owner, makes it
 * private, empties it and takes an exclusive flock on its lock file. It then sweeps sibling
 * documents- folders whose lock nobody holds, and only then builds the store and hands it the lock
 * descriptor. add() writes each file before recording it with an expiry under mutex_; find() and
 * removeExpired() read and prune that same table. The destructor unlinks every recorded file, the
 * lock file and the folder, and releases the lock last.
 */
#include "service/engine/DocumentStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace tralivo::service {

namespace {

// The lock file's name inside each documents folder; open() also looks for it in sibling folders
// to tell a live store from an abandoned one.
constexpr const char* kLockName = ".lock";

// Fills 16 bytes from getrandom, resuming after short reads and retrying on EINTR; any other
// failure returns an empty string, which add() turns into an error.
std::string randomName() {
    unsigned char bytes[16];
    size_t filled = 0;
    while (filled < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n > 0) filled += static_cast<size_t>(n);
        else if (errno != EINTR) return {};
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name;
    for (unsigned char byte : bytes) {
        // High nibble first, so the byte 0xA3 becomes "a3" and the 16 bytes become 32 hex digits.
        name.push_back(kHex[byte >> 4]);
        name.push_back(kHex[byte & 0xF]);
    }
    return name;
}

// Creates each missing folder of path with mode 0700.
Result<void> makeFolders(const std::string& path) {
    // Runs mkdir on each prefix ending before a '/', then on the whole path: "/run/a/b" tries
    // "/run", "/run/a" and "/run/a/b". The search starts at index 1, so the root itself is never
    // tried. EEXIST counts as success, so folders that already exist keep their mode.
    std::string partial;
    size_t position = 0;
    while (position != std::string::npos) {
        position = path.find('/', position + 1);
        partial = path.substr(0, position);
        if (partial.empty()) continue;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            return Error{"cannot create " + partial + ": " + std::strerror(errno)};
        }
    }
    return {};
}

}  // namespace

// Takes the first absolute one of XDG_RUNTIME_DIR, XDG_CACHE_HOME and HOME/.cache, else
// /tmp/.cache. Port 8080 with XDG_RUNTIME_DIR=/run/user/1000 gives
// /run/user/1000/tralivo-service/documents-8080.
std::string DocumentStore::defaultFolder(int port) {
    std::string leaf = "/tralivo-service/documents-" + std::to_string(port);
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') return runtime + leaf;
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/') return cache + leaf;
    const char* home = std::getenv("HOME");
    return std::string(home && home[0] == '/' ? home : "/tmp") + "/.cache" + leaf;
}

Result<std::unique_ptr<DocumentStore>> DocumentStore::open(std::string folder, std::chrono::milliseconds lifetime) {
    if (auto made = makeFolders(folder); !made) return made.error();
    // The folder must be a real one of ours, and nobody else's to read.
    struct stat status {};
    // lstat does not follow links, so a symlink at folder fails S_ISDIR; a folder owned by another
    // uid is refused as well.
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) {
        return Error{folder + " is not a folder of this user"};
    }
    // The chmod comes after the check because makeFolders leaves an existing folder with whatever
    // mode it had.
    if (::chmod(folder.c_str(), 0700) != 0) return Error{"cannot make " + folder + " private: " + std::strerror(errno)};
    // Errors while emptying the folder land in error and are ignored. The lock file goes too; it
    // is recreated just below.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::filesystem::remove_all(entry.path(), error);
    }
    // The folder stays locked while this store lives; the folders of services
    // on other ports that ended without cleaning up are unlocked: remove them.
    int lock = ::open((folder + "/" + kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // LOCK_NB makes opening fail at once when another process already holds this folder's lock,
    // instead of waiting for it.
    if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        if (lock >= 0) ::close(lock);
        return Error{"cannot lock " + folder};
    }
    std::filesystem::path parent = std::filesystem::path(folder).parent_path();
    for (const auto& entry : std::filesystem::directory_iterator(parent, error)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("documents-", 0) != 0 || entry.path() == std::filesystem::path(folder) || !entry.is_directory(error)) {
            continue;
        }
        // There is no O_CREAT here, so a sibling folder without a lock file gives other < 0 and is
        // removed as abandoned.
        int other = ::open((entry.path() / kLockName).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        // A failing non-blocking flock means a live store owns that folder. A successful one keeps
        // the lock held while the folder is removed.
        if (other >= 0 && ::flock(other, LOCK_EX | LOCK_NB) != 0) {
            ::close(other);
            continue;  // in use
        }
        std::filesystem::remove_all(entry.path(), error);
        if (other >= 0) ::close(other);
    }
    // The constructor is private, so make_unique cannot be used. Every error path above closes
    // lock itself.
    auto store = std::unique_ptr<DocumentStore>(new DocumentStore(std::move(folder), lifetime));
    store->lock_ = lock;
    return store;
}

DocumentStore::DocumentStore(std::string folder, std::chrono::milliseconds lifetime)
    : folder_(std::move(folder)), lifetime_(lifetime) {}

DocumentStore::~DocumentStore() {
    std::lock_guard lock(mutex_);
    for (const auto& [_, entry] : entries_) ::unlink(entry.stored.path.c_str());
    ::unlink((folder_ + "/" + kLockName).c_str());
    ::rmdir(folder_.c_str());
    if (lock_ >= 0) ::close(lock_);
}

// Prunes expired entries first, so each add also limits how much the folder holds. O_EXCL makes a
// name collision fail instead of overwriting a file. Writing resumes after short writes and
// retries on EINTR, and any failure unlinks the partial file. The table entry is added under
// mutex_ only once the file is complete, so find() never returns a half-written document.
Result<std::string> DocumentStore::add(std::string_view bytes, std::string fileName, std::string contentType) {
    removeExpired();
    std::string name = randomName();
    if (name.empty()) return Error{"no random name available"};
    std::string path = folder_ + "/" + name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Error{"cannot create " + path + ": " + std::strerror(errno)};
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::string problem = std::strerror(errno);
            ::close(fd);
            ::unlink(path.c_str());
            return Error{"cannot write " + path + ": " + problem};
        }
        written += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) {
        ::unlink(path.c_str());
        return Error{"cannot write " + path};
    }
    std::lock_guard lock(mutex_);
    // Expiry counts on the steady clock from the end of writing. With a lifetime of 60000 ms, the
    // document is found for 60 s after that.
    entries_[name] = Entry{{path, std::move(fileName), std::move(contentType)}, Clock::now() + lifetime_};
    return name;
}

std::optional<DocumentStore::Stored> DocumentStore::find(std::string_view name) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(name);
    // An entry at or past its expiry counts as missing even before removeExpired() unlinks it.
    // What is returned is a copy taken under the lock.
    if (found == entries_.end() || Clock::now() >= found->second.expiry) return std::nullopt;
    return found->second.stored;
}

void DocumentStore::removeExpired() {
    std::lock_guard lock(mutex_);
    auto now = Clock::now();
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (now >= it->second.expiry) {
            ::unlink(it->second.stored.path.c_str());
            // erase returns the following iterator, which keeps the loop valid while it removes
            // entries.
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace tralivo::service
