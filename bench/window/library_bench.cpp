// The real window (the program's own shell, command table, page and
// sidecar) on a big scanned library, driven through its page as a user
// goes (not part of the test suite):
//  - the review that the data folder (XDG_DATA_HOME) holds is continued
//    from the welcome screen, or, with --scan, FOLDER is scanned first with
//    photo checks on;
//  - the resident memory of this process, WebKit's processes and the
//    sidecar after REST seconds on the review list, and again once back
//    there after the paging below, then once more after the program's own
//    give-back of free memory;
//  - the largest group opened from its card: the time to its first screen
//    of tiles with their thumbnails drawn; then Page Down to the end: the
//    longest gap between the page's animation frames and the longest wait
//    for a screen's thumbnails after a key; the same for the group's
//    set-aside view when it has one;
//  - screen slides from the review list to that group and back, in turn
//    with the window's hairline surfaces and with blurred shadows: the
//    frames drawn a slide.
// One figure a line on standard output ("name value"), the steps on
// standard error.
//   norvale-bench-window-library [--scan FOLDER] [REST_SECONDS]
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/page_assets.hpp"
#include "app/shell.hpp"
#include "commands/subsystems.hpp"
#include "common/json.hpp"
#include "platform/data_folder.hpp"
#include "preparation/media_access.hpp"
#include "preparation/sidecar.hpp"
#include "store/db.hpp"
#include "support/page_script.hpp"

namespace {

using test_support::page_value;
using test_support::run_for;
using test_support::run_until;
using test_support::wait_for_text;

// What every measuring script of the page shares: the screen on top, the
// tiles it shows inside its scroll box, whether every one of them has its
// thumbnail decoded, and a wait from frame to frame.
constexpr const char* kHelpers = R"JS(
    const stage = () => document.querySelector('.stage-screen:not([data-leaving])');
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    const shownTiles = () => {
      const s = stage();
      const box = s.getBoundingClientRect();
      return [...s.querySelectorAll('.photo-tile, .tile-placeholder')].filter((t) => {
        const r = t.getBoundingClientRect();
        return r.width > 0 && r.bottom > box.top && r.top < box.bottom && r.right > box.left && r.left < box.right;
      });
    };
    const tileDrawn = (t) => {
      const img = t.querySelector('.thumbnail img');
      if (img) return img.complete && img.naturalWidth > 0;
      return !!t.querySelector('.thumbnail-failed, .thumbnail-unavailable');
    };
    const screenDrawn = (screen) => {
      const s = stage();
      if (!s || !s.querySelector(screen)) return false;
      const tiles = shownTiles();
      return tiles.length > 0 && tiles.every(tileDrawn);
    };
    // Resolves with the time of the frame after the one in which `done`
    // first held (that frame is the one that shows it), or null after
    // `limit` ms.
    const until = async (done, limit) => {
      const t0 = performance.now();
      while (!done()) {
        if (performance.now() - t0 > limit) return null;
        await frame();
      }
      await frame();
      return performance.now();
    };
)JS";

std::string js_text(const std::string& text) { return common::json::write(common::json::Value(text)); }

// The helpers and `body`, with each "@NAME@" of `body` replaced by its text
// as a string of the page's script.
std::string script(std::string body, const std::map<std::string, std::string>& texts = {}) {
  for (const auto& [name, text] : texts) {
    const std::string mark = "@" + name + "@";
    for (auto at = body.find(mark); at != std::string::npos; at = body.find(mark, at))
      body.replace(at, mark.size(), js_text(text));
  }
  return kHelpers + body;
}

void figure(const std::string& name, const std::string& value) {
  std::printf("%s %s\n", name.c_str(), value.c_str());
  std::fflush(stdout);
}

void log(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

void wait_for_page(WebKitWebView* view) {
  run_until([&] { return !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view); });
  run_until([&] { return page_value(view, "return typeof window.__norvaleEvent;") == "function"; });
}

// Every process this one started, and theirs (WebKit's run under its
// sandbox's own launcher), with their names.
std::map<int, std::string> descendants() {
  std::map<int, std::vector<int>> by_parent;
  std::map<int, std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    int parent = 0;
    rest >> state >> parent;
    by_parent[parent].push_back(std::stoi(pid));
    names[std::stoi(pid)] = stat.substr(open + 1, close - open - 1);
  }
  std::map<int, std::string> found;
  std::vector<int> todo = {static_cast<int>(::getpid())};
  while (!todo.empty()) {
    const int p = todo.back();
    todo.pop_back();
    for (int child : by_parent[p]) {
      found[child] = names[child];
      todo.push_back(child);
    }
  }
  return found;
}

