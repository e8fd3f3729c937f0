/*
 * Translates each shared-suite key to the exact string stored under it, and back again. The
 * forward direction is a switch with one case per enumerator; the reverse direction scans
 * kAllSharedSettingsKeys and compares against that same switch, so the two directions cannot
 * disagree about any key in the array.
 */
#include "common/settings/SharedSettingsKey.h"

namespace tralivo {

const char* rawValue(SharedSettingsKey key) {
    switch (key) {
        case SharedSettingsKey::BackgroundColor: return "BackgroundColor";
        case SharedSettingsKey::AppleLanguages: return "AppleLanguages";
        case SharedSettingsKey::IgnoreUninstall: return "IgnoreUninstall";
        case SharedSettingsKey::AppId: return "AppId";
        case SharedSettingsKey::GASAuth: return "GASAuth";
        case SharedSettingsKey::hotkey: return "hotkey";
        case SharedSettingsKey::isDoubleClick: return "isDoubleClick";
        case SharedSettingsKey::doubleClickSource: return "doubleClickSource";
        case SharedSettingsKey::disabledDbClReading: return "disabledDbClReading";
        case SharedSettingsKey::disabledDbClWriting: return "disabledDbClWriting";
        case SharedSettingsKey::isTralivoIcon: return "isTralivoIcon";
        case SharedSettingsKey::tralivoIconSource: return "tralivoIconSource";
        case SharedSettingsKey::disabledQSReading: return "disabledQSReading";
        case SharedSettingsKey::disabledQSWriting: return "disabledQSWriting";
        case SharedSettingsKey::useQSForShortcut: return "useQSForShortcut";
        case SharedSettingsKey::stateAccessibilityQS: return "stateAccessibilityQS";
        case SharedSettingsKey::AutoLoading: return "AutoLoading";
        case SharedSettingsKey::sharedMessageKey: return "sharedMessageKey";
    }
    // Reached only by a value outside the listed enumerators, such as one made by a cast; no key's
    // raw value is empty, so sharedSettingsKeyFromRawValue never maps an empty string back to a
    // key.
    return "";
}

std::optional<SharedSettingsKey> sharedSettingsKeyFromRawValue(std::string_view raw) {
    // Linear, case-sensitive comparison: "hotkey" gives SharedSettingsKey::hotkey, while "Hotkey"
    // gives nullopt.
    for (auto key : kAllSharedSettingsKeys)
        if (raw == rawValue(key)) return key;
    return std::nullopt;
}

}  // namespace tralivo
