/*
 * Defines the fixed set of notification names the suite's programs exchange, each a constant
 * string, together with an array of them all and a compile-time membership test over that array.
 */
#pragma once

#include <array>
#include <string_view>

namespace tralivo {

// The suite's notification vocabulary. Every program that sends or receives
// commands compiles in the same set; the string is the notification's identity
// on the bus, so these texts never change.
struct NotificationName {
    static constexpr const char* terminateApp = "terminateApp";
    static constexpr const char* needSpellCheck = "needSpellCheck";
    // MainAppMessenger posts this to the main application after each delivered command.
    static constexpr const char* bringToFront = "bringToFront";
    static constexpr const char* goToParameters = "goToParameters";
    static constexpr const char* auth = "auth";
    // helper::notificationName gives the Writer, Translate and Parameters commands the names
    // writerFromHelper, translateFromHelper and goToParameters.
    static constexpr const char* writerFromHelper = "writerFromHelper";
    static constexpr const char* translateFromHelper = "translateFromHelper";
    static constexpr const char* translateFromCustomShortcut = "translateFromCustomShortcut";
    static constexpr const char* translateFromService = "translateFromService";
    static constexpr const char* triggerStorageChange = "triggerStorageChange";
    static constexpr const char* tralivoQuit = "tralivoQuit";
    static constexpr const char* setPositionIconAndText = "setPositionIconAndText";
    static constexpr const char* confirmationQuit = "confirmationQuit";
    static constexpr const char* getQsStorageItem = "getQsStorageItem";
    static constexpr const char* openFeedback = "openFeedback";
    static constexpr const char* openAndTranslateInMainApp = "openAndTranslateInMainApp";
    static constexpr const char* notifySettingsUpdated = "notifySettingsUpdated";
    static constexpr const char* setDisableMode = "setDisableMode";
    static constexpr const char* getStateAccessibilityQSFromMainApp = "getStateAccessibilityQSFromMainApp";
    static constexpr const char* stateAccessibilityQSToMainApp = "stateAccessibilityQSToMainApp";
    static constexpr const char* goToSystemPreferencesQS = "goToSystemPreferencesQS";
    static constexpr const char* hideAccessibilityPageQS = "hideAccessibilityPageQS";
    static constexpr const char* showAccessibilityPageQS = "showAccessibilityPageQS";
    // MainAppMessenger observes this name, addressed to its own identifier, as the signal to send
    // a parked command.
    static constexpr const char* mainApplicationHasBeenLaunched = "mainApplicationHasBeenLaunched";
    // Its payload is a ReplaceTextRequest's user info: text, idApplication and nameApplication.
    static constexpr const char* mainApplicationReplaceText = "mainApplicationReplaceText";

    // The whole set, in its canonical order.
    static constexpr std::array<std::string_view, 25> all = {
        terminateApp,
        needSpellCheck,
        bringToFront,
        goToParameters,
        auth,
        writerFromHelper,
        translateFromHelper,
        translateFromCustomShortcut,
        translateFromService,
        triggerStorageChange,
        tralivoQuit,
        setPositionIconAndText,
        confirmationQuit,
        getQsStorageItem,
        openFeedback,
        openAndTranslateInMainApp,
        notifySettingsUpdated,
        setDisableMode,
        getStateAccessibilityQSFromMainApp,
        stateAccessibilityQSToMainApp,
        goToSystemPreferencesQS,
        hideAccessibilityPageQS,
        showAccessibilityPageQS,
        mainApplicationHasBeenLaunched,
        mainApplicationReplaceText,
    };

    // Scans all for an exact, case-sensitive match, so isKnown("auth") is true and isKnown("Auth")
    // is false. Being constexpr, it can run at compile time. A constant left out of all is
    // reported unknown.
    static constexpr bool isKnown(std::string_view name) {
        for (auto n : all)
            if (n == name) return true;
        return false;
    }
};

}  // namespace tralivo