// A field of the process's status in MB ("VmRSS", "RssAnon").
double status_mb(int pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024;
  return 0;
}

double resident_mb(int pid) { return status_mb(pid, "VmRSS"); }

std::string megabytes(double mb) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", mb);
  return text;
}

void memory_at_rest(const std::string& when) {
  double web = 0, web_anon = 0, network = 0, sidecar = 0, other = 0;
  for (const auto& [pid, name] : descendants()) {
    const double mb = resident_mb(pid);
    log("  " + std::to_string(pid) + " " + name + ": " + megabytes(mb) + " MB, " +
        megabytes(status_mb(pid, "RssAnon")) + " MB of it anonymous");
    if (name.rfind("WebKitWebProces", 0) == 0) {
      web += mb;
      web_anon += status_mb(pid, "RssAnon");
    } else if (name.rfind("WebKitNetworkPr", 0) == 0) {
      network += mb;
    } else if (name.rfind("norvale-sidecar", 0) == 0) {
      sidecar += mb;
    } else {
      other += mb;
    }
  }
  const int self = static_cast<int>(::getpid());
  log("  this process: " + megabytes(resident_mb(self)) + " MB, " + megabytes(status_mb(self, "RssAnon")) +
      " MB of it anonymous");
  figure(when + "_main_mb", megabytes(resident_mb(self)));
  figure(when + "_main_anon_mb", megabytes(status_mb(self, "RssAnon")));
  figure(when + "_web_mb", megabytes(web));
  figure(when + "_web_anon_mb", megabytes(web_anon));
  figure(when + "_network_mb", megabytes(network));
  figure(when + "_sidecar_mb", megabytes(sidecar));
  figure(when + "_other_mb", megabytes(other));
}

// Opens a screen by clicking `opener` (found in the screen on top) and
// gives the seconds until the first screen of `screen`'s tiles is drawn.
std::string open_and_draw(WebKitWebView* view, const std::string& opener, const std::string& screen) {
  return page_value(view, script(R"JS(
      const opener = stage().querySelector(@OPENER@);
      if (!opener) return 'missing';
      const t0 = performance.now();
      opener.click();
      const t1 = await until(() => screenDrawn(@SCREEN@), 600000);
      return t1 === null ? 'timeout' : ((t1 - t0) / 1000).toFixed(3) + ' ' + shownTiles().length;)JS",
                                 {{"OPENER", opener}, {"SCREEN", screen}})
                              .c_str());
}

struct Paging {
  double longest_frame_ms = 0;
  double longest_wait_s = 0;
  std::vector<double> scrolls;  // each key's scroll, until it stood still
  int pages = 0;
  int frames = 0;
  int frames_over_50ms = 0;
};

