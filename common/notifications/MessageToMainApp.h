#pragma once

#include <optional>
#include <string>

#include "base/Value.h"

namespace tralivo {

// The agent's pending command for a main application that is being started:
// at most one, the latest replacing any earlier one.
struct MessageToMainApp {
    std::optional<std::string> name;
    std::optional<Dictionary> data;
    bool operator==(const MessageToMainApp&) const = default;
};

namespace helper {

// The helper's pending command. The raw values are what its menu items carry.
enum class MessageToMainApp : int {
    None = 0,
    Translate = 1,
    Parameters = 2,
    Writer = 3,
};

// A raw value outside the known cases reads as None.
MessageToMainApp messageToMainAppFromRawValue(int rawValue);

// The notification that delivers the command; none for None.
std::optional<std::string> notificationName(MessageToMainApp message);

}  // namespace helper

// The payload of "mainApplicationReplaceText": the text to paste and the
// application to paste it into.
struct ReplaceTextRequest {
    std::string text;
    std::string idApplication;
    std::string nameApplication;
    bool operator==(const ReplaceTextRequest&) const = default;

    Dictionary toUserInfo() const;
    // Nothing unless all three keys are present and hold strings: a partial
    // request would paste into an unknown application.
    static std::optional<ReplaceTextRequest> fromUserInfo(const std::optional<Dictionary>& userInfo);
};

}  // namespace tralivo
