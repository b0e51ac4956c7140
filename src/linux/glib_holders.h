#pragma once

// One owner for every reference-counted GLib, GObject and JavaScriptCore
// value the adapter touches, so no path needs a manual unref.

#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>
#include <jsc/jsc.h>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace quelm::linux_shell {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
// Owns one reference of a GObject (a JSCValue and a JSCContext included).
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

// Takes ownership of a reference the caller was given ("transfer full").
template <typename T>
GPtr<T> adopt(T* object) {
    return GPtr<T>(object);
}
// Adds a reference of its own to an object the caller only borrows.
template <typename T>
GPtr<T> retain(T* object) {
    return GPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

struct GVariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
// Owns a GVariant. adopt_variant takes either kind GLib hands out: a
// floating reference is made full, a full one ("transfer full", such as a
// D-Bus reply) is taken as it is.
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;
inline GVariantPtr adopt_variant(GVariant* variant) {
    return GVariantPtr(variant ? g_variant_take_ref(variant) : nullptr);
}

struct GBytesUnref {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct GDBusNodeInfoUnref {
    void operator()(GDBusNodeInfo* info) const { g_dbus_node_info_unref(info); }
};
using GDBusNodeInfoPtr = std::unique_ptr<GDBusNodeInfo, GDBusNodeInfoUnref>;

struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
// Owns memory from g_malloc (strings GLib hands over, gchar** excluded).
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GStrvFree {
    void operator()(gchar** strings) const { g_strfreev(strings); }
};
using GStrvPtr = std::unique_ptr<gchar*, GStrvFree>;

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
// Owns a GError; pass out_param(holder) where GLib wants a GError**.
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

class GErrorOut {
public:
    explicit GErrorOut(GErrorPtr& holder) : m_holder(holder) {}
    GErrorOut(const GErrorOut&) = delete;
    GErrorOut& operator=(const GErrorOut&) = delete;
    ~GErrorOut() { m_holder.reset(m_error); }
    operator GError**() { return &m_error; }

private:
    GErrorPtr& m_holder;
    GError* m_error = nullptr;
};

inline GErrorOut out_param(GErrorPtr& holder) { return GErrorOut(holder); }

// The message of an error, or a plain word when GLib gave none.
inline std::string error_message(const GError* error) { return error ? error->message : "unknown error"; }
inline std::string error_message(const GErrorPtr& error) { return error_message(error.get()); }

// Takes a string GLib hands over ("transfer full") and frees it.
inline std::string take_string(gchar* text) {
    GCharPtr owner(text);
    return text ? std::string(text) : std::string();
}

// Data that GLib keeps for a callback (a signal's user data, an idle
// source's, a task's, an async call's) and frees once it is done with it,
// or hands back to the one callback that takes it. It is made and held
// here until `release()` hands it over together with `destroy` (or
// `destroy_closure` for a signal), so no caller writes new or delete, and
// data that never reaches GLib is freed all the same.
template <typename T>
class CallbackData {
public:
    template <typename... Args>
    static CallbackData make(Args&&... args) {
        return CallbackData(std::make_unique<T>(std::forward<Args>(args)...));
    }
    explicit CallbackData(std::unique_ptr<T> value) : m_value(std::move(value)) {}

    T* get() const { return m_value.get(); }
    T* operator->() const { return m_value.get(); }
    // GLib's from here on: it frees the data through destroy.
    gpointer release() { return m_value.release(); }

    static T& of(gpointer data) { return *static_cast<T*>(data); }
    // Takes back data GLib hands over once, such as an async call's.
    static std::unique_ptr<T> take(gpointer data) { return std::unique_ptr<T>(static_cast<T*>(data)); }
    static void destroy(gpointer data) { delete static_cast<T*>(data); }
    static void destroy_closure(gpointer data, GClosure*) { destroy(data); }

private:
    std::unique_ptr<T> m_value;
};

// Connects `handler` with user data that the connection owns: it is freed
// when the handler is disconnected or the instance is finalised.
template <typename T>
gulong connect_with_data(gpointer instance, const char* signal, GCallback handler, CallbackData<T> data,
                         GConnectFlags flags = GConnectFlags{}) {
    return g_signal_connect_data(instance, signal, handler, data.release(), CallbackData<T>::destroy_closure, flags);
}

// Keeps `data` on `object` under `key` until the object goes or the key is
// set again.
template <typename T>
void keep_on_object(gpointer object, const char* key, CallbackData<T> data) {
    g_object_set_data_full(G_OBJECT(object), key, data.release(), CallbackData<T>::destroy);
}

}  // namespace quelm::linux_shell
