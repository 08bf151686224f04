// The real window under Xvfb: the embedded page loads through our scheme
// and shows the welcome screen; events reach the page before the answer of
// the command that sent them; another web view cannot call commands; the
// quit guard holds a close back while a move runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/folder_panel.hpp"
#include "app/page_assets.hpp"
#include "app/shell.hpp"
#include "app/title_bar.hpp"
#include "commands/subsystems.hpp"
#include "commands/updates.hpp"
#include "common/json.hpp"
#include "preparation/media_access.hpp"
#include "preparation/sidecar.hpp"
#include "support/fixture_media.hpp"
#include "support/https_server.hpp"
#include "support/notification_server.hpp"
#include "support/page_script.hpp"
#include "support/pointer.hpp"
#include "support/preview_media.hpp"
#include "support/session_bus.hpp"
#include "support/temp_dir.hpp"

namespace {

// An X server for this test process only.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    std::string fd_text = std::to_string(fds[1]);
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd_text, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      // The server goes with this test process, however it ends.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::execvp("Xvfb", argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
  }
  ~VirtualDisplay() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

using test_support::page_value;
using test_support::run_for;
using test_support::run_until;
using test_support::wait_for_text;

// Clicks the first element that matches `selector` once the page shows it:
// a screen that is still drawing must not turn the click into a silent miss.
void click_when_shown(WebKitWebView* view, const std::string& selector) {
  const std::string found = "document.querySelector(" + common::json::write(common::json::Value(selector)) + ")";
  const std::string script = "const e = " + found + "; if (!e) return ''; e.click(); return 'clicked';";
  EXPECT_EQ(wait_for_text(view, script), "clicked") << selector;
}

// Clicks what the page's script `find` gives (awaited) once it gives one:
// for a control found by more than a selector.
void click_found(WebKitWebView* view, const std::string& find) {
  const std::string script =
      "const e = await (async () => {" + find + "})(); if (!e) return ''; e.click(); return 'clicked';";
  EXPECT_EQ(wait_for_text(view, script), "clicked") << find;
}

// Emits three events, then answers; the page must see all three first.
commands::Answer emit_then_answer(commands::Call& call) {
  for (int i = 1; i <= 3; ++i) {
    common::json::Value payload = common::json::Value::object();
    payload["step"] = i;
    payload["text"] = "</script>\u2028\"'`${x}";
    call.app.emit("move-progress", payload);
  }
  return common::json::Value("answered");
}

// A move the test holds back before it starts, so that the moving screen
// stays up until it is photographed; not held, the move runs at once.
class MoveHold {
 public:
  static void hold() { set(true); }
  static void release() { set(false); }
  static commands::Answer move_apply(commands::Call& call) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [] { return !held_; });
    }
    return commands::find_command("move_apply")->body(call);
  }

 private:
  static void set(bool held) {
    {
      std::lock_guard lock(mutex_);
      held_ = held;
    }
    changed_.notify_all();
  }
  static inline std::mutex mutex_;
  static inline std::condition_variable changed_;
  static inline bool held_ = false;
};

struct Window {
  VirtualDisplay display;
  test_support::TempDir data;
  store::app_runtime::Activity activity;
  std::vector<commands::Command> table;
  GtkApplication* application = nullptr;
  std::unique_ptr<app::Shell> shell;

  // `grant_files`: granted files reach the page as in the program.
  explicit Window(bool grant_files = false) {
    // The program's data folder is this test's own, never the user's: a
    // review left in the real one would open in the page.
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    for (const auto& c : commands::command_table()) {
      table.push_back(c);
      if (c.name == "move_apply") table.back().body = MoveHold::move_apply;
    }
    table.push_back({"test_emit_then_answer", commands::Runs::kBlocking, emit_then_answer});
    EXPECT_TRUE(gtk_init_check(nullptr, nullptr));
    application = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
    EXPECT_TRUE(g_application_register(G_APPLICATION(application), nullptr, nullptr));
    app::ShellOptions options;
    options.assets = app::embedded_page();
    options.commands = table;
    options.website_data = data.path() / "webview";
    options.website_cache = data.path() / "cache";
    if (grant_files)
      options.granted = [](const std::string& path) { return preparation::media::granted(path); };
    else
      options.granted = [](const std::string&) { return std::optional<platform::FileVersion>(); };
    shell = std::make_unique<app::Shell>(application, activity, options);
    // The main loop's context must be ours while the window is set up.
    g_main_context_acquire(g_main_context_default());
    auto ready = shell->setup();
    EXPECT_TRUE(ready.has_value()) << ready.error();
  }
  ~Window() {
    shell.reset();
    g_main_context_release(g_main_context_default());
    g_object_unref(application);
  }

  WebKitWebView* view() const { return shell->view(); }
  // Until the page's bridge is in place: on a loaded machine the view can
  // report "not loading" before its first load has even started.
  void wait_for_page() {
    run_until([&] { return !webkit_web_view_is_loading(view()) && webkit_web_view_get_uri(view()); });
    run_until([&] { return page_value(view(), "return typeof window.__norvaleEvent;") == "function"; });
  }
};

TEST(Window, LoadsTheEmbeddedPageWhichShowsTheWelcomeScreen) {
  Window w;
  w.wait_for_page();
  EXPECT_STREQ(webkit_web_view_get_uri(w.view()), app::kPageUrl);
  std::string heading;
  run_until([&] {
    heading = page_value(w.view(),
                         "const s = document.querySelector('.stage-screen[data-screen=welcome] h1');"
                         "return s ? s.textContent : '';");
    return !heading.empty();
  });
  EXPECT_EQ(heading, "Sort photos and videos into events");
  EXPECT_EQ(page_value(w.view(), "return document.documentElement.dataset.native;"), "true");
  EXPECT_EQ(page_value(w.view(), "return document.documentElement.dataset.platform;"), "linux");
  EXPECT_EQ(page_value(w.view(), "return document.querySelector('.choose-button').textContent;"), "Choose a Folder\u2026");
  // The style sheet applies (WebKit refuses one served under a MIME type it
  // does not take as CSS).
  EXPECT_EQ(page_value(w.view(), "return getComputedStyle(document.querySelector('.choose-button')).backgroundColor;"),
            "rgb(10, 100, 200)");
}

// The header bars that hold the window buttons over the web view.
std::vector<GtkWidget*> window_button_bars(GtkWidget* widget) {
  std::vector<GtkWidget*> found;
  if (GTK_IS_HEADER_BAR(widget) && gtk_widget_get_visible(widget)) found.push_back(widget);
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c; c = c->next)
      for (GtkWidget* bar : window_button_bars(GTK_WIDGET(c->data))) found.push_back(bar);
    g_list_free(children);
  }
  return found;
}

TEST(Window, ThePageTopBarIsTheOnlyBarWithTheWindowButtonsOverIt) {
  Window w;
  w.wait_for_page();
  GtkWindow* window = w.shell->window();
  // GTK decorates the window itself, with a title bar that is never shown,
  // and draws no menu bar: nothing stands above the web view.
  GtkWidget* titlebar = gtk_window_get_titlebar(window);
  ASSERT_NE(titlebar, nullptr);
  EXPECT_FALSE(gtk_widget_get_visible(titlebar));
  EXPECT_FALSE(gtk_application_window_get_show_menubar(GTK_APPLICATION_WINDOW(window)));
  run_until([&] { return gtk_widget_get_allocated_height(GTK_WIDGET(w.view())) > 1; });
  int x = -1, y = -1;
  ASSERT_TRUE(gtk_widget_translate_coordinates(GTK_WIDGET(w.view()), gtk_bin_get_child(GTK_BIN(window)), 0, 0, &x, &y));
  EXPECT_EQ(y, 0);

  // The desktop's layout puts the buttons at the ends of the top bar.
  GtkSettings* settings = gtk_settings_get_default();
  g_object_set(settings, "gtk-decoration-layout", "close:minimize,maximize", nullptr);
  auto space = [&] {
    return page_value(w.view(),
                      "const s = getComputedStyle(document.documentElement);"
                      "return s.getPropertyValue('--window-buttons-start') + ' ' +"
                      " s.getPropertyValue('--window-buttons-end');");
  };
  std::vector<GtkWidget*> bars;
  run_until([&] {
    bars = window_button_bars(gtk_bin_get_child(GTK_BIN(window)));
    return bars.size() == 2 && gtk_widget_get_allocated_width(bars[0]) > 1 && gtk_widget_get_allocated_width(bars[1]) > 1;
  });
  // Left to right.
  if (gtk_widget_get_halign(bars[0]) == GTK_ALIGN_END) std::swap(bars[0], bars[1]);
  std::string expected;
  run_until([&] {
    expected = std::to_string(gtk_widget_get_allocated_width(bars[0])) + "px " +
               std::to_string(gtk_widget_get_allocated_width(bars[1])) + "px";
    return space() == expected;
  });
  // Where each bar lies over the web view.
  struct Place {
    int x = -1, y = -1, width = 0;
  };
  auto place = [&](GtkWidget* bar) {
    Place p;
    gtk_widget_translate_coordinates(bar, GTK_WIDGET(w.view()), 0, 0, &p.x, &p.y);
    p.width = gtk_widget_get_allocated_width(bar);
    return p;
  };
  const Place start = place(bars[0]), end = place(bars[1]);
  EXPECT_EQ(start.x, 0);
  EXPECT_EQ(start.y, 0);
  EXPECT_EQ(end.y, 0);
  EXPECT_EQ(end.x + end.width, gtk_widget_get_allocated_width(GTK_WIDGET(w.view())));
  // The page keeps that room free at the ends of its bar (a first start
  // shows the setup, so a bar is made here to be measured).
  EXPECT_EQ(page_value(w.view(),
                       "const bar = document.createElement('header'); bar.className = 'top-bar';"
                       "document.body.append(bar); const b = getComputedStyle(bar);"
                       "const room = (parseFloat(b.paddingLeft) - 12) + ' ' + (parseFloat(b.paddingRight) - 12);"
                       "bar.remove(); return room;"),
            std::to_string(start.width) + " " + std::to_string(end.width));

  // All on the right: nothing is kept free on the left.
  g_object_set(settings, "gtk-decoration-layout", "menu:close", nullptr);
  run_until([&] { return space().starts_with("0px "); });
  EXPECT_EQ(window_button_bars(gtk_bin_get_child(GTK_BIN(window))).size(), 1u);
}

