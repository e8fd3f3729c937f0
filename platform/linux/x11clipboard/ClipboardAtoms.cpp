/*
 * Interns the clipboard's atoms once per connection, turns an atom back into its name, and turns a
 * steady-clock deadline into a poll timeout in milliseconds, so that both connections use the same
 * atoms and the same timeout arithmetic.
 */
#include "platform/linux/x11clipboard/ClipboardAtoms.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <climits>

#include "platform/linux/x11util/X11ErrorTrap.h"

namespace tralivo::native::clipboard {

Atoms::Atoms(Display* d)
    : clipboard(XInternAtom(d, "CLIPBOARD", False)),
      primary(XA_PRIMARY),
      targets(XInternAtom(d, "TARGETS", False)),
      multiple(XInternAtom(d, "MULTIPLE", False)),
      timestamp(XInternAtom(d, "TIMESTAMP", False)),
      incr(XInternAtom(d, "INCR", False)),
      utf8String(XInternAtom(d, "UTF8_STRING", False)),
      text(XInternAtom(d, "TEXT", False)),
      ownTime(XInternAtom(d, "_TRALIVO_TIME", False)),
      transfer(XInternAtom(d, "_TRALIVO_SELECTION", False)) {}

std::string atomName(Display* display, unsigned long atom) {
    if (atom == None) return {};
    X11ErrorTrap trap(display);
    char* name = XGetAtomName(display, atom);
    std::string out = name ? name : "";
    if (name) XFree(name);
    // A nonzero trap.sync() means the server rejected XGetAtomName, so an atom it does not know
    // gives an empty name.
    return trap.sync() ? std::string() : out;
}

int msUntil(SteadyClock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    // Time left below zero becomes 0, and more than INT_MAX ms is capped so the result fits poll's
    // int; a deadline 1.5 s away gives 1500.
    return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
}

}  // namespace tralivo::native::clipboard
