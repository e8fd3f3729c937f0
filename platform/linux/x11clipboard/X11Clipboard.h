#pragma once

#include <memory>

#include "platform/api/Pasteboard.h"
#include "platform/api/PrimarySelection.h"
#include "platform/api/TaskRunner.h"

namespace tralivo::native {

// The general pasteboard on the X11 CLIPBOARD selection, and the PRIMARY
// selection beside it.
//
// Reading asks the owner for TARGETS and then for every target's data (INCR
// transfers included), each request bounded by a timeout, so a frozen owner
// costs one timeout and never hangs the caller. Writing takes ownership and
// serves every target written, with TARGETS and TIMESTAMP, until another
// client takes the selection. Requests are served by a thread of its own on a
// connection of its own, so a paste is served while the main thread is busy.
// The change counts follow XFixes selection notifications: every change of
// owner counts, this process's own included.
class X11Clipboard final : public Pasteboard {
public:
    struct Options {
        // How long one request may wait for the owner's answer (or, in an
        // INCR transfer, for its next piece).
        Duration requestTimeout = seconds(1.0);
    };

    // Nothing when the display cannot be opened or lacks XFixes.
    static std::unique_ptr<X11Clipboard> create(Options options);
    static std::unique_ptr<X11Clipboard> create() { return create(Options{}); }
    ~X11Clipboard() override;

    // Exact: counts every change completed before the call (whose requests
    // the server has answered), this process's own at once. Cheap while the
    // clipboard is quiet: no round trip to the server, no thread woken.
    long changeCount() override;
    // Calls onChange on the serving thread as each XFixes notification of a
    // CLIPBOARD change is read, the count already including it.
    PasteboardObserverId observeChanges(std::function<void()> onChange) override;
    void stopObservingChanges(PasteboardObserverId id) override;
    std::vector<PasteboardItem> items() override;
    // Gives the selection up: it has no owner afterwards.
    void clearContents() override;
    bool writeItems(const std::vector<PasteboardItem>& items) override;

    // The PRIMARY selection, living as long as this object.
    PrimarySelection& primarySelection();

    // Whether this process owns CLIPBOARD now.
    bool isOwner();

    struct Impl;

private:
    explicit X11Clipboard(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tralivo::native
