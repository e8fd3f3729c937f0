#pragma once

#include <optional>
#include <string>

namespace tralivo {

// The X11 PRIMARY selection: what the user last selected, in any application,
// with no copy. A further source of the current selection where the
// accessibility interface has none.
class PrimarySelection {
public:
    virtual ~PrimarySelection() = default;
    // Grows with every change of owner or content (a cleared selection too).
    virtual long changeCount() = 0;
    // The process that owns the selection now, when it can be told.
    virtual std::optional<int> ownerPid() = 0;
    // The selected text (UTF-8), or nothing when there is no owner or no text.
    virtual std::optional<std::string> text() = 0;
};

}  // namespace tralivo
