/*
 * Shows one desktop notification at a time through libnotify and hands its answer to the caller's
 * handler. deliver builds the notification, gives it the id of the one shown so the server
 * replaces it, adds hints and actions, connects its closed signal and shows it. Every action and
 * the closed signal carry their own heap-allocated Source holding a weak pointer to the shared
 * Impl and the notification it was made for, so late callbacks for a replaced notification or a
 * destroyed owner do nothing. forget detaches the current notification and defers its release to
 * the main loop; removeDelivered withdraws it.
 */
#include "platform/linux/notify/LibnotifyUserNotifications.h"

#include <libnotify/notify.h>

#include <optional>
#include <utility>

#include "base/Log.h"
#include "platform/linux/core/GLibPtr.h"

namespace tralivo::native {

namespace {

// NotificationClosed's reason when the user closed it.
constexpr gint kClosedByUser = 2;
// Keeps further action keys apart from the fixed ones; an identifier "reply" becomes the key
// "additional:reply".
constexpr const char* kAdditionalPrefix = "additional:";

}  // namespace

// Owned through a shared_ptr so that every Source can hold a weak_ptr and tell when the owner is
// gone.
struct LibnotifyUserNotifications::Impl {
    std::string desktopEntry;
    // The notification shown and who waits for its answer.
    GObjectPtr<NotifyNotification> current;
    // Emptied on the first answer, by forget, and before every replacement, so a handler runs at
    // most once.
    ResponseHandler handler;
    // Handler id of the "closed" connection on current; 0 when none is connected.
    gulong closedSignal = 0;

    // What an action or the closed signal of one notification carries: the
    // owner (which may be gone when a late signal runs) and the notification
    // it was made for (a replaced one no longer answers).
    struct Source {
        std::weak_ptr<Impl> owner;
        NotifyNotification* notification;
        UserNotificationResponse response;
    };

    // keep holds the owner alive for the whole callback, because the handler it calls may destroy
    // the LibnotifyUserNotifications.
    static Impl* answering(Source* source, std::shared_ptr<Impl>& keep) {
        keep = source->owner.lock();
        if (!keep || keep->current.get() != source->notification) return nullptr;
        return keep.get();
    }

    // Hands the answer over, once. An answered notification stays known
    // until the server closes it, so that removeDelivered can withdraw it.
    void answer(const std::optional<UserNotificationResponse>& response) {
        // The handler is taken out before it is called, so a handler that delivers again installs
        // a new one that is not cleared afterwards.
        ResponseHandler done = std::exchange(handler, nullptr);
        if (response && done) done(*response);
    }

    void forget() {
        // Disconnecting frees the closed signal's Source through freeSourceClosure, so a later
        // close of this notification calls nothing.
        if (current && closedSignal) g_signal_handler_disconnect(current.get(), closedSignal);
        closedSignal = 0;
        handler = nullptr;
        // Released once back in the main loop: this may run inside one of
        // the notification's own callbacks, which libnotify follows up on.
        if (NotifyNotification* n = current.release())
            g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, [](gpointer) { return G_SOURCE_REMOVE; }, n, g_object_unref);
    }

    // Answers with the response bound to the clicked action; the notification stays current so
    // that removeDelivered can still withdraw it.
    static void onAction(NotifyNotification*, char*, gpointer data) {
        auto* source = static_cast<Source*>(data);
        std::shared_ptr<Impl> keep;
        if (Impl* impl = answering(source, keep)) impl->answer(source->response);
    }

    static void onClosed(NotifyNotification* notification, gpointer data) {
        auto* source = static_cast<Source*>(data);
        std::shared_ptr<Impl> keep;
        Impl* impl = answering(source, keep);
        if (!impl) return;
        // Expiry and withdrawal give other reasons and end silently.
        bool byUser = notify_notification_get_closed_reason(notification) == kClosedByUser;
        // Taken before forget, which would clear it.
        ResponseHandler done = std::exchange(impl->handler, nullptr);
        impl->forget();
        if (byUser && done) done(UserNotificationResponse{UserNotificationResponse::Kind::dismissed, {}});
    }

