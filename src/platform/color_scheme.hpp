// The desktop's light or dark style as the Settings portal tells it
// (org.freedesktop.appearance color-scheme): where GNOME and KDE keep it,
// while GTK 3's own setting stays light.
#pragma once

#include <functional>
#include <memory>
#include <optional>

// GLib's types, declared here so that users need not see GLib.
typedef struct _GVariant GVariant;
typedef struct _GDBusConnection GDBusConnection;
typedef struct _GCancellable GCancellable;

namespace platform {

enum class ColorScheme { kNoPreference, kDark, kLight };

// The portal's value (a uint32, possibly inside one more variant as the
// older Read method answers); nothing for anything else.
std::optional<ColorScheme> color_scheme_of(GVariant* value);

// Reads the colour scheme once and follows its changes on the session bus.
// `changed` runs on the main context that was the thread's default when the
// watch started: with the value first read (when a portal answers) and after
// every change the portal announces. Nothing is called without a portal.
class ColorSchemeWatch {
 public:
  // Nothing when there is no session bus.
  static std::unique_ptr<ColorSchemeWatch> start(std::function<void(ColorScheme)> changed);
  ~ColorSchemeWatch();
  ColorSchemeWatch(const ColorSchemeWatch&) = delete;
  ColorSchemeWatch& operator=(const ColorSchemeWatch&) = delete;

 private:
  explicit ColorSchemeWatch(GDBusConnection* bus, std::function<void(ColorScheme)> changed);
  void read(const char* method);

  GDBusConnection* bus_;
  std::function<void(ColorScheme)> changed_;
  unsigned subscription_ = 0;
  GCancellable* cancellable_;
};

}  // namespace platform
