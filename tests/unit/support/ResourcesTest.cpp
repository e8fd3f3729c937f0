/*
 * Builds a throwaway install tree and checks that installedResource finds a file under
 * share/tralivo from a program in bin. It yields nothing for an absent file, a folder or an empty
 * program path.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/support/Resources.h"

namespace tralivo {
namespace {

namespace fs = std::filesystem;

TEST(Resources, FoundBesideTheProgramsFolderOrAbsent) {
    // The process id keeps concurrent runs apart, and the tree is removed at the end.
    fs::path root = fs::temp_directory_path() / ("tralivo-resources-" + std::to_string(::getpid()));
    fs::create_directories(root / "bin");
    fs::create_directories(root / "share/tralivo/QSContent");
    std::ofstream(root / "share/tralivo/QSContent/index.html") << "<html></html>";

    auto page = installedResource(root / "bin/tralivo-quick-search", "QSContent/index.html");
    ASSERT_TRUE(page);
    EXPECT_EQ(*page, fs::canonical(root / "share/tralivo/QSContent/index.html"));
    EXPECT_FALSE(installedResource(root / "bin/tralivo-quick-search", "www/index.html"));
    EXPECT_FALSE(installedResource(root / "bin/tralivo-quick-search", "QSContent"));  // a folder, not a page
    EXPECT_FALSE(installedResource("", "QSContent/index.html"));
    fs::remove_all(root);
}

}  // namespace
}  // namespace tralivo