    static void freeSource(gpointer data) { delete static_cast<Source*>(data); }
    // Matches the GClosureNotify signature that g_signal_connect_data asks for.
    static void freeSourceClosure(gpointer data, GClosure*) { freeSource(data); }

    void addAction(NotifyNotification* n, const std::string& key, const std::string& label,
                   UserNotificationResponse response) {
        notify_notification_add_action(n, key.c_str(), label.c_str(), onAction,
                                       new Source{weak, n, std::move(response)}, freeSource);
    }

    std::weak_ptr<Impl> weak;
};

LibnotifyUserNotifications::LibnotifyUserNotifications(std::string applicationName, std::string desktopEntry)
    : impl_(std::make_shared<Impl>()) {
    // Must be set before any deliver, since every Source copies it.
    impl_->weak = impl_;
    impl_->desktopEntry = std::move(desktopEntry);
    // The library is started once per process; if it fails, deliver returns false.
    if (!notify_is_initted() && !notify_init(applicationName.c_str()))
        Log::write("user notifications: libnotify could not start");
}

LibnotifyUserNotifications::~LibnotifyUserNotifications() { impl_->forget(); }

bool LibnotifyUserNotifications::deliver(const UserNotificationContent& content, ResponseHandler handler) {
    using Kind = UserNotificationResponse::Kind;
    if (!notify_is_initted()) return false;
    // An empty subtitle passes no body at all.
    auto* n = notify_notification_new(content.title.c_str(), content.subtitle.empty() ? nullptr : content.subtitle.c_str(),
                                      nullptr);
    // One at a time: the new one takes the place of the one shown.
    if (impl_->current) {
        gint id = 0;
        g_object_get(impl_->current.get(), "id", &id, nullptr);
        g_object_set(n, "id", id, nullptr);
    }
    // Comes after the id is read, since forget releases current.
    impl_->forget();

    if (!impl_->desktopEntry.empty())
        notify_notification_set_hint(n, "desktop-entry", g_variant_new_string(impl_->desktopEntry.c_str()));
    if (content.playsDefaultSound)
        notify_notification_set_hint(n, "sound-name", g_variant_new_string("message-new-instant"));
    else
        notify_notification_set_hint(n, "suppress-sound", g_variant_new_boolean(TRUE));

    impl_->addAction(n, "default", "Open", {Kind::contentsClicked, {}});
    if (!content.actionButtonTitle.empty())
        impl_->addAction(n, "action-button", content.actionButtonTitle, {Kind::actionButton, {}});
    if (!content.otherButtonTitle.empty())
        impl_->addAction(n, "other-button", content.otherButtonTitle, {Kind::dismissed, {}});
    for (const auto& action : content.additionalActions)
        impl_->addAction(n, kAdditionalPrefix + action.identifier, action.title,
                         {Kind::additionalAction, action.identifier});

    // Set before show so that answering matches callbacks against n.
    impl_->current.reset(n);
    impl_->handler = std::move(handler);
    // The empty response is unused: onClosed builds the dismissed answer itself.
    impl_->closedSignal = g_signal_connect_data(n, "closed", G_CALLBACK(Impl::onClosed),
                                                new Impl::Source{impl_, n, {}}, Impl::freeSourceClosure,
                                                GConnectFlags(0));
    GError* error = nullptr;
    if (!notify_notification_show(n, &error)) {
        logGError("user notifications: no notification server took it", error);
        // Drops n and the handler without calling it.
        impl_->forget();
        return false;
    }
    return true;
}

void LibnotifyUserNotifications::removeDelivered() {
    if (!impl_->current) return;
    // Its own reference keeps the notification alive across forget; forget runs first so the
    // resulting closed signal reaches no handler.
    GObjectPtr<NotifyNotification> shown(static_cast<NotifyNotification*>(g_object_ref(impl_->current.get())));
    impl_->forget();
    GError* error = nullptr;
    if (!notify_notification_close(shown.get(), &error)) logGError("user notifications: could not withdraw", error);
}

}  // namespace tralivo::native
