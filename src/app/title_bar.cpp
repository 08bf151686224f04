/*
 * Lays two borderless header bars carrying only the window buttons over the web view, one at each
 * end, and keeps them in step with the desktop's gtk-decoration-layout setting. A Buttons record,
 * owned by the overlay through its object data, holds both bars, the callback and the widths last
 * reported. apply_layout splits the setting into a left and a right part, sets each bar's buttons
 * and visibility, and then calls report, which calls the callback only when the shown widths
 * change. title_click turns a double, middle or right click on the page's top bar into the action
 * the desktop's titlebar setting names.
 */
#include "app/title_bar.hpp"

#include <memory>
#include <vector>

namespace app {
namespace {

// The bars lay only their buttons over the page: no background, no border,
// as tall as the page's top bar so that the buttons sit on its middle line.
constexpr const char* kStyle =
    "headerbar.norvale-window-buttons { background: none; border: none; box-shadow: none;"
    " min-height: 52px; margin: 0; padding: 0 10px; }";

// One record is shared by every signal handler of an overlay; space holds the last widths passed
// to changed, so repeated equal allocations are not reported again.
struct Buttons {
  GtkWidget* start = nullptr;
  GtkWidget* end = nullptr;
  std::function<void(ButtonSpace)> changed;
  ButtonSpace space;
  gulong layout_handler = 0;
};

GtkWidget* button_bar(GtkAlign side) {
  GtkWidget* bar = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
  gtk_style_context_add_class(gtk_widget_get_style_context(bar), "norvale-window-buttons");
  gtk_widget_set_halign(bar, side);
  gtk_widget_set_valign(bar, GTK_ALIGN_START);
  return bar;
}

// A hidden bar counts as 0, whatever width it was last allocated.
int shown_width(GtkWidget* bar) { return gtk_widget_get_visible(bar) ? gtk_widget_get_allocated_width(bar) : 0; }

void report(Buttons* buttons) {
  ButtonSpace now{shown_width(buttons->start), shown_width(buttons->end)};
  if (now == buttons->space) return;
  buttons->space = now;
  buttons->changed(now);
}

void apply_layout(Buttons* buttons) {
  gchar* layout = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-decoration-layout", &layout, nullptr);
  // An unset setting falls back to ":close", a single close button at the right end.
  auto [start, end] = window_button_layout(layout ? layout : ":close");
  g_free(layout);
  // Each bar gets its half with the colon on the inner side, so the start bar shows only the left
  // buttons and the end bar only the right ones; a side left with no buttons is hidden.
  gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(buttons->start), (start + ":").c_str());
  gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(buttons->end), (":" + end).c_str());
  gtk_widget_set_visible(buttons->start, !start.empty());
  gtk_widget_set_visible(buttons->end, !end.empty());
  report(buttons);
}

// Splits on commas, trims spaces at both ends and drops empty entries: " a, ,b" gives "a" and "b".
std::vector<std::string_view> entries(std::string_view part) {
  std::vector<std::string_view> out;
  while (!part.empty()) {
    auto comma = part.find(',');
    auto entry = part.substr(0, comma);
    part.remove_prefix(comma == std::string_view::npos ? part.size() : comma + 1);
    while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
    while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
    if (!entry.empty()) out.push_back(entry);
  }
  return out;
}

// Keeps only minimize, maximize and close, in their order, so other names are dropped:
// "icon,close" gives "close".
std::string window_buttons_of(std::string_view part) {
  std::string kept;
  for (auto entry : entries(part)) {
    if (entry != "minimize" && entry != "maximize" && entry != "close") continue;
    if (!kept.empty()) kept += ',';
    kept += entry;
  }
  return kept;
}

}  // namespace

std::pair<std::string, std::string> window_button_layout(std::string_view layout) {
  auto colon = layout.find(':');
  // Without a colon every button is on the left.
  if (colon == std::string_view::npos) return {window_buttons_of(layout), ""};
  return {window_buttons_of(layout.substr(0, colon)), window_buttons_of(layout.substr(colon + 1))};
}

GtkWidget* overlay_window_buttons(GtkWidget* view, std::function<void(ButtonSpace)> changed) {
  // The style provider is added once per process, for the default screen, however many overlays
  // are built.
  static bool styled = false;
  if (!styled) {
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, kStyle, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
    styled = true;
  }
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), view);
  auto* buttons = new Buttons{button_bar(GTK_ALIGN_START), button_bar(GTK_ALIGN_END), std::move(changed), {}, 0};
  // The destroy function disconnects the settings handler before freeing the record, because the
  // default settings object outlives the overlay and would otherwise call apply_layout on freed
  // memory.
  g_object_set_data_full(G_OBJECT(overlay), "norvale-window-buttons", buttons, +[](gpointer data) {
    auto* b = static_cast<Buttons*>(data);
    if (b->layout_handler) g_signal_handler_disconnect(gtk_settings_get_default(), b->layout_handler);
    delete b;
  });
  for (GtkWidget* bar : {buttons->start, buttons->end}) {
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), bar);
    // Connected after the default handler, so the allocated width that report reads is already the
    // new one.
    g_signal_connect_after(bar, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle*, gpointer data) {
                             report(static_cast<Buttons*>(data));
                           }),
                           buttons);
    g_signal_connect_after(bar, "notify::visible", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                             report(static_cast<Buttons*>(data));
                           }),
                           buttons);
  }
  // The desktop may move the buttons while the program runs.
  buttons->layout_handler =
      g_signal_connect_swapped(gtk_settings_get_default(), "notify::gtk-decoration-layout",
                               G_CALLBACK(+[](gpointer data) { apply_layout(static_cast<Buttons*>(data)); }), buttons);
  // Run once here so the bars have their buttons and visibility before the overlay is returned.
  apply_layout(buttons);
  return overlay;
}

TitleAction title_action(std::string_view setting) {
  if (setting == "toggle-maximize") return TitleAction::kToggleMaximize;
  if (setting == "minimize") return TitleAction::kMinimize;
  if (setting == "lower") return TitleAction::kLower;
  if (setting == "menu") return TitleAction::kMenu;
  return TitleAction::kNone;
}

// Returns false only for a click name other than double, middle or right; an unset or unknown
// setting still returns true and does nothing.
bool title_click(GtkWindow* window, std::string_view click, const GdkEvent* press) {
  const char* key = click == "double"   ? "gtk-titlebar-double-click"
                    : click == "middle" ? "gtk-titlebar-middle-click"
                    : click == "right"  ? "gtk-titlebar-right-click"
                                        : nullptr;
  if (!key) return false;
  gchar* setting = nullptr;
  g_object_get(gtk_settings_get_default(), key, &setting, nullptr);
  const TitleAction action = title_action(setting ? setting : "");
  g_free(setting);
  // This is null until the window is realized, in which case lowering and the window menu do
  // nothing.
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  switch (action) {
    case TitleAction::kToggleMaximize:
      if (gtk_window_is_maximized(window))
        gtk_window_unmaximize(window);
      else
        gtk_window_maximize(window);
      break;
    case TitleAction::kMinimize:
      gtk_window_iconify(window);
      break;
    case TitleAction::kLower:
      if (surface) gdk_window_lower(surface);
      break;
    case TitleAction::kMenu:
      // The window manager's menu needs the press that asked for it.
      if (surface && press) gdk_window_show_window_menu(surface, const_cast<GdkEvent*>(press));
      break;
    case TitleAction::kNone:
      break;
  }
  return true;
}

}  // namespace app
