/*
 * Checks that execProgram returns the first word of a desktop Exec line with quoting, backslash
 * escapes and doubled percent signs undone, and nothing for unclosed quotes, text after a closing
 * quote, or blank lines. It also checks that quoteExecArgument quotes only when needed and doubles
 * percent signs.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/linux/autostart/DesktopExec.h"

namespace tralivo {
namespace {

TEST(DesktopExec, ProgramIsTheFirstArgumentWithQuotingUndone) {
    struct Case {
        const char* exec;
        std::optional<std::string> program;
    };
    const Case cases[] = {
        {"/usr/bin/app --flag %U", "/usr/bin/app"},
        {"  \"/opt/My App/app\" %f", "/opt/My App/app"},
        {"\"/a/\\\"b\\$c\\`d\\\\e\"", "/a/\"b$c`d\\e"},
        {"/opt/100%%/app", "/opt/100%/app"},
        {"\"/opt/unclosed", std::nullopt},
        {"\"/opt/a\"b", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(native::execProgram(c.exec), c.program) << c.exec;
    EXPECT_EQ(native::quoteExecArgument("/usr/bin/app"), "/usr/bin/app");
    EXPECT_EQ(native::quoteExecArgument("/opt/100%/my app"), "\"/opt/100%%/my app\"");
}

}  // namespace
}  // namespace tralivo
