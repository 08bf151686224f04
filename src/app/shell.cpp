#include "app/shell.hpp"
#include "common/error.hpp"

#include <gio/gunixinputstream.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#include <libsoup/soup.h>

#include <cstdio>
#include <functional>
#include <string_view>

#include "app/drops.hpp"
#include "app/folder_panel.hpp"
#include "app/navigation.hpp"
#include "app/sizing.hpp"
#include "common/build_info.hpp"
#include "platform/color_scheme.hpp"
#include "platform/desktop.hpp"
#include "store/db.hpp"

namespace app {
namespace {

constexpr int kMinimumWidth = 680;
constexpr int kMinimumHeight = 500;
constexpr int kConfiguredWidth = 1280;
constexpr int kConfiguredHeight = 860;
constexpr gsize kMaxRequestBody = 64u << 20;

std::string_view reason_of(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Range Not Satisfiable";
    default: return "Error";
  }
}

// Reads a request body without blocking the main loop (the body arrives
// from the web process while the loop runs), then calls `done` with it.
struct BodyReader {
  GInputStream* stream;
  std::string body;
  std::function<void(std::string)> done;
  char buffer[16384];

  void next() {
    g_input_stream_read_async(
        stream, buffer, sizeof buffer, G_PRIORITY_DEFAULT, nullptr,
        +[](GObject*, GAsyncResult* result, gpointer data) {
          auto* reader = static_cast<BodyReader*>(data);
          gssize n = g_input_stream_read_finish(reader->stream, result, nullptr);
          if (n > 0 && reader->body.size() < kMaxRequestBody) {
            reader->body.append(reader->buffer, static_cast<size_t>(n));
            reader->next();
            return;
          }
          g_object_unref(reader->stream);
          auto done = std::move(reader->done);
          std::string body = std::move(reader->body);
          delete reader;
          done(std::move(body));
        },
        this);
  }
};

void read_body(WebKitURISchemeRequest* request, std::function<void(std::string)> done) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) {
    done({});
    return;
  }
  (new BodyReader{stream, {}, std::move(done), {}})->next();
}

void finish(WebKitURISchemeRequest* request, commands::Response response) {
  GInputStream* stream = nullptr;
  gint64 length = 0;
  if (response.file) {
    length = static_cast<gint64>(response.file->size);
    stream = g_unix_input_stream_new(response.file->fd.release(), TRUE);
  } else {
    length = static_cast<gint64>(response.body.size());
    GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
    stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
  }
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status),
                                        std::string(reason_of(response.status)).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!response.content_type.empty()) {
    // WebKit compares the MIME type as given: "text/css; charset=utf-8"
    // is not "text/css" to it, and the style sheet would be refused. The
    // parameters travel in the header.
    const std::string& type = response.content_type;
    webkit_uri_scheme_response_set_content_type(answer, type.substr(0, type.find(';')).c_str());
    soup_message_headers_append(headers, "Content-Type", type.c_str());
  }
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
}