// Page Down through the screen on top, from its first tile to the end of
// its scroll box, each key once the screen before it was drawn.
Paging page_through(GtkWindow* window, WebKitWebView* view, const std::string& screen) {
  Paging paging;
  // The keys go where the user's focus is: on the first tile, as after a
  // click beside the grid.
  wait_for_text(view, script(R"JS(
      const tile = stage().querySelector(@TILE@);
      if (!tile) return '';
      tile.focus({preventScroll: true});
      window.__benchGaps = [];
      let last = performance.now();
      const tick = (now) => {
        if (!window.__benchGaps) return;
        window.__benchGaps.push(now - last);
        last = now;
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      return 'focused';)JS",
                             {{"TILE", screen + " .photo-tile"}}));
  for (int key = 0; key < 2000; ++key) {
    page_value(
        view,
        script("window.__benchFrom = stage().scrollTop; window.__benchAt = performance.now(); return 1;").c_str());
    if (!test_support::press_key(window, GDK_KEY_Page_Down, static_cast<GdkModifierType>(0))) break;
    // Settled: the scroll has begun (the key reaches the page on its own
    // way), then the same position for five frames with the screen's tiles
    // drawn; the wait ends at the first of those frames.
    const std::string step = page_value(view, script(R"JS(
        const s = stage();
        let still = 0, top = s.scrollTop, frames = 0, shownAt = null, stillAt = null;
        const t = await until(() => {
          if (s.scrollTop === top) {
            still += 1;
            if (stillAt === null) stillAt = performance.now();
          } else {
            still = 0;
            shownAt = stillAt = null;
          }
          top = s.scrollTop;
          frames += 1;
          const drawn = screenDrawn(@SCREEN@);
          if (!drawn) shownAt = null;
          else if (shownAt === null) shownAt = performance.now();
          const began = top !== window.__benchFrom || frames > 60;
          return began && still >= 5 && drawn;
        }, 120000);
        const end = s.scrollTop + s.clientHeight >= s.scrollHeight - 2;
        return [t === null ? -1 : (shownAt - window.__benchAt) / 1000, s.scrollTop - window.__benchFrom, end,
          (stillAt - window.__benchAt) / 1000].join(' ');)JS",
                                                     {{"SCREEN", screen}})
                                                  .c_str());
    double wait = 0, moved = 0, scrolled = 0;
    std::string end;
    std::istringstream(step) >> wait >> moved >> end >> scrolled;
    char line[96];
    std::snprintf(line, sizeof line, "  key %d: scrolled in %.3f s, drawn in %.3f s", key + 1, scrolled, wait);
    log(line);
    if (wait < 0) log("  a screen's thumbnails did not come within 120 s");
    if (moved <= 0 && end != "true") log("  Page Down did not scroll: " + step);
    ++paging.pages;
    if (moved > 0) paging.scrolls.push_back(scrolled);
    if (wait > paging.longest_wait_s) paging.longest_wait_s = wait;
    if (end == "true" || moved <= 0) break;
  }
  const std::string frames = page_value(view, R"JS(
      const gaps = window.__benchGaps;
      window.__benchGaps = null;
      return [Math.max(...gaps), gaps.length, gaps.filter((g) => g > 50).length].join(' ');)JS");
  std::istringstream(frames) >> paging.longest_frame_ms >> paging.frames >> paging.frames_over_50ms;
  return paging;
}

void report_paging(const std::string& name, const Paging& p) {
  char line[160];
  std::snprintf(line, sizeof line, "  %d pages, %d frames, %d over 50 ms, longest %.0f ms, longest wait %.2f s",
                p.pages, p.frames, p.frames_over_50ms, p.longest_frame_ms, p.longest_wait_s);
  log(line);
  figure(name + "_longest_frame_ms", megabytes(p.longest_frame_ms));
  std::snprintf(line, sizeof line, "%.3f", p.longest_wait_s);
  figure(name + "_longest_wait_s", line);
  figure(name + "_pages", std::to_string(p.pages));
  if (!p.scrolls.empty()) {
    auto scrolls = p.scrolls;
    std::sort(scrolls.begin(), scrolls.end());
    std::snprintf(line, sizeof line, "%.2f", scrolls[(scrolls.size() - 1) / 2]);
    figure(name + "_scroll_s", line);
  }
}


// Scrolls the screen on top, as a user does, until `card` is drawn in it.
bool bring_into_view(WebKitWebView* view, const std::string& card) {
  return page_value(view, script(R"JS(
      const s = stage();
      if (s.querySelector(@CARD@)) return 'found';
      s.scrollTop = 0;
      for (;;) {
        if (s.querySelector(@CARD@)) return 'found';
        if (s.scrollTop + s.clientHeight >= s.scrollHeight - 2) return 'missing';
        s.scrollTop += s.clientHeight / 2;
        await frame(); await frame();
      })JS",
                                 {{"CARD", card}})
                              .c_str()) == "found";
}

