#include <gtest/gtest.h>

#include "tests/integration/ChildProcess.h"

#include <fstream>

#include "LiveCapture.h"

namespace tralivo::testing {
namespace {

// LibreOffice Writer marks a chain of elements FOCUSED, the document's
// container first, the paragraph with the caret below it: the capture reads
// the paragraph, and the document is editable.
TEST(OfficeCapture, WriterParagraphThroughTheFocusAndADoubleClick) {
    if (!sh("command -v soffice >/dev/null && test -e /usr/lib/libreoffice/program/libvclplug_gtk3lo.so"))
        GTEST_SKIP() << "LibreOffice Writer with its GTK 3 plugin is not installed";
    std::string dir = sessionFile("office");
    sh("mkdir -p '" + dir + "/profile/user'");
    std::ofstream(dir + "/profile/user/registrymodifications.xcu")
        << R"(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="ShowTipOfTheDay" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="FirstRun" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Setup/Office"><prop oor:name="ooSetupInstCompleted" oor:op="fuse"><value>true</value></prop></item>
</oor:items>
)";
    std::string document = dir + "/capture.fodt";
    std::ofstream(document) << R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text">
<office:body><office:text><text:p>Writer keeps office words. A second sentence follows here.</text:p></office:text></office:body>
</office:document>
)";
    Application office({"env", "SAL_USE_VCLPLUGIN=gtk3", "soffice", "--norestore", "--nologo", "--nolockcheck",
                        "-env:UserInstallation=file://" + dir + "/profile", document});
    std::string search = "xdotool search --sync --onlyvisible --name 'capture.fodt'";
    if (!sh("timeout 60 " + search + " >/dev/null"))
        GTEST_SKIP() << "Writer did not show the document within 60 s in this session";
    ASSERT_TRUE(sh(search + " | head -1 | xargs -r xdotool windowfocus --sync"));
    // The window belongs to soffice.bin, a child of the launcher started here.
    int pid = std::atoi(commandOutput(search + " | head -1 | xargs -r xdotool getwindowpid").c_str());
    ASSERT_GT(pid, 0);
    LiveCapture live(pid, {"libreoffice-writer"});

    // The shortcut's way: a keyboard selection, the focused element alone.
    ASSERT_TRUE(waitFor([&] {
        sh("xdotool key --delay 40 ctrl+Home shift+Right shift+Right shift+Right shift+Right shift+Right shift+Right");
        auto printed = runCaptureProgram();
        return textOf(printed) == "Writer";
    }, 30)) << "the selection did not reach the accessibility interface";
    auto printed = runCaptureProgram();
    EXPECT_EQ(textOf(printed), "Writer") << printed.dump();
    EXPECT_EQ(printed["route"], "accessibility");
    EXPECT_EQ(printed["sentence"], "Writer keeps office words.");
    EXPECT_EQ(printed["readingState"], "writing");
    EXPECT_EQ(printed["application"]["pid"], pid);

    // The element read is the paragraph, not the document's container.
    auto paragraph = live.capture.focusedElement();
    ASSERT_TRUE(paragraph);
    auto value = paragraph->copyString(ax::kValue);
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, "Writer keeps office words. A second sentence follows here.");

    // A double click on "office". Writer reports its paragraph about one page
    // margin (2 cm, 76 pixels) left of and 24 pixels above where it draws it,
    // so the element under the pointer is not the paragraph: the focus gives
    // the text, and the reading state comes from the paragraph holding it.
    auto frame = paragraph->copyRect(ax::kFrame);
    ASSERT_TRUE(frame);
    int x = int(frame->origin.x) + 76 + 130, y = int(frame->origin.y + 24 + frame->size.height / 2);
    sh("xdotool key End");
    doubleClick(x, y);
    auto report = live.captureAtX11Until(x, y, [](const auto& r) { return textOf(r) == "office"; }, 5);
    EXPECT_EQ(textOf(report), "office") << report.dump();
    EXPECT_EQ(report["sentence"], "Writer keeps office words.");
    EXPECT_EQ(report["readingState"], "writing");
}

}  // namespace
}  // namespace tralivo::testing
