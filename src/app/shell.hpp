// The main window: a GTK application window holding the web view that shows
// the embedded page, the one URI scheme ("norvale://localhost/") through
// which the page loads, calls commands and reads granted files, the menus,
// and the quit guard.
//
// Threads: everything here runs on the GTK main thread. Command bodies run
// on the blocking pool (or the status thread); their answers and every event
// come back through one main queue drained by the event loop, so the page
// gets a command's events before its answer.
//
// Quit guard: a close request (close button), our Quit action (Ctrl+Q) and
// SIGTERM/SIGINT all come to request_close/request_exit; while the busy flag
// is set and the quit was not confirmed they are held back and the quit
// question is asked instead (at most one at a time). While busy, logging out
// is inhibited.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/quit_dialog.hpp"
#include "app/title_bar.hpp"
#include "commands/channel.hpp"
#include "commands/handler.hpp"
#include "commands/pool.hpp"
#include "commands/scheme.hpp"
#include "commands/table.hpp"
#include "common/error.hpp"
#include "platform/color_scheme.hpp"
#include "platform/notifications.hpp"
#include "store/app_runtime.hpp"

namespace app {

inline constexpr const char* kScheme = "norvale";
inline constexpr const char* kOrigin = "norvale://localhost";
inline constexpr const char* kPageUrl = "norvale://localhost/index.html";

// The web pages the page links to (the map data's and the place names'
// credits and their licence). A click on one of these opens it in the
// user's browser; every other new window or navigation elsewhere is refused.
bool opens_in_browser(std::string_view uri);

struct ShellOptions {
  std::span<const commands::EmbeddedAsset> assets;
  std::span<const commands::Command> commands = commands::command_table();
  // Which version of a path was granted to the page; nothing is granted
  // without it.
  commands::GrantLookup granted;
  // Where the web view keeps the page's local storage between runs, and
  // its cache.
  std::filesystem::path website_data;
  std::filesystem::path website_cache;
};

class Shell final : public commands::WindowOperations {
 public:
  Shell(GtkApplication* application, store::app_runtime::Activity& activity, ShellOptions options);
  ~Shell() override;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Creates the hidden window with its web view, sizes and centres it on its
  // monitor, shows it, installs history navigation and loads the page.
  [[nodiscard]] common::Result<void> setup();

  GtkApplication* application() const { return application_; }
  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  commands::App& handle() { return handle_; }
  store::app_runtime::Activity& activity() { return activity_; }
  QuitDialog& quit_dialog() { return quit_dialog_; }

  // The quit guard. True when the request may go on.
  bool request_close();
  void request_exit();

  // Window operations the page asks for.
  void set_theme(std::optional<std::string> theme) override;
  void request_attention(const platform::Notice& words) override;
  void start_dragging() override;
  void title_click(std::string_view click) override;

  // Runs a fixed function in the page with named JSON-free arguments
  // (strings and numbers as GVariant); failures go to standard error after
  // `diagnostic`.
  void call_page(const char* body, GVariant* arguments, const char* diagnostic);

  // The last button press on the web view, for window dragging and the
  // window menu.
  void remember_press(const GdkEventButton& event);

  // Hands one serialiser-written event message to the page.
  void deliver_event(const std::string& message);

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  void serve(WebKitURISchemeRequest* request);
  // A command's answer waits until the events sent before it have run in the
  // page: the two travel to the page apart, and a page that saw the answer
  // first would show a finished step before its last progress.
  void after_events(std::move_only_function<void()> then);
  void event_delivered();
  bool from_our_page(WebKitURISchemeRequest* request) const;
  void watch_busy();
  void follow_busy();
  void start_media_server();
  void create_view();
  void create_window();
  void follow_system_theme();
  void apply_theme();

  // Callbacks that may run after the shell is gone (idle drains, request
  // bodies still being read) hold this weakly. First member: the queue's
  // wake function captures it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  GtkApplication* application_;
  store::app_runtime::Activity& activity_;
  ShellOptions options_;
  commands::MainQueue main_queue_;
  // Counted, not merely "any in flight", so a steady stream of progress
  // events never holds an answer back for longer than its own predecessors.
  uint64_t events_sent_ = 0;
  uint64_t events_delivered_ = 0;
  std::vector<std::pair<uint64_t, std::move_only_function<void()>>> after_events_;
  commands::App handle_;
  commands::BlockingPool pool_;
  commands::SerialWorker status_thread_;
  commands::Handler handler_;
  commands::Scheme scheme_;
  // Ended before the scheme it serves for.
  std::unique_ptr<platform::http::LoopbackServer> media_server_;
  QuitDialog quit_dialog_;

  WebKitWebContext* context_ = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  guint logout_cookie_ = 0;
  std::optional<gboolean> system_prefers_dark_;
  // The page's theme ("light", "dark", or none: the system's) and the
  // desktop's colour scheme as the Settings portal tells it.
  std::optional<std::string> theme_;
  std::optional<platform::ColorScheme> portal_scheme_;
  std::unique_ptr<platform::ColorSchemeWatch> color_scheme_;
  // Connected when the first attention request comes on Wayland.
  std::unique_ptr<platform::DesktopNotices> notices_;
  struct PressFree {
    void operator()(GdkEvent* event) const { gdk_event_free(event); }
  };
  std::unique_ptr<GdkEvent, PressFree> last_press_;
  // The width the window buttons take at each end of the top bar, pushed
  // into the page whenever it changes or a page loads.
  ButtonSpace button_space_;
  void push_button_space();
};

}  // namespace app
