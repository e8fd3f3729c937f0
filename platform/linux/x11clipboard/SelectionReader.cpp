/*
 * Reads the CLIPBOARD and PRIMARY selections as a requestor, on a connection of its own with a
 * hidden input-only window. readClipboard asks for TARGETS, then converts each content target
 * through convert, which waits for SelectionNotify until a deadline and follows INCR transfers
 * piece by piece. The type and format each target came with are kept as wire hints under their own
 * mutex, so the writing side can serve the data the same way. readMutex serialises the public
 * calls, because they all share one window and one transfer property.
 */
#include "platform/linux/x11clipboard/SelectionReader.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>

#include "platform/linux/x11clipboard/ClipboardAtoms.h"
#include "platform/linux/x11clipboard/ClipboardData.h"
#include "platform/linux/x11input/X11Support.h"
#include "platform/linux/x11util/X11ErrorTrap.h"

namespace tralivo::native::clipboard {

namespace {

// The server's resource-id mask, the same for every client: the bits of a
// resource id its client chooses, the rest naming the client. Xlib keeps it
// private; the connection setup says it publicly. Zero when unknown (then
// only the owner window itself is looked at).
unsigned long clientResourceMask() {
    // A short-lived xcb connection is opened only to read the setup block; when it fails the mask
    // stays 0.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    unsigned long mask = 0;
    if (!xcb_connection_has_error(connection)) mask = xcb_get_setup(connection)->resource_id_mask;
    xcb_disconnect(connection);
    return mask;
}

}  // namespace

struct SelectionReader::Impl {
    Duration requestTimeout;
    std::mutex readMutex;  // one request at a time
    x11::DisplayPtr readDisplay;
    Window readWindow = 0;
    // Optional because Atoms needs a display to be built; create fills it once the connection is
    // open.
    std::optional<Atoms> readAtoms;
    // With 0, primaryOwnerPid matches only windows equal to the owner, since the owner's base is
    // then the owner itself.
    unsigned long resourceMask = 0;
    mutable std::mutex hintsMutex;
    // Target name to (type name, format); readClipboard merges new hints into it, so a target not
    // read again keeps its last hint.
    WireHints wireHints;

    enum class Outcome { ok, refused, timedOut };

    // Looks in Xlib's queue without blocking, then polls the socket for the time left before
    // looking again; returns false once the deadline has passed with no matching event.
    bool waitForEvent(XEvent* event, Bool (*predicate)(Display*, XEvent*, XPointer), XPointer arg,
                      SteadyClock::time_point deadline) {
        for (;;) {
            if (XCheckIfEvent(readDisplay.get(), event, predicate, arg)) return true;
            int ms = msUntil(deadline);
            if (ms == 0) return false;
            pollfd fd{ConnectionNumber(readDisplay.get()), POLLIN, 0};
            poll(&fd, 1, ms);
        }
    }

    std::optional<PropertyValue> readProperty(bool deleteIt) {
        Atom type = None;
        int format = 0;
        unsigned long nitems = 0, after = 0;
        unsigned char* data = nullptr;
        X11ErrorTrap trap(readDisplay.get());
        // A length of LONG_MAX / 4, counted in 32-bit units, asks for the whole property in one
        // read.
        int status = XGetWindowProperty(readDisplay.get(), readWindow, readAtoms->transfer, 0, LONG_MAX / 4,
                                        deleteIt ? True : False, AnyPropertyType, &type, &format, &nitems, &after,
                                        &data);
        // An X error or a status other than Success gives nothing, and so does a type of None,
        // which means the property does not exist.
        bool failed = trap.sync() != 0 || status != Success;
        std::optional<PropertyValue> value;
        if (!failed && type != None) value = PropertyValue{type, format, fromXlibUnits(data, nitems, format)};
        if (data) XFree(data);
        return value;
    }