TEST(WindowTitleBar, KeepsOnlyTheWindowButtonsOfTheDesktopLayout) {
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(app::window_button_layout("menu:close"), (P{"", "close"}));
  EXPECT_EQ(app::window_button_layout("close,minimize:appmenu"), (P{"close,minimize", ""}));
  EXPECT_EQ(app::window_button_layout("icon , close:minimize,maximize"), (P{"close", "minimize,maximize"}));
  EXPECT_EQ(app::window_button_layout("close,maximize"), (P{"close,maximize", ""}));
  EXPECT_EQ(app::window_button_layout(""), (P{"", ""}));
  EXPECT_EQ(app::title_action("toggle-maximize"), app::TitleAction::kToggleMaximize);
  EXPECT_EQ(app::title_action("menu"), app::TitleAction::kMenu);
  EXPECT_EQ(app::title_action("none"), app::TitleAction::kNone);
  EXPECT_EQ(app::title_action("toggle-maximize-horizontally"), app::TitleAction::kNone);
}

TEST(Window, EventsReachThePageInOrderBeforeTheAnswerOfTheirCommand) {
  Window w;
  w.wait_for_page();
  std::string log = page_value(w.view(), R"JS(
      const seen = [];
      const deliver = window.__norvaleEvent;
      window.__norvaleEvent = (m) => { const e = JSON.parse(m); seen.push(e.event + ':' + e.payload.step + ':' + e.payload.text); deliver(m); };
      const r = await fetch('ipc/test_emit_then_answer', {method: 'POST', body: '{}'});
      seen.push('answer:' + r.status + ':' + await r.text());
      return JSON.stringify(seen);)JS");
  const std::string text = "</script>\u2028\\\"'`${x}";
  EXPECT_EQ(log, "[\"move-progress:1:" + text + "\",\"move-progress:2:" + text + "\",\"move-progress:3:" + text +
                     "\",\"answer:200:\\\"answered\\\"\"]");
}

TEST(Window, CommandsAnswerUnknownNamesAndBadArgumentsAsErrors) {
  Window w;
  w.wait_for_page();
  std::string log = page_value(w.view(), R"JS(
      const out = [];
      for (const [name, body] of [['Places_search', '{"query":"Oslo"}'], ['places_search', '{}'],
                                  ['move_apply', '{"projectPath":"/","previewId":"p"}'], ['places_search', '[1]']]) {
        const r = await fetch('ipc/' + name, {method: 'POST', body});
        out.push(r.status + ' ' + await r.text());
      }
      return out.join('\n');)JS");
  EXPECT_EQ(log,
            "404 command Places_search not found\n"
            "400 invalid args `query` for command `places_search`: command places_search missing required key query\n"
            "500 Workspace is unavailable\n"
            "400 invalid args for command `places_search`: the arguments must be a JSON object");
}

// Only the exact pages of the page's credits leave for the browser.
TEST(Window, OnlyTheCreditsPagesOpenInTheBrowser) {
  for (const char* uri : {"https://www.openstreetmap.org/copyright", "https://www.geonames.org/",
                          "https://creativecommons.org/licenses/by/4.0/"})
    EXPECT_TRUE(app::opens_in_browser(uri)) << uri;
  for (const char* uri : {"https://www.openstreetmap.org/copyright?x=1", "http://www.geonames.org/",
                          "https://www.geonames.org/../evil", "https://photon.komoot.io/api/?q=x",
                          "file:///etc/passwd", "norvale://localhost/index.html", ""})
    EXPECT_FALSE(app::opens_in_browser(uri)) << uri;
}

// A first start: the welcome and the setup show over the welcome screen;
// skipping the setup leaves it done, and the settings panel opens with
// Ctrl+, and keeps a change. No city is typed: nothing may reach the network.
TEST(Window, AFirstStartShowsTheSetupAndTheSettingsPanelWorks) {
  Window w;
  w.wait_for_page();
  EXPECT_EQ(wait_for_text(w.view(), "return document.querySelector('.first-welcome h1')?.textContent ?? '';"),
            "Welcome to Norvale");
  EXPECT_EQ(page_value(w.view(), "return String(document.querySelector('.chrome').inert);"), "true");
  click_when_shown(w.view(), ".get-started");
  EXPECT_EQ(wait_for_text(w.view(), "return document.querySelector('.setup-dialog h2')?.textContent ?? '';"),
            "Make Norvale yours");
  click_when_shown(w.view(), ".setup-skip");
  EXPECT_EQ(wait_for_text(w.view(), "return document.querySelector('.setup-dialog') ? '' : "
                          "JSON.parse(localStorage.getItem('norvale.setup')).completed ? 'done' : 'not done';"),
            "done");
  page_value(w.view(),
             "window.dispatchEvent(new KeyboardEvent('keydown', {key: ',', ctrlKey: true, bubbles: true})); return 1;");
  EXPECT_EQ(wait_for_text(w.view(), "return document.querySelector('.settings-panel .settings-title')?.textContent ?? '';"),
            "Settings");
  page_value(w.view(), R"JS(
      [...document.querySelectorAll('[role=tab]')].find((t) => t.textContent === 'What to sort').click();
      return 1;)JS");
  page_value(w.view(), R"JS(
      await new Promise((r) => requestAnimationFrame(r));
      document.querySelector('.settings-panel [role=switch]').click();
      return 1;)JS");
  EXPECT_EQ(wait_for_text(w.view(), "const s = localStorage.getItem('norvale.settings');"
                          "return s ? String(JSON.parse(s).includeSubfolders) : '';"),
            "false");
}

TEST(Window, AnotherWebViewCannotCallCommandsOrReadFiles) {
  Window w;
  w.wait_for_page();
  // A second view in the same web context, showing the same page.
  WebKitWebView* other = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_view_get_context(w.view()), nullptr));
  g_object_ref_sink(other);
  webkit_web_view_load_uri(other, app::kPageUrl);
  run_until([&] { return !webkit_web_view_is_loading(other) && webkit_web_view_get_uri(other); });
  std::string answer = page_value(other, R"JS(
      const r = await fetch('ipc/places_search', {method: 'POST', body: '{"query":"Oslo"}'});
      return r.status + ' ' + await r.text();)JS");
  EXPECT_EQ(answer, "403 request refused: not from Norvale's own page");
  g_object_unref(other);
}

TEST(Window, NavigationElsewhereAndNewWindowsAreDenied) {
  Window w;
  w.wait_for_page();
  page_value(w.view(), "window.open('about:blank'); location.href = 'data:text/html,<p>elsewhere</p>'; return 1;");
  // Give the refused navigation the chance to happen, then look.
  page_value(w.view(), "await new Promise(r => setTimeout(r, 50)); return 1;");
  EXPECT_STREQ(webkit_web_view_get_uri(w.view()), app::kPageUrl);
  EXPECT_EQ(gtk_application_get_windows(w.application) ? g_list_length(gtk_application_get_windows(w.application))
                                                       : 0u,
            1u);
}

