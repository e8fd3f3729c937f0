// Reads and changes the suite's settings from the command line.
#include <iostream>
#include <string>
#include <vector>

#include "common/settings/DefaultsCommand.h"
#include "platform/linux/settings/SqliteSettingsDatabase.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    auto database = tralivo::native::SqliteSettingsDatabase::openDefault();
    if (!database) {
        std::cerr << "tralivo-defaults: " << database.error().message << "\n";
        return tralivo::DefaultsCommand::kFailure;
    }
    return tralivo::DefaultsCommand(**database).run(args, std::cout, std::cerr);
}
