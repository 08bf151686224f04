// Desktop notifications through the session's notification server
// (org.freedesktop.Notifications): how a window that is not active asks
// for the user's attention where the window system has no urgency hint
// (Wayland).
//
// One notification at a time: a new one replaces the one still shown, and
// `withdraw` takes it back once the user has come to the window. Failures
// (no server, a refusal) are dropped: asking for attention is a courtesy
// and never holds the work up.
#pragma once

#include <memory>
#include <string>

// GLib's types, declared here so that users need not see GLib.
typedef struct _GDBusConnection GDBusConnection;
typedef struct _GCancellable GCancellable;

namespace platform {

struct Notice {
  std::string summary;
  std::string body;
};

class DesktopNotices {
 public:
  // `application_name` is shown with each notification; `desktop_entry`
  // (the application id) lets the desktop show the application's icon and
  // group its notifications. Nothing when there is no session bus.
  static std::unique_ptr<DesktopNotices> connect(std::string application_name, std::string desktop_entry);
  ~DesktopNotices();
  DesktopNotices(const DesktopNotices&) = delete;
  DesktopNotices& operator=(const DesktopNotices&) = delete;

  // Calls run on the main context that was the thread's default at connect.
  void show(const Notice& notice);
  void withdraw();
  // The server's id of the notification shown, once it has answered; 0
  // when none is.
  unsigned shown() const { return shown_id_; }

 private:
  DesktopNotices(GDBusConnection* bus, std::string application_name, std::string desktop_entry);
  void answered(unsigned long long request, unsigned id);
  void close(unsigned id);

  GDBusConnection* bus_;
  std::string application_name_;
  std::string desktop_entry_;
  GCancellable* cancellable_;
  // The server's id of the notification shown (0: none). Its id comes
  // with the answer to the request that showed it: an answer to a request
  // that a later one replaced, or that came after a withdrawal, is closed
  // at once.
  unsigned shown_id_ = 0;
  unsigned long long last_request_ = 0;
  bool withdrawn_ = true;
  // Closed last: an answer that comes after the withdrawal, naming the
  // same notification, asks nothing more.
  unsigned closed_id_ = 0;
};

}  // namespace platform
