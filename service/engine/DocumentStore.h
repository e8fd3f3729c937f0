#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/Result.h"

namespace tralivo::service {

// The translated documents waiting to be downloaded, as files in a folder
// private to the service (mode 0700, files 0600). Each has a random name of
// 32 hex digits, the only handle a client gets; a name is looked up in the
// store's own table, never used as a path. A document expires after its
// lifetime; expired ones are removed by removeExpired() and, at the latest,
// when the store is destroyed. Thread safe.
class DocumentStore {
public:
    using Clock = std::chrono::steady_clock;

    struct Stored {
        std::string path;
        std::string fileName;     // offered to the downloader
        std::string contentType;
    };

    // Creates the folder (and its parents) if needed and empties it: what a
    // previous run left is gone. The folders beside it whose service has
    // ended (none holds their lock) are removed too. The destructor removes
    // the folder.
    static Result<std::unique_ptr<DocumentStore>> open(std::string folder, std::chrono::milliseconds lifetime);
    ~DocumentStore();
    DocumentStore(const DocumentStore&) = delete;
    DocumentStore& operator=(const DocumentStore&) = delete;

    // Keeps a document; returns its name.
    Result<std::string> add(std::string_view bytes, std::string fileName, std::string contentType);
    // The document of that name, unless unknown or expired.
    std::optional<Stored> find(std::string_view name);
    void removeExpired();

    const std::string& folder() const { return folder_; }
    std::chrono::milliseconds lifetime() const { return lifetime_; }

    // Where the service keeps them: $XDG_RUNTIME_DIR/tralivo-service/documents-PORT,
    // else under $XDG_CACHE_HOME (or ~/.cache). One folder per port, so that
    // two services never empty each other's.
    static std::string defaultFolder(int port);

private:
    DocumentStore(std::string folder, std::chrono::milliseconds lifetime);

    struct Entry {
        Stored stored;
        Clock::time_point expiry;
    };
    std::string folder_;
    std::chrono::milliseconds lifetime_;
    std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> entries_;
    int lock_ = -1;  // held on the folder's lock file while the store lives
};

}  // namespace tralivo::service
