#pragma once

// What every pasteboard does, the simulated one and the X11 clipboard alike.
//
//   struct Backend {
//       Pasteboard& pasteboard();
//       // Another program takes the clipboard with this text; returns once
//       // the pasteboard has seen the change.
//       void otherApplicationCopies(const std::string& text);
//       // Whether done() holds, once what the pasteboard hears of its own
//       // changes has arrived.
//       bool eventually(const std::function<bool()>& done);
//   };

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/api/Pasteboard.h"

namespace tralivo::contract {

inline std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

template <typename Backend>
class PasteboardContract : public ::testing::Test {
protected:
    Backend backend;
};

TYPED_TEST_SUITE_P(PasteboardContract);

TYPED_TEST_P(PasteboardContract, EveryTypeComesBackWithItsBytes) {
    Pasteboard& pasteboard = this->backend.pasteboard();
    PasteboardItem written;
    written.dataByType[kPasteboardTypeString] = bytesOf("Grüße ✓");
    written.dataByType["text/html"] = bytesOf("<b>Grüße</b>");
    written.dataByType["application/x-tralivo-test"] = bytesOf(std::string("a\0b\xff", 4));
    ASSERT_TRUE(pasteboard.writeItems({written}));
    auto items = pasteboard.items();
    ASSERT_EQ(items.size(), 1u);
    for (const auto& [type, data] : written.dataByType) EXPECT_EQ(items[0].dataByType[type], data) << type;
}

TYPED_TEST_P(PasteboardContract, TheChangeCountGrowsWithEveryChange) {
    Pasteboard& pasteboard = this->backend.pasteboard();
    long start = pasteboard.changeCount();
    ASSERT_TRUE(pasteboard.setString("ours"));
    long afterOwn = pasteboard.changeCount();
    EXPECT_GT(afterOwn, start);  // our own change counts at once
    this->backend.otherApplicationCopies("theirs");
    long afterOther = pasteboard.changeCount();
    EXPECT_GT(afterOther, afterOwn);
    pasteboard.clearContents();
    EXPECT_TRUE(this->backend.eventually([&] { return pasteboard.changeCount() > afterOther; }));
    EXPECT_TRUE(pasteboard.items().empty());
}

TYPED_TEST_P(PasteboardContract, WhatWasReadIsRestoredAsItWas) {
    Pasteboard& pasteboard = this->backend.pasteboard();
    PasteboardItem written;
    written.dataByType[kPasteboardTypeString] = bytesOf("kept");
    written.dataByType["text/html"] = bytesOf("<i>kept</i>");
    ASSERT_TRUE(pasteboard.writeItems({written}));
    auto saved = pasteboard.items();
    ASSERT_EQ(saved.size(), 1u);

    this->backend.otherApplicationCopies("replaced");
    auto replaced = pasteboard.items();
    ASSERT_EQ(replaced.size(), 1u);
    EXPECT_EQ(replaced[0].dataByType[kPasteboardTypeString], bytesOf("replaced"));
    EXPECT_EQ(replaced[0].dataByType.count("text/html"), 0u);

    ASSERT_TRUE(pasteboard.writeItems(saved));
    EXPECT_EQ(pasteboard.items(), saved);
}

REGISTER_TYPED_TEST_SUITE_P(PasteboardContract, EveryTypeComesBackWithItsBytes, TheChangeCountGrowsWithEveryChange,
                            WhatWasReadIsRestoredAsItWas);

}  // namespace tralivo::contract
