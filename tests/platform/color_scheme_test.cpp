// The desktop's colour scheme from a scripted Settings portal on a private
// session bus: read at start, followed on change, and only the portal's own
// announcements of the one key count.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/color_scheme.hpp"
#include "support/session_bus.hpp"

namespace {

// Introspection data for the scripted service: ReadOne and Read take the same arguments and both
// return one variant.
constexpr const char* kInterface = R"XML(
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadOne">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
  </interface>
</node>)XML";

// The portal: answers ReadOne (or, as an old one, only Read) with `scheme`.
struct Portal : test_support::ScriptedService {
  // The uint32 returned by every successful read.
  guint32 scheme;
  // An old portal refuses ReadOne with UnknownMethod, so the client must fall back to Read.
  bool old = false;
  // Method names in the order they were called, checked by the older-portal test.
  std::vector<std::string> asked;
  Portal(const test_support::SessionBus& bus, guint32 value, bool old_portal = false)
      : ScriptedService(bus, kInterface, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Desktop"),
        scheme(value),
        old(old_portal) {}

 protected:
  void answer(const std::string& method, GVariant*, GDBusMethodInvocation* invocation) override {
    asked.push_back(method);
    if (old && method == "ReadOne") {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no");
      return;
    }
    // The value is returned as (v); for ReadOne the variant holds the uint32 directly.
    GVariant* value = g_variant_new_uint32(scheme);
    // Read wraps the value in one more variant.
    if (method == "Read") value = g_variant_new_variant(value);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
  }
};

// Emits SettingChanged with no destination, as a broadcast, from the given connection's sender
// name.
void announce(GDBusConnection* from, const char* name_space, const char* key, guint32 value) {
  g_dbus_connection_emit_signal(from, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                                "SettingChanged", g_variant_new("(ssv)", name_space, key, g_variant_new_uint32(value)),
                                nullptr);
  // Flushing makes the signal leave before the test goes on to wait on the main loop.
  g_dbus_connection_flush_sync(from, nullptr, nullptr);
}

TEST(ColorScheme, ReadsThePortalsValueAndFollowsItsChangesOnly) {
  test_support::SessionBus bus;
  Portal portal(bus, 1);
  std::vector<platform::ColorScheme> seen;
  auto watch = platform::ColorSchemeWatch::start([&](platform::ColorScheme s) { seen.push_back(s); });
  ASSERT_TRUE(watch);
  // The initial read arrives asynchronously on the main loop. A value of 1 is dark.
  test_support::run_main_until([&] { return seen.size() == 1; });
  ASSERT_EQ(seen, std::vector{platform::ColorScheme::kDark});

  // Another key, and the same key from a stranger, are not the scheme.
  announce(portal.connection, "org.freedesktop.appearance", "accent-color", 2);
  // A second connection has its own sender name, so its announcement must not count.
  GDBusConnection* stranger = bus.connect();
  announce(stranger, "org.freedesktop.appearance", "color-scheme", 0);
  g_object_unref(stranger);
  announce(portal.connection, "org.freedesktop.appearance", "color-scheme", 2);
  // Only the portal's 2 (light) arrives, as the second value.
  test_support::run_main_until([&] { return seen.size() >= 2; });
  // Seven is ignored, so the next value seen is the 0 that follows.
  announce(portal.connection, "org.freedesktop.appearance", "color-scheme", 7);  // not a scheme
  announce(portal.connection, "org.freedesktop.appearance", "color-scheme", 0);
  test_support::run_main_until([&] { return seen.size() >= 3; });
  EXPECT_EQ(seen, (std::vector{platform::ColorScheme::kDark, platform::ColorScheme::kLight,
                               platform::ColorScheme::kNoPreference}));
}

TEST(ColorScheme, AnOlderPortalIsAskedWithRead) {
  test_support::SessionBus bus;
  Portal portal(bus, 2, true);
  std::optional<platform::ColorScheme> seen;
  auto watch = platform::ColorSchemeWatch::start([&](platform::ColorScheme s) { seen = s; });
  test_support::run_main_until([&] { return seen.has_value(); });
  EXPECT_EQ(seen, platform::ColorScheme::kLight);
  // ReadOne is tried first; only after its refusal is Read called.
  EXPECT_EQ(portal.asked, (std::vector<std::string>{"ReadOne", "Read"}));
}

TEST(ColorScheme, TheValuesOfTheKey) {
  auto of = [](GVariant* v) {
    // Sinks the floating reference so that the unref frees the value.
    g_variant_ref_sink(v);
    auto scheme = platform::color_scheme_of(v);
    g_variant_unref(v);
    return scheme;
  };
  EXPECT_EQ(of(g_variant_new_uint32(0)), platform::ColorScheme::kNoPreference);
  EXPECT_EQ(of(g_variant_new_uint32(1)), platform::ColorScheme::kDark);
  // A value nested in one more variant, as Read returns it, is unwrapped.
  EXPECT_EQ(of(g_variant_new_variant(g_variant_new_uint32(2))), platform::ColorScheme::kLight);
  EXPECT_EQ(of(g_variant_new_uint32(3)), std::nullopt);
  // Only a uint32 counts: a signed 1 is refused.
  EXPECT_EQ(of(g_variant_new_int32(1)), std::nullopt);
  EXPECT_EQ(of(g_variant_new_string("dark")), std::nullopt);
}

}  // namespace
