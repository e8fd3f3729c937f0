#include "tests/unit/mainapp/MainAppFixture.h"

namespace tralivo::testing {
namespace {

TEST_F(MainAppTest, PageSetUp) {
    controller = std::make_unique<ViewController>(environment());
    controller->viewDidLoad();
    ASSERT_EQ(page().userScripts.size(), 1u);
    EXPECT_EQ(page().userScripts[0],
              "    window.postMessage = function(props) { window.webkit.messageHandlers.tralivoContext.postMessage(props) };\n"
              "    window.HostReady = true;window.isVentura=true;");
    EXPECT_EQ(page().messageHandlers, std::vector<std::string>{"tralivoContext"});
    EXPECT_TRUE(page().allowsFileAccessFromFileURLs);
}

}  // namespace
}  // namespace tralivo::testing
