/*
 * Builds a one-page PDF by hand and checks that one of its words, shown in Evince, is captured
 * three ways: by a double click at its position, through the shortcut's focus route, and through a
 * keyboard selection once caret navigation is on. The test finds the page element in the
 * accessibility tree by its text and scales PDF points to that element's frame to aim the clicks.
 * Each capture is retried until the expected text appears, because the selection can reach the
 * accessibility interface late.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "LiveCapture.h"

namespace tralivo::testing {
namespace {

// A one-page PDF (612×792 points) with one line of Helvetica 24 whose
// baseline is 92 points below the top and which starts 72 points from the left.
std::string onePagePdf(const std::string& line) {
    // PDF y runs up from the bottom, so 700 on a 792-point page puts the baseline 92 points below
    // the top. The line is inserted unescaped, so it must not contain parentheses or backslashes.
    std::string content = "BT /F1 24 Tf 72 700 Td (" + line + ") Tj ET";
    // The loop below numbers object i as i + 1, so the references 2 0 R through 5 0 R depend on
    // this order.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    };
    std::string pdf = "%PDF-1.4\n";
    // Each entry is the byte offset of an object's header, recorded before the object is appended,
    // for the cross-reference table.
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    std::size_t xref = pdf.size();
    // The table has one entry per object plus the free entry for object 0, so five objects give "0
    // 6".
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (auto offset : offsets) {
        // Each entry is exactly 20 bytes, and the 21st byte holds snprintf's terminator.
        char entry[21];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        pdf += entry;
    }
    // startxref holds the byte offset of the xref keyword, which was taken before the table was
    // appended.
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// Evince marks its document view FOCUSED, a container without text; the text
// is on the page below it.
TEST(ViewerCapture, EvincePageWordThroughPositionFocusAndKeyboard) {
    if (!sh("command -v evince >/dev/null")) GTEST_SKIP() << "evince is not installed";
    std::string file = sessionFile("viewer") + ".pdf";
    std::ofstream(file) << onePagePdf("Evince shows printed words. A second one follows.");
    Application evince({"evince", file});
    std::string search = "xdotool search --sync --onlyvisible --pid " + std::to_string(evince.pid());
    if (!sh("timeout 30 " + search + " >/dev/null")) GTEST_SKIP() << "Evince did not start within 30 s";
    ASSERT_TRUE(sh(search + " | head -1 | xargs -r xdotool windowfocus --sync"));
    LiveCapture live(evince.pid(), {"evince"});
    auto app = live.ax.createApplication(evince.pid());

    AXElementRef page;
    std::optional<Rect> frame;
    // A frame wider than 100 pixels is required, so a page that is not yet laid out is not used.
    ASSERT_TRUE(waitFor([&] {
        auto window = app->copyElement(ax::kFocusedWindow);
        if (!window) return false;
        page = findElement(window.value(), [](AXElement& e) {
            auto v = e.copyString(ax::kValue);
            return v && v->find("Evince shows") != std::string::npos;
        });
        if (!page) return false;
        auto f = page->copyRect(ax::kFrame);
        if (f && f->size.width > 100) frame = f.value();
        return frame.has_value();
    }, 20)) << "the page's text did not appear in the accessibility tree";
    // The middle of "Evince": 108 points from the left, 84 from the top.
    const double scale = frame->size.width / 612;
    // At a frame width of 918 pixels the scale is 1.5, which puts "Evince" 162 pixels right of and
    // 126 pixels below the frame's origin.
    int x = int(frame->origin.x + 108 * scale), y = int(frame->origin.y + 84 * scale);

    doubleClick(x, y);
    auto report = live.captureAtX11Until(x, y, [](const auto& r) { return textOf(r) == "Evince"; }, 5);
    EXPECT_EQ(textOf(report), "Evince") << report.dump();
    EXPECT_EQ(report["sentence"], "Evince shows printed words.");
    EXPECT_EQ(report["readingState"], "reading");

    // The shortcut's way: the focused view stands for its page.
    auto printed = runCaptureProgramUntil("", [](const auto& r) { return textOf(r) == "Evince"; });
    EXPECT_EQ(textOf(printed), "Evince") << printed.dump();
    EXPECT_EQ(printed["route"], "accessibility");
    EXPECT_EQ(printed["sentence"], "Evince shows printed words.");
    EXPECT_EQ(printed["readingState"], "reading");

    // A keyboard selection with the caret (F7, confirmed in the bar Evince
    // shows the first time), then the shortcut's way.
    ASSERT_TRUE(sh("xdotool key F7"));
    // The bar's Enable button is found in the accessibility tree and clicked at the centre of its
    // frame. A zero width means the button is not laid out yet.
    std::optional<Rect> enable;
    ASSERT_TRUE(waitFor([&] {
        auto window = app->copyElement(ax::kFocusedWindow);
        if (!window) return false;
        auto button = findElement(window.value(), [](AXElement& e) {
            auto title = e.copyString(ax::kTitle);
            return title && title.value() == "Enable" && roleOf(e) == "AXButton";
        });
        if (!button) return false;
        if (auto f = button->copyRect(ax::kFrame); f && f->size.width > 0) enable = f.value();
        return enable.has_value();
    }, 10)) << "Evince did not ask to enable the caret";
    ASSERT_TRUE(sh("xdotool mousemove " + std::to_string(int(enable->origin.x + enable->size.width / 2)) + " " +
                   std::to_string(int(enable->origin.y + enable->size.height / 2)) + " click 1"));
    ASSERT_TRUE(waitFor([&] {
        // ctrl+Home resets the caret each time, so every retry selects the same range: seven Right
        // steps pass "Evince " and five shift+Right steps select "shows".
        sh("xdotool key --delay 40 ctrl+Home Right Right Right Right Right Right Right "
           "shift+Right shift+Right shift+Right shift+Right shift+Right");
        return textOf(runCaptureProgram()) == "shows";
    }, 10)) << "the keyboard selection did not reach the accessibility interface";
    // The wait already checked the text, so this run checks the route, the sentence and the
    // reading state.
    auto keyed = runCaptureProgram();
    EXPECT_EQ(keyed["route"], "accessibility") << keyed.dump();
    EXPECT_EQ(keyed["sentence"], "Evince shows printed words.");
    EXPECT_EQ(keyed["readingState"], "reading");
}

}  // namespace
}  // namespace tralivo::testing
