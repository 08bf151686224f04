/*
 * Turns the mouse's side buttons into DOM mouse events on the page and registers the Back, Forward
 * and Quit actions with their keys and menus. install builds the menus, then, on the main thread
 * only, connects one handler for press and release on the shell's web view. It keeps those
 * connections in the single g_monitor, replacing any earlier ones. remove disconnects the handlers
 * and drops the view reference. Every handler receives the Shell as user data, so the Shell must
 * outlive the connections; its destructor calls remove.
 */
#include "app/navigation.hpp"
#include "common/error.hpp"

#include <glib.h>

#include "app/shell.hpp"

namespace app::mouse_navigation {
namespace {

// The installed monitor: the signal handlers on one web view. Main thread.
struct Monitor {
  // A strong reference taken in install and released in remove, so the handler ids stay valid
  // while stored.
  GtkWidget* view = nullptr;
  // Handler ids; g_signal_connect returns 0 when it fails.
  gulong press = 0;
  gulong release = 0;
};
std::optional<Monitor> g_monitor;

// Runs through call_page with name, button, xr and yr as JavaScript variables. The ratios are
// scaled by the page's own viewport, so widget pixels and CSS pixels need not match. When no
// element is at the point, the event goes to window.
constexpr const char* kSideButtonScript =
    "const x = xr * window.innerWidth, y = yr * window.innerHeight;"
    "const target = document.elementFromPoint(x, y) || window;"
    "target.dispatchEvent(new MouseEvent(name, {button: button, clientX: x, clientY: y,"
    " bubbles: true, cancelable: true}));";

// The event is cancelable, so the page decides whether and how to step.
constexpr const char* kHistoryScript =
    "window.dispatchEvent(new CustomEvent('norvale:navigate-history', {detail: detail, cancelable: true}));";

gboolean on_button(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  auto* shell = static_cast<app::Shell*>(data);
  // Every press is remembered, ordinary buttons included, before any filtering; the Shell later
  // uses it for window dragging and title clicks.
  if (event->type == GDK_BUTTON_PRESS) shell->remember_press(*event);
  auto button = page_button(event->button);
  // Returning FALSE lets the web view handle the event as usual.
  if (!button) return FALSE;
  GtkWindow* window = shell->window();
  // While the window is inactive or the quit question is open, side buttons reach the view
  // untouched.
  if (!window || !gtk_window_is_active(window) || shell->quit_dialog().open_dialog()) return FALSE;
  // Double and triple click events pass through.
  if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) return FALSE;
  const char* name = event->type == GDK_BUTTON_PRESS ? "mousedown" : "mouseup";
  // For example, a click at (300, 150) in a 600 by 300 view gives a share of (0.5, 0.5).
  auto share = share_of(event->x, event->y, gtk_widget_get_allocated_width(widget),
                        gtk_widget_get_allocated_height(widget));
  if (!share) return TRUE;  // swallowed; nothing reaches the page
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "name", "s", name);
  g_variant_dict_insert(&arguments, "button", "i", *button);
  g_variant_dict_insert(&arguments, "xr", "d", share->x);
  g_variant_dict_insert(&arguments, "yr", "d", share->y);
  // The floating variant goes to call_page, which sinks and frees it itself when there is no view.
  shell->call_page(kSideButtonScript, g_variant_dict_end(&arguments), "mouse navigation bridge: ");
  return TRUE;
}

void on_history(GSimpleAction* action, GVariant*, gpointer data) {
  auto* shell = static_cast<app::Shell*>(data);
  const char* id = g_action_get_name(G_ACTION(action));
  // Both Go actions share this handler; the action's name gives 1 for forward and -1 for back, and
  // any other name gives 0 and is ignored.
  int detail = g_str_equal(id, kForwardId) ? 1 : g_str_equal(id, kBackId) ? -1 : 0;
  if (detail == 0) return;
  if (!shell->window() || !gtk_window_is_active(shell->window())) return;
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "detail", "i", detail);
  shell->call_page(kHistoryScript, g_variant_dict_end(&arguments), "history menu navigation: ");
}

// Goes through request_exit, which may ask the quit question instead of quitting at once.
void on_quit(GSimpleAction*, GVariant*, gpointer data) { static_cast<app::Shell*>(data)->request_exit(); }