    Outcome convert(Atom selection, Atom target, PropertyValue& out) {
        Display* d = readDisplay.get();
        // Leftovers of an earlier request that timed out are not answers to this one.
        XDeleteProperty(d, readWindow, readAtoms->transfer);
        // XSync sends the delete and brings every event sent so far into the queue, so the loop
        // below drops them all, including a late SelectionNotify for an earlier request.
        XSync(d, False);
        while (XPending(d)) {
            XEvent discard;
            XNextEvent(d, &discard);
        }
        // The owner answers by writing the transfer property on readWindow and sending
        // SelectionNotify.
        XConvertSelection(d, selection, target, readAtoms->transfer, readWindow, CurrentTime);
        XFlush(d);

        struct Match {
            Window window;
            Atom selection, target, property;
        } match{readWindow, selection, target, readAtoms->transfer};
        auto deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(requestTimeout);
        XEvent event;
        auto isReply = [](Display*, XEvent* e, XPointer arg) -> Bool {
            auto* m = reinterpret_cast<Match*>(arg);
            return e->type == SelectionNotify && e->xselection.requestor == m->window &&
                   e->xselection.selection == m->selection && e->xselection.target == m->target;
        };
        if (!waitForEvent(&event, isReply, reinterpret_cast<XPointer>(&match), deadline)) return Outcome::timedOut;
        // A property of None in the reply is the owner refusing this target.
        if (event.xselection.property == None) return Outcome::refused;

        auto first = readProperty(false);
        if (!first) return Outcome::refused;
        // Any type but INCR is the whole value; deleting the property afterwards tells the owner
        // the transfer is over.
        if (first->type != readAtoms->incr) {
            XDeleteProperty(d, readWindow, readAtoms->transfer);
            XFlush(d);
            out = std::move(*first);
            return Outcome::ok;
        }

        // INCR: deleting the announcement starts the transfer; each new value
        // of the property is the next piece, read and deleted, until an empty one.
        XSync(d, False);
        auto isNewValue = [](Display*, XEvent* e, XPointer arg) -> Bool {
            auto* m = reinterpret_cast<Match*>(arg);
            return e->type == PropertyNotify && e->xproperty.window == m->window &&
                   e->xproperty.atom == m->property && e->xproperty.state == PropertyNewValue;
        };
        // Drops queued NewValue notices for the property, such as the one from the owner writing
        // the INCR announcement, so the loop below waits only for pieces written after the delete.
        while (XCheckIfEvent(d, &event, isNewValue, reinterpret_cast<XPointer>(&match))) {
        }
        // Deleting the INCR announcement tells the owner to write the first piece.
        XDeleteProperty(d, readWindow, readAtoms->transfer);
        XFlush(d);
        PropertyValue whole;
        bool typed = false;
        for (;;) {
            // The deadline starts again for every piece, so a long transfer that keeps moving
            // never times out; only a pause longer than requestTimeout does.
            deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(requestTimeout);
            if (!waitForEvent(&event, isNewValue, reinterpret_cast<XPointer>(&match), deadline))
                return Outcome::timedOut;
            // Reading with delete also asks the owner for the next piece.
            auto piece = readProperty(true);
            if (!piece) continue;  // an event for a value already gone
            // Type and format come from the first piece, even when it is already the empty closing
            // one.
            if (!typed) {
                whole.type = piece->type;
                whole.format = piece->format;
                typed = true;
            }
            // An empty piece ends the transfer: pieces of 262144, 100000 and 0 bytes give 362144
            // bytes.
            if (piece->data.empty()) break;
            whole.data.insert(whole.data.end(), piece->data.begin(), piece->data.end());
        }
        out = std::move(whole);
        return Outcome::ok;
    }

    std::vector<PasteboardItem> readClipboard() {
        std::lock_guard lock(readMutex);
        // With no owner no request is sent and the clipboard reads as empty.
        if (XGetSelectionOwner(readDisplay.get(), readAtoms->clipboard) == None) return {};

        std::vector<Atom> targets;
        PropertyValue list;
        Outcome outcome = convert(readAtoms->clipboard, readAtoms->targets, list);
        // A timeout on TARGETS gives up at once; a refusal, or a list not in format 32, falls back
        // to the two text targets below.
        if (outcome == Outcome::timedOut) return {};
        if (outcome == Outcome::ok && list.format == 32) {
            // Each four-byte unit is one atom; None and duplicates are skipped, and the owner's
            // order is kept.
            for (std::size_t i = 0; i + 4 <= list.data.size(); i += 4) {
                std::uint32_t atom;
                std::memcpy(&atom, &list.data[i], 4);
                if (atom != None && std::find(targets.begin(), targets.end(), atom) == targets.end())
                    targets.push_back(atom);
            }
        } else {
            // An owner that cannot list its targets may still have text.
            targets = {readAtoms->utf8String, XA_STRING};
        }

        PasteboardItem item;
        std::map<std::string, std::pair<std::string, int>> hints;
        for (Atom target : targets) {
            std::string name = atomName(readDisplay.get(), target);
            // Atoms the server cannot name are skipped, and so are meta targets such as TARGETS,
            // which hold no content.
            if (name.empty() || isMetaTarget(name)) continue;
            PropertyValue value;
            Outcome got = convert(readAtoms->clipboard, target, value);
            if (got == Outcome::timedOut) break;  // the owner stopped answering
            if (got != Outcome::ok) continue;
            // The hint keeps the type the owner answered with, which need not be the target's own
            // name.
            hints[name] = {atomName(readDisplay.get(), value.type), value.format};
            item.dataByType[name] = std::move(value.data);
        }
        {
            std::lock_guard hintsLock(hintsMutex);
            // Merged, not replaced, so hints for targets missing this time stay.
            for (auto& [name, hint] : hints) wireHints[name] = hint;
        }
        if (item.dataByType.empty()) return {};
        // The text is added under kPasteboardTypeString beside the targets it came from.
        if (auto text = textOf(item.dataByType, hints)) item.dataByType[kPasteboardTypeString] = Bytes(text->begin(), text->end());
        return {item};
    }

