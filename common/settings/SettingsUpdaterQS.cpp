/*
 * Keeps the disabled-application list in memory (disabledApps_) together with baseline_, a copy of
 * what was last loaded or written. Changes are committed by merging this process's edits since the
 * baseline into what the store holds now, so edits by other processes survive. It also reads and
 * writes the quick-search and double-click switches. Each is stored as a date, and a feature
 * counts as allowed only once its date is strictly in the past. The usual order is
 * setCurrentDomain, then isRefusedByDisabledList, which reloads and prunes the list. disableApp or
 * disableFromPopup then change the list and commit it.
 */
#include "common/settings/SettingsUpdaterQS.h"

#include <algorithm>

#include "base/Log.h"
#include "common/settings/KnownApplications.h"
#include "common/settings/PageAddress.h"

namespace tralivo {
namespace {

// Only the first entry with the id is found. Duplicates can exist, since merging may add entries
// from other processes.
DisabledAppList::iterator findFirst(DisabledAppList& list, const std::string& id) {
    return std::find_if(list.begin(), list.end(), [&](const auto& item) { return item.id == id; });
}

DisabledAppList::const_iterator findFirst(const DisabledAppList& list, const std::string& id) {
    return std::find_if(list.begin(), list.end(), [&](const auto& item) { return item.id == id; });
}

// Re-times only the first entry with the id and leaves later duplicates alone. A new id is
// appended at the end.
void upsert(DisabledAppList& list, const std::string& id, std::optional<Date> time) {
    if (auto it = findFirst(list, id); it != list.end())
        it->time = time;
    else
        list.push_back({id, time});
}

void eraseAll(DisabledAppList& list, const std::string& id) {
    std::erase_if(list, [&](const auto& item) { return item.id == id; });
}

// Three-way merge by id: what this process changed since `baseline` (added,
// re-timed or removed items) is applied to what is stored now, so another
// process's changes made meanwhile survive. Without such changes the result
// is exactly `local`.
DisabledAppList merged(const DisabledAppList& baseline, const DisabledAppList& local, DisabledAppList stored) {
    // Example: baseline {a:t1}, local {a:t2, b:t3}, stored {a:t1, c:t4} gives {a:t2, c:t4, b:t3}.
    // Local entries whose time is unchanged since the baseline are skipped, so the stored version
    // of them wins.
    for (const auto& item : local) {
        auto before = findFirst(baseline, item.id);
        if (before != baseline.end() && before->time == item.time) continue;
        upsert(stored, item.id, item.time);
    }
    // Ids dropped locally since the baseline are erased from the stored list, even if another
    // process re-timed them meanwhile.
    for (const auto& item : baseline)
        if (findFirst(local, item.id) == local.end()) eraseAll(stored, item.id);
    return stored;
}

}  // namespace

SettingsUpdaterQS::SettingsUpdaterQS(SettingsStore& store, const Clock& clock, TrustQuery isProcessTrusted)
    : store_(store), clock_(clock), isProcessTrusted_(std::move(isProcessTrusted)) {}

// A missing value, a non-array, an empty array, or any element that is not a dictionary yields an
// empty list as a whole. Elements without a string id are dropped one by one. A "time" that is not
// a date is read as no time, which makes the entry permanent.
DisabledAppList SettingsUpdaterQS::decodeList(const std::optional<Value>& stored, Report report) const {
    if (!stored) return {};
    const Array* array = stored->asArray();
    if (!array || array->empty()) return {};
    for (const auto& element : *array)
        if (!element.isDictionary()) return {};
    if (report == Report::printingArray) printLine("🔫 UserDefaults.standard. " + stored->describe());

    DisabledAppList out;
    for (const auto& element : *array) {
        const Dictionary& dict = *element.asDictionary();
        auto id = dict.find("id");
        if (id == dict.end() || !id->second.isString()) continue;
        DisabledAppItemQS item{*id->second.asString(), std::nullopt};
        if (auto time = dict.find("time"); time != dict.end() && time->second.isDate())
            item.time = *time->second.asDate();
        out.push_back(std::move(item));
    }
    return out;
}

// Overwrites both copies, so local edits made through upsertDisabledApp and not yet committed are
// discarded.
const DisabledAppList& SettingsUpdaterQS::loadDisabledApps() {
    disabledApps_ = decodeList(store_.value(kDisabledAppsKey), Report::printingArray);
    baseline_ = disabledApps_;
    return disabledApps_;
}

// A plain write with no merge. Only baseline_ is updated and disabledApps_ is left as it was.
void SettingsUpdaterQS::saveDisabledApps(const DisabledAppList& list) {
    store_.setValue(kDisabledAppsKey, storedForm(list));
    store_.synchronize();
    baseline_ = list;
}

// Keeps entries with no time and those whose time is at or after now, so an entry ending exactly
// now survives.
DisabledAppList SettingsUpdaterQS::withoutExpired(const DisabledAppList& list, Date now) {
    DisabledAppList out;
    std::copy_if(list.begin(), list.end(), std::back_inserter(out),
                 [&](const auto& item) { return !item.time || *item.time >= now; });
    return out;
}

void SettingsUpdaterQS::commitList(const std::function<DisabledAppList(DisabledAppList)>& shape) {
    DisabledAppList result;
    // The callback always returns true, so a false result means the database refused the
    // transaction, not the shape.
    bool committed = store_.transaction([&](SettingsStore& txn) {
        auto stored = decodeList(txn.value(kDisabledAppsKey), Report::quietly);
        result = shape(merged(baseline_, disabledApps_, std::move(stored)));
        txn.setValue(kDisabledAppsKey, storedForm(result));
        return true;
    });
    if (!committed) {
        // The database refused the transaction: keep the change as a plain
        // pending write, which the next successful commit carries.
        result = shape(disabledApps_);
        store_.setValue(kDisabledAppsKey, storedForm(result));
        store_.synchronize();
    }
    // With both copies equal, the next removeExpiredDisabledApps sees no local change.
    disabledApps_ = result;
    baseline_ = std::move(result);
}

const DisabledAppList& SettingsUpdaterQS::removeExpiredDisabledApps() {
    Date now = clock_.now();
    // This runs before every trigger: when nothing expired and nothing was
    // changed here, storing would rewrite what is stored, so skip the write.
    if (disabledApps_ == baseline_ && withoutExpired(disabledApps_, now).size() == disabledApps_.size())
        return disabledApps_;
    commitList([&](DisabledAppList list) { return withoutExpired(list, now); });
    return disabledApps_;
}

// Changes memory only. The next commit carries the change, because disabledApps_ then differs from
// baseline_.
const DisabledAppList& SettingsUpdaterQS::upsertDisabledApp(const std::string& id, std::optional<Date> time) {
    upsert(disabledApps_, id, time);
    return disabledApps_;
}

// Returns the in-memory list after the commit, which may include entries merged in from the store.
const DisabledAppList& SettingsUpdaterQS::disableApp(const std::string& id, DisablePeriod period) {
    if (period == DisablePeriod::enable) {
        // Stored as well, so that the next trigger's reload does not bring
        // the id back; every entry for it goes, since any one would refuse.
        eraseAll(disabledApps_, id);
        commitList([&](DisabledAppList list) {
            eraseAll(list, id);
            return list;
        });
        return disabledApps_;
    }
    Date start = clock_.now();
    Date until = start;
    switch (period) {
        case DisablePeriod::oneHour: until = start.addingSeconds(3600); break;
        case DisablePeriod::oneDay: until = start.addingCalendar(0, 0, 1); break;
        // The switch covers enable only for completeness, because that period returned above.
        case DisablePeriod::forever: until = start.addingCalendar(99); break;
        case DisablePeriod::thirtyMinutes: until = start.addingSeconds(1800); break;
        case DisablePeriod::enable: break;
    }
    upsertDisabledApp(id, until);
    Date now = clock_.now();
    // Committing also prunes every other entry that has expired by now.
    commitList([&](DisabledAppList list) { return withoutExpired(list, now); });
    return disabledApps_;
}

// The current domain takes precedence over the bundle id. With neither, or an empty bundle id,
// nothing changes and nullopt is returned.
std::optional<DisabledAppList> SettingsUpdaterQS::disableFromPopup(std::int64_t popupValue,
                                                                   const std::optional<std::string>& sourceBundleId) {
    std::string id;
    if (currentDomain_)
        id = *currentDomain_;
    else if (sourceBundleId && !sourceBundleId->empty())
        id = *sourceBundleId;
    else
        return std::nullopt;
    auto list = disableApp(id, disablePeriodFromPopupValue(popupValue));
    printLine("🐭 disablesApps -> " + storedForm(list).describe());
    return list;
}

void SettingsUpdaterQS::setCurrentDomain(const std::optional<std::string>& url) {
    auto parsed = url ? PageAddress::parse(*url) : std::nullopt;
    if (!parsed) {
        printLine("Некорректный URL или отсутствие домена");
        currentDomain_.reset();
        return;
    }
    std::string host = parsed->host.value_or("");
    if (host.starts_with("www.")) host.erase(0, 4);
    printLine("Домен: " + host);
    currentDomain_ = std::move(host);
}

// Reloads from the store on every call, so disables set by other processes apply at once. Either
// the frontmost bundle id or the current domain matching any entry refuses.
bool SettingsUpdaterQS::isRefusedByDisabledList(const std::string& frontmostBundleId) {
    loadDisabledApps();
    removeExpiredDisabledApps();
    return std::any_of(disabledApps_.begin(), disabledApps_.end(), [&](const auto& item) {
        return item.id == frontmostBundleId || (currentDomain_ && item.id == *currentDomain_);
    });
}

// A missing key and a value of the wrong type both give nullopt, and each case is logged
// differently.
std::optional<Date> SettingsUpdaterQS::storedDate(std::string_view key) {
    auto value = store_.value(std::string(key));
    if (value && value->isDate()) return *value->asDate();
    // Refusing is the safe reading: the user may have switched the trigger off.
    Log::write(std::string("settings: ") + std::string(key) + (value ? " is not a date" : " is absent") +
               "; refusing");
    return std::nullopt;
}

// Contexts other than the two known ones are refused. There is no flag check here, only the date.
bool SettingsUpdaterQS::isQuickSearchAllowed(std::string_view context) {
    std::string_view key;
    if (context == kReadingContext)
        key = rawValue(SharedSettingsKey::disabledQSReading);
    else if (context == kWritingContext)
        key = rawValue(SharedSettingsKey::disabledQSWriting);
    else
        return false;
    auto date = storedDate(key);
    return date && *date < clock_.now();
}

bool SettingsUpdaterQS::isDoubleClickAllowed(std::string_view context) {
    return isSourceEnabled(context, rawValue(SharedSettingsKey::isDoubleClick),
                           rawValue(SharedSettingsKey::doubleClickSource),
                           rawValue(SharedSettingsKey::disabledDbClReading),
                           rawValue(SharedSettingsKey::disabledDbClWriting));
}

// All three conditions must hold: the flag is truthy, the source text contains the context as a
// substring, and the context's date is strictly past. An absent or non-string source counts as the
// reading context, so the writing context is then refused.
bool SettingsUpdaterQS::isSourceEnabled(std::string_view context, std::string_view flagKey,
                                        std::string_view sourceKey, std::string_view readingDateKey,
                                        std::string_view writingDateKey) {
    std::string_view dateKey;
    if (context == kReadingContext)
        dateKey = readingDateKey;
    else if (context == kWritingContext)
        dateKey = writingDateKey;
    else
        return false;
    auto flag = store_.value(std::string(flagKey));
    if (!flag || !flag->boolLike().value_or(false)) return false;
    auto sourceValue = store_.value(std::string(sourceKey));
    std::string source = sourceValue && sourceValue->isString() ? *sourceValue->asString() : kReadingContext;
    if (source.find(context) == std::string::npos) return false;
    auto date = storedDate(dateKey);
    return date && *date < clock_.now();
}

// An absent value, or one that cannot be read as a Boolean, means false.
bool SettingsUpdaterQS::useQSForShortcut() {
    auto value = store_.value(rawValue(SharedSettingsKey::useQSForShortcut));
    return value && value->boolLike().value_or(false);
}

// Only missing keys are written, so user choices are kept. The default dates are the current time,
// so those features count as allowed once the clock moves past registration. Double click stays
// refused while its flag is false.
void SettingsUpdaterQS::registerDefaultSettings() {
    Date now = clock_.now();
    const std::pair<SharedSettingsKey, Value> defaults[] = {
        {SharedSettingsKey::disabledQSReading, Value(now)},
        {SharedSettingsKey::disabledQSWriting, Value(now)},
        {SharedSettingsKey::disabledDbClReading, Value(now)},
        {SharedSettingsKey::disabledDbClWriting, Value(now)},
        {SharedSettingsKey::isDoubleClick, Value(false)},
        {SharedSettingsKey::doubleClickSource, Value(kReadingAndWriting)},
        {SharedSettingsKey::isTralivoIcon, Value(false)},
        {SharedSettingsKey::tralivoIconSource, Value(kReadingAndWriting)},
    };
    for (const auto& [key, value] : defaults)
        if (!store_.value(rawValue(key))) store_.setValue(rawValue(key), value);
    store_.synchronize();
}

std::string SettingsUpdaterQS::accessibilityStateLine(bool trusted) {
    return std::string("🚀 getStateAccessibilityQS  ") + (trusted ? "true" : "false");
}

// An empty trust query counts as untrusted. The result is stored as a Boolean.
void SettingsUpdaterQS::storeAccessibilityState() {
    bool trusted = isProcessTrusted_ ? isProcessTrusted_() : false;
    printLine(accessibilityStateLine(trusted));
    store_.setValue(rawValue(SharedSettingsKey::stateAccessibilityQS), Value(trusted));
    store_.synchronize();
}

// off lies in the future and on in the past, so the date checks refuse off and allow on. isEnabled
// 0 gives {off, off}. 1 with the reading source gives {on, off}, and with the writing source {off,
// on}. Any other source, or any other isEnabled value, gives {on, on}.
SettingsUpdaterQS::DisabledDates SettingsUpdaterQS::disabledDates(const std::string& source,
                                                                  std::int64_t isEnabled) const {
    Date now = clock_.now();
    Date off = now.addingCalendar(5);
    Date on = now.addingCalendar(-5);
    if (isEnabled == 0) return {off, off};
    if (isEnabled == 1) {
        if (source == kReadingContext) return {on, off};
        if (source == kWritingContext) return {off, on};
    }
    return {on, on};
}

// An absent argument falls back to the stored value, so it means unchanged. Each group is
// rewritten only when its flag or source differs from what is stored.
void SettingsUpdaterQS::updateQuickSearchSettings(std::optional<std::string> quickSearch,
                                                  std::optional<std::string> doubleClick,
                                                  std::optional<std::int64_t> isQuickSearchEnabled,
                                                  std::optional<std::int64_t> isDoubleClickEnabled) {
    // A missing source reads as empty text, so any given source differs from it and triggers a
    // rewrite.
    auto storedString = [&](SharedSettingsKey key) {
        auto value = store_.value(rawValue(key));
        return value && value->isString() ? *value->asString() : std::string();
    };
    // The flags are read as property-list integers: "isDoubleClick" is
    // stored as a Boolean, and reading a stored true as 0 would make
    // switching it off look like no change.
    auto storedFlag = [&](SharedSettingsKey key) -> std::int64_t {
        auto value = store_.value(rawValue(key));
        return value ? value->integerLike().value_or(0) : 0;
    };
    const std::string iconSource = storedString(SharedSettingsKey::tralivoIconSource);
    const std::string clickSource = storedString(SharedSettingsKey::doubleClickSource);
    const std::int64_t iconFlag = storedFlag(SharedSettingsKey::isTralivoIcon);
    const std::int64_t clickFlag = storedFlag(SharedSettingsKey::isDoubleClick);

    std::string qs = quickSearch.value_or(iconSource);
    std::string dc = doubleClick.value_or(clickSource);
    std::int64_t qsEnabled = isQuickSearchEnabled.value_or(iconFlag);
    std::int64_t dcEnabled = isDoubleClickEnabled.value_or(clickFlag);

    // Example: with isDoubleClick stored true and the same source passed, isDoubleClickEnabled 0
    // differs from 1. That sets both double-click dates to off and stores isDoubleClick false.
    if (dcEnabled != clickFlag || dc != clickSource) {
        auto dates = disabledDates(dc, dcEnabled);
        store_.setValue(rawValue(SharedSettingsKey::disabledDbClReading), Value(dates.reading));
        store_.setValue(rawValue(SharedSettingsKey::disabledDbClWriting), Value(dates.writing));
        store_.setValue(rawValue(SharedSettingsKey::isDoubleClick), Value(dcEnabled != 0));
        store_.setValue(rawValue(SharedSettingsKey::doubleClickSource), Value(dc));
    }
    if (qsEnabled != iconFlag || qs != iconSource) {
        auto dates = disabledDates(qs, qsEnabled);
        store_.setValue(rawValue(SharedSettingsKey::disabledQSReading), Value(dates.reading));
        store_.setValue(rawValue(SharedSettingsKey::disabledQSWriting), Value(dates.writing));
        // Unlike isDoubleClick, the icon flag is stored as the integer that was given.
        store_.setValue(rawValue(SharedSettingsKey::isTralivoIcon), Value(qsEnabled));
        store_.setValue(rawValue(SharedSettingsKey::tralivoIconSource), Value(qs));
    }
    // Runs even when neither group was written.
    store_.synchronize();
}

// Entries of the wrong type are treated as absent, which leaves that setting unchanged.
void SettingsUpdaterQS::updateQuickSearchSettings(const Dictionary& data) {
    auto string = [&](const char* name) -> std::optional<std::string> {
        auto it = data.find(name);
        if (it == data.end() || !it->second.isString()) return std::nullopt;
        return *it->second.asString();
    };
    auto integer = [&](const char* name) -> std::optional<std::int64_t> {
        auto it = data.find(name);
        if (it == data.end() || !it->second.isInteger()) return std::nullopt;
        return *it->second.asInteger();
    };
    updateQuickSearchSettings(string("quickSearch"), string("doubleClick"), integer("isQuickSearchEnabled"),
                              integer("isDoubleClickEnabled"));
}

std::vector<std::string> SettingsUpdaterQS::longTermDisabledAppNames() {
    loadDisabledApps();
    removeExpiredDisabledApps();
    // Only permanent entries and those lasting past now plus thirty minutes are named. A
    // thirty-minute disable set earlier therefore never appears. A one-hour disable appears during
    // its first half hour.
    Date limit = clock_.now().addingSeconds(30 * 60);
    std::vector<std::string> names;
    for (const auto& item : withoutExpired(disabledApps_, limit)) names.push_back(applicationName(item.id));
    return names;
}

// Domains and unknown ids are returned as they are. A known row whose name is not a string also
// falls back to the id.
std::string SettingsUpdaterQS::applicationName(const std::string& bundleId) {
    const KnownApplication* row = KnownApplications::byId(bundleId);
    if (row && row->item.name.isString()) return *row->item.name.asString();
    return bundleId;
}

}  // namespace tralivo
