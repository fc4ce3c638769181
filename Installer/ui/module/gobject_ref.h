// One owned reference to a GLib object: taken once, dropped once, when its holder ends
// or is given another. Objects the toolkit hands over with a reference (the *_new
// functions, a sunk floating widget) are adopted; objects it only lends are shared.
#pragma once
#include <glib-object.h>
#include <webkit2/webkit2.h>

#include <utility>

// How a reference of each kind is taken and dropped: GObjects by default, the boxed
// and counted types of WebKit by their own functions.
template <typename T>
struct GRefTraits {
    static void Ref(T* object) { g_object_ref(object); }
    static void Unref(T* object) { g_object_unref(object); }
};
template <>
struct GRefTraits<WebKitScriptMessageReply> {
    static void Ref(WebKitScriptMessageReply* reply) { webkit_script_message_reply_ref(reply); }
    static void Unref(WebKitScriptMessageReply* reply) { webkit_script_message_reply_unref(reply); }
};
template <>
struct GRefTraits<WebKitUserScript> {
    static void Ref(WebKitUserScript* script) { webkit_user_script_ref(script); }
    static void Unref(WebKitUserScript* script) { webkit_user_script_unref(script); }
};
template <>
struct GRefTraits<GBytes> {
    static void Ref(GBytes* bytes) { g_bytes_ref(bytes); }
    static void Unref(GBytes* bytes) { g_bytes_unref(bytes); }
};

template <typename T>
class GRef {
public:
    GRef() = default;
    // Takes over a reference the caller owns (null stays empty).
    static GRef Adopt(T* object) { return GRef(object); }
    // Takes a reference of its own to an object the caller only lends.
    static GRef Share(T* object) {
        if (object != nullptr) GRefTraits<T>::Ref(object);
        return GRef(object);
    }

    GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GRef& operator=(GRef&& other) noexcept {
        if (this != &other) {
            Drop();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    GRef(const GRef&) = delete;
    GRef& operator=(const GRef&) = delete;
    ~GRef() { Drop(); }

    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // Drops the reference now.
    void Drop() {
        if (T* object = std::exchange(object_, nullptr)) GRefTraits<T>::Unref(object);
    }

private:
    explicit GRef(T* object) : object_(object) {}

    T* object_ = nullptr;
};
