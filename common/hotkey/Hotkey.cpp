#include "common/hotkey/Hotkey.h"

#include <mutex>
#include <optional>

#include "base/Log.h"
#include "common/support/CopyFlags.h"
#include "common/support/RepeatingTimer.h"

namespace tralivo {

// Shared with the poll and the hot-key handler, so that a tick already running
// on the background thread, or an event already queued on the main thread,
// still finds it when the Hotkey is being destroyed.
struct Hotkey::Core {
    explicit Core(Dependencies d) : deps(std::move(d)) {}

    Dependencies deps;
    // Serialises registerTrigger / unregister (the owner may call them from its
    // background reload and from the main thread).
    std::mutex registrationMutex;
    mutable std::mutex mutex;  // the fields below
    std::function<void()> callback;
    std::optional<HotKeyId> carbonEventHotKey;
    // Ticks every 0.1 s while woken by a change, and stops itself at the
    // first tick that finds nothing new to look at.
    std::unique_ptr<RepeatingTimer> timer;
    std::optional<PasteboardObserverId> observer;
    bool isDouble = false;
    bool polling = false;
    bool ticking = false;
    // A change was told since the current tick began.
    bool changed = false;
    double timeInterval = 0;
    long lastPasteboardChangeCount = 0;

    void runCallback() {
        std::function<void()> run;
        {
            std::lock_guard lock(mutex);
            run = callback;
        }
        if (run) run();
    }

    // Returns whether a change is left to look at on a later tick.
    bool pollPasteboard() {
        long count = deps.pasteboard.changeCount();
        {
            std::lock_guard lock(mutex);
            if (count == lastPasteboardChangeCount) return false;
            // While the agent copies for itself the seen count stays, so that
            // the change is looked at again once the flag is down.
            if (deps.copyFlags.isCopyInProgress) return true;
            lastPasteboardChangeCount = count;
        }
        if (deps.copyFlags.skipNextPasteboardChange.exchange(false)) return false;
        countCopy();
        return false;
    }

    // Starts the ticks; the caller holds the mutex. The first tick comes
    // 0.1 s from now, so a change is looked at within 0.1 s of being told.
    // Returns the stopped timer of an earlier wake, to be dropped outside the
    // lock.
    std::unique_ptr<RepeatingTimer> startTicking(const std::shared_ptr<Core>& self) {
        changed = true;
        if (ticking) return nullptr;
        ticking = true;
        auto earlier = std::exchange(timer, std::make_unique<RepeatingTimer>(deps.backgroundRunner, seconds(0.1)));
        std::weak_ptr<Core> weak = self;
        timer->setEventHandler([weak] {
            if (auto core = weak.lock()) core->tick();
        });
        timer->resume();
        return earlier;
    }

    // On the background runner, told of a clipboard change.
    void wake(const std::shared_ptr<Core>& self) {
        std::unique_ptr<RepeatingTimer> earlier;
        {
            std::lock_guard lock(mutex);
            if (!polling) return;
            earlier = startTicking(self);
        }
    }

    void tick() {
        {
            std::lock_guard lock(mutex);
            changed = false;
        }
        bool pending = pollPasteboard();
        std::lock_guard lock(mutex);
        if (!polling || !timer || pending || changed) return;
        // Nothing new since this tick began: sleep until the next change. A
        // timer stopped from its own tick does not wait for it.
        ticking = false;
        timer->stop();
    }

