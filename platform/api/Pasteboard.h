#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tralivo {

// The type of plain UTF-8 text, in the core's vocabulary. The Linux backend
// serves it as UTF8_STRING, text/plain;charset=utf-8 and the other text targets.
inline constexpr const char* kPasteboardTypeString = "public.utf8-plain-text";

// One pasteboard item: each type with its data. On X11 the clipboard holds one
// item whose types are the owner's targets.
struct PasteboardItem {
    std::map<std::string, std::vector<std::uint8_t>> dataByType;
    bool operator==(const PasteboardItem&) const = default;
};

using PasteboardObserverId = std::uint64_t;

// The general pasteboard (the CLIPBOARD selection).
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    // Calls onChange after changes of owner or content, ours included, once
    // the change count includes them (several close changes may make one
    // call). It runs on the clipboard's own thread: it must be quick, must not
    // call into the pasteboard, and should only hand the news on (post a task
    // that holds its owner weakly). Once stopObservingChanges returns, the
    // callback is not running and never runs again.
    virtual PasteboardObserverId observeChanges(std::function<void()> onChange) = 0;
    virtual void stopObservingChanges(PasteboardObserverId id) = 0;

    // Grows by one with every change of owner or content, ours included. It is
    // at least 1 from the start: the clipboard's state before this process
    // looked is one change, so a poll whose seen count starts at 0 counts it.
    virtual long changeCount() = 0;
    // Every item with every type and its data.
    virtual std::vector<PasteboardItem> items() = 0;
    virtual void clearContents() = 0;
    // Replaces the contents; this process then serves them until another
    // program takes the clipboard.
    virtual bool writeItems(const std::vector<PasteboardItem>& items) = 0;
    bool setString(const std::string& text) {
        PasteboardItem item;
        item.dataByType[kPasteboardTypeString] = std::vector<std::uint8_t>(text.begin(), text.end());
        return writeItems({item});
    }
};

}  // namespace tralivo