TEST(Window, CloseWhileAMoveRunsAsksOnceAndQuitsOnlyWhenConfirmed) {
  Window w;
  w.wait_for_page();
  EXPECT_TRUE(w.shell->request_close()) << "nothing runs: closing goes through";
  auto guard = w.activity.begin();
  ASSERT_TRUE(guard.has_value());
  EXPECT_FALSE(w.shell->request_close());
  GtkDialog* first = w.shell->quit_dialog().open_dialog();
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(first)), "Quit Norvale?");
  EXPECT_FALSE(w.shell->request_close());
  EXPECT_EQ(w.shell->quit_dialog().open_dialog(), first) << "a second request shows no second question";

  gtk_dialog_response(first, GTK_RESPONSE_CANCEL);  // Keep Working
  EXPECT_EQ(w.shell->quit_dialog().open_dialog(), nullptr);
  EXPECT_FALSE(w.activity.quit_confirmed());
  EXPECT_FALSE(w.shell->request_close()) << "asked again after Keep Working";
  ASSERT_NE(w.shell->quit_dialog().open_dialog(), nullptr);

  gtk_dialog_response(w.shell->quit_dialog().open_dialog(), GTK_RESPONSE_ACCEPT);  // Quit
  EXPECT_TRUE(w.activity.quit_confirmed());
  EXPECT_TRUE(w.shell->request_close()) << "a confirmed quit is let through";
}

TEST(Window, QuittingWhileOnlyAScanRunsIsNotHeldBack) {
  Window w;
  auto scan = w.activity.begin_scan();
  ASSERT_TRUE(scan.has_value());
  EXPECT_TRUE(w.shell->request_close());
  EXPECT_EQ(w.shell->quit_dialog().open_dialog(), nullptr);
}

}  // namespace

namespace {

// The folder panel the window shows for source_pick_folder, once it is up.
GtkFileChooser* shown_folder_panel() {
  GList* windows = gtk_window_list_toplevels();
  GtkFileChooser* found = nullptr;
  for (GList* w = windows; w; w = w->next)
    if (GTK_IS_FILE_CHOOSER(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) found = GTK_FILE_CHOOSER(w->data);
  g_list_free(windows);
  return found;
}

}  // namespace

// The folder panel opens in the Pictures folder at first, beside the folder
// chosen last afterwards, never in GTK's Recent view; it says what it is for
// and answers the choice.
TEST(Window, TheFolderPanelIsModalOnTheWindowAndAnswersTheChoice) {
  namespace fs = std::filesystem;
  commands::install_subsystems();
  Window w;
  w.wait_for_page();
  const fs::path pictures = w.data.path() / "My Pictures";
  const fs::path shots = w.data.path() / "Shots";
  const fs::path photos = shots / "Photos 2024";
  fs::create_directories(pictures);
  fs::create_directories(photos);
  // The desktop's own record of the user's folders names Pictures.
  const fs::path config = w.data.path() / "config";
  fs::create_directories(config);
  std::ofstream(config / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"" << pictures.string() << "\"\n";
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  g_reload_user_special_dirs_cache();

  struct Answer {
    int response;
    fs::path start;
    const char* expected;
  } answers[] = {{GTK_RESPONSE_CANCEL, pictures, "200 null"},
                 {GTK_RESPONSE_ACCEPT, pictures, nullptr},
                 {GTK_RESPONSE_CANCEL, shots, "200 null"}};
  for (const auto& a : answers) {
    struct Watch {
      const Answer* answer;
      Window* window;
      fs::path folder;
      bool seen = false;
      int ticks_unchosen = 0;
      std::string start, title, accept;
    } watch{&a, &w, photos};
    guint source = g_timeout_add(
        20,
        +[](gpointer data) -> gboolean {
          auto* watch = static_cast<Watch*>(data);
          GtkFileChooser* panel = shown_folder_panel();
          if (!panel) return G_SOURCE_CONTINUE;
          if (watch->start.empty()) {
            // The folder is set once the panel has looked it up; the Recent
            // view would have none.
            char* start = gtk_file_chooser_get_current_folder(panel);
            watch->start = start ? start : "";
            g_free(start);
            if (watch->start.empty()) return G_SOURCE_CONTINUE;
            watch->title = gtk_window_get_title(GTK_WINDOW(panel));
            GtkWidget* accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(panel), GTK_RESPONSE_ACCEPT);
            watch->accept = accept && GTK_IS_BUTTON(accept) ? gtk_button_get_label(GTK_BUTTON(accept)) : "";
          }
          if (watch->answer->response == GTK_RESPONSE_ACCEPT) {
            // The panel selects a name once it has read the folder.
            char* selected = gtk_file_chooser_get_filename(panel);
            bool ready = selected && watch->folder == selected;
            g_free(selected);
            if (!ready) {
              // A busy machine can drop a choice made while the folder was
              // still being read, so the choice is made again now and then.
              if (watch->ticks_unchosen++ % 10 == 0) gtk_file_chooser_set_filename(panel, watch->folder.c_str());
              return G_SOURCE_CONTINUE;
            }
          }
          EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(panel)), watch->window->shell->window());
          EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(panel)));
          EXPECT_EQ(gtk_file_chooser_get_action(panel), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
          gtk_dialog_response(GTK_DIALOG(panel), watch->answer->response);
          watch->seen = true;
          return G_SOURCE_REMOVE;
        },
        &watch);
    std::string log = page_value(w.view(), R"JS(
        const r = await fetch('ipc/source_pick_folder', {method: 'POST', body: '{}'});
        return r.status + ' ' + await r.text();)JS");
    if (!watch.seen) g_source_remove(source);
    EXPECT_TRUE(watch.seen);
    EXPECT_EQ(watch.start, a.start.string());
    EXPECT_EQ(watch.title, "Choose a Photo Folder");
    EXPECT_EQ(watch.accept, "_Scan Folder");
    const std::string expected = a.expected ? a.expected : "200 " + common::json::write(common::json::Value(photos.string()));
    EXPECT_EQ(log, expected);
    if (a.response != GTK_RESPONSE_ACCEPT) continue;
    // The chosen folder is scanned, as the page does next.
    const std::string scan = R"JS(
        const r = await fetch('ipc/session_choose_source', {method: 'POST', body: JSON.stringify({path: )JS" +
                             common::json::write(common::json::Value(photos.string())) + R"JS(})});
        return r.status + ' ' + (r.status === 200 ? '' : await r.text());)JS";
    EXPECT_EQ(page_value(w.view(), scan.c_str()), "200 ");
  }
  ::unsetenv("XDG_CONFIG_HOME");
  g_reload_user_special_dirs_cache();
}

// Beside the folder chosen last when it is still there, else in Pictures,
// else at home.
TEST(WindowFolderPanel, StartsBesideTheLastFolderElsePicturesElseHome) {
  namespace fs = std::filesystem;
  test_support::TempDir t;
  const fs::path pictures = t.path() / "Pictures", home = t.path() / "home";
  fs::create_directories(t.path() / "Shots/Trip");
  fs::create_directories(pictures);
  struct Case {
    fs::path last, pictures, expected;
  } cases[] = {
      {t.path() / "Shots/Trip", pictures, t.path() / "Shots"},
      {t.path() / "Shots/Trip/", pictures, t.path() / "Shots"},
      {t.path() / "Shots/Gone", pictures, t.path() / "Shots"},
      {t.path() / "Moved/Trip", pictures, pictures},
      {"", pictures, pictures},
      {"Shots/Trip", pictures, pictures},
      {"/", pictures, pictures},
      {"", t.path() / "no Pictures", home},
      {"", "", home},
  };
  for (const auto& c : cases)
    EXPECT_EQ(app::folder_panel_start(c.last, c.pictures, home), c.expected) << c.last << " " << c.pictures;
}

// Marks the first-run setup done in the page's storage: the page shows its
// welcome screen, not the setup, once it starts again.
constexpr const char* kSetupDone = R"JS(
    localStorage.setItem('norvale.setup', JSON.stringify({completed: true, defaults: {home: {mode: 'off'},
      folderLanguage: 'en', folderNames: 'dateFirst', yearFolders: false}}));)JS";

