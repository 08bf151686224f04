/*
 * Follows the desktop's light or dark preference through the freedesktop settings portal on the
 * session bus. start connects, subscribes to SettingChanged signals for the appearance namespace,
 * then asks for the current value with ReadOne, retrying once with Read when the portal does not
 * know ReadOne. Both the signal and the reply hand any recognised value to the changed callback.
 * The watch holds the bus reference, the subscription and a cancellable, and its destructor
 * cancels any pending read before releasing them.
 */
#include "platform/color_scheme.hpp"

#include <gio/gio.h>

#include <cstring>
#include <utility>

namespace platform {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

// One is allocated per call and owned by the reply callback, which frees it on every path.
struct Read {
  ColorSchemeWatch* watch;
  bool fallback;  // ReadOne failed: try the older Read
};

}  // namespace

// Nested variants are unwrapped at any depth, so a value boxed once or several times gives the
// same answer.
std::optional<ColorScheme> color_scheme_of(GVariant* value) {
  if (!value) return std::nullopt;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    auto scheme = color_scheme_of(inner);
    g_variant_unref(inner);
    return scheme;
  }
  if (!g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return std::nullopt;
  // Any other number, or a non-uint32 value, yields nothing and the callback is not called.
  switch (g_variant_get_uint32(value)) {
    case 0:
      return ColorScheme::kNoPreference;
    case 1:
      return ColorScheme::kDark;
    case 2:
      return ColorScheme::kLight;
    default:
      return std::nullopt;
  }
}

std::unique_ptr<ColorSchemeWatch> ColorSchemeWatch::start(std::function<void(ColorScheme)> changed) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // Without a session bus there is no watch at all.
  if (!bus) return nullptr;
  std::unique_ptr<ColorSchemeWatch> watch(new ColorSchemeWatch(bus, std::move(changed)));
  // Only the portal's own announcements count: GDBus matches the sender
  // against the name's owner.
  watch->subscription_ = g_dbus_connection_signal_subscribe(
      bus, kPortal, kSettings, "SettingChanged", kPath, kNamespace, G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters, gpointer self) {
        const char* name_space = nullptr;
        const char* key = nullptr;
        GVariant* value = nullptr;
        // The type is checked first because g_variant_get expects parameters of exactly this
        // shape.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
        // The &s strings borrow from parameters and need no freeing; the v result is a new
        // reference, released below.
        g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
        if (std::strcmp(name_space, kNamespace) == 0 && std::strcmp(key, kKey) == 0)
          if (auto scheme = color_scheme_of(value)) static_cast<ColorSchemeWatch*>(self)->changed_(*scheme);
        g_variant_unref(value);
      },
      watch.get(), nullptr);
  // Subscribing before reading means a change made while this read is pending is still delivered.
  watch->read("ReadOne");
  return watch;
}

ColorSchemeWatch::ColorSchemeWatch(GDBusConnection* bus, std::function<void(ColorScheme)> changed)
    : bus_(bus), changed_(std::move(changed)), cancellable_(g_cancellable_new()) {}

ColorSchemeWatch::~ColorSchemeWatch() {
  // A read still on its way finds the watch gone through the cancellation.
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  // Zero means no subscription was made.
  if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  g_object_unref(bus_);
}

void ColorSchemeWatch::read(const char* method) {
  // Marks the second attempt, so an unknown-method error from Read is not retried again.
  const bool fallback = std::strcmp(method, "Read") == 0;
  g_dbus_connection_call(
      bus_, kPortal, kPath, kSettings, method, g_variant_new("(ss)", kNamespace, kKey), G_VARIANT_TYPE("(v)"),
      // No portal running must not start one just for this question.
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, cancellable_,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes ownership of the Read allocated with the call, freeing it however the callback
        // returns.
        std::unique_ptr<Read> asked(static_cast<Read*>(data));
        GError* error = nullptr;
        // A failure after the 2000 ms timeout is neither cancelled nor unknown-method, so it ends
        // without a retry.
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (!reply) {
          const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
          // Portals before version 2 know only Read.
          const bool old_portal = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
          g_error_free(error);
          // A cancelled read returns without touching the watch, since the destructor cancels
          // before the watch is freed.
          if (!cancelled && old_portal && !asked->fallback) asked->watch->read("Read");
          return;
        }
        // The call required a "(v)" reply, so child 0 is the value variant.
        GVariant* value = g_variant_get_child_value(reply, 0);
        if (auto scheme = color_scheme_of(value)) asked->watch->changed_(*scheme);
        g_variant_unref(value);
        g_variant_unref(reply);
      },
      new Read{this, fallback});
}

}  // namespace platform
