/*
 * Checks that the AT-SPI backend refuses text-marker ranges it did not create, using the GTK
 * fixture as the target application.
 */
#include <gtest/gtest.h>

#include "LiveCapture.h"
#include "tests/integration/Waiting.h"

namespace tralivo::testing {
namespace {

// A text-marker range made by another backend must be refused, not read as
// one of AT-SPI's own.
TEST(AtspiMarkers, RangesMadeElsewhereAreIllegalArguments) {
    std::string output = sessionFile("gtk-fixture-markers");
    Application fixture({fixturePath()}, output);
    native::AtspiAccessibility ax;
    AXElementRef app;
    // Retries until the fixture's application element answers for its role, which shows it is on
    // the accessibility bus.
    ASSERT_TRUE(spinUntil([&] {
        app = ax.createApplication(fixture.pid());
        return app->copyAttributeValue(ax::kRole).ok();
    })) << "the fixture did not appear on the accessibility bus";

    // A marker type from outside the backend, with a field of its own.
    struct Foreign final : AXTextMarker {
        std::string text = "not AT-SPI's";
    };
    // Both a foreign marker and a null one must fail with illegalArgument, not with any other
    // error.
    for (const AXTextMarkerRange& range :
         {AXTextMarkerRange{std::make_shared<Foreign>()}, AXTextMarkerRange{nullptr}}) {
        auto result = app->copyParameterizedAttributeValue(ax::kAttributedStringForTextMarkerRange, AXValue(range));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), AXError::illegalArgument);
    }
}

}  // namespace
}  // namespace tralivo::testing