// Scans `folder` by its command, then continues that review from the
// welcome screen of the page started again with the setup done; the review
// list's heading. Without the photo checks every photo stays in its group
// (the review media's plain frames count as blank).
std::string open_review_of(Window& w, const std::filesystem::path& folder, bool photo_checks = true) {
  const std::string scan = std::string(kSetupDone) + R"JS(
      const r = await fetch('ipc/session_choose_source', {method: 'POST',
        body: JSON.stringify({path: )JS" + common::json::write(common::json::Value(folder.string())) + R"JS(, checkDuplicates: true,
          visualComparison: )JS" + (photo_checks ? "true" : "false") + R"JS(})});
      return r.status + ' ' + (r.status === 200 ? '' : await r.text());)JS";
  EXPECT_EQ(page_value(w.view(), scan.c_str()), "200 ");
  webkit_web_view_reload(w.view());
  w.wait_for_page();
  click_when_shown(w.view(), ".recent-row button.button-secondary");
  return wait_for_text(w.view(), "const h = document.querySelector('.stage-screen:not([data-leaving]) .review-screen h1');"
                                 "return h ? h.textContent : '';");
}

// A copy of the review media, scanned and open on the review list.
void open_scanned_review(Window& w, const std::filesystem::path& folder, bool photo_checks = true) {
  std::filesystem::copy(test_support::fixture_media("make-review-media", {}), folder,
                        std::filesystem::copy_options::recursive);
  EXPECT_EQ(open_review_of(w, folder, photo_checks), "3 groups");
}

// A scanned folder in WebKitGTK: the review list shows its cards with real
// thumbnails.
TEST(Window, AScannedFolderShowsItsReviewListWithThumbnails) {
  test_support::TempDir home;
  ::setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
  commands::install_subsystems();
  Window w(true);
  w.wait_for_page();
  open_scanned_review(w, home.path() / "Holidays");
  // Every stack's pictures decoded, none failed.
  EXPECT_EQ(wait_for_text(w.view(), R"JS(
      const images = [...document.querySelectorAll('.group-card .stack-photo img')];
      const loading = document.querySelectorAll('.group-card .thumbnail-loading, .group-card .thumbnail-failed').length;
      if (images.length < 3 || loading > 0 || !images.every((i) => i.complete)) return '';
      return images.every((i) => i.naturalWidth > 0) ? 'shown' : 'broken';)JS"),
            "shown");
}

// Granted videos play in WebKitGTK: its media player reads no custom scheme,
// so they come from the loopback media server the page is told of; the
// page's policy lets media come from there, and a video that was never
// granted does not load.
TEST(Window, GrantedVideosPlayFromTheLoopbackMediaServer) {
  test_support::TempDir home;
  Window w(true);
  w.wait_for_page();
  const auto media = test_support::fixture_media("make-review-media", {});
  std::vector<std::string> paths;
  for (const char* name : {"park.mp4", "hike.mov", "hike.mov"}) {
    const auto copy = home.path() / (std::to_string(paths.size()) + "-" + name);
    std::filesystem::copy_file(media / name, copy);
    paths.push_back(std::filesystem::canonical(copy).string());
  }
  ASSERT_TRUE(preparation::media::grant(std::filesystem::path(paths[0]), preparation::media::window_scope()));
  ASSERT_TRUE(preparation::media::grant(std::filesystem::path(paths[1]), preparation::media::window_scope()));
  std::string script = "const paths = " + common::json::write(common::json::Value(paths)) + ";" + R"JS(
      const answer = await (await fetch('shell/media', {method: 'POST', body: '{}'})).json();
      if (!answer || !answer.base.startsWith('http://127.0.0.1:')) return 'no media server: ' + JSON.stringify(answer);
      const play = (path) => new Promise((done) => {
        const video = document.createElement('video');
        video.muted = true;
        // The first frame's data can come before its size on a loaded
        // machine; the size then arrives with "resize".
        const report = () => done('frame ' + video.videoWidth + 'x' + video.videoHeight);
        video.onloadeddata = () => (video.videoWidth > 0 ? report() : video.addEventListener('resize', report, {once: true}));
        video.onerror = () => done('error ' + (video.error ? video.error.code : '?'));
        video.src = answer.base + 'file/' + encodeURIComponent(path);
        document.body.append(video);
      });
      const results = [];
      for (const path of paths) results.push(await play(path));
      return results.join(', ');)JS";
  EXPECT_EQ(page_value(w.view(), script.c_str()), "frame 320x240, frame 320x240, error 4");
}

// One small sort through the real screens in WebKitGTK: a folder dropped on
// the window, the review's Continue key, the preview's Move button, the done
// screen; the files are in NORVALE, and the window, not being the active
// one, asks for the user's attention once the move has ended. On X11 that
// is the urgency hint alone: the notification server on the session bus
// is not asked.
TEST(Window, MovesAFolderThroughTheRealScreensAndAsksForAttention) {
  namespace fs = std::filesystem;
  commands::install_subsystems();
  preparation::sidecar::testing::set_program(std::string(NORVALE_REAL_SIDECAR));
  // The bus outlives the test: taking it down runs the main loop, which
  // would then find the window's X server gone. Its daemon ends with the
  // test process.
  static const auto* bus = new test_support::SessionBus;
  test_support::NotificationServer notifications(*bus);
  Window w;
  w.wait_for_page();
  const fs::path media = test_support::fixture_media("make-quality-photos", {});
  const fs::path photos = w.data.path() / "Photos 2024";
  fs::create_directories(photos);
  for (const char* name : {"burst-1.jpg", "grey.jpg"}) fs::copy_file(media / name, photos / name);
  ASSERT_FALSE(gtk_window_get_urgency_hint(w.shell->window()));

  // The first-run setup counts as done (its own test walks through it), so
  // the page starts on the welcome screen.
  page_value(w.view(), R"JS(
      localStorage.setItem('norvale.setup', JSON.stringify({completed: true,
        defaults: {home: {mode: 'off'}, folderLanguage: 'en', folderNames: 'dateFirst', yearFolders: false}}));
      window.__beforeReload = true;
      location.reload();
      return 1;)JS");
  wait_for_text(w.view(), R"JS(
      return !window.__beforeReload && document.querySelector('.stage-screen[data-screen=welcome] h1') &&
        !document.querySelector('.first-welcome') ? 'shown' : '';)JS");
  const std::string drop = "window.__norvaleEvent(JSON.stringify({event: 'drag-drop', payload: {type: 'drop', paths: [" +
                           common::json::write(common::json::Value(photos.string())) + "]}})); return 1;";
  page_value(w.view(), drop.c_str());
  wait_for_text(w.view(), "return document.querySelector('.stage-screen[data-screen=review]:not([data-leaving])') ? 'shown' : '';");
  page_value(w.view(),
             "window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', ctrlKey: true, bubbles: true})); return 1;");
  EXPECT_EQ(wait_for_text(w.view(), R"JS(
      const b = document.querySelector('.move-screen[data-view=ready] .move-button');
      return b ? b.getAttribute('aria-label') : '';)JS"),
            "Move 2 Photos");
  // Another window takes the focus, as when the user works elsewhere while
  // the files move.
  GtkWidget* elsewhere = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(elsewhere);
  gtk_window_present(GTK_WINDOW(elsewhere));
  run_until([&] { return gtk_window_is_active(GTK_WINDOW(elsewhere)) && !gtk_window_is_active(w.shell->window()); });
  click_when_shown(w.view(), ".move-button");
  EXPECT_EQ(wait_for_text(w.view(), R"JS(
      const h = document.querySelector('.stage-screen[data-screen=done]:not([data-leaving]) h1');
      return h ? h.textContent : '';)JS"),
            "2 photos sorted");

  size_t sorted = 0;
  for (const auto& entry : fs::recursive_directory_iterator(photos / "NORVALE"))
    if (entry.is_regular_file()) ++sorted;
  EXPECT_EQ(sorted, 2u);
  EXPECT_FALSE(fs::exists(photos / "burst-1.jpg"));
  EXPECT_FALSE(fs::exists(photos / "grey.jpg"));
  // The page asks as the done screen replaces the moving one; the window
  // marks itself once that request has come through.
  run_until([&] { return gtk_window_get_urgency_hint(w.shell->window()) == TRUE; });
  EXPECT_TRUE(notifications.notified.empty());
  gtk_widget_destroy(elsewhere);
  preparation::sidecar::testing::set_program(std::nullopt);
}

void press_key(Window& w, guint keyval, GdkModifierType state) {
  ASSERT_TRUE(test_support::press_key(w.shell->window(), keyval, state));
}

