/*
 * Talks to the running session for three services. inhibit_sleep asks logind on the system bus for
 * an "idle:sleep" block inhibitor and wraps the descriptor it returns in a SleepInhibitor, whose
 * lock lasts until that descriptor is closed. show_file asks the session bus's FileManager1
 * service to select the file, but only when a session bus is announced. Whenever any step of that
 * fails, it falls back to open_with_desktop on the parent folder, which spawns xdg-open and reaps
 * it on a detached thread. ErrorHolder and Unref free GLib errors and objects on every return
 * path.
 */
#include "platform/desktop.hpp"
#include "common/error.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/process.hpp"

namespace platform::desktop {

// The descriptor held so far is closed before the other's is taken, so the old inhibitor's lock
// ends here. The self-check keeps a self-move from closing its own descriptor.
SleepInhibitor& SleepInhibitor::operator=(SleepInhibitor&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

SleepInhibitor::~SleepInhibitor() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// Bus calls must not hang an operation that merely wants a nicety.
constexpr int kCallTimeoutMs = 5000;

// Owns the GError a GLib call fills in. text() gives a fallback when the failing step set none, as
// when logind's reply came without a descriptor list.
struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error) g_error_free(error);
  }
  std::string text() const { return error ? error->message : "unknown error"; }
};

// Drops one reference to a GObject when the scope ends. A null pointer, as left by a failed bus
// connection, is skipped.
template <class T>
struct Unref {
  T* p = nullptr;
  ~Unref() {
    if (p) g_object_unref(p);
  }
};

// exchange sets the flag and reports whether it was already set in one step, so even concurrent
// callers print the line once. inhibit_sleep's flag is static, so this holds for the whole
// process.
void say_once(std::atomic<bool>& said, const std::string& line) {
  if (!said.exchange(true)) std::fprintf(stderr, "%s\n", line.c_str());
}

// GLib would try to autolaunch a session bus when none is announced, which
// can take long and start stray processes; only use one that exists.
bool session_bus_announced() {
  // Any non-empty address counts as announced without further checks. Otherwise the default socket
  // at $XDG_RUNTIME_DIR/bus must exist and be a socket.
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st {};
  return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

std::optional<SleepInhibitor> inhibit_sleep(const std::string& why) {
  static std::atomic<bool> said{false};
  ErrorHolder err;
  Unref<GDBusConnection> bus{g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &err.error)};
  if (!bus.p) {
    say_once(said, "keep-awake unavailable: no system bus (" + err.text() + ")");
    return std::nullopt;
  }
  GUnixFDList* out_fds = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus.p, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
      g_variant_new("(ssss)", "idle:sleep", "Norvale", why.c_str(), "block"), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &out_fds, nullptr, &err.error);
  if (!reply) {
    say_once(said, "keep-awake unavailable: " + err.text());
    return std::nullopt;
  }
  // The reply carries an index into the returned descriptor list, not the descriptor itself.
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  Unref<GUnixFDList> fds{out_fds};
  // g_unix_fd_list_get hands out a duplicate, so the copy left in the list closes when fds is
  // dropped, while the returned one passes to SleepInhibitor. With no list, err stays empty and
  // the message reads "unknown error".
  int fd = fds.p ? g_unix_fd_list_get(fds.p, index, &err.error) : -1;
  if (fd < 0) {
    say_once(said, "keep-awake unavailable: " + err.text());
    return std::nullopt;
  }
  return SleepInhibitor(fd);
}

common::Result<void> open_with_desktop(const std::string& target) {
  process::Options o;
  o.argv = {"xdg-open", target};
  o.search_path = true;
  // All three streams go to the null stream, so the opener neither reads this program's input nor
  // writes to its terminal.
  o.in = o.out = o.err = process::Stream::Null;
  auto child = process::Child::spawn(o);
  NORVALE_TRY(child);
  // The opener may live as long as the program it starts; reap it whenever
  // it ends without holding anyone up.
  std::thread([c = std::move(*child)]() mutable { c.wait(); }).detach();
  return {};
}

common::Result<void> show_file(const std::filesystem::path& file) {
  if (session_bus_announced()) {
    ErrorHolder err;
    Unref<GDBusConnection> bus{g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err.error)};
    // The URI is built only once a bus was reached. A null uri, from either failure, falls through
    // to the folder fallback.
    gchar* uri = bus.p ? g_filename_to_uri(file.c_str(), nullptr, &err.error) : nullptr;
    if (uri) {
      GVariantBuilder items;
      g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
      g_variant_builder_add(&items, "s", uri);
      GVariant* reply = g_dbus_connection_call_sync(
          bus.p, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
          "ShowItems", g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
          &err.error);
      // The URI is freed before the reply is checked. A null reply, from a missing service or a
      // timeout, falls through.
      g_free(uri);
      if (reply) {
        g_variant_unref(reply);
        return {};
      }
    }
  }
  // Reached when no bus is announced, the bus or the URI failed, or the call failed. The folder is
  // then opened without the file selected.
  return open_with_desktop(file.parent_path().string());
}

}  // namespace platform::desktop
