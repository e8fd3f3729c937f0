#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/api/Pasteboard.h"
#include "platform/api/TaskRunner.h"

namespace tralivo::native::clipboard {

// The requesting side of the X selections, on a connection of its own: asks
// the owner for TARGETS and then for every target's data (INCR transfers
// included), each request bounded by a timeout, so a frozen owner costs one
// timeout and never hangs the caller. Calls are serialised.
class SelectionReader {
public:
    // Nothing when the display cannot be opened.
    static std::unique_ptr<SelectionReader> create(Duration requestTimeout);
    ~SelectionReader();

    // CLIPBOARD's content as one item: every target, and the text under
    // kPasteboardTypeString.
    std::vector<PasteboardItem> readClipboard();
    // PRIMARY's text.
    std::optional<std::string> primaryText();
    // The process of PRIMARY's owner, found through its client's windows.
    std::optional<int> primaryOwnerPid();

    // The wire type and format each target had when last read, so that
    // writing the data back serves it as it came.
    using WireHints = std::map<std::string, std::pair<std::string, int>>;
    WireHints wireHints() const;

    struct Impl;

private:
    explicit SelectionReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tralivo::native::clipboard