TEST(Window, CtrlBracketStepsToTheNextGroupAndAltLeftGoesBack) {
  test_support::TempDir home;
  ::setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
  commands::install_subsystems();
  Window w(true);
  w.wait_for_page();
  open_scanned_review(w, home.path() / "Holidays", false);
  // The window takes the keyboard, as when the user clicks it.
  gtk_window_present(w.shell->window());
  gdk_window_focus(gtk_widget_get_window(GTK_WIDGET(w.shell->window())), GDK_CURRENT_TIME);
  run_until([&] { return gtk_window_is_active(w.shell->window()) == TRUE; });
  // The plan's order of groups, as the program answers it.
  const std::string order = wait_for_text(w.view(), R"JS(
      const session = await (await fetch('ipc/session_restore', {method: 'POST', body: '{}'})).json();
      const plan = await (await fetch('ipc/groups_get', {method: 'POST',
        body: JSON.stringify({projectPath: session.projectPath})})).json();
      return plan.groups.map((g) => g.id).join(' ');)JS");
  const std::string first = order.substr(0, order.find(' '));
  const std::string second = order.substr(first.size() + 1, order.find(' ', first.size() + 1) - first.size() - 1);
  const std::string open = "document.querySelector('.group-card[data-group-id=\"" + first + "\"] .group-card-open').click(); return 1;";
  page_value(w.view(), open.c_str());
  const std::string shown_group =
      "const d = document.querySelector('.stage-screen:not([data-leaving]) .detail-screen');"
      "return d ? d.dataset.groupId : '';";
  EXPECT_EQ(wait_for_text(w.view(), shown_group), first);
  // The detail's own tiles are there: the grid drew in WebKitGTK.
  EXPECT_EQ(wait_for_text(w.view(), "return document.querySelectorAll('.detail-screen .photo-tile').length > 0 ? 'tiles' : '';"),
            "tiles");
  gtk_widget_grab_focus(GTK_WIDGET(w.view()));
  press_key(w, GDK_KEY_bracketright, GDK_CONTROL_MASK);
  run_until([&] { return page_value(w.view(), shown_group.c_str()) == second; });
  press_key(w, GDK_KEY_Left, GDK_MOD1_MASK);
  run_until([&] { return page_value(w.view(), shown_group.c_str()) == first; });
}

// HEIC and RAW photos in WebKitGTK, which decodes neither: the preview of
// each shows the preview helper's JPEG, whole and upright, and the page
// never asks for the HEIC or DNG file itself.
TEST(Window, HeicAndRawPhotosPreviewAsTheHelpersJpeg) {
  namespace fs = std::filesystem;
  test_support::TempDir home;
  ::setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
  commands::install_subsystems();
  // Every address the page loads from the program, its file routes'
  // included, decoded (the thumbnails come inline, as data: addresses).
  std::vector<std::string> loaded;
  Window w(true);
  const gulong watch =
      g_signal_connect(w.view(), "resource-load-started",
                       G_CALLBACK(+[](WebKitWebView*, WebKitWebResource*, WebKitURIRequest* request, gpointer data) {
                         const char* address = webkit_uri_request_get_uri(request);
                         if (g_str_has_prefix(address, "data:")) return;
                         char* uri = g_uri_unescape_string(address, nullptr);
                         static_cast<std::vector<std::string>*>(data)->push_back(uri ? uri : address);
                         g_free(uri);
                       }),
                       &loaded);
  w.wait_for_page();
  // photo.heic is 1200 by 800; raw.dng is stored on its side (orientation 6).
  const fs::path folder = home.path() / "Formats";
  fs::create_directories(folder);
  for (const char* name : {"photo.heic", "raw.dng", "small.jpg"})
    fs::copy_file(test_support::preview_media() / name, folder / name);
  open_review_of(w, folder, false);
  gtk_window_present(w.shell->window());
  gdk_window_focus(gtk_widget_get_window(GTK_WIDGET(w.shell->window())), GDK_CURRENT_TIME);
  run_until([&] { return gtk_window_is_active(w.shell->window()) == TRUE; });

  // None of the three has a date: they share the folder "No date".
  wait_for_text(w.view(),
                "return document.querySelector('.stage-screen:not([data-leaving]) .folder-row') ? 'shown' : '';");
  page_value(w.view(), R"JS(
      [...document.querySelectorAll('.folder-row')].find((r) => r.textContent.includes('No date')).click();
      return 1;)JS");
  wait_for_text(w.view(), R"JS(
      const t = document.querySelector('.stage-screen:not([data-leaving]) .detail-screen .photo-tile[data-index="0"]');
      return t ? 'shown' : '';)JS");
  page_value(w.view(), R"JS(
      document.querySelector('.stage-screen:not([data-leaving]) .detail-screen .photo-tile[data-index="0"]').click();
      return 1;)JS");

  // Each photo in turn, stepped to with the arrow key as GTK delivers it:
  // its file name, the decoded size of the large picture and where it came
  // from, once WebKitGTK has drawn it.
  struct Drawn {
    int width = 0, height = 0;
    std::string source;
  };
  std::map<std::string, Drawn> drawn;
  for (int index = 0; index < 3; ++index) {
    if (index > 0) {
      gtk_widget_grab_focus(GTK_WIDGET(w.view()));
      press_key(w, GDK_KEY_Right, static_cast<GdkModifierType>(0));
    }
    const std::string shown = "const title = 'Photo " + std::to_string(index + 1) + " of 3';" + R"JS(
        const p = document.querySelector('.photo-preview');
        const large = p && p.querySelector('.preview-large');
        if (!large || p.querySelector('.preview-title').textContent !== title) return '';
        if (!large.complete) return '';
        return [p.querySelector('.preview-file').textContent, large.naturalWidth, large.naturalHeight,
                decodeURIComponent(new URL(large.src).pathname)].join('|');)JS";
    std::istringstream fields(wait_for_text(w.view(), shown));
    std::string name, width, height, source;
    std::getline(fields, name, '|');
    std::getline(fields, width, '|');
    std::getline(fields, height, '|');
    std::getline(fields, source);
    drawn[name] = {std::stoi(width), std::stoi(height), source};
  }
  ASSERT_EQ(drawn.size(), 3u);
  // Decoded, whole and upright: the HEIC at 3:2, the DNG turned to portrait,
  // the JPEG as it is.
  const Drawn heic = drawn["photo.heic"], raw = drawn["raw.dng"], jpeg = drawn["small.jpg"];
  ASSERT_GT(heic.height, 0);
  EXPECT_NEAR(static_cast<double>(heic.width) / heic.height, 1.5, 0.01);
  EXPECT_GT(raw.height, raw.width);
  EXPECT_GT(raw.width, 0);
  EXPECT_EQ(jpeg.width, 1000);
  EXPECT_EQ(jpeg.height, 800);
  // Each large picture is a JPEG of the project's preview cache, read
  // through the file route.
  for (const auto& [name, picture] : drawn)
    EXPECT_THAT(picture.source, testing::MatchesRegex(".*/cache/previews/[^/]+\\.jpg")) << name;

  // Not one HEIC or DNG file was asked for, while the previews were.
  g_signal_handler_disconnect(w.view(), watch);
  std::string all;
  for (const auto& uri : loaded) all += uri + "\n";
  const auto asked_for = [&](const char* pattern) {
    return std::ranges::count_if(loaded, testing::Matches(testing::ContainsRegex(pattern)));
  };
  EXPECT_EQ(asked_for("\\.([hH][eE][iI][cC]|[dD][nN][gG])$"), 0) << all;
  EXPECT_GE(asked_for("/file/.*/cache/previews/[^/]+\\.jpg$"), 3) << all;
}

// RAW photos in WebKitGTK: the review list shows the RAW export strip once
// the program has said what it can export, and its switch turns the export
// on in the project.
TEST(Window, TheRawExportStripTurnsTheExportOn) {
  namespace fs = std::filesystem;
  commands::install_subsystems();
  preparation::sidecar::testing::set_program(std::string(NORVALE_REAL_SIDECAR));
  Window w;
  w.wait_for_page();
  const fs::path media = test_support::fixture_media("make-raw-media", {NORVALE_MAKE_DNG, NORVALE_MAKE_SCENE_DNG});
  const fs::path photos = w.data.path() / "Oslo";
  fs::create_directories(photos);
  for (const char* name : {"shot.dng", "warm.dng", "turned.dng"}) fs::copy_file(media / name, photos / name);
  open_review_of(w, photos);
  EXPECT_EQ(wait_for_text(w.view(), R"JS(
      const s = document.querySelector('.stage-screen:not([data-leaving]) .raw-strip [role=switch]');
      return s && !s.disabled ? document.querySelector('.raw-strip .toggle-hint').textContent : '';)JS"),
            "Create JPG or HEIC copies after Move. Originals are kept.");
  click_when_shown(w.view(), ".raw-strip [role=switch]");
  EXPECT_EQ(wait_for_text(w.view(), "return document.querySelector('.raw-strip-rows') ? "
                                    "document.querySelector('.raw-strip .toggle-hint').textContent : '';"),
            "3 of 3 RAW photos will export after Move.");
  EXPECT_EQ(page_value(w.view(), R"JS(
      const session = await (await fetch('ipc/session_restore', {method: 'POST', body: '{}'})).json();
      const r = await fetch('ipc/raw_export_overview', {method: 'POST',
        body: JSON.stringify({projectPath: session.projectPath})});
      return String((await r.json()).enabled);)JS"),
            "true");
  preparation::sidecar::testing::set_program(std::nullopt);
}