// "norvale://localhost/a/b?x#y" -> "/a/b"; nothing for another origin.
std::optional<std::string> path_of(std::string_view uri) {
  const std::string_view origin = kOrigin;
  if (!uri.starts_with(origin)) return std::nullopt;
  uri.remove_prefix(origin.size());
  if (uri.empty()) return std::string("/");
  if (uri.front() != '/') return std::nullopt;
  auto end = uri.find_first_of("?#");
  return std::string(uri.substr(0, end));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // A link the user clicked that opens one of our credits' pages goes to
    // the browser; the page never gets a window of its own.
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && webkit_navigation_action_is_user_gesture(action) &&
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        opens_in_browser(uri)) {
      if (auto opened = platform::desktop::open_with_desktop(uri); !opened)
        std::fprintf(stderr, "could not open %s: %s\n", uri, opened.error().c_str());
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* target = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(target);
    // The page stays on its own origin; links elsewhere go through commands
    // that open the browser.
    if (!uri || !path_of(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

bool opens_in_browser(std::string_view uri) {
  static constexpr std::string_view kPages[] = {
      "https://www.openstreetmap.org/copyright",
      "https://www.geonames.org/",
      "https://creativecommons.org/licenses/by/4.0/",
  };
  for (auto page : kPages)
    if (uri == page) return true;
  return false;
}

Shell::Shell(GtkApplication* application, store::app_runtime::Activity& activity, ShellOptions options)
    : application_(application),
      activity_(activity),
      options_(std::move(options)),
      main_queue_([alive = std::weak_ptr<bool>(alive_), this] {
        // Any thread: the drain runs on the main loop.
        struct Wake {
          std::weak_ptr<bool> alive;
          Shell* shell;
        };
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            +[](gpointer data) -> gboolean {
              auto* wake = static_cast<Wake*>(data);
              if (wake->alive.lock()) wake->shell->main_queue_.drain();
              return G_SOURCE_REMOVE;
            },
            new Wake{alive, this}, +[](gpointer data) { delete static_cast<Wake*>(data); });
      }),
      handle_(activity, main_queue_, [this](const std::string& message) { deliver_event(message); }),
      // Commands that read a whole review (a big library's plan) leave the
      // heap at their peak; once they have been quiet a while, it goes back.
      pool_(64, std::chrono::seconds(10), [] { store::db::give_back_memory(); }),
      handler_(handle_, pool_, status_thread_, options_.commands),
      scheme_(options_.assets, kOrigin, handler_, options_.granted, this),
      quit_dialog_(application) {}

Shell::~Shell() {
  *alive_ = false;
  // A command still running may release its guard; from now on nobody
  // hears of it.
  activity_.set_busy_listener(nullptr);
  mouse_navigation::remove();
  if (logout_cookie_) gtk_application_uninhibit(application_, logout_cookie_);
}

void Shell::start_media_server() {
  // WebKit's media player reads only http(s), file, data and blob URLs and
  // refuses our scheme before asking for a byte, so granted videos play
  // from a server on the loopback interface behind a token of this run. It
  // serves only what the scheme's file route serves, and only videos.
  auto server = platform::http::LoopbackServer::start([granted = options_.granted](platform::http::Request request) {
    return commands::serve_media_request(request, kOrigin, granted);
  });
  if (!server) {
    std::fprintf(stderr, "norvale: videos cannot play in the window: %s\n", server.error().c_str());
    return;
  }
  media_server_ = std::move(*server);
  scheme_.set_media_server(media_server_->origin(), media_server_->base());
}

void Shell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<Shell*>(self)->serve(request);
}

bool Shell::from_our_page(WebKitURISchemeRequest* request) const {
  if (webkit_uri_scheme_request_get_web_view(request) != view_) return false;
  const char* shown = webkit_web_view_get_uri(view_);
  return shown && path_of(shown).has_value();
}

void Shell::serve(WebKitURISchemeRequest* request) {
  commands::Request r;
  auto path = path_of(webkit_uri_scheme_request_get_uri(request));
  if (!path) {
    commands::Response refused;
    refused.status = 404;
    refused.body = "not found";
    finish(request, std::move(refused));
    return;
  }
  r.path = *path;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  r.method = method ? method : "GET";
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* origin = soup_message_headers_get_one(headers, "Origin")) r.origin = origin;
    if (const char* range = soup_message_headers_get_one(headers, "Range")) r.range = range;
  }
  r.from_our_page = from_our_page(request);
  g_object_ref(request);
  auto respond = [this, alive = std::weak_ptr<bool>(alive_), request](commands::Response response) {
    auto answer = [request, response = std::move(response)]() mutable {
      finish(request, std::move(response));
      g_object_unref(request);
    };
    if (alive.lock()) {
      after_events(std::move(answer));
    } else {
      answer();
    }
  };
  if (r.method != "POST") {
    scheme_.handle(std::move(r), std::move(respond));
    return;
  }
  read_body(request, [this, alive = std::weak_ptr<bool>(alive_), r = std::move(r),
                      respond = std::move(respond)](std::string body) mutable {
    if (!alive.lock()) return;
    r.body = std::move(body);
    scheme_.handle(std::move(r), std::move(respond));
  });
}

void Shell::call_page(const char* body, GVariant* arguments, const char* diagnostic) {
  if (!view_) {
    if (arguments) g_variant_unref(g_variant_ref_sink(arguments));
    return;
  }
  webkit_web_view_call_async_javascript_function(
      view_, body, -1, arguments, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        if (error) {
          std::fprintf(stderr, "%s%s\n", static_cast<const char*>(data), error->message);
          g_error_free(error);
        }
      },
      const_cast<char*>(diagnostic));
}

void Shell::deliver_event(const std::string& message) {
  if (!view_) return;
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "message", "s", message.c_str());
  struct Sent {
    std::weak_ptr<bool> alive;
    Shell* shell;
  };
  ++events_sent_;
  webkit_web_view_call_async_javascript_function(
      view_, "if (window.__norvaleEvent) window.__norvaleEvent(message);", -1, g_variant_dict_end(&arguments),
      nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        if (error) {
          std::fprintf(stderr, "event delivery: %s\n", error->message);
          g_error_free(error);
        }
        if (sent->alive.lock()) sent->shell->event_delivered();
      },
      new Sent{alive_, this});
}

