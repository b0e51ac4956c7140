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

}  // namespace quelm::linux_shell