// An update offered by the release site (a local HTTPS server) in WebKitGTK:
// the top bar shows the pill where it can be clicked, the pill opens the
// update dialog, and its buttons ask the browser for the release notes and
// for this system's download page (the release has a Mac package only).
TEST(Window, ShowsAnUpdateOfferedByTheReleaseSite) {
  namespace updates = commands::updates;
  test_support::TempDir site;
  test_support::HttpsServer server(site.path());
  std::filesystem::create_directories(server.root() / "releases");
  std::ofstream(server.root() / "releases/latest.json") << R"({"version":"9.0.0","platforms":{"darwin-aarch64":{}}})";
  updates::Source source = updates::build_source();
  source.website = server.origin();
  source.downloads = server.origin() + "/downloads";
  source.ca_file = server.cert().string();
  updates::use_source(source);

  Window w;
  std::vector<std::string> opened;
  w.shell->handle().set_browser([&opened](const std::string& url) -> std::expected<void, std::string> {
    opened.push_back(url);
    return {};
  });
  w.wait_for_page();
  page_value(w.view(), (std::string(kSetupDone) + "return 1;").c_str());
  webkit_web_view_reload(w.view());
  w.wait_for_page();

  // Drawn and on top: the point in the middle of the pill hits the pill.
  EXPECT_EQ(wait_for_text(w.view(), R"JS(
      const pill = document.querySelector('.update-pill');
      if (!pill || document.querySelector('.setup-dialog')) return '';
      const box = pill.getBoundingClientRect();
      const hit = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
      return pill.contains(hit) ? pill.textContent : 'covered';)JS"),
            "Update to Norvale 9.0.0");
  click_when_shown(w.view(), ".update-pill");
  EXPECT_EQ(wait_for_text(w.view(), R"JS(
      const d = document.querySelector('[role=alertdialog]');
      return d ? d.querySelector('h2').textContent + ' | ' + d.querySelector('p').textContent : '';)JS"),
            "Update to Norvale 9.0.0? | Norvale opens the download in your browser. Install it the way you installed "
            "Norvale.");
  // Clicks the dialog's button whose text is `name`.
  auto click = [&](const std::string& name) {
    const std::string script = "const d = document.querySelector('[role=alertdialog]');"
                               "[...d.querySelectorAll('button')].find((b) => b.textContent === " +
                               common::json::write(common::json::Value(name)) + ").click(); return 1;";
    page_value(w.view(), script.c_str());
  };
  click("What\u2019s New in 9.0.0");
  run_until([&] { return !opened.empty(); });
  EXPECT_EQ(opened, std::vector<std::string>{server.origin() + "/releases/#9-0-0"});
  click("Download");
  run_until([&] { return opened.size() == 2; });
  EXPECT_EQ(opened.back(), server.origin() + "/downloads/latest/linux");
  EXPECT_EQ(wait_for_text(w.view(), "return document.querySelector('[role=alertdialog]') ? '' : 'closed';"), "closed");
  updates::use_source(updates::build_source());
}

// The duplicates view, the set-aside view and the compare dialog in
// WebKitGTK, with the real photo checks: the review media (a duplicate, and
// plain frames that are blank shots) and a burst of three from one camera.
// K, as GTK delivers it, keeps another photo of the burst; the compare
// dialog draws both photos.
TEST(Window, TheSetAsideAndDuplicatesViewsWorkInTheRealWindow) {
  namespace fs = std::filesystem;
  test_support::TempDir home;
  ::setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
  commands::install_subsystems();
  Window w(true);
  w.wait_for_page();
  const fs::path folder = home.path() / "Holidays";
  fs::copy(test_support::fixture_media("make-review-media", {}), folder, fs::copy_options::recursive);
  const fs::path media = test_support::fixture_media("make-quality-photos", {});
  for (const char* name : {"burst-1.jpg", "burst-2.jpg", "burst-3.jpg"}) fs::copy_file(media / name, folder / name);
  EXPECT_EQ(open_review_of(w, folder), "4 groups");
  gtk_window_present(w.shell->window());
  gdk_window_focus(gtk_widget_get_window(GTK_WIDGET(w.shell->window())), GDK_CURRENT_TIME);
  run_until([&] { return gtk_window_is_active(w.shell->window()) == TRUE; });

  // The duplicates row opens the duplicates view.
  page_value(w.view(), R"JS(
      [...document.querySelectorAll('.folder-row')].find((r) => r.textContent.includes('Duplicates')).click();
      return 1;)JS");
  EXPECT_EQ(wait_for_text(w.view(), R"JS(
      const s = document.querySelector('.stage-screen:not([data-leaving]) .duplicates-screen');
      return s && s.querySelectorAll('.dup-card').length === 1 ? s.querySelector('h1').textContent : '';)JS"),
            "1 extra file");
  click_when_shown(w.view(), ".back-button");
  wait_for_text(w.view(),
                "return document.querySelector('.stage-screen:not([data-leaving]) .review-screen h1') ? 'shown' : '';");

  // The burst's group, its similar row, then the set-aside view.
  const std::string kept_of_burst = R"JS(
      const session = await (await fetch('ipc/session_restore', {method: 'POST', body: '{}'})).json();
      const plan = await (await fetch('ipc/groups_get', {method: 'POST',
        body: JSON.stringify({projectPath: session.projectPath})})).json();
      const g = plan.groups.find((x) => x.title === '2024-05-01');
      return g ? g.id + ' ' + g.quality.similarSets[0].keptItemIds.join(',') : '';)JS";
  const std::string before = wait_for_text(w.view(), kept_of_burst);
  const std::string group = before.substr(0, before.find(' '));
  const std::string open =
      "document.querySelector('.group-card[data-group-id=\"" + group + "\"] .group-card-open').click(); return 1;";
  page_value(w.view(), open.c_str());
  wait_for_text(w.view(),
                "return document.querySelector('.stage-screen:not([data-leaving]) .set-aside-row') ? 'shown' : '';");
  click_when_shown(w.view(), ".set-aside-row[data-segment=similar]");
  EXPECT_EQ(wait_for_text(w.view(), R"JS(
      const s = document.querySelector('.stage-screen:not([data-leaving]) .set-aside-screen');
      return s && s.querySelectorAll('.photo-tile').length === 3 ? s.querySelector('h1').textContent : '';)JS"),
            "2 similar photos set aside");

  // K on the last photo, through GTK, keeps it instead. The screen that
  // slid out must be gone first: its tiles are inert and cannot take the
  // focus, and the stage moves the focus to the new screen's heading.
  const std::string last = wait_for_text(w.view(), R"JS(
      if (document.querySelector('.stage-screen[data-leaving]')) return '';
      const t = document.querySelectorAll('.set-aside-screen .photo-tile')[2];
      if (!t) return '';
      t.focus();
      return document.activeElement === t ? t.dataset.itemId : '';)JS");
  gtk_widget_grab_focus(GTK_WIDGET(w.view()));
  press_key(w, GDK_KEY_k, static_cast<GdkModifierType>(0));
  run_until([&] { return page_value(w.view(), kept_of_burst.c_str()) == group + " " + last; });
  // The page draws the kept photo once the new plan reaches it.
  const std::string drawn_kept = R"JS(
      const k = document.querySelector('.set-aside-screen .set-aside-cell[data-kept] .photo-tile');
      return k && k.dataset.itemId === ')JS" +
                                 last + "' ? 'kept' : '';";
  wait_for_text(w.view(), drawn_kept);

  // The compare dialog draws both photos.
  EXPECT_EQ(wait_for_text(w.view(), R"JS(
      const t = document.querySelectorAll('.set-aside-screen .photo-tile')[1];
      if (!t) return '';
      t.click();
      return 'clicked';)JS"),
            "clicked");
  EXPECT_EQ(wait_for_text(w.view(), R"JS(
      const images = [...document.querySelectorAll('.compare-dialog .compare-pane img')];
      if (images.length < 2 || !images.every((i) => i.complete)) return '';
      return images.every((i) => i.naturalWidth > 0) ? 'drawn' : 'broken';)JS"),
            "drawn");
}

// The review media scanned and open in the window, shown, with the
// window's three buttons at the end of the top bar.
GtkWindow* show_review_with_buttons_at_end(Window& w, const std::filesystem::path& home) {
  w.wait_for_page();
  g_object_set(gtk_settings_get_default(), "gtk-decoration-layout", "menu:minimize,maximize,close", nullptr);
  open_scanned_review(w, home / "Holidays", false);
  GtkWindow* window = w.shell->window();
  gtk_window_present(window);
  return window;
}

