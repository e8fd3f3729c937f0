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
    std::unique_ptr<RepeatingTimer> timer;
    bool isDouble = false;
    bool polling = false;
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

    void pollPasteboard() {
        long count = deps.pasteboard.changeCount();
        {
            std::lock_guard lock(mutex);
            // While the agent copies for itself the seen count stays, so that
            // the change is looked at again once the flag is down.
            if (count == lastPasteboardChangeCount || deps.copyFlags.isCopyInProgress) return;
            lastPasteboardChangeCount = count;
        }
        if (deps.copyFlags.skipNextPasteboardChange.exchange(false)) return;
        countCopy();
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
    std::optional<HotKeyId> earlier;
    std::unique_ptr<RepeatingTimer> poll;
    {
        std::lock_guard lock(core_->mutex);
        poll = std::move(core_->timer);
        core_->polling = false;
        core_->isDouble = false;
        earlier = std::exchange(core_->carbonEventHotKey, std::nullopt);
    }
    // Stopped outside the lock: stopping waits for a poll under way, which takes it.
    poll.reset();
    if (earlier) core_->deps.hotKeys.unregisterHotKey(*earlier);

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
        auto timer = std::make_unique<RepeatingTimer>(core_->deps.backgroundRunner, seconds(0.1));
        std::weak_ptr<Core> weak = core_;
        timer->setEventHandler([weak] {
            if (auto core = weak.lock()) core->pollPasteboard();
        });
        std::lock_guard lock(core_->mutex);
        core_->timer = std::move(timer);
        core_->timer->resume();
        core_->polling = true;
    }
}

void Hotkey::unregister() {
    std::lock_guard serial(core_->registrationMutex);
    std::optional<HotKeyId> handle;
    std::unique_ptr<RepeatingTimer> poll;
    {
        std::lock_guard lock(core_->mutex);
        handle = std::exchange(core_->carbonEventHotKey, std::nullopt);
        poll = std::move(core_->timer);
        core_->polling = false;
    }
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