// Screen slides between the review list and the group of `card`, in turn
// with the surfaces as the window paints them (hairlines) and with the
// blurred shadows a composited page draws: the page's animation frames
// from the start of each slide to its end. The frames of both slides of a
// visit (there and back) count together.
void report_slides(WebKitWebView* view, const std::string& card) {
  page_value(view, R"JS(
      window.__benchSlides = [];
      new MutationObserver(() => {
        for (const leaving of document.querySelectorAll('.stage > .stage-screen[data-leaving]')) {
          const slide = leaving.getAnimations()[0];
          if (!slide || slide.__benchWatched) continue;
          slide.__benchWatched = true;
          let frames = 0, done = false;
          const count = () => {
            if (done) return;
            frames += 1;
            requestAnimationFrame(count);
          };
          requestAnimationFrame(count);
          // A slide cut short by another change counts as none.
          slide.finished.then(() => { done = true; window.__benchSlides.push(frames); },
                              () => { done = true; window.__benchSlides.push(-1); });
        }
      }).observe(document.querySelector('.stage'),
                 {subtree: true, childList: true, attributes: true, attributeFilter: ['data-leaving']});
      return 1;)JS");
  // Clicks `opener` (in the screen on top, else in the top bar) and waits
  // until its slide has ended with `screen` on top; the slide's frames, or
  // -1.
  const auto slide = [&](const std::string& opener, const std::string& screen) {
    const std::string frames = page_value(view, script(R"JS(
        const before = window.__benchSlides.length;
        const opener = stage().querySelector(@OPENER@) || document.querySelector('.top-bar ' + @OPENER@);
        if (!opener) return 'missing';
        opener.click();
        const t = await until(() => window.__benchSlides.length > before &&
          !document.querySelector('.stage-screen[data-leaving]') && stage().querySelector(@SCREEN@), 60000);
        return t === null ? 'timeout' : String(window.__benchSlides[before]);)JS",
                                                       {{"OPENER", opener}, {"SCREEN", screen}})
                                                    .c_str());
    run_for(0.5);
    return frames;
  };
  std::vector<double> looks[2], ratios;
  for (int pair = 0; pair < 6; ++pair) {
    double visit[2] = {0, 0};
    for (int look = 0; look < 2; ++look) {
      page_value(view, look == 0 ? "document.documentElement.dataset.paint = 'software'; return 1;"
                                 : "delete document.documentElement.dataset.paint; return 1;");
      run_for(0.5);
      const std::string there = slide(card, ".detail-screen");
      const std::string back = slide(".back-button", ".review-screen");
      log(std::string("  ") + (look == 0 ? "hairlines" : "blurred shadows") + ": " + there + " and " + back +
          " frames");
      if (there == "missing" || back == "missing" || there == "timeout" || back == "timeout") {
        log("  the slide did not run: " + there + " " + back);
        page_value(view, "document.documentElement.dataset.paint = 'software'; return 1;");
        return;
      }
      visit[look] = std::stod(there) + std::stod(back);
      if (std::stod(there) < 0 || std::stod(back) < 0) visit[look] = -1;
    }
    if (visit[0] <= 0 || visit[1] <= 0) continue;
    looks[0].push_back(visit[0] / 2);
    looks[1].push_back(visit[1] / 2);
    ratios.push_back(visit[0] / visit[1]);
  }
  page_value(view, "document.documentElement.dataset.paint = 'software'; return 1;");
  if (ratios.empty()) return;
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[(v.size() - 1) / 2];
  };
  char line[32];
  std::snprintf(line, sizeof line, "%.1f", median(looks[0]));
  figure("slide_frames", line);
  std::snprintf(line, sizeof line, "%.1f", median(looks[1]));
  figure("slide_frames_blurred", line);
  std::snprintf(line, sizeof line, "%.2f", median(ratios));
  figure("slide_frames_ratio", line);
}
}  // namespace

