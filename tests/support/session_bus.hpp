// A private D-Bus session bus for one test (GTestDBus): the program's own
// session-bus calls go to it, and scripted desktop services (a portal, a
// notification server) take their names on it (ScriptedService).
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <string>

namespace test_support {

// Runs the thread's default main context until `done`, for at most a
// minute (a scripted service that never answers fails the test, not ctest).
inline void run_main_until(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done() && std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
}

class SessionBus {
 public:
  SessionBus() { g_test_dbus_up(bus_); }
  ~SessionBus() {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // A connection of its own, for one party of the test.
  GDBusConnection* connect() const {
    return g_dbus_connection_new_for_address_sync(g_test_dbus_get_bus_address(bus_),
                                                  GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                  nullptr, nullptr, nullptr);
  }

  // Takes `name` on `connection` and waits until the bus has given it. The
  // name is held until g_bus_unown_name with the id answered.
  guint own(GDBusConnection* connection, const char* name) const {
    bool owned = false;
    const guint id = g_bus_own_name_on_connection(
        connection, name, G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const char*, gpointer flag) { *static_cast<bool*>(flag) = true; }, nullptr, &owned,
        nullptr);
    run_main_until([&] { return owned; });
    return id;
  }

 private:
  GTestDBus* bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
};

// A scripted desktop service on a SessionBus: one object at `path` with the
// one interface that `xml` describes, on a connection of its own, under
// the well-known `name`. Each method call goes to `answer`, which must
// return a value or an error on `invocation`. The name is taken last and
// calls are handled only while the thread's main context runs, so none
// reaches a derived service before its constructor has run.
class ScriptedService {
 public:
  // The service's own connection: signals it emits come from the service.
  GDBusConnection* const connection;

  ScriptedService(const SessionBus& bus, const char* xml, const char* path, const char* name)
      : connection(bus.connect()) {
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
            GDBusMethodInvocation* invocation,
            gpointer self) { static_cast<ScriptedService*>(self)->answer(method, parameters, invocation); },
        nullptr,
        nullptr,
        {}};
    registration_ =
        g_dbus_connection_register_object(connection, path, info->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    owner_ = bus.own(connection, name);
  }
  virtual ~ScriptedService() {
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(connection, registration_);
    g_object_unref(connection);
  }
  ScriptedService(const ScriptedService&) = delete;
  ScriptedService& operator=(const ScriptedService&) = delete;

 protected:
  virtual void answer(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) = 0;

 private:
  guint registration_ = 0;
  guint owner_ = 0;
};

}  // namespace test_support
