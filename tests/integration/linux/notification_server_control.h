#pragma once

#include <cstdint>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "integration/linux/bus_peer.h"

namespace quelm::testing {

// Calls the stand-in notification server's control interface
// (tests/support/peers/notification_server.py).
inline void call_notification_server(const char* method, GVariant* parameters) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(session_bus(), "org.freedesktop.Notifications",
                                                  "/org/freedesktop/Notifications", "com.quelm.test.NotificationServer",
                                                  method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                  &error);
    ASSERT_TRUE(reply) << error->message;
    g_variant_unref(reply);
}

// The user clicks notification `id` as a server does it: the token (when
// not empty), then the action.
inline void click_notification(std::uint32_t id, const char* token = "", const char* action = "default") {
    call_notification_server("Click", g_variant_new("(uss)", id, action, token));
}

}  // namespace quelm::testing
