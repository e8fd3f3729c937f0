#pragma once

// What every notification centre does, the simulated bus and the session bus
// alike. A backend joins processes and delivers what was posted:
//
//   struct Backend {
//       // A process's centre, owning this bundle identifier when given.
//       NotificationCenter& connect(std::optional<std::string> bundleIdentifier);
//       // Lets deliveries happen until done() holds (or a guard deadline).
//       bool deliverUntil(const std::function<bool()>& done);
//       // Returns once the observers added so far are subscribed.
//       void subscribed(NotificationCenter& center);
//       // Sends signals no centre would send (wrong body, bad payload entry,
//       // entries without the payload flag) to this receiver; false where
//       // there is no wire to send them on (the simulation).
//       bool emitMalformed(const std::string& object, const std::string& name);
//   };

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/Value.h"
#include "platform/api/NotificationCenter.h"

namespace tralivo::contract {

inline const std::string kReceiverId = "com.quenbrook.TralivoContext.Tralivo-Quick-Search";
inline const std::string kOtherId = "com.quenbrook.TralivoContext.macosapp.helper";

template <typename Backend>
class NotificationCenterContract : public ::testing::Test {
protected:
    // Everything the sender posted before this has been delivered once a probe
    // posted after it arrives (one sender's notifications arrive in order).
    void deliverEverythingFrom(NotificationCenter& sender, NotificationCenter& receiver) {
        bool probed = false;
        ObserverId probe = receiver.addObserver("probe", kReceiverId, [&](const Notification&) { probed = true; });
        backend.subscribed(receiver);
        ASSERT_TRUE(sender.post({"probe", kReceiverId, std::nullopt}));
        EXPECT_TRUE(backend.deliverUntil([&] { return probed; })) << "the probe did not arrive";
        receiver.removeObserver(probe);
    }

    Backend backend;
};

TYPED_TEST_SUITE_P(NotificationCenterContract);

TYPED_TEST_P(NotificationCenterContract, ObserversGetExactlyTheirNameAndObject) {
    auto& receiver = this->backend.connect(kReceiverId);
    auto& sender = this->backend.connect(std::nullopt);
    std::vector<std::string> seen, alsoSeen, removedSeen;
    receiver.addObserver("wanted", kReceiverId, [&](const Notification& n) { seen.push_back(n.name + "@" + n.object); });
    receiver.addObserver("wanted", kReceiverId, [&](const Notification& n) { alsoSeen.push_back(n.name); });
    ObserverId removed =
        receiver.addObserver("wanted", kReceiverId, [&](const Notification& n) { removedSeen.push_back(n.name); });
    receiver.removeObserver(removed);
    this->deliverEverythingFrom(sender, receiver);

    ASSERT_TRUE(sender.post({"wanted", kOtherId, std::nullopt}));
    ASSERT_TRUE(sender.post({"unwanted", kReceiverId, std::nullopt}));
    ASSERT_TRUE(sender.post({"Wanted", kReceiverId, std::nullopt}));
    ASSERT_TRUE(sender.post({"wanted", kReceiverId, std::nullopt}));
    this->deliverEverythingFrom(sender, receiver);
    EXPECT_EQ(seen, std::vector<std::string>{"wanted@" + kReceiverId});
    EXPECT_EQ(alsoSeen.size(), 1u);
    EXPECT_TRUE(removedSeen.empty());
}

TYPED_TEST_P(NotificationCenterContract, PayloadsOfEveryTypeArriveAsPosted) {
    auto& receiver = this->backend.connect(kReceiverId);
    auto& sender = this->backend.connect(std::nullopt);
    std::vector<Notification> seen;
    receiver.addObserver("n", kReceiverId, [&](const Notification& n) { seen.push_back(n); });
    this->deliverEverythingFrom(sender, receiver);

    const Dictionary payload{
        {"string", Value("Grüße, 世界")},
        {"integer", Value(-9'007'199'254'740'993LL)},
        {"real", Value(0.1)},
        {"wholeReal", Value(2.0)},
        {"true", Value(true)},
        {"date", Value(Date{1'800'000'000.125})},
        {"data", Value(Data{{0, 255, 10}})},
        {"array", Value(Array{Value(1), Value("two"), Value(Array{}), Value(Date{0.5})})},
        {"dictionary", Value(Dictionary{{"$date", Value("a key")}, {"empty", Value(Dictionary{})}})},
    };
    ASSERT_TRUE(sender.post({"n", kReceiverId, payload}));
    ASSERT_TRUE(sender.post({"n", kReceiverId, Dictionary{}}));
    ASSERT_TRUE(sender.post({"n", kReceiverId, std::nullopt}));
    ASSERT_TRUE(this->backend.deliverUntil([&] { return seen.size() >= 3; }));
    ASSERT_TRUE(seen[0].userInfo);
    EXPECT_EQ(Value(*seen[0].userInfo), Value(payload));
    for (const auto& [key, value] : *seen[0].userInfo) EXPECT_EQ(value.type(), payload.at(key).type()) << key;
    // An empty payload and no payload are told apart.
    EXPECT_EQ(seen[1].userInfo, Dictionary{});
    EXPECT_EQ(seen[2].userInfo, std::nullopt);
}

TYPED_TEST_P(NotificationCenterContract, MalformedSignalsAreDroppedAndTheReceiverGoesOn) {
    auto& receiver = this->backend.connect(kReceiverId);
    auto& sender = this->backend.connect(std::nullopt);
    std::vector<Notification> seen;
    receiver.addObserver("n", kReceiverId, [&](const Notification& n) { seen.push_back(n); });
    this->deliverEverythingFrom(sender, receiver);
    if (!this->backend.emitMalformed(kReceiverId, "n")) GTEST_SKIP() << "no wire to send malformed signals on";
    ASSERT_TRUE(sender.post({"n", kReceiverId, Dictionary{{"k", Value(1)}}}));
    ASSERT_TRUE(this->backend.deliverUntil([&] { return !seen.empty(); }));
    this->deliverEverythingFrom(sender, receiver);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].userInfo, (Dictionary{{"k", Value(1)}}));
}

REGISTER_TYPED_TEST_SUITE_P(NotificationCenterContract, ObserversGetExactlyTheirNameAndObject,
                            PayloadsOfEveryTypeArriveAsPosted, MalformedSignalsAreDroppedAndTheReceiverGoesOn);

}  // namespace tralivo::contract
