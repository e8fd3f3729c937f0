/*
 * Checks the mailto address that Email builds and how send hands it to the workspace.
 */
#include <gtest/gtest.h>

#include "common/support/Email.h"
#include "platform/sim/FakeWorkspace.h"

namespace tralivo {
namespace {

// Address, subject and body are percent-encoded separately, bare newlines become CRLF, and
// non-ASCII text goes out as UTF-8 bytes. An @ inside the quoted local part is encoded while the
// one before the domain stays. Empty parts are omitted, and the encoding keeps a body from adding
// fields of its own.
TEST(Email, EncodesEveryPartOfTheMailtoAddress) {
    EXPECT_EQ(Email::mailtoURL("o'brien+tag@example.com", "Hi & bye? 100%", "Line 1\nLine 2\r\nné #3"),
              "mailto:o%27brien%2Btag@example.com"
              "?subject=Hi%20%26%20bye%3F%20100%25"
              "&body=Line%201%0D%0ALine%202%0D%0An%C3%A9%20%233");
    EXPECT_EQ(Email::mailtoURL("\"not@me\"@example.org", "", ""), "mailto:%22not%40me%22@example.org");
    EXPECT_EQ(Email::mailtoURL("support@example.com", "", "body=x&cc=evil@example.com"),
              "mailto:support@example.com?body=body%3Dx%26cc%3Devil%40example.com");
}

// The fake workspace records each opened URL, and send returns whatever opening it returned.
TEST(Email, SendOpensTheAddressAndDoesNothingMoreWhenThatFails) {
    sim::FakeWorkspace workspace;
    Email email(workspace);
    EXPECT_TRUE(email.send("support@example.com", "Feedback", "Hello"));
    ASSERT_EQ(workspace.openedURLs.size(), 1u);
    EXPECT_EQ(workspace.openedURLs[0], "mailto:support@example.com?subject=Feedback&body=Hello");
    workspace.openURLResult = false;
    EXPECT_FALSE(email.send("support@example.com", "Feedback", "Hello"));
}

}  // namespace
}  // namespace tralivo
