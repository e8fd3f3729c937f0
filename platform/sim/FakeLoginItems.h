#pragma once

#include <string>
#include <vector>

#include "platform/api/LoginItems.h"

namespace tralivo::sim {

// The login-items list in memory. Each added entry gets its own file name;
// tests may also put entries there directly (duplicates, unreadable ones).
class FakeLoginItems final : public LoginItems {
public:
    Result<std::vector<LoginItemEntry>> entries() override {
        ++listings;
        if (failListing) return Error{"the login items cannot be read"};
        return list;
    }
    bool addEntry(const std::string& executablePath) override {
        if (failAdding) return false;
        list.push_back({"entry-" + std::to_string(++added_) + ".desktop", executablePath});
        return true;
    }
    bool removeEntry(const std::string& file) override {
        if (failRemoving) return false;
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (it->file == file) {
                list.erase(it);
                return true;
            }
        }
        return false;
    }

    std::vector<LoginItemEntry> list;
    int listings = 0;
    bool failListing = false;
    bool failAdding = false;
    bool failRemoving = false;

private:
    int added_ = 0;
};

}  // namespace tralivo::sim
