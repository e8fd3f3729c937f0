/*
 * Maps the helper's raw menu values to commands and commands to their notification names, and
 * converts replace-text requests to and from notification payloads.
 */
#include "common/notifications/MessageToMainApp.h"

#include "common/notifications/NotificationNames.h"

namespace tralivo {

namespace helper {

// Example: 2 gives Parameters, while 0, 4 or -1 give None.
MessageToMainApp messageToMainAppFromRawValue(int rawValue) {
    switch (rawValue) {
        case 1: return MessageToMainApp::Translate;
        case 2: return MessageToMainApp::Parameters;
        case 3: return MessageToMainApp::Writer;
        default: return MessageToMainApp::None;
    }
}

std::optional<std::string> notificationName(MessageToMainApp message) {
    switch (message) {
        case MessageToMainApp::Translate: return NotificationName::translateFromHelper;
        case MessageToMainApp::Parameters: return NotificationName::goToParameters;
        case MessageToMainApp::Writer: return NotificationName::writerFromHelper;
        case MessageToMainApp::None: break;
    }
    return std::nullopt;
}

}  // namespace helper

// Writes the three fields under the same keys fromUserInfo reads, so a round trip returns an equal
// request.
Dictionary ReplaceTextRequest::toUserInfo() const {
    return {{"text", text}, {"idApplication", idApplication}, {"nameApplication", nameApplication}};
}

std::optional<ReplaceTextRequest> ReplaceTextRequest::fromUserInfo(const std::optional<Dictionary>& userInfo) {
    if (!userInfo) return std::nullopt;
    // Yields null for a missing key or for a value that is not a string, such as a number stored
    // under "text".
    auto string = [&](const char* key) -> const std::string* {
        auto it = userInfo->find(key);
        return it == userInfo->end() ? nullptr : it->second.asString();
    };
    const std::string* text = string("text");
    const std::string* idApplication = string("idApplication");
    const std::string* nameApplication = string("nameApplication");
    if (!text || !idApplication || !nameApplication) return std::nullopt;
    return ReplaceTextRequest{*text, *idApplication, *nameApplication};
}

}  // namespace tralivo
