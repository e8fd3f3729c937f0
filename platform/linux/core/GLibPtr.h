#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace tralivo::native {

// Ownership of GLib values, with each C call's transfer annotation made
// explicit at the call site.

// An owned GObject reference. adopt() takes a reference the caller was given
// (transfer full); retain() adds one (transfer none).
template <typename T>
class GRef {
public:
    GRef() = default;
    static GRef adopt(T* p) {
        GRef r;
        r.p_ = p;
        return r;
    }
    static GRef retain(T* p) {
        GRef r;
        r.p_ = p ? static_cast<T*>(g_object_ref(p)) : nullptr;
        return r;
    }
    GRef(const GRef& o) : p_(o.p_ ? static_cast<T*>(g_object_ref(o.p_)) : nullptr) {}
    GRef(GRef&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    GRef& operator=(GRef o) {
        std::swap(p_, o.p_);
        return *this;
    }
    ~GRef() {
        if (p_) g_object_unref(p_);
    }
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

struct GObjectUnref {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};
// A GObject held alone (transfer full), released with its owner.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFreeDeleter {
    void operator()(gpointer p) const { g_free(p); }
};
// Memory GLib hands over to be released with g_free (strings, arrays).
template <typename T>
using GFreePtr = std::unique_ptr<T, GFreeDeleter>;
using GCharPtr = GFreePtr<gchar>;

struct GErrorDeleter {
    void operator()(GError* e) const {
        if (e) g_error_free(e);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

}  // namespace tralivo::native
