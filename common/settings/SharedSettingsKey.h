#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tralivo {

// The name every deliverable opens the shared settings suite by.
inline constexpr const char* kSharedContainerSuiteName = "GNZGEDP95W.com.quenbrook.TralivoExchange";

// Keys of the shared suite. The raw values are what is stored; the order is
// the order the keys are listed in everywhere else.
enum class SharedSettingsKey {
    BackgroundColor,
    AppleLanguages,
    IgnoreUninstall,
    AppId,
    GASAuth,
    hotkey,
    isDoubleClick,
    doubleClickSource,
    disabledDbClReading,
    disabledDbClWriting,
    isTralivoIcon,
    tralivoIconSource,
    disabledQSReading,
    disabledQSWriting,
    useQSForShortcut,
    stateAccessibilityQS,
    AutoLoading,
    sharedMessageKey,
};

inline constexpr std::array<SharedSettingsKey, 18> kAllSharedSettingsKeys = {
    SharedSettingsKey::BackgroundColor,     SharedSettingsKey::AppleLanguages,
    SharedSettingsKey::IgnoreUninstall,     SharedSettingsKey::AppId,
    SharedSettingsKey::GASAuth,             SharedSettingsKey::hotkey,
    SharedSettingsKey::isDoubleClick,       SharedSettingsKey::doubleClickSource,
    SharedSettingsKey::disabledDbClReading, SharedSettingsKey::disabledDbClWriting,
    SharedSettingsKey::isTralivoIcon,       SharedSettingsKey::tralivoIconSource,
    SharedSettingsKey::disabledQSReading,   SharedSettingsKey::disabledQSWriting,
    SharedSettingsKey::useQSForShortcut,    SharedSettingsKey::stateAccessibilityQS,
    SharedSettingsKey::AutoLoading,         SharedSettingsKey::sharedMessageKey,
};

// The disabled-application list lives beside the enumerated keys.
inline constexpr const char* kDisabledAppsKey = "disabledAppsQS";

const char* rawValue(SharedSettingsKey key);
std::optional<SharedSettingsKey> sharedSettingsKeyFromRawValue(std::string_view raw);

// The two contexts a selection is read in, and the source words built from them.
inline constexpr const char* kReadingContext = "reading";
inline constexpr const char* kWritingContext = "writing";
inline constexpr const char* kReadingAndWriting = "reading_and_writing";

}  // namespace tralivo
