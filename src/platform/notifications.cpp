/*
 * Shows and withdraws desktop notifications through the session bus's notification server. `show`
 * sends an asynchronous Notify call and passes along a heap-allocated Asked that carries its
 * request number. The reply callback takes ownership of the Asked and hands the server's id to
 * `answered`. `answered` keeps the id only for the latest request with no withdrawal after it, and
 * closes any other. `close` skips 0 and the id it closed last, so a late answer naming an already
 * withdrawn notification asks nothing more.
 */
#include "platform/notifications.hpp"

#include <gio/gio.h>

#include <utility>

namespace platform {
namespace {

constexpr const char* kServer = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// What a reply needs: the notices to report to and which request it answers.
struct Asked {
  DesktopNotices* notices;
  unsigned long long request;
};

}  // namespace

std::unique_ptr<DesktopNotices> DesktopNotices::connect(std::string application_name, std::string desktop_entry) {
  // Null when there is no session bus, and then `connect` gives nothing.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return nullptr;
  return std::unique_ptr<DesktopNotices>(
      new DesktopNotices(bus, std::move(application_name), std::move(desktop_entry)));
}

DesktopNotices::DesktopNotices(GDBusConnection* bus, std::string application_name, std::string desktop_entry)
    : bus_(bus),
      application_name_(std::move(application_name)),
      desktop_entry_(std::move(desktop_entry)),
      cancellable_(g_cancellable_new()) {}

DesktopNotices::~DesktopNotices() {
  // Answers still on their way find the notices gone through the
  // cancellation; a notification shown stays for the user to read.
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  g_object_unref(bus_);
}

void DesktopNotices::show(const Notice& notice) {
  // Each call gets a fresh number, and clearing the withdrawal lets this request's answer be kept.
  const unsigned long long request = ++last_request_;
  withdrawn_ = false;
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(desktop_entry_.c_str()));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));  // normal
  // The server's own markup would read the page's words as tags: "<" and
  // "&" in a folder name are text.
  char* body = g_markup_escape_text(notice.body.c_str(), -1);
  // Passing `shown_id_` as the replaced id makes the server replace the notification still shown;
  // with 0 it adds a new one.
  GVariant* arguments = g_variant_new("(susssasa{sv}i)", application_name_.c_str(), shown_id_, desktop_entry_.c_str(),
                                      notice.summary.c_str(), body, &actions, &hints, -1);
  g_free(body);
  // Notification servers are started by the bus when first asked.
  g_dbus_connection_call(
      bus_, kServer, kPath, kInterface, "Notify", arguments, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
      cancellable_,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        // Owning the Asked here frees it on every path, cancellation included.
        std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (!reply) return;  // cancelled (the notices are gone), or no server
        guint32 id = 0;
        g_variant_get(reply, "(u)", &id);
        g_variant_unref(reply);
        asked->notices->answered(asked->request, id);
      },
      new Asked{this, request});
}

void DesktopNotices::answered(unsigned long long request, unsigned id) {
  // After two quick calls (requests 1 and 2), the answer to 1 arrives once `last_request_` is 2,
  // so its id is closed, unless it is the one shown now.
  if (request != last_request_ || withdrawn_) {
    if (id != shown_id_) close(id);
    return;
  }
  shown_id_ = id;
  // A new notification with the id closed last clears that id, so a later close of it is not
  // skipped.
  if (id == closed_id_) closed_id_ = 0;
}

void DesktopNotices::withdraw() {
  withdrawn_ = true;
  if (shown_id_ != 0) close(std::exchange(shown_id_, 0));
}

void DesktopNotices::close(unsigned id) {
  if (id == 0 || id == closed_id_) return;
  closed_id_ = id;
  // No auto-start: there is no point in starting a server just to close something; no reply is
  // awaited.
  g_dbus_connection_call(bus_, kServer, kPath, kInterface, "CloseNotification", g_variant_new("(u)", id), nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
}

}  // namespace platform