    void countCopy() {
        DoubleCopyExclusion excluded;
        {
            std::lock_guard lock(mutex);
            excluded = deps.isExcludedFromDoubleCopy;
        }
        if (deps.frontmostApplication && excluded) {
            if (auto front = deps.frontmostApplication()) {
                if (excluded(front->bundleIdentifier, front->identities)) return;
            }
        }
        double now = deps.clock.now().secondsSinceReferenceDate();
        bool fire = false;
        {
            std::lock_guard lock(mutex);
            fire = now - timeInterval < 0.5;
            timeInterval = now;
        }
        if (fire) runCallback();
    }
};

Hotkey::Hotkey(Dependencies dependencies) : core_(std::make_shared<Core>(std::move(dependencies))) {
    core_->timeInterval = core_->deps.clock.now().secondsSinceReferenceDate() - 1000;
}

Hotkey::~Hotkey() { unregister(); }

void Hotkey::registerTrigger(std::string_view text) {
    std::lock_guard serial(core_->registrationMutex);
    stopLocked();
    {
        std::lock_guard lock(core_->mutex);
        core_->isDouble = false;
    }

    ParsedTrigger parsed = parseTriggerText(text);
    {
        std::lock_guard lock(core_->mutex);
        core_->isDouble = parsed.isDouble;
    }

    if (parsed.kind == ParsedTrigger::Kind::keyCombination) {
        std::weak_ptr<Core> weak = core_;
        auto registered = core_->deps.hotKeys.registerHotKey(
            *parsed.keyCode, parsed.modifierFlags, [weak](HotKeys::Event event) {
                if (event != HotKeys::Event::released) return;
                if (auto core = weak.lock()) core->runCallback();
            });
        if (!registered) {
            printLine("Error registration");
            return;
        }
        std::lock_guard lock(core_->mutex);
        core_->carbonEventHotKey = *registered;
    } else if (parsed.kind == ParsedTrigger::Kind::doubleCopy) {
        // The clipboard tells of each change on its own thread; the news is
        // handed to the background runner, where the ticks run.
        std::weak_ptr<Core> weak = core_;
        PasteboardObserverId observer = core_->deps.pasteboard.observeChanges([weak] {
            auto core = weak.lock();
            if (!core) return;
            core->deps.backgroundRunner.postTask([weak] {
                if (auto core = weak.lock()) core->wake(core);
            });
        });
        std::unique_ptr<RepeatingTimer> earlier;
        {
            std::lock_guard lock(core_->mutex);
            core_->observer = observer;
            core_->polling = true;
            // The first tick looks at the clipboard as it stands.
            earlier = core_->startTicking(core_);
        }
    }
}

void Hotkey::unregister() {
    std::lock_guard serial(core_->registrationMutex);
    stopLocked();
}

void Hotkey::stopLocked() {
    std::optional<HotKeyId> handle;
    std::optional<PasteboardObserverId> observer;
    std::unique_ptr<RepeatingTimer> poll;
    {
        std::lock_guard lock(core_->mutex);
        handle = std::exchange(core_->carbonEventHotKey, std::nullopt);
        observer = std::exchange(core_->observer, std::nullopt);
        poll = std::move(core_->timer);
        core_->polling = false;
        core_->ticking = false;
    }
    // Outside the lock: both wait for a call under way, which may take it.
    if (observer) core_->deps.pasteboard.stopObservingChanges(*observer);
    poll.reset();
    if (handle) core_->deps.hotKeys.unregisterHotKey(*handle);
}

void Hotkey::setCallback(std::function<void()> callback) {
    std::lock_guard lock(core_->mutex);
    core_->callback = std::move(callback);
}

void Hotkey::setDoubleCopyExclusion(DoubleCopyExclusion exclusion) {
    std::lock_guard lock(core_->mutex);
    core_->deps.isExcludedFromDoubleCopy = std::move(exclusion);
}

Hotkey::State Hotkey::state() const {
    std::lock_guard lock(core_->mutex);
    if (core_->carbonEventHotKey) return State::keyCombination;
    return core_->polling ? State::doubleCopy : State::inactive;
}

bool Hotkey::isDouble() const {
    std::lock_guard lock(core_->mutex);
    return core_->isDouble;
}

double Hotkey::timeInterval() const {
    std::lock_guard lock(core_->mutex);
    return core_->timeInterval;
}

long Hotkey::lastPasteboardChangeCount() const {
    std::lock_guard lock(core_->mutex);
    return core_->lastPasteboardChangeCount;
}

}  // namespace tralivo
