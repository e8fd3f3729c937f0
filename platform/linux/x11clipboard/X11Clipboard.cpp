#include "platform/linux/x11clipboard/X11Clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/x11clipboard/ClipboardAtoms.h"
#include "platform/linux/x11clipboard/ClipboardData.h"
#include "platform/linux/x11clipboard/SelectionReader.h"
#include "platform/linux/x11input/X11Support.h"
#include "platform/linux/x11util/X11Display.h"
#include "platform/linux/x11util/X11ErrorTrap.h"

namespace tralivo::native {

using namespace clipboard;

// ---------------------------------------------------------------------------
// The owner side: a thread with its own connection serves what we wrote and
// counts selection changes.

struct X11Clipboard::Impl {
    Options options;

    // --- The serving connection, used only on the worker thread.
    x11::DisplayPtr serveDisplay;
    Window serveWindow = 0;
    std::optional<Atoms> serveAtoms;
    int fixesEventBase = 0;
    std::size_t maxChunk = 0;
    int wakeFd = -1;
    std::thread worker;
    bool stopping = false;  // guarded by commandMutex

    std::mutex commandMutex;
    std::deque<std::function<void()>> commands;

    // What we own, touched only on the worker thread.
    std::map<Atom, PropertyValue> offer;
    bool owning = false;
    Time ownedSince = CurrentTime;
    struct Transfer {
        Window requestor;
        Atom property;
        std::shared_ptr<const PropertyValue> value;
        std::size_t offset = 0;
        SteadyClock::time_point lastActivity;
    };
    std::vector<Transfer> transfers;

    // The clipboard as it stands when we start watching is its first change:
    // what it held before this process counts as one copy, as it would had we
    // been counting all along.
    std::atomic<long> clipboardChanges{1};
    std::atomic<long> primaryChanges{0};
    std::atomic<bool> owningNow{false};
    // Whether the worker sleeps with every event read and handled, and how
    // often it has woken: lets a caller see that the counts are current
    // without waking it (see currentCounts).
    std::atomic<bool> idle{false};
    std::atomic<unsigned long> wakeups{0};

    // Told of each CLIPBOARD change on the worker thread. Called with the
    // mutex held, so that stopObservingChanges waits for a call under way.
    std::mutex observerMutex;
    std::map<PasteboardObserverId, std::function<void()>> observers;
    PasteboardObserverId lastObserver = 0;

    // --- The requesting side, on a connection of its own.
    std::unique_ptr<SelectionReader> reader;

    struct Primary final : PrimarySelection {
        explicit Primary(Impl& impl) : impl(impl) {}
        long changeCount() override;
        std::optional<int> ownerPid() override;
        std::optional<std::string> text() override;
        Impl& impl;
    } primary{*this};

    ~Impl() {
        if (worker.joinable()) {
            {
                std::lock_guard lock(commandMutex);
                stopping = true;
            }
            wake();
            worker.join();
        }
        if (wakeFd >= 0) close(wakeFd);
    }

    void wake() {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = write(wakeFd, &one, sizeof one);
    }

    // Runs fn on the worker thread and waits for it.
    template <typename F>
    auto onWorker(F fn) -> decltype(fn()) {
        using R = decltype(fn());
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
        auto result = task->get_future();
        {
            std::lock_guard lock(commandMutex);
            commands.push_back([task] { (*task)(); });
        }
        wake();
        return result.get();
    }

    void run() {
        for (;;) {
            std::deque<std::function<void()>> pending;
            {
                std::lock_guard lock(commandMutex);
                if (stopping) return;
                pending.swap(commands);
            }
            for (auto& command : pending) command();
            processQueuedEvents();
            expireTransfers();

            pollfd fds[2] = {{ConnectionNumber(serveDisplay.get()), POLLIN, 0}, {wakeFd, POLLIN, 0}};
            int timeout = transfers.empty() ? -1 : 250;
            {
                std::lock_guard lock(commandMutex);
                if (!commands.empty() || stopping) timeout = 0;
            }
            if (XEventsQueued(serveDisplay.get(), QueuedAfterFlush) > 0) timeout = 0;
            idle = timeout != 0;
            poll(fds, 2, timeout);
            // Before anything is read: a caller that finds the socket drained
            // after this point sees the count of wakeups moved.
            idle = false;
            ++wakeups;
            if (fds[1].revents & POLLIN) {
                std::uint64_t value;
                [[maybe_unused]] auto n = read(wakeFd, &value, sizeof value);
            }
        }
    }

