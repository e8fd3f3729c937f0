#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "common/hotkey/FrontApp.h"
#include "common/hotkey/TriggerText.h"
#include "platform/api/HotKeys.h"
#include "platform/api/Pasteboard.h"
#include "platform/api/TaskRunner.h"

namespace tralivo {

struct CopyFlags;

// The keyboard trigger: a key combination taken system-wide, fired when it is
// released, or a double copy (two clipboard changes within half a second),
// found by polling the clipboard every 0.1 s on the background runner. The
// poll sleeps while the clipboard is quiet: a change the pasteboard tells of
// wakes it, its first tick comes 0.1 s later, and it sleeps again at the first
// tick that finds nothing new.
//
// States: inactive; key combination registered; double copy polling.
// registerTrigger() moves from inactive to one of the others (or stays);
// unregister() returns to inactive. The callback runs on the main thread for a
// combination and on the background runner for a double copy.
class Hotkey {
public:
    struct Dependencies {
        HotKeys& hotKeys;
        Pasteboard& pasteboard;
        TaskRunner& backgroundRunner;
        Clock& clock;
        CopyFlags& copyFlags;
        // The application in front when a copy is counted; empty: none known.
        FrontAppProvider frontmostApplication;
        DoubleCopyExclusion isExcludedFromDoubleCopy = defaultIsExcludedFromDoubleCopy;
    };
    enum class State { inactive, keyCombination, doubleCopy };

    explicit Hotkey(Dependencies dependencies);
    ~Hotkey();
    Hotkey(const Hotkey&) = delete;
    Hotkey& operator=(const Hotkey&) = delete;

    // Parses the trigger text and activates what it names. A combination the
    // desktop refuses prints "Error registration" and leaves nothing active.
    // A combination still registered from before is given back first.
    void registerTrigger(std::string_view text);
    // Gives back the combination and stops the poll.
    void unregister();

    // What a fired trigger runs; set by the owner after registerTrigger.
    void setCallback(std::function<void()> callback);
    // Lets the owner put in its own application table.
    void setDoubleCopyExclusion(DoubleCopyExclusion exclusion);

    State state() const;
    // The double-copy marker was in the last registered text.
    bool isDouble() const;
    // Seconds since the reference date of the last counted copy.
    double timeInterval() const;
    long lastPasteboardChangeCount() const;

private:
    struct Core;
    // Gives everything back; the caller holds the registration mutex.
    void stopLocked();
    std::shared_ptr<Core> core_;
};

}  // namespace tralivo
