#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Date.h"
#include "base/Value.h"
#include "common/settings/DisablePeriod.h"
#include "common/settings/DisabledAppItemQS.h"
#include "common/settings/SharedSettingsKey.h"
#include "platform/api/SettingsStore.h"
#include "platform/api/TaskRunner.h"

namespace tralivo {

// The operations the agent and the main application perform on the shared
// settings suite: defaults, the disabled-application list, the per-context
// gating tests and the conversion of the settings page's choices.
//
// One per process. It keeps the process's working copy of the disabled list
// and the current page's domain; the stored list is the reference, reloaded
// before every trigger.
class SettingsUpdaterQS {
public:
    using TrustQuery = std::function<bool()>;

    // isProcessTrusted answers whether this process may use the accessibility
    // interface (only storeAccessibilityState asks it).
    SettingsUpdaterQS(SettingsStore& store, const Clock& clock, TrustQuery isProcessTrusted = {});

    SettingsStore& store() { return store_; }

    // --- The disabled-application list ---------------------------------

    // Replaces the working copy with the stored list and returns it.
    const DisabledAppList& loadDisabledApps();
    // Stores list as the whole stored list and commits it.
    void saveDisabledApps(const DisabledAppList& list);
    // Drops expired items from the working copy, stores it, returns it.
    const DisabledAppList& removeExpiredDisabledApps();
    // Sets the time of the first item with id, or appends one; not stored.
    const DisabledAppList& upsertDisabledApp(const std::string& id, std::optional<Date> time);
    // Applies a period to id and stores the list.
    const DisabledAppList& disableApp(const std::string& id, DisablePeriod period);
    const DisabledAppList& disabledApps() const { return disabledApps_; }

    // The popup's "disable" request: the id is the current domain when set,
    // else the source application. Prints the resulting list. Nothing happens
    // (and nullopt comes back) when neither is known.
    std::optional<DisabledAppList> disableFromPopup(std::int64_t popupValue,
                                                    const std::optional<std::string>& sourceBundleId);

    // An item stays while it has no time or its time is not before now.
    static DisabledAppList withoutExpired(const DisabledAppList& list, Date now);

    // --- The current page -------------------------------------------------

    // Sets the current domain from the page address of the selection; an
    // address that does not parse unsets it.
    void setCurrentDomain(const std::optional<std::string>& url);
    const std::optional<std::string>& currentDomain() const { return currentDomain_; }

    // --- Checks made for every trigger -------------------------------------

    // Reloads and prunes the list; true when the frontmost application, or
    // the current domain when set, is on it.
    bool isRefusedByDisabledList(const std::string& frontmostBundleId);
    // Icon and popup: allowed while the context's date lies in the past.
    bool isQuickSearchAllowed(std::string_view context);
    // The double-click trigger for this context.
    bool isDoubleClickAllowed(std::string_view context);
    // flag true, source contains the context word, and the context's date in the past.
    bool isSourceEnabled(std::string_view context, std::string_view flagKey, std::string_view sourceKey,
                         std::string_view readingDateKey, std::string_view writingDateKey);
    // Whether the custom shortcut opens the quick-search popup.
    bool useQSForShortcut();

    // --- Agent start ---------------------------------------------------------

    // Writes the quick-search defaults where no value is stored, then commits.
    void registerDefaultSettings();
    // Stores whether this process is trusted for accessibility.
    void storeAccessibilityState();
    // The line storeAccessibilityState prints.
    static std::string accessibilityStateLine(bool trusted);

    // --- Main application ------------------------------------------------------

    struct DisabledDates {
        Date reading;
        Date writing;
    };
    // Five years ahead means off, five years back means on.
    DisabledDates disabledDates(const std::string& source, std::int64_t isEnabled) const;

    // Turns the settings page's choices into stored values, recomputing the
    // dates only for what changed. Absent arguments keep the stored value.
    void updateQuickSearchSettings(std::optional<std::string> quickSearch, std::optional<std::string> doubleClick,
                                   std::optional<std::int64_t> isQuickSearchEnabled,
                                   std::optional<std::int64_t> isDoubleClickEnabled);
    // The same from a settings message's "data" dictionary: "quickSearch",
    // "doubleClick" (strings), "isQuickSearchEnabled", "isDoubleClickEnabled"
    // (integers); a field of another type counts as missing.
    void updateQuickSearchSettings(const Dictionary& data);

    // Names of what stays disabled for at least 30 more minutes.
    std::vector<std::string> longTermDisabledAppNames();

    // The display name of a known application, else bundleId itself.
    static std::string applicationName(const std::string& bundleId);

private:
    enum class Report { quietly, printingArray };
    DisabledAppList decodeList(const std::optional<Value>& stored, Report report) const;
    // Merges the working copy's changes since it was loaded into the stored
    // list, lets shape() adjust the result, stores it in one transaction and
    // makes it the working copy.
    void commitList(const std::function<DisabledAppList(DisabledAppList)>& shape);
    std::optional<Date> storedDate(std::string_view key);

    SettingsStore& store_;
    const Clock& clock_;
    TrustQuery isProcessTrusted_;
    DisabledAppList disabledApps_;
    // The stored list the working copy was last in step with.
    DisabledAppList baseline_;
    std::optional<std::string> currentDomain_;
};

}  // namespace tralivo