void Shell::after_events(std::move_only_function<void()> then) {
  if (events_delivered_ >= events_sent_) {
    then();
    return;
  }
  after_events_.emplace_back(events_sent_, std::move(then));
}

void Shell::event_delivered() {
  ++events_delivered_;
  // Answers queue in the order of their thresholds, which only grow.
  size_t ready = 0;
  while (ready < after_events_.size() && after_events_[ready].first <= events_delivered_) ++ready;
  if (ready == 0) return;
  std::vector<std::move_only_function<void()>> now;
  for (size_t i = 0; i < ready; ++i) now.push_back(std::move(after_events_[i].second));
  after_events_.erase(after_events_.begin(), after_events_.begin() + static_cast<std::ptrdiff_t>(ready));
  for (auto& then : now) then();
}

namespace {

// Sizes and places the window, realized but not yet shown, on the monitor it
// will open on.
void size_to_monitor(GtkWindow* window) {
  gtk_widget_realize(GTK_WIDGET(window));
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window) : nullptr;
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor) {
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    MonitorArea physical{double(area.width) * scale, double(area.height) * scale, double(area.x) * scale,
                         double(area.y) * scale, double(scale)};
    std::optional<FrameSize> frame;
    if (gdk_window) {
      GdkRectangle outer;
      gdk_window_get_frame_extents(gdk_window, &outer);
      int inner_width = gdk_window_get_width(gdk_window), inner_height = gdk_window_get_height(gdk_window);
      frame = FrameSize{double(outer.width - inner_width) * scale, double(outer.height - inner_height) * scale};
    }
    if (auto placement = place_main_window(physical, frame)) {
      gtk_window_resize(window, int(placement->width + 0.5), int(placement->height + 0.5));
      if (placement->position) {
        gtk_window_set_position(window, GTK_WIN_POS_NONE);
        gtk_window_move(window, int(placement->position->x / scale), int(placement->position->y / scale));
      }
    }
  }
}

}  // namespace

common::Result<void> Shell::setup() {
  start_media_server();
  create_view();
  create_window();
  // Size to the monitor while hidden, then show.
  size_to_monitor(window_);
  gtk_widget_show(GTK_WIDGET(window_));

  if (auto installed = mouse_navigation::install(*this); !installed) return installed;
  drops::install(
      GTK_WIDGET(view_),
      +[](void* self, const common::json::Value& payload) {
        static_cast<Shell*>(self)->deliver_event(commands::event_message("drag-drop", payload));
      },
      this);

  follow_system_theme();
  watch_busy();
  webkit_web_view_load_uri(view_, kPageUrl);
  return {};
}

// The page's own web context (its data folders, its scheme counted as
// secure) and the view, which opens no other window, menu or inspector.
void Shell::create_view() {
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", (options_.website_data / "data").c_str(), "base-cache-directory",
      options_.website_cache.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(context_, kScheme, &Shell::on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
      "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE,
      "enable-back-forward-navigation-gestures", FALSE,
      // Composited layers stay blank where the display has no working GL
      // (virtual machines, remote and nested X servers): the screens slide
      // in as composited layers and the window would show nothing at all.
      // Software painting is plenty for this page.
      "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
  // The page learns how it is painted before its first paint: painted in
  // software, every blurred shadow costs a pass over all that is repainted,
  // and a screen slide or a scroll dropped to a few frames a second.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* paint = webkit_user_script_new(
      "document.documentElement.dataset.paint = 'software';", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, paint);
  webkit_user_script_unref(paint);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings", settings,
                                       "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;  // no new windows
                   }),
                   nullptr);
  // Our own context menu would offer Reload and Inspect; the page has none.
  g_signal_connect(view_, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer)
                                  -> gboolean { return TRUE; }),
                   nullptr);
}

