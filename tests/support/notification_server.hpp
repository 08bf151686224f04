// A scripted notification server (org.freedesktop.Notifications) on a
// private session bus: records what it was asked to show and to close.
#pragma once

#include <gio/gio.h>

#include <string>
#include <utility>
#include <vector>

#include "support/session_bus.hpp"

namespace test_support {

// Introspection data for the only two methods the server declares. ScriptedService registers the
// first interface of this node.
inline constexpr const char* kNotificationsInterface = R"XML(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" name="app_name" direction="in"/>
      <arg type="u" name="replaces_id" direction="in"/>
      <arg type="s" name="app_icon" direction="in"/>
      <arg type="s" name="summary" direction="in"/>
      <arg type="s" name="body" direction="in"/>
      <arg type="as" name="actions" direction="in"/>
      <arg type="a{sv}" name="hints" direction="in"/>
      <arg type="i" name="expire_timeout" direction="in"/>
      <arg type="u" name="id" direction="out"/>
    </method>
    <method name="CloseNotification">
      <arg type="u" name="id" direction="in"/>
    </method>
  </interface>
</node>)XML";

// One recorded Notify call. desktop_entry is empty and urgency is -1 when the hints did not carry
// them.
struct Notified {
  std::string app_name;
  guint32 replaces_id;
  std::string app_icon, summary, body;
  std::vector<std::string> actions;
  std::string desktop_entry;
  int urgency;
  gint32 expire_timeout;
};

// Records every call; a new notification gets the next id, a
// replacement keeps the id it replaces.
struct NotificationServer : ScriptedService {
  // The first new notification is answered with 41, the next with 42, and so on.
  guint32 next_id = 41;
  std::vector<Notified> notified;
  std::vector<guint32> closed;

  explicit NotificationServer(const SessionBus& bus)
      : ScriptedService(bus, kNotificationsInterface, "/org/freedesktop/Notifications",
                        "org.freedesktop.Notifications") {}

 protected:
  // Every method other than CloseNotification is handled as Notify, since the interface declares
  // only those two.
  void answer(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) override {
    if (method == "CloseNotification") {
      guint32 id = 0;
      g_variant_get(parameters, "(u)", &id);
      closed.push_back(id);
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    Notified n{};
    const char *app_name, *icon, *summary, *body;
    GVariantIter* actions;
    GVariant* hints;
    // The "&s" strings point into `parameters`, so they are copied into std::string below.
    // "@a{sv}" yields `hints` as a new reference and `actions` as a new iterator, which are freed
    // after use.
    g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app_name, &n.replaces_id, &icon, &summary, &body, &actions,
                  &hints, &n.expire_timeout);
    n.app_name = app_name;
    n.app_icon = icon;
    n.summary = summary;
    n.body = body;
    const char* action;
    while (g_variant_iter_next(actions, "&s", &action)) n.actions.push_back(action);
    g_variant_iter_free(actions);
    const char* entry = "";
    // g_variant_lookup leaves `entry` untouched when the hint is absent, so the empty default
    // remains.
    g_variant_lookup(hints, "desktop-entry", "&s", &entry);
    n.desktop_entry = entry;
    guchar urgency = 255;
    // The urgency hint is read as a byte. If it is absent or not of type "y", -1 is recorded.
    n.urgency = g_variant_lookup(hints, "urgency", "y", &urgency) ? urgency : -1;
    g_variant_unref(hints);
    // A replacement echoes its replaces_id and does not use up next_id: replacing 41 answers 41,
    // and the next new notification still gets the following id.
    const guint32 id = n.replaces_id != 0 ? n.replaces_id : next_id++;
    notified.push_back(std::move(n));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  }
};

}  // namespace test_support