int main(int argc, char** argv) {
  std::string scan;
  double rest = 40;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--scan" && i + 1 < argc)
      scan = argv[++i];
    else
      rest = std::stod(arg);
  }
  // As the program starts: SQLite prepared first, then the window, then
  // the subsystems.
  store::db::prepare_sqlite();
  if (!gtk_init_check(nullptr, nullptr)) {
    log("no display");
    return 1;
  }
  auto data = platform::application_data_folder();
  auto cache = platform::application_cache_folder();
  if (!data || !cache) {
    log("no data or cache folder");
    return 1;
  }
  GtkApplication* application = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
  g_application_register(G_APPLICATION(application), nullptr, nullptr);
  store::app_runtime::Activity activity;
  app::ShellOptions options;
  options.assets = app::embedded_page();
  options.website_data = *data / "webview";
  options.website_cache = *cache / "webview";
  options.granted = [](const std::string& path) { return preparation::media::granted(path); };
  auto shell = std::make_unique<app::Shell>(application, activity, std::move(options));
  g_main_context_acquire(g_main_context_default());
  if (auto ready = shell->setup(); !ready) {
    log("the window did not start: " + ready.error());
    return 1;
  }
  if (auto resources = platform::resource_folder()) preparation::sidecar::configure_packaged_media_tools(*resources);
  if (auto helpers = platform::helper_folder()) preparation::sidecar::configure_packaged_program(*helpers);
  commands::install_subsystems();
  WebKitWebView* view = shell->view();
  wait_for_page(view);

  // The first-run setup counts as done, so the page starts on the welcome
  // screen with the recent review.
  page_value(view, R"JS(
      localStorage.setItem('norvale.setup', JSON.stringify({completed: true, defaults: {home: {mode: 'off'},
        folderLanguage: 'en', folderNames: 'dateFirst', yearFolders: false}}));
      return 1;)JS");
  if (!scan.empty()) {
    log("scanning " + scan);
    const auto t0 = std::chrono::steady_clock::now();
    const std::string answer = page_value(view, script(R"JS(
        const r = await fetch('ipc/session_choose_source', {method: 'POST',
          body: JSON.stringify({path: @FOLDER@, checkDuplicates: true, visualComparison: true})});
        return r.status + ' ' + (r.status === 200 ? '' : await r.text());)JS",
                                                       {{"FOLDER", scan}})
                                                    .c_str());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (answer != "200 ") {
      log("the scan failed: " + answer);
      return 1;
    }
    figure("scan_s", std::to_string(seconds));
  }
  webkit_web_view_reload(view);
  wait_for_page(view);
  page_value(view,
             "const b = await new Promise((r) => { const t = setInterval(() => { const e = "
             "document.querySelector('.recent-row button.button-secondary'); if (e) { clearInterval(t); r(e); } "
             "}, 50); }); b.click(); return 1;");
  const std::string heading =
      wait_for_text(view,
                    "const h = document.querySelector('.stage-screen:not([data-leaving]) .review-screen h1');"
                    "return h ? h.textContent : '';");
  log("review: " + heading);

  log("at rest on the review list for " + std::to_string(rest) + " s");
  run_for(rest);
  memory_at_rest("rest");

  // The largest group, as the program plans it; its card is brought into
  // the review list's view as a user scrolls to it.
  const std::string largest = page_value(view, R"JS(
      const session = await (await fetch('ipc/session_restore', {method: 'POST', body: '{}'})).json();
      const plan = await (await fetch('ipc/groups_get', {method: 'POST',
        body: JSON.stringify({projectPath: session.projectPath})})).json();
      const big = plan.groups.reduce((a, g) => (g.itemIds.length > a.itemIds.length ? g : a));
      const items = [...plan.groups, ...plan.special].reduce((n, g) => n + g.itemIds.length, 0);
      return big.id + ' ' + big.itemIds.length + ' ' + items;)JS");
  const std::string group = largest.substr(0, largest.find(' '));
  log("largest group: " + largest);
  figure("items", largest.substr(largest.rfind(' ') + 1));
  const std::string card = ".group-card[data-group-id=\"" + group + "\"] .group-card-open";
  if (!bring_into_view(view, card)) {
    log("the largest group's card was not found");
    return 1;
  }
  // The list settles before the click.
  run_for(1);
  const std::string opened = open_and_draw(view, card, ".detail-screen");
  log("group: first screen " + opened);
  figure("group_first_screen_s", opened.substr(0, opened.find(' ')));

  gtk_window_present(shell->window());
  gdk_window_focus(gtk_widget_get_window(GTK_WIDGET(shell->window())), GDK_CURRENT_TIME);
  run_until([&] { return gtk_window_is_active(shell->window()) == TRUE; });
  gtk_widget_grab_focus(GTK_WIDGET(view));
  report_paging("group_paging", page_through(shell->window(), view, ".detail-screen"));

  const std::string aside = open_and_draw(view, ".detail-screen .set-aside-row", ".set-aside-screen");
  if (aside == "missing") {
    log("the group has no set-aside view");
  } else {
    log("set-aside view: first screen " + aside);
    figure("aside_first_screen_s", aside.substr(0, aside.find(' ')));
    report_paging("aside_paging", page_through(shell->window(), view, ".set-aside-screen"));
  }
  // Back on the review list, what the paging left behind.
  const std::string review =
      "return document.querySelector('.stage-screen:not([data-leaving]) .review-screen') ? 'shown' : '';";
  while (page_value(view, review.c_str()).empty()) {
    test_support::press_key(shell->window(), GDK_KEY_Left, GDK_MOD1_MASK);
    run_for(1);
  }
  log("back on the review list, at rest for " + std::to_string(rest) + " s");
  run_for(rest);
  memory_at_rest("after");
  // How much of that is free heap and SQLite's free page slots: what the
  // program's own give-back would hand back now.
  store::db::give_back_memory();
  run_for(1);
  log("after the program's give-back of free memory");
  memory_at_rest("given_back");
  log("screen slides to the largest group and back:");
  if (bring_into_view(view, card))
    report_slides(view, card);
  else
    log("  the largest group's card was not found");
  shell.reset();
  g_main_context_release(g_main_context_default());
  g_object_unref(application);
  return 0;
}