void install_menu(app::Shell& shell) {
  GtkApplication* application = shell.application();
  const GActionEntry entries[] = {
      {kBackId, on_history, nullptr, nullptr, nullptr, {}},
      {kForwardId, on_history, nullptr, nullptr, nullptr, {}},
      {"quit", on_quit, nullptr, nullptr, nullptr, {}},
  };
  // All three actions get the Shell as user data.
  g_action_map_add_action_entries(G_ACTION_MAP(application), entries, G_N_ELEMENTS(entries), &shell);
  // Alt+Left and Alt+Right, as browsers here have it. Ctrl+[ and Ctrl+] are
  // the page's previous and next group: an accelerator runs before the page
  // sees its key, so they must not be bound here.
  const char* back_accels[] = {"<Alt>Left", nullptr};
  const char* forward_accels[] = {"<Alt>Right", nullptr};
  const char* quit_accels[] = {"<Primary>q", nullptr};
  // The names are "app." plus kBackId and kForwardId; these literals must match those constants.
  gtk_application_set_accels_for_action(application, "app.norvale-history-back", back_accels);
  gtk_application_set_accels_for_action(application, "app.norvale-history-forward", forward_accels);
  gtk_application_set_accels_for_action(application, "app.quit", quit_accels);

  // An existing menubar is reused and only Go is appended to it; otherwise a new bar also gets the
  // Norvale menu with Quit.
  GMenu* bar = gtk_application_get_menubar(application) ? G_MENU(gtk_application_get_menubar(application))
                                                        : g_menu_new();
  if (!gtk_application_get_menubar(application)) {
    GMenu* norvale = g_menu_new();
    g_menu_append(norvale, "Quit Norvale", "app.quit");
    g_menu_append_submenu(bar, "Norvale", G_MENU_MODEL(norvale));
    // g_menu_append_submenu keeps its own reference, so the local one is dropped.
    g_object_unref(norvale);
  }
  GMenu* go = g_menu_new();
  g_menu_append(go, "Back", "app.norvale-history-back");
  g_menu_append(go, "Forward", "app.norvale-history-forward");
  g_menu_append_submenu(bar, "Go", G_MENU_MODEL(go));
  g_object_unref(go);
  if (!gtk_application_get_menubar(application)) {
    // The application now holds the bar. A reused bar is not unreferenced here, because this code
    // never owned it.
    gtk_application_set_menubar(application, G_MENU_MODEL(bar));
    g_object_unref(bar);
  }
  // The menus stay with the application, where a desktop that shows menus
  // of its own finds them, and their keys work everywhere; drawn inside the
  // window they would be a second bar above the page's top bar.
  if (GTK_IS_APPLICATION_WINDOW(shell.window()))
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(shell.window()), FALSE);
}

}  // namespace

// 3 and 4 are the DOM button numbers for back and forward.
std::optional<int> page_button(guint gdk_button) {
  if (gdk_button == 8) return 3;
  if (gdk_button == 9) return 4;
  return std::nullopt;
}

std::optional<Share> share_of(double x, double y, double width, double height) {
  // The negated comparisons also reject NaN sizes. Points outside the view are not clamped.
  if (!(width > 0) || !(height > 0)) return std::nullopt;
  return Share{x / width, y / height};
}

common::Result<void> install(app::Shell& shell) {
  // The menus are installed before the thread check, so they exist even when the monitor fails.
  install_menu(shell);
  // The event loop runs on the main thread and owns the default context
  // while it runs.
  if (!g_main_context_is_owner(g_main_context_default()))
    return std::unexpected("mouse monitor requires the main thread");
  GtkWidget* view = GTK_WIDGET(shell.view());
  if (!view) return std::unexpected("could not install mouse navigation monitor");
  // Clearing first means a repeated install leaves only one pair of handlers.
  remove();
  Monitor monitor;
  monitor.view = GTK_WIDGET(g_object_ref(view));
  monitor.press = g_signal_connect(view, "button-press-event", G_CALLBACK(on_button), &shell);
  monitor.release = g_signal_connect(view, "button-release-event", G_CALLBACK(on_button), &shell);
  if (!monitor.press || !monitor.release) {
    g_object_unref(monitor.view);
    return std::unexpected("could not install mouse navigation monitor");
  }
  // The monitor is stored only after both handlers are connected.
  g_monitor = monitor;
  return {};
}

void remove() {
  // Does nothing when no monitor is installed, so a second call returns at once.
  if (!g_monitor) return;
  g_signal_handler_disconnect(g_monitor->view, g_monitor->press);
  g_signal_handler_disconnect(g_monitor->view, g_monitor->release);
  g_object_unref(g_monitor->view);
  g_monitor.reset();
}

}  // namespace app::mouse_navigation