// The full-window preview covers the page's top bar, over which the
// window's own buttons lie. A real click at the centre of the preview's
// close control, routed by GTK as the X server's would be, closes the
// preview: it reaches neither the window's Close nor its Maximise.
TEST(Window, ThePreviewsCloseControlClosesThePreviewNotTheWindow) {
  test_support::TempDir home;
  ::setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
  commands::install_subsystems();
  Window w(true);
  GtkWindow* window = show_review_with_buttons_at_end(w, home.path());
  run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)) == TRUE; });
  run_until([&] {
    return page_value(w.view(),
                      "return parseFloat(getComputedStyle(document.documentElement)"
                      ".getPropertyValue('--window-buttons-end')) > 0 ? 'set' : '';") == "set";
  });

  // What the window would do with the click: asked to close (held back
  // here, so the test can say so), or maximised.
  struct Seen {
    bool close = false;
    bool state = false;
  } seen;
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     static_cast<Seen*>(data)->close = true;
                     return TRUE;
                   }),
                   &seen);
  g_signal_connect(window, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
                     if (event->changed_mask & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_ICONIFIED))
                       static_cast<Seen*>(data)->state = true;
                     return FALSE;
                   }),
                   &seen);

  // A group's first photo in the preview, its controls at rest.
  page_value(w.view(), "document.querySelector('.group-card .group-card-open').click(); return 1;");
  click_when_shown(w.view(), ".stage-screen:not([data-leaving]) .detail-screen .photo-tile[data-index=\"0\"]");
  const std::string centre = wait_for_text(w.view(), R"JS(
      const close = document.querySelector('.photo-preview .preview-top button[aria-label="Close"]');
      if (!close || document.getAnimations().some((a) => a.playState === 'running' && a.effect?.getTiming().iterations !== Infinity))
        return '';
      const r = close.getBoundingClientRect();
      return Math.round(r.left + r.width / 2) + ' ' + Math.round(r.top + r.height / 2);)JS");
  std::istringstream at(centre);
  int page_x = 0, page_y = 0;
  at >> page_x >> page_y;

  // The page's point on the screen, clicked there through the X server's
  // own pointer, as the user's mouse would.
  int x = 0, y = 0;
  ASSERT_TRUE(gtk_widget_translate_coordinates(GTK_WIDGET(w.view()), GTK_WIDGET(window), page_x, page_y, &x, &y));
  gint root_x = 0, root_y = 0;
  gdk_window_get_root_coords(gtk_widget_get_window(GTK_WIDGET(window)), x, y, &root_x, &root_y);
  test_support::click_on_screen(root_x, root_y);
  const std::string preview_gone = "return document.querySelector('.photo-preview') ? '' : 'gone';";
  run_until([&] { return seen.close || seen.state || page_value(w.view(), preview_gone.c_str()) == "gone"; });
  EXPECT_FALSE(seen.close) << "the click reached the window's Close";
  EXPECT_FALSE(seen.state) << "the click reached another of the window's buttons";
  EXPECT_EQ(page_value(w.view(), preview_gone.c_str()), "gone");
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));
}

// A screen that slides out is gone a few frames after its slide ends, in
// WebKitGTK's own frames, going forward into a group and back: its last
// pose (the left edge of the window, dimmed) is never left standing. The
// count is of frames, not time, so a loaded machine does not change it.
TEST(Window, AScreenThatSlidesOutIsGoneFramesAfterItsSlideEnds) {
  test_support::TempDir home;
  ::setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
  commands::install_subsystems();
  Window w(true);
  show_review_with_buttons_at_end(w, home.path());
  // Each screen that starts leaving: once its slide has finished, the
  // frames drawn until it is removed.
  page_value(w.view(), R"JS(
      window.__framesAfterSlide = [];
      const stage = document.querySelector('.stage');
      new MutationObserver(() => {
        for (const leaving of stage.querySelectorAll(':scope > .stage-screen[data-leaving]')) {
          if (leaving.__watched) continue;
          leaving.__watched = true;
          const slide = leaving.getAnimations()[0];
          if (!slide) {
            window.__framesAfterSlide.push('no slide');
            continue;
          }
          slide.finished.then(() => {
            let frames = 0;
            const count = () => {
              if (!leaving.isConnected) return window.__framesAfterSlide.push(frames);
              frames += 1;
              requestAnimationFrame(count);
            };
            count();
          });
        }
      }).observe(stage, {subtree: true, childList: true, attributes: true, attributeFilter: ['data-leaving']});
      return 1;)JS");
  const std::string counted =
      "return window.__framesAfterSlide.length === %N ? window.__framesAfterSlide.join(' ') : '';";
  const auto frames_after = [&](int slides) {
    std::string script = counted;
    script.replace(script.find("%N"), 2, std::to_string(slides));
    return wait_for_text(w.view(), script);
  };
  click_when_shown(w.view(), ".stage-screen:not([data-leaving]) .group-card .group-card-open");
  const std::string forward = frames_after(1);
  click_when_shown(w.view(), ".back-button");
  const std::string both = frames_after(2);
  for (const std::string& seen : {forward, both.substr(both.find(' ') + 1)}) {
    ASSERT_NE(seen, "no slide");
    EXPECT_LE(std::stoi(seen), 3) << "frames drawn with the leaving screen still there after its slide ended";
  }
}

// Opens the settings from the top bar on their first panel, runs `look`,
// and closes them again.
void with_settings_open(Window& w, const std::function<void()>& look) {
  click_when_shown(w.view(), ".top-bar button[aria-label=\"Settings\"]");
  wait_for_text(w.view(), "return document.querySelector('.settings-panel .segmented') ? 'shown' : '';");
  look();
  click_when_shown(w.view(), ".settings-close");
  wait_for_text(w.view(), "return document.querySelector('.settings-panel') ? '' : 'gone';");
}

// The window paints in software. There a blurred shadow costs a pass over
// all that is repainted under it: with the cards' soft shadows a screen
// slide drew 6 to 8 frames, against 20 to 27 without. So the page hears how
// it is painted before it first paints, and then sets surfaces off by
// hairlines: on the review, a group, the settings, a dialog and in the
// middle of a slide, no shadow has a blur, and the cards still have their
// edge.
TEST(Window, APagePaintedInSoftwareDrawsNoBlurredShadow) {
  test_support::TempDir home;
  ::setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
  commands::install_subsystems();
  Window w(true);
  show_review_with_buttons_at_end(w, home.path());
  // Every box shadow of every element and its ::before and ::after whose
  // blur is not zero, as "class: shadow".
  const char* blurred = R"JS(
      const found = [];
      const blurOf = (shadow) => {
        const lengths = shadow.replace(/rgba?\([^)]*\)/g, '').match(/-?[\d.]+px/g) || [];
        return parseFloat(lengths[2] || '0');
      };
      for (const el of document.querySelectorAll('*')) {
        for (const pseudo of [null, '::before', '::after']) {
          const shadow = getComputedStyle(el, pseudo).boxShadow;
          if (!shadow || shadow === 'none') continue;
          const parts = shadow.split(/,(?![^(]*\))/);
          if (parts.some((part) => blurOf(part) > 0))
            found.push(`${el.className || el.tagName}${pseudo || ''}: ${shadow}`);
        }
      }
      return found.join('\n');)JS";
  const auto check = [&](const std::string& where) {
    EXPECT_EQ(page_value(w.view(), blurred), "") << where;
  };

  EXPECT_EQ(page_value(w.view(), "return document.documentElement.dataset.paint;"), "software");
  EXPECT_NE(page_value(w.view(), "return getComputedStyle(document.querySelector('.group-card')).boxShadow;"),
            "none")
      << "a card on the review's background has no edge";
  check("the review");

  // The middle of the slide to a group, the screen on top casting its edge.
  click_when_shown(w.view(), ".stage-screen:not([data-leaving]) .group-card .group-card-open");
  wait_for_text(w.view(), R"JS(
      return document.querySelector('.stage-screen[data-leaving]') && document.querySelector('.stage-top')
        ? 'sliding' : '';)JS");
  check("a screen slide");
  wait_for_text(w.view(), R"JS(
      return document.querySelector('.stage-screen[data-leaving]') ||
        !document.querySelector('.stage-screen .detail-screen .photo-tile') ? '' : 'shown';)JS");
  check("a group");
  click_when_shown(w.view(), ".back-button");
  wait_for_text(w.view(), R"JS(
      return document.querySelector('.stage-screen[data-leaving]') ||
        !document.querySelector('.stage-screen .review-screen h1') ? '' : 'shown';)JS");

  with_settings_open(w, [&] { check("the settings"); });

  click_found(w.view(), R"JS(
      return [...document.querySelectorAll('.stage-screen:not([data-leaving]) .toolbar button')]
        .find((b) => b.textContent.trim() === 'Rescan');)JS");
  wait_for_text(w.view(), "return document.querySelector('.dialog') ? 'shown' : '';");
  check("a dialog");
}