// The main window around the view; closing it asks the quit check first.
void Shell::create_window() {
  window_ = GTK_WINDOW(gtk_application_window_new(application_));
  gtk_window_set_title(window_, "Norvale");
  // GTK draws the window's frame and the page's top bar is its title bar
  // (title_bar.hpp): a title bar widget that is never shown keeps the
  // window manager from drawing a bar of its own.
  gtk_window_set_titlebar(window_, gtk_header_bar_new());
  gtk_window_set_default_size(window_, kConfiguredWidth, kConfiguredHeight);
  GdkGeometry hints{};
  hints.min_width = kMinimumWidth;
  hints.min_height = kMinimumHeight;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  GtkWidget* content = overlay_window_buttons(GTK_WIDGET(view_), [this](ButtonSpace space) {
    button_space_ = space;
    push_button_space();
  });
  gtk_container_add(GTK_CONTAINER(window_), content);
  gtk_widget_show(GTK_WIDGET(view_));
  gtk_widget_show(content);
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     if (event == WEBKIT_LOAD_COMMITTED) static_cast<Shell*>(self)->push_button_space();
                   }),
                   this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     return static_cast<Shell*>(self)->request_close() ? FALSE : TRUE;
                   }),
                   this);
  // The user has come to the window: what asked them to is done with.
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer self) -> gboolean {
                     gtk_window_set_urgency_hint(GTK_WINDOW(w), FALSE);
                     if (auto& notices = static_cast<Shell*>(self)->notices_) notices->withdraw();
                     return FALSE;
                   }),
                   this);
  quit_dialog_.set_parent(window_);
  handle_.set_folder_panel(
      [window = window_](const std::filesystem::path& last, auto done) { show_folder_panel(window, last, std::move(done)); });
}

void Shell::follow_system_theme() {
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &system_prefers_dark_.emplace(),
               nullptr);
  // GNOME's and KDE's dark style lives in the Settings portal, not in GTK 3's
  // settings: followed, with its changes, while the page's theme is the
  // system's.
  color_scheme_ = platform::ColorSchemeWatch::start([this](platform::ColorScheme scheme) {
    portal_scheme_ = scheme;
    apply_theme();
  });
}

bool Shell::request_close() {
  if (!activity_.should_confirm_quit()) return true;
  store::app_runtime::confirm_quit(activity_, quit_dialog_);
  return false;
}

void Shell::request_exit() {
  if (!request_close()) return;
  g_application_quit(G_APPLICATION(application_));
}

void Shell::watch_busy() {
  // The busy flag is set by command bodies on other threads; the logout
  // inhibitor follows it on the main loop, woken only when it changes.
  activity_.set_busy_listener([this] { main_queue_.post([this] { follow_busy(); }); });
  follow_busy();
}

void Shell::follow_busy() {
  const bool busy = activity_.moving();
  if (busy && !logout_cookie_) {
    logout_cookie_ =
        gtk_application_inhibit(application_, window_, GTK_APPLICATION_INHIBIT_LOGOUT, "Photos are being moved");
  } else if (!busy && logout_cookie_) {
    gtk_application_uninhibit(application_, logout_cookie_);
    logout_cookie_ = 0;
  }
}

void Shell::set_theme(std::optional<std::string> theme) {
  theme_ = std::move(theme);
  apply_theme();
}

void Shell::apply_theme() {
  gboolean dark = system_prefers_dark_.value_or(FALSE);
  if (portal_scheme_ == platform::ColorScheme::kDark) dark = TRUE;
  if (portal_scheme_ == platform::ColorScheme::kLight) dark = FALSE;
  if (theme_) dark = *theme_ == "dark";
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
}

void Shell::request_attention(const platform::Notice& words) {
  if (!window_ || gtk_window_is_active(window_)) return;
#ifdef GDK_WINDOWING_WAYLAND
  // GTK 3 drops the urgency hint on Wayland, which has no such thing: there
  // the page's words go to the desktop as a notification instead.
  if (GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window_)))) {
    if (!notices_) notices_ = platform::DesktopNotices::connect("Norvale", common::build_info::kApplicationId);
    if (notices_) notices_->show({words.summary.empty() ? "Norvale" : words.summary, words.body});
    return;
  }
#endif
  gtk_window_set_urgency_hint(window_, TRUE);
}

void Shell::start_dragging() {
  if (!window_ || !last_press_) return;
  const GdkEventButton& press = last_press_->button;
  if (press.button != GDK_BUTTON_PRIMARY) return;
  gtk_window_begin_move_drag(window_, int(press.button), int(press.x_root), int(press.y_root), press.time);
  last_press_.reset();
}

void Shell::title_click(std::string_view click) {
  if (window_) app::title_click(window_, click, last_press_.get());
}

void Shell::remember_press(const GdkEventButton& event) {
  last_press_.reset(gdk_event_copy(reinterpret_cast<const GdkEvent*>(&event)));
}

void Shell::push_button_space() {
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "start", "i", button_space_.start);
  g_variant_dict_insert(&arguments, "end", "i", button_space_.end);
  call_page(
      "const root = document.documentElement.style;"
      "root.setProperty('--window-buttons-start', start + 'px');"
      "root.setProperty('--window-buttons-end', end + 'px');",
      g_variant_dict_end(&arguments), "window buttons: ");
}

}  // namespace app