    // The item's text, from the best text target it has.
    static std::optional<std::string> textOf(const std::map<std::string, Bytes>& data,
                                             const std::map<std::string, std::pair<std::string, int>>& hints) {
        // Targets are tried in textTargets order; the type each was answered with decides the
        // encoding, and the target's own name stands in when it has no hint.
        for (const std::string& name : textTargets()) {
            auto it = data.find(name);
            if (it == data.end()) continue;
            auto hint = hints.find(name);
            std::string type = hint != hints.end() ? hint->second.first : name;
            // STRING is Latin-1 and is converted; a COMPOUND_TEXT answer moves on to the next
            // target; any other type is taken as UTF-8 bytes unchanged.
            if (type == "STRING") return latin1ToUtf8(it->second);
            if (type == "COMPOUND_TEXT") continue;
            return std::string(it->second.begin(), it->second.end());
        }
        return std::nullopt;
    }
};

std::unique_ptr<SelectionReader> SelectionReader::create(Duration requestTimeout) {
    auto impl = std::make_unique<Impl>();
    impl->requestTimeout = requestTimeout;
    impl->readDisplay = x11::openDisplay();
    // Nothing when the display cannot be opened.
    if (!impl->readDisplay) return nullptr;
    Display* r = impl->readDisplay.get();
    impl->readAtoms.emplace(r);
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    // The window asks for PropertyChangeMask, so INCR pieces arrive as PropertyNotify events.
    impl->readWindow = XCreateWindow(r, DefaultRootWindow(r), -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent,
                                     CWEventMask, &attributes);
    impl->resourceMask = clientResourceMask();
    // XSync makes the window exist on the server before a request names it as requestor.
    XSync(r, False);
    return std::unique_ptr<SelectionReader>(new SelectionReader(std::move(impl)));
}

SelectionReader::SelectionReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SelectionReader::~SelectionReader() = default;

std::vector<PasteboardItem> SelectionReader::readClipboard() { return impl_->readClipboard(); }

// Returns a copy taken under hintsMutex, so it can run on another thread while readClipboard is
// reading.
SelectionReader::WireHints SelectionReader::wireHints() const {
    std::lock_guard lock(impl_->hintsMutex);
    return impl_->wireHints;
}

std::optional<std::string> SelectionReader::primaryText() {
    auto& impl = *impl_;
    std::lock_guard lock(impl.readMutex);
    if (XGetSelectionOwner(impl.readDisplay.get(), XA_PRIMARY) == None) return std::nullopt;
    PropertyValue value;
    // UTF8_STRING first, then STRING converted from Latin-1; a timeout on the first still tries
    // the second.
    if (impl.convert(XA_PRIMARY, impl.readAtoms->utf8String, value) == Impl::Outcome::ok)
        return std::string(value.data.begin(), value.data.end());
    if (impl.convert(XA_PRIMARY, XA_STRING, value) == Impl::Outcome::ok) return latin1ToUtf8(value.data);
    return std::nullopt;
}

// The owner window of a selection is often a hidden window of its client;
// the process is named on that client's top-level windows. Every window of a
// client shares the client's resource-id base, the bits outside the server's
// resource-id mask.
std::optional<int> SelectionReader::primaryOwnerPid() {
    auto& impl = *impl_;
    std::lock_guard lock(impl.readMutex);
    Display* d = impl.readDisplay.get();
    Window owner = XGetSelectionOwner(d, XA_PRIMARY);
    if (owner == None) return std::nullopt;
    Window root = DefaultRootWindow(d);

    // The owner comes first, then the window manager's client list, then the root's children; the
    // first window with the owner's base and a _NET_WM_PID gives the answer.
    std::vector<Window> candidates = {owner};
    if (auto clients = x11::property32(d, root, x11::atom(d, "_NET_CLIENT_LIST"), XA_WINDOW))
        candidates.insert(candidates.end(), clients->begin(), clients->end());
    {
        Window rootReturn, parent;
        Window* children = nullptr;
        unsigned int count = 0;
        X11ErrorTrap trap(d);
        if (XQueryTree(d, root, &rootReturn, &parent, &children, &count))
            candidates.insert(candidates.end(), children, children + count);
        if (children) XFree(children);
        trap.sync();
    }
    // With mask 0x1FFFFF and owner 0x3A00007 the base is 0x3A00000, so 0x3A0001C matches and
    // 0x3C00004 does not.
    unsigned long base = owner & ~impl.resourceMask;
    for (Window w : candidates) {
        if ((w & ~impl.resourceMask) != base) continue;
        if (auto pid = x11::cardinalProperty(d, w, "_NET_WM_PID")) return static_cast<int>(*pid);
    }
    return std::nullopt;
}

}  // namespace tralivo::native::clipboard