// Photographs of the real window for a person to judge, as the browser
// tests photograph the page: with NORVALE_WINDOW_SHOTS naming a folder, the
// welcome screen, the review (at rest and scrolled under its year band),
// the duplicates and set-aside views, a group, the preview, the settings,
// the move preview, the moving and the done screens, each in the light and
// dark themes, with 125 % text and at the window's smallest width, as
// window-<screen>-<view>.png; and one picture in the middle of a screen's
// slide. Without it there is nothing to do.
TEST(Window, PhotographsTheScreensForAPersonToJudge) {
  namespace fs = std::filesystem;
  const char* folder = std::getenv("NORVALE_WINDOW_SHOTS");
  if (!folder) GTEST_SKIP() << "NORVALE_WINDOW_SHOTS names no folder";
  test_support::TempDir home;
  ::setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
  commands::install_subsystems();
  Window w(true);
  w.wait_for_page();
  g_object_set(gtk_settings_get_default(), "gtk-decoration-layout", "menu:minimize,maximize,close", nullptr);
  GtkWindow* window = w.shell->window();
  gtk_window_present(window);
  gtk_window_resize(window, 1280, 800);
  run_until([&] { return gtk_widget_get_allocated_width(GTK_WIDGET(w.view())) == 1280; });
  // Still: no screen sliding and, unless the screen never rests (the
  // moving screen's cards fly on), no animation running.
  const auto settled = [&](bool rests) {
    const std::string animating = rests ? "document.getAnimations().some((a) => a.playState === 'running' && "
                                          "a.effect?.getTiming().iterations !== Infinity)"
                                        : "false";
    const std::string still =
        "await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));"
        "return " +
        animating + " || document.querySelector('.stage-screen[data-leaving]') ? '' : 'still';";
    wait_for_text(w.view(), still);
    // The web process draws into the window on its own time: a moment
    // for its last frame to reach the X server before the picture.
    run_for(0.3);
  };
  const auto photograph = [&](const std::string& name) {
    GdkWindow* drawn = gtk_widget_get_window(GTK_WIDGET(window));
    GdkPixbuf* picture =
        gdk_pixbuf_get_from_window(drawn, 0, 0, gdk_window_get_width(drawn), gdk_window_get_height(drawn));
    ASSERT_NE(picture, nullptr);
    const std::string path = std::string(folder) + "/window-" + name + ".png";
    EXPECT_TRUE(gdk_pixbuf_save(picture, path.c_str(), "png", nullptr, nullptr)) << path;
    g_object_unref(picture);
  };
  // `arrange` runs once the window has its size (a scroll, say).
  const auto shoot = [&](const std::string& screen, const std::string& arrange = "", bool rests = true) {
    struct View {
      const char* name;
      const char* script;
      int width;
    };
    for (const View& view :
         {View{"light", "", 1280}, View{"dark", "document.documentElement.dataset.theme = 'dark';", 1280},
          View{"large", "document.documentElement.style.fontSize = '125%';", 1280}, View{"narrow", "", 680}}) {
      const std::string apply = std::string(view.script) + "return 1;";
      page_value(w.view(), apply.c_str());
      gtk_window_resize(window, view.width, 800);
      run_until([&] { return gtk_widget_get_allocated_width(GTK_WIDGET(w.view())) == view.width; });
      if (!arrange.empty()) {
        settled(rests);
        page_value(w.view(), (arrange + "return 1;").c_str());
      }
      settled(rests);
      photograph(screen + "-" + view.name);
      page_value(
          w.view(),
          "delete document.documentElement.dataset.theme; document.documentElement.style.fontSize = ''; return 1;");
    }
    gtk_window_resize(window, 1280, 800);
    run_until([&] { return gtk_widget_get_allocated_width(GTK_WIDGET(w.view())) == 1280; });
  };
  const auto shown = [&](const std::string& selector) {
    wait_for_text(w.view(), "return document.querySelector('.stage-screen:not([data-leaving]) " + selector +
                                "') ? 'shown' : '';");
  };

  // The welcome screen of a set-up program.
  page_value(w.view(),
             (std::string(kSetupDone) + "window.__beforeReload = true; location.reload(); return 1;").c_str());
  wait_for_text(w.view(), R"JS(
      return !window.__beforeReload && document.querySelector('.stage-screen[data-screen=welcome] h1') &&
        !document.querySelector('.first-welcome') ? 'shown' : '';)JS");
  shoot("welcome");

  // The review media, with a burst of three whose extra frames are set
  // aside as similar.
  const fs::path source = home.path() / "Holidays";
  fs::copy(test_support::fixture_media("make-review-media", {}), source, fs::copy_options::recursive);
  const fs::path quality = test_support::fixture_media("make-quality-photos", {});
  for (const char* name : {"burst-1.jpg", "burst-2.jpg", "burst-3.jpg"}) fs::copy_file(quality / name, source / name);
  EXPECT_EQ(open_review_of(w, source), "4 groups");
  shoot("review");
  // Scrolled, the year band sticks over the cards that pass under it.
  shoot("review-scrolled", "document.querySelector('.stage-screen:not([data-leaving])').scrollTop = 260;");
  // The list draws only the rows near the view: the duplicates row, at
  // its end, once scrolled to.
  click_found(w.view(), R"JS(
      const screen = document.querySelector('.stage-screen:not([data-leaving])');
      screen.scrollTop = screen.scrollHeight;
      return [...screen.querySelectorAll('.folder-row')].find((r) => r.textContent.includes('Duplicates'));)JS");
  shown(".duplicates-screen .dup-card");
  shoot("duplicates");
  click_when_shown(w.view(), ".back-button");
  shown(".review-screen h1");

  // The burst's group (the review media's own groups have all their
  // frames set aside as blank), its preview, then its set-aside view.
  page_value(w.view(), "document.querySelector('.stage-screen:not([data-leaving])').scrollTop = 0; return 1;");
  click_found(w.view(), R"JS(
      const session = await (await fetch('ipc/session_restore', {method: 'POST', body: '{}'})).json();
      const plan = await (await fetch('ipc/groups_get', {method: 'POST',
        body: JSON.stringify({projectPath: session.projectPath})})).json();
      const burst = plan.groups.find((g) => g.title === '2024-05-01');
      return burst && document.querySelector(
        `.stage-screen:not([data-leaving]) .group-card[data-group-id="${burst.id}"] .group-card-open`);)JS");
  shown(".detail-screen .photo-tile");
  shoot("group");
  click_when_shown(w.view(), ".stage-screen:not([data-leaving]) .detail-screen .photo-tile[data-index=\"0\"]");
  wait_for_text(w.view(), "return document.querySelector('.photo-preview .preview-large') ? 'shown' : '';");
  shoot("preview");
  click_when_shown(w.view(), ".photo-preview .preview-top button[aria-label=\"Close\"]");
  wait_for_text(w.view(), "return document.querySelector('.photo-preview') ? '' : 'gone';");
  shown(".set-aside-row");
  click_when_shown(w.view(), ".stage-screen:not([data-leaving]) .set-aside-row[data-segment=similar]");
  shown(".set-aside-screen .photo-tile");
  shoot("set-aside");
  click_when_shown(w.view(), ".back-button");
  shown(".detail-screen h1");
  click_when_shown(w.view(), ".back-button");
  shown(".review-screen h1");

  with_settings_open(w, [&] { shoot("settings"); });

  // Continue to the move preview, one picture caught in the middle of its
  // slide in.
  page_value(w.view(), R"JS(
      [...document.querySelectorAll('.review-screen .bottom-bar button')].find((b) => b.textContent.includes('Continue')).click();
      return 1;)JS");
  wait_for_text(w.view(), R"JS(
      const leaving = document.querySelector('.stage-screen[data-leaving]');
      const slide = leaving?.getAnimations()[0];
      return !leaving || (slide && slide.currentTime > 120) ? 'sliding' : '';)JS");
  photograph("slide-light");
  shown(".move-screen[data-view=ready] .move-button");
  shoot("move");

  // The move held back: the moving screen stays up until it is
  // photographed, then the move runs to the done screen.
  MoveHold::hold();
  click_when_shown(w.view(), ".stage-screen:not([data-leaving]) .move-button");
  shown(".moving-screen .move-scene");
  shoot("moving", "", false);
  MoveHold::release();
  shown(".done-screen h1");
  shoot("done");
}
