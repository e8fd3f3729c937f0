#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/api/AccessibilityPermission.h"
#include "platform/api/KeySynthesizer.h"
#include "platform/api/Pasteboard.h"
#include "platform/api/PrimarySelection.h"
#include "platform/api/Screens.h"

namespace tralivo::sim {

// The clipboard: items with types and a change count. Observers are told of
// each change at once, on the thread that made it.
class FakePasteboard final : public Pasteboard {
public:
    long changeCount() override { return changeCount_; }
    std::vector<PasteboardItem> items() override { return items_; }
    void clearContents() override {
        items_.clear();
        changed();
    }
    bool writeItems(const std::vector<PasteboardItem>& items) override {
        if (failWrites) return false;
        items_ = items;
        changed();
        return true;
    }
    PasteboardObserverId observeChanges(std::function<void()> onChange) override {
        observers_[++lastObserver_] = std::move(onChange);
        return lastObserver_;
    }
    void stopObservingChanges(PasteboardObserverId id) override { observers_.erase(id); }
    // Another application copied something.
    void simulateCopyByOtherApplication(const std::string& text) {
        PasteboardItem item;
        item.dataByType[kPasteboardTypeString] = std::vector<std::uint8_t>(text.begin(), text.end());
        items_ = {item};
        changed();
    }
    std::size_t observerCount() const { return observers_.size(); }
    std::optional<std::string> string() const {
        for (const auto& item : items_) {
            auto it = item.dataByType.find(kPasteboardTypeString);
            if (it != item.dataByType.end()) return std::string(it->second.begin(), it->second.end());
        }
        return std::nullopt;
    }

    bool failWrites = false;

private:
    void changed() {
        ++changeCount_;
        auto observers = observers_;
        for (auto& [id, onChange] : observers) onChange();
    }

    std::vector<PasteboardItem> items_;
    long changeCount_ = 1;  // as the real one: its state at start is one change
    std::map<PasteboardObserverId, std::function<void()>> observers_;
    PasteboardObserverId lastObserver_ = 0;
};

// Records every synthesised key press; a test can make the focused
// application react to it (copy its selection on Control+C, say).
class FakeKeySynthesizer final : public KeySynthesizer {
public:
    struct Press {
        std::uint16_t keyCode;
        std::uint64_t flags;
        bool operator==(const Press&) const = default;
    };
    bool postKeyPress(std::uint16_t keyCode, std::uint64_t flags) override {
        if (failPosts) return false;
        log.push_back({keyCode, flags});
        if (onPress) onPress(log.back());
        return true;
    }
    std::vector<Press> log;
    std::function<void(const Press&)> onPress;
    bool failPosts = false;
};

// Monitors in desktop pixels, main first: by default one 1280×800 monitor
// with a 24-pixel panel at its top.
class FakeScreens final : public Screens {
public:
    FakeScreens() { monitors.push_back({Rect{{0, 0}, {1280, 800}}, Rect{{0, 24}, {1280, 776}}, 1.0}); }
    ScreenLayout layout() override { return ScreenLayout(monitors); }
    std::vector<DesktopMonitor> monitors;
};

class FakePrimarySelection final : public PrimarySelection {
public:
    long changeCount() override { return changeCount_; }
    std::optional<int> ownerPid() override { return owner_; }
    std::optional<std::string> text() override { return text_; }
    // An application selected text (or, with nullopt, the selection was cleared).
    void simulateSelection(std::optional<int> ownerPid, std::optional<std::string> text) {
        owner_ = ownerPid;
        text_ = std::move(text);
        ++changeCount_;
    }

private:
    long changeCount_ = 0;
    std::optional<int> owner_;
    std::optional<std::string> text_;
};

class FakeAccessibilityPermission final : public AccessibilityPermission {
public:
    bool isProcessTrusted() override { return trusted; }
    bool isProcessTrustedWithPrompt() override {
        ++prompts;
        return trusted;
    }
    void observePermissionChanges(std::function<void()> handler) override {
        observers.push_back(std::move(handler));
    }
    // The user granted or withdrew the permission.
    void setTrustedAndNotify(bool value) {
        trusted = value;
        auto copy = observers;
        for (auto& o : copy) o();
    }

    bool trusted = true;
    int prompts = 0;
    std::vector<std::function<void()>> observers;
};

}  // namespace tralivo::sim

#include "platform/api/Sleeper.h"

namespace tralivo::sim {

// Records blocking waits; duringSleep lets a test act while the caller waits
// (the other application answering a copy, say). The virtual clock does not
// move: a blocking wait runs no tasks.
class FakeSleeper final : public Sleeper {
public:
    void sleepFor(Duration d) override {
        waits.push_back(d);
        if (duringSleep) duringSleep(d);
    }
    std::vector<Duration> waits;
    std::function<void(Duration)> duringSleep;
};

}  // namespace tralivo::sim