    // Makes the change counts include every change completed before the call.
    void bringCountsUpToDate();

    void processQueuedEvents() {
        while (XPending(serveDisplay.get())) {
            XEvent event;
            XNextEvent(serveDisplay.get(), &event);
            handleEvent(event);
        }
    }

    void handleEvent(const XEvent& event) {
        if (event.type == fixesEventBase + XFixesSelectionNotify) {
            auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
            if (notify.selection == serveAtoms->clipboard) {
                ++clipboardChanges;
                std::lock_guard lock(observerMutex);
                for (auto& [id, onChange] : observers) onChange();
            }
            if (notify.selection == serveAtoms->primary) ++primaryChanges;
            return;
        }
        switch (event.type) {
        case SelectionRequest:
            serve(event.xselectionrequest);
            break;
        case SelectionClear:
            if (event.xselectionclear.selection == serveAtoms->clipboard) dropOffer();
            break;
        case PropertyNotify:
            if (event.xproperty.state == PropertyDelete) continueTransfer(event.xproperty.window, event.xproperty.atom);
            break;
        default:
            break;
        }
    }

    void dropOffer() {
        offer.clear();
        owning = false;
        owningNow = false;
    }

    // A moment the server agrees with: the time stamp of a property change on
    // our own window.
    Time serverTime() {
        XChangeProperty(serveDisplay.get(), serveWindow, serveAtoms->ownTime, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XEvent event;
        struct Match {
            Window window;
            Atom atom;
        } match{serveWindow, serveAtoms->ownTime};
        XIfEvent(
            serveDisplay.get(), &event,
            [](Display*, XEvent* e, XPointer arg) -> Bool {
                auto* m = reinterpret_cast<Match*>(arg);
                return e->type == PropertyNotify && e->xproperty.window == m->window && e->xproperty.atom == m->atom;
            },
            reinterpret_cast<XPointer>(&match));
        return event.xproperty.time;
    }

    bool takeOwnership(std::map<Atom, PropertyValue> newOffer) {
        Time time = serverTime();
        XSetSelectionOwner(serveDisplay.get(), serveAtoms->clipboard, serveWindow, time);
        if (XGetSelectionOwner(serveDisplay.get(), serveAtoms->clipboard) != serveWindow) return false;
        offer = std::move(newOffer);
        owning = true;
        owningNow = true;
        ownedSince = time;
        // Count our own change before the caller looks.
        XSync(serveDisplay.get(), False);
        processQueuedEvents();
        return true;
    }

    void giveUpOwnership() {
        Time time = serverTime();
        XSetSelectionOwner(serveDisplay.get(), serveAtoms->clipboard, None, time);
        dropOffer();
        XSync(serveDisplay.get(), False);
        processQueuedEvents();
    }

    void serve(const XSelectionRequestEvent& request) {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = serveDisplay.get();
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = None;
        // Clients older than ICCCM 2 give no property: use the target's name.
        Atom property = request.property != None ? request.property : request.target;

        bool ours = owning && request.selection == serveAtoms->clipboard && request.owner == serveWindow &&
                    (request.time == CurrentTime || request.time >= ownedSince);
        X11ErrorTrap trap(serveDisplay.get());
        if (ours) {
            if (request.target == serveAtoms->targets) {
                std::vector<long> atoms = {static_cast<long>(serveAtoms->targets),
                                           static_cast<long>(serveAtoms->timestamp)};
                for (auto& [target, value] : offer) atoms.push_back(static_cast<long>(target));
                XChangeProperty(serveDisplay.get(), request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
                reply.property = property;
            } else if (request.target == serveAtoms->timestamp) {
                long time = static_cast<long>(ownedSince);
                XChangeProperty(serveDisplay.get(), request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                                reinterpret_cast<unsigned char*>(&time), 1);
                reply.property = property;
            } else if (auto it = offer.find(request.target); it != offer.end()) {
                const PropertyValue& value = it->second;
                if (value.data.size() > maxChunk) {
                    startTransfer(request.requestor, property, value);
                } else {
                    XlibData data = toXlibUnits(value, 0, value.data.size());
                    XChangeProperty(serveDisplay.get(), request.requestor, property, value.type, value.format,
                                    PropModeReplace, data.pointer, data.elements);
                }
                reply.property = property;
            }
        }
        if (trap.sync()) {
            // The requestor went away meanwhile, or refused the property.
            reply.property = None;
            transfers.erase(std::remove_if(transfers.begin(), transfers.end(),
                                           [&](const Transfer& t) { return t.requestor == request.requestor; }),
                            transfers.end());
        }
        XSendEvent(serveDisplay.get(), request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        trap.sync();
    }

    void startTransfer(Window requestor, Atom property, const PropertyValue& value) {
        XSelectInput(serveDisplay.get(), requestor, PropertyChangeMask);
        long size = static_cast<long>(value.data.size());
        XChangeProperty(serveDisplay.get(), requestor, property, serveAtoms->incr, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&size), 1);
        transfers.push_back({requestor, property, std::make_shared<const PropertyValue>(value), 0, SteadyClock::now()});
    }

    // The requestor deleted the property: it wants the next piece.
    void continueTransfer(Window requestor, Atom property) {
        auto it = std::find_if(transfers.begin(), transfers.end(),
                               [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
        if (it == transfers.end()) return;
        Transfer& t = *it;
        const PropertyValue& value = *t.value;
        std::size_t unit = value.format / 8;
        std::size_t size = std::min(maxChunk / unit * unit, value.data.size() - t.offset);
        X11ErrorTrap trap(serveDisplay.get());
        XlibData data = toXlibUnits(value, t.offset, size);
        // The last piece is an empty one.
        XChangeProperty(serveDisplay.get(), requestor, property, value.type, value.format, PropModeReplace, data.pointer,
                        data.elements);
        bool failed = trap.sync() != 0;
        t.lastActivity = SteadyClock::now();
        bool finished = size == 0;
        t.offset += size;
        if (failed || finished) endTransfer(it);
    }

    void endTransfer(std::vector<Transfer>::iterator it) {
        Window requestor = it->requestor;
        transfers.erase(it);
        bool more = std::any_of(transfers.begin(), transfers.end(),
                                [&](const Transfer& t) { return t.requestor == requestor; });
        if (!more) {
            X11ErrorTrap trap(serveDisplay.get());
            XSelectInput(serveDisplay.get(), requestor, NoEventMask);
            trap.sync();
        }
    }

    // A requestor that stopped taking pieces.
    void expireTransfers() {
        auto limit = std::chrono::duration_cast<SteadyClock::duration>(options.requestTimeout * 5);
        for (auto it = transfers.begin(); it != transfers.end();) {
            if (SteadyClock::now() - it->lastActivity > limit) {
                endTransfer(it);
                it = transfers.begin();
            } else {
                ++it;
            }
        }
    }

    // What writing these items offers: every type as a target of its own,
    // and plain text under every text target unless the items name some.
    std::map<Atom, PropertyValue> offerFor(const std::vector<PasteboardItem>& items) {
        std::map<std::string, Bytes> targets;
        std::optional<Bytes> text;
        for (const PasteboardItem& item : items) {
            for (auto& [type, data] : item.dataByType) {
                if (type == kPasteboardTypeString) {
                    if (!text) text = data;
                } else if (!isMetaTarget(type) && !type.empty()) {
                    targets.emplace(type, data);
                }
            }
        }
        bool namesText = std::any_of(textTargets().begin(), textTargets().end(),
                                     [&](const std::string& n) { return targets.count(n) > 0; });

        std::map<Atom, PropertyValue> result;
        SelectionReader::WireHints hints = reader->wireHints();
        Display* d = serveDisplay.get();
        for (auto& [name, data] : targets) {
            PropertyValue value;
            value.data = data;
            auto hint = hints.find(name);
            std::string type = hint != hints.end() ? hint->second.first : name == "TEXT" ? "UTF8_STRING" : name;
            value.format = hint != hints.end() ? hint->second.second : 8;
            if (value.format != 8 && value.format != 16 && value.format != 32) value.format = 8;
            if (value.data.size() % (value.format / 8)) value.format = 8;
            value.type = XInternAtom(d, type.c_str(), False);
            result[XInternAtom(d, name.c_str(), False)] = std::move(value);
        }
        if (text && !namesText) {
            for (const std::string& name : textTargets()) {
                PropertyValue value;
                value.format = 8;
                if (name == "STRING") {
                    value.type = XA_STRING;
                    value.data = utf8ToLatin1(*text);
                } else {
                    value.type = name == "TEXT" ? serveAtoms->utf8String : XInternAtom(d, name.c_str(), False);
                    value.data = *text;
                }
                result[XInternAtom(d, name.c_str(), False)] = std::move(value);
            }
        }
        return result;
    }
};

long X11Clipboard::Impl::Primary::changeCount() {
    impl.bringCountsUpToDate();
    return impl.primaryChanges;
}

// The X server writes the selection events of a request out together with
// the replies of the same dispatch round, so once a change is complete for
// the program that made it, its event is in our socket. The counts are
// therefore current when the worker sleeps with nothing left in Xlib's queue
// and nothing unread in the socket, and stayed asleep while we looked. That
// costs one poll() here; only otherwise does the worker catch up, with a
// round trip to the server. The double-copy poll asks ten times a second, and
// the round trip woke two threads and the server each time.
void X11Clipboard::Impl::bringCountsUpToDate() {
    unsigned long before = wakeups;
    bool sleeping = idle;
    pollfd fd{ConnectionNumber(serveDisplay.get()), POLLIN, 0};
    bool unread = poll(&fd, 1, 0) != 0;
    if (sleeping && !unread && wakeups == before) return;
    onWorker([this] {
        XSync(serveDisplay.get(), False);
        processQueuedEvents();
        return 0;
    });
}

std::optional<std::string> X11Clipboard::Impl::Primary::text() { return impl.reader->primaryText(); }

std::optional<int> X11Clipboard::Impl::Primary::ownerPid() { return impl.reader->primaryOwnerPid(); }

// ---------------------------------------------------------------------------

std::unique_ptr<X11Clipboard> X11Clipboard::create(Options options) {
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    impl->serveDisplay = x11::openDisplay();
    impl->reader = SelectionReader::create(options.requestTimeout);
    if (!impl->serveDisplay || !impl->reader) return nullptr;
    int errorBase = 0;
    if (!XFixesQueryExtension(impl->serveDisplay.get(), &impl->fixesEventBase, &errorBase)) return nullptr;
    int major = 5, minor = 0;
    XFixesQueryVersion(impl->serveDisplay.get(), &major, &minor);

    Display* s = impl->serveDisplay.get();
    impl->serveAtoms.emplace(s);
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    impl->serveWindow = XCreateWindow(s, DefaultRootWindow(s), -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent,
                                      CWEventMask, &attributes);
    for (Atom selection : {impl->serveAtoms->clipboard, impl->serveAtoms->primary}) {
        XFixesSelectSelectionInput(s, DefaultRootWindow(s), selection,
                                   XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
    }
    long maxRequest = XExtendedMaxRequestSize(s);
    if (maxRequest == 0) maxRequest = XMaxRequestSize(s);
    impl->maxChunk = std::min<std::size_t>(static_cast<std::size_t>(maxRequest) * 4 - 100, 256 * 1024);
    XSync(s, False);


    impl->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->wakeFd < 0) return nullptr;
    Impl* raw = impl.get();
    impl->worker = std::thread([raw] { raw->run(); });
    return std::unique_ptr<X11Clipboard>(new X11Clipboard(std::move(impl)));
}

X11Clipboard::X11Clipboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11Clipboard::~X11Clipboard() = default;

long X11Clipboard::changeCount() {
    impl_->bringCountsUpToDate();
    return impl_->clipboardChanges;
}

PasteboardObserverId X11Clipboard::observeChanges(std::function<void()> onChange) {
    std::lock_guard lock(impl_->observerMutex);
    impl_->observers[++impl_->lastObserver] = std::move(onChange);
    return impl_->lastObserver;
}

void X11Clipboard::stopObservingChanges(PasteboardObserverId id) {
    std::lock_guard lock(impl_->observerMutex);
    impl_->observers.erase(id);
}

std::vector<PasteboardItem> X11Clipboard::items() { return impl_->reader->readClipboard(); }

void X11Clipboard::clearContents() {
    impl_->onWorker([this] {
        impl_->giveUpOwnership();
        return 0;
    });
}

bool X11Clipboard::writeItems(const std::vector<PasteboardItem>& items) {
    return impl_->onWorker([this, &items] {
        auto offer = impl_->offerFor(items);
        if (offer.empty()) {
            impl_->giveUpOwnership();
            return items.empty();
        }
        return impl_->takeOwnership(std::move(offer));
    });
}

PrimarySelection& X11Clipboard::primarySelection() { return impl_->primary; }

bool X11Clipboard::isOwner() { return impl_->owningNow; }

}  // namespace tralivo::native
