#pragma once

#include <string>
#include <vector>

#include "platform/api/LoginItems.h"

namespace tralivo::native {

// Login items as XDG autostart desktop entries in one folder (normally
// $XDG_CONFIG_HOME/autostart). An entry counts unless it is switched off
// (Hidden=true, or X-GNOME-Autostart-enabled=false); its program is the first
// argument of its Exec key, looked up on PATH when it is a bare name. New
// entries are named after the program's file name, made unique.
class AutostartLoginItems final : public LoginItems {
public:
    explicit AutostartLoginItems(std::string folder = defaultFolder());

    // $XDG_CONFIG_HOME/autostart when that is an absolute path, else ~/.config/autostart.
    static std::string defaultFolder();

    Result<std::vector<LoginItemEntry>> entries() override;
    bool addEntry(const std::string& executablePath) override;
    // Only files of this folder are removed.
    bool removeEntry(const std::string& file) override;

    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
};

}  // namespace tralivo::native
